// entry_points.cc -- the exported C entry points: each checks its handle and calls one operation.
//
// The operations that run host code without a guard of their own run inside passedOn, which on
// Windows hands a structured exception on to the host only after the library has unwound.
#include "builder/builder.h"
#include "frame/frame.h"
#include "frame/fault_guard.h"
#include "reader/reader.h"

using isokit::IsoCheckHandle;
using isokit::passedOn;
using isokit::Status;
using isokit::toC;

extern "C" {

// There is no handle to check yet: the number returned here is what the other calls pass back in.
// The reader's descriptor scan goes in as a function pointer, so openLibrary gets it from here.
// The result is a plain number and so bypasses toC.
ISOKIT_API uint32_t ISOKIT_CALL IsoOpen(const IsoConfig *config, uint8_t format, const IsoBuildOptions *options) {
    return isokit::openLibrary(config, format, options, &isokit::reader::IsoScanVolumeDescriptors);
}

// Takes no handle, which lets DllMain and closeOnUnload call it at unload, when they have none to
// give; both ignore the status.
ISOKIT_API IsoStatus ISOKIT_CALL IsoClose(void) { return toC(isokit::closeLibrary()); }

ISOKIT_API IsoStatus ISOKIT_CALL IsoListEntries(uint32_t handle, void *buffer, uint32_t capacity, uint32_t *size,
                                    int32_t *depth, uint32_t *count) {
    // The check comes before any use of the out pointers, so with a refused handle this function
    // passes none of them on.
    if (Status s = IsoCheckHandle(handle); s != Status::Ok) return toC(s);
    return toC(isokit::reader::listEntries(buffer, capacity, size, depth, count));
}

// The selector is as wide as a pointer and goes through unchanged; reader::extract alone
// interprets it.
ISOKIT_API IsoStatus ISOKIT_CALL IsoExtract(uint32_t handle, uintptr_t selector, uint8_t allEntries,
                                uint8_t continueOnError) {
    if (Status s = IsoCheckHandle(handle); s != Status::Ok) return toC(s);
    return toC(isokit::reader::extract(selector, allEntries, continueOnError));
}

ISOKIT_API IsoStatus ISOKIT_CALL IsoGetLevel(uint32_t handle, int32_t *depthOut) {
    if (Status s = IsoCheckHandle(handle); s != Status::Ok) return toC(s);
    return toC(isokit::reader::getLevel(depthOut));
}

ISOKIT_API IsoStatus ISOKIT_CALL IsoSetLevel(uint32_t handle, uint32_t level) {
    if (Status s = IsoCheckHandle(handle); s != Status::Ok) return toC(s);
    // The handle is checked outside passedOn, so a refused call never enters the guard. The lambda
    // may capture by reference because its status is needed before this function returns.
    return toC(passedOn([&] { return isokit::reader::IsoGoToLevel(level); }));
}

ISOKIT_API IsoStatus ISOKIT_CALL IsoEnterDirectory(uint32_t handle, const char *name) {
    if (Status s = IsoCheckHandle(handle); s != Status::Ok) return toC(s);
    return toC(passedOn([&] { return isokit::reader::enterDirectory(name); }));
}

ISOKIT_API IsoStatus ISOKIT_CALL IsoWalkTree(uint32_t handle, uint8_t mode, IsoTreeTotals *totals) {
    if (Status s = IsoCheckHandle(handle); s != Status::Ok) return toC(s);
    return toC(passedOn([&] { return isokit::reader::walkTree(mode, totals); }));
}

// Build records have no fixed stride: 13 header bytes, the name and a NUL, so after an 8-character
// name the next record begins 22 bytes on.
ISOKIT_API IsoStatus ISOKIT_CALL IsoAddDirectory(uint32_t handle, uint8_t tree, const void *entries, uint32_t count) {
    if (Status s = IsoCheckHandle(handle); s != Status::Ok) return toC(s);
    return toC(passedOn([&] { return isokit::builder::addDirectory(tree, entries, count); }));
}

ISOKIT_API IsoStatus ISOKIT_CALL IsoFinishImage(uint32_t handle, const IsoVolumeText *text) {
    if (Status s = IsoCheckHandle(handle); s != Status::Ok) return toC(s);
    // Handing over readBackTree here gives the builder the reader's function through a parameter.
    return toC(passedOn([&] { return isokit::builder::finishImage(text, &isokit::reader::readBackTree); }));
}

// Returns a sector number, not a status, so a refused handle shows only as 0.
ISOKIT_API uint32_t ISOKIT_CALL IsoGetVolumeEnd(uint32_t handle) {
    if (IsoCheckHandle(handle) != Status::Ok) return 0;
    return isokit::builder::volumeEnd();
}

// The writer in volume_descriptors.cc refuses a null text, then writes the primary descriptor and,
// for a Joliet build, the supplementary one. A failed primary write ends the call before the
// second, and the set terminator is not written here.
ISOKIT_API IsoStatus ISOKIT_CALL IsoWriteDescriptors(uint32_t handle, const IsoVolumeText *text) {
    if (Status s = IsoCheckHandle(handle); s != Status::Ok) return toC(s);
    return toC(passedOn([&] { return isokit::builder::writeDescriptors(text); }));
}

ISOKIT_API uint32_t ISOKIT_CALL IsoGetDataStart(uint32_t handle) {
    if (IsoCheckHandle(handle) != Status::Ok) return 0;
    return isokit::builder::dataStart();
}

// With no handle to check, the builder's own status is the only answer a caller gets.
ISOKIT_API IsoStatus ISOKIT_CALL IsoRestartBuild(void) { return toC(isokit::builder::restartBuild()); }

ISOKIT_API IsoStatus ISOKIT_CALL IsoSetJolietGap(uint32_t handle, uint32_t sectors) {
    if (Status s = IsoCheckHandle(handle); s != Status::Ok) return toC(s);
    return toC(isokit::builder::setJolietGap(sectors));
}

#if !defined(_WIN32)
// Windows binds by ordinal through the DLL's export table (isokit.def) instead.
ISOKIT_API void *ISOKIT_CALL IsoLookupOrdinal(uint32_t ordinal) {
    // Hosts find functions by these numbers, so renumbering a case would hand them a different
    // function. The result is untyped: the caller must cast it back to the exact signature before
    // calling.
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
        // Unassigned numbers, such as 1 or 10 to 39, give null, so test the result before calling
        // it.
        default: return nullptr;
    }
}
#endif

}  // extern "C"
