// entry_points.cc -- the exported C entry points: each checks its handle and calls one operation.
#include "builder/builder.h"
#include "frame/frame.h"
#include "reader/reader.h"

using isokit::IsoCheckHandle;
using isokit::Status;
using isokit::toC;

extern "C" {

ISOKIT_API uint32_t IsoOpen(const IsoConfig *config, uint8_t format, const IsoBuildOptions *options) {
    return isokit::openLibrary(config, format, options, &isokit::reader::IsoScanVolumeDescriptors);
}

ISOKIT_API IsoStatus IsoClose(void) { return toC(isokit::closeLibrary()); }

ISOKIT_API IsoStatus IsoListEntries(uint32_t handle, void *buffer, uint32_t capacity, uint32_t *size,
                                    int32_t *depth, uint32_t *count) {
    if (Status s = IsoCheckHandle(handle); s != Status::Ok) return toC(s);
    return toC(isokit::reader::listEntries(buffer, capacity, size, depth, count));
}

ISOKIT_API IsoStatus IsoExtract(uint32_t handle, uintptr_t selector, uint8_t allEntries,
                                uint8_t continueOnError) {
    if (Status s = IsoCheckHandle(handle); s != Status::Ok) return toC(s);
    return toC(isokit::reader::extract(selector, allEntries, continueOnError));
}

ISOKIT_API IsoStatus IsoGetLevel(uint32_t handle, int32_t *depthOut) {
    if (Status s = IsoCheckHandle(handle); s != Status::Ok) return toC(s);
    return toC(isokit::reader::getLevel(depthOut));
}

ISOKIT_API IsoStatus IsoSetLevel(uint32_t handle, uint32_t level) {
    if (Status s = IsoCheckHandle(handle); s != Status::Ok) return toC(s);
    return toC(isokit::reader::IsoGoToLevel(level));
}

ISOKIT_API IsoStatus IsoEnterDirectory(uint32_t handle, const char *name) {
    if (Status s = IsoCheckHandle(handle); s != Status::Ok) return toC(s);
    return toC(isokit::reader::enterDirectory(name));
}

ISOKIT_API IsoStatus IsoWalkTree(uint32_t handle, uint8_t mode, IsoTreeTotals *totals) {
    if (Status s = IsoCheckHandle(handle); s != Status::Ok) return toC(s);
    return toC(isokit::reader::walkTree(mode, totals));
}

ISOKIT_API IsoStatus IsoAddDirectory(uint32_t handle, uint8_t tree, const void *entries, uint32_t count) {
    if (Status s = IsoCheckHandle(handle); s != Status::Ok) return toC(s);
    return toC(isokit::builder::addDirectory(tree, entries, count));
}

ISOKIT_API IsoStatus IsoFinishImage(uint32_t handle, const IsoVolumeText *text) {
    if (Status s = IsoCheckHandle(handle); s != Status::Ok) return toC(s);
    return toC(isokit::builder::finishImage(text, &isokit::reader::readBackTree));
}

ISOKIT_API uint32_t IsoGetVolumeEnd(uint32_t handle) {
    if (IsoCheckHandle(handle) != Status::Ok) return 0;
    return isokit::builder::volumeEnd();
}

ISOKIT_API IsoStatus IsoWriteDescriptors(uint32_t handle, const IsoVolumeText *text) {
    if (Status s = IsoCheckHandle(handle); s != Status::Ok) return toC(s);
    return toC(isokit::builder::writeDescriptors(text));
}

ISOKIT_API uint32_t IsoGetDataStart(uint32_t handle) {
    if (IsoCheckHandle(handle) != Status::Ok) return 0;
    return isokit::builder::dataStart();
}

ISOKIT_API IsoStatus IsoRestartBuild(void) { return toC(isokit::builder::restartBuild()); }

ISOKIT_API IsoStatus IsoSetJolietGap(uint32_t handle, uint32_t sectors) {
    if (Status s = IsoCheckHandle(handle); s != Status::Ok) return toC(s);
    return toC(isokit::builder::setJolietGap(sectors));
}

ISOKIT_API void *IsoLookupOrdinal(uint32_t ordinal) {
    switch (ordinal) {
        case 2: return reinterpret_cast<void *>(&IsoOpen);
        case 3: return reinterpret_cast<void *>(&IsoClose);
        case 4: return reinterpret_cast<void *>(&IsoListEntries);
        case 5: return reinterpret_cast<void *>(&IsoExtract);
        case 6: return reinterpret_cast<void *>(&IsoGetLevel);
        case 7: return reinterpret_cast<void *>(&IsoSetLevel);
        case 8: return reinterpret_cast<void *>(&IsoEnterDirectory);
        case 9: return reinterpret_cast<void *>(&IsoWalkTree);
        case 40: return reinterpret_cast<void *>(&IsoAddDirectory);
        case 41: return reinterpret_cast<void *>(&IsoFinishImage);
        case 42: return reinterpret_cast<void *>(&IsoGetVolumeEnd);
        case 43: return reinterpret_cast<void *>(&IsoWriteDescriptors);
        case 44: return reinterpret_cast<void *>(&IsoGetDataStart);
        case 45: return reinterpret_cast<void *>(&IsoRestartBuild);
        case 46: return reinterpret_cast<void *>(&IsoSetJolietGap);
        default: return nullptr;
    }
}

}  // extern "C"
