// finalise.cc -- finishing a build, and the builder's queries and settings.
//
// The finished layout: descriptors at 16..18, then per tree its directory area and its type L
// and type M path tables, then the file data from dataStart to volumeEnd, which the host writes.
#include "builder/builder.h"
#include "builder/builder_internal.h"
#include "format/volume_descriptor.h"
#include "frame/callbacks.h"

namespace isokit::builder {

Status finishImage(const IsoVolumeText *text, ReadBackTree readBack) {
    IsoContext &ctx = context();
    if (text == nullptr) return badArgument();
    if (!ctx.buildMode()) return Status::WrongMode;
    // From inside transferSectors of a running IsoAddDirectory or IsoFinishImage, the image would
    // be finished from counters that call is about to move, or finished twice.
    if (ctx.format != kFormatIso9660 || insideCallback()) return Status::NotReady;
    if (ctx.build.phase != BuildPhase::Adding) return Status::WrongPhase;
    const bool joliet = ctx.jolietBuild();
    const std::uint8_t lastTree = joliet ? kTreeJoliet : kTreeIso;
    for (std::uint8_t tree = kTreeIso; tree <= lastTree; ++tree) {
        const TreeLayout &layout = ctx.build.tree(tree);
        if (layout.dirStart == 0 || layout.dirSectors == 0) return Status::NotReady;
    }

    // From here on the build is over, whatever fails: the way on is a restart.
    ctx.build.phase = BuildPhase::Finished;

    // The path tables of the last tree and the first data sector lie behind the last area; those
    // of the ISO 9660 tree of a Joliet build were written zero-filled before the Joliet area.
    const TreeLayout &last = ctx.build.tree(lastTree);
    const std::uint32_t areaEnd = last.dirStart + last.dirSectors;
    const std::uint32_t tableSectors = sectorsFor(last.pathTableBytes);
    const std::uint64_t dataStart = std::uint64_t{areaEnd} + 2 * std::uint64_t{tableSectors};
    if (!writeZeroSectors(areaEnd, dataStart + 1)) return Status::WriteFailed;
    ctx.build.dataStart = static_cast<std::uint32_t>(dataStart);

    std::uint32_t nextFree = 0;
    std::uint32_t isoReachable = 0;
    if (Status s = FixDirectoryArea(kTreeIso, nextFree, isoReachable); s != Status::Ok) return s;
    ctx.build.volumeEnd = nextFree;
    std::uint32_t jolietReachable = 0;
    if (joliet) {
        // Both trees number their files from the same data start in the same order; the Joliet
        // run's end is the same sector and is not needed.
        std::uint32_t jolietNextFree = 0;
        if (Status s = FixDirectoryArea(kTreeJoliet, jolietNextFree, jolietReachable); s != Status::Ok) return s;
    }

    namespace vd = format::vd;
    if (Status s = writeVolumeDescriptor(vd::kPrimarySector, vd::kPrimary, text); s != Status::Ok) return s;
    if (joliet) {
        if (Status s = writeVolumeDescriptor(vd::kJolietSector, vd::kSupplementary, text); s != Status::Ok) return s;
    }
    if (Status s = writeVolumeDescriptor(vd::terminatorSector(joliet), vd::kTerminator, text); s != Status::Ok)
        return s;

    if (Status s = BuildPathTables(kTreeIso, isoReachable, readBack); s != Status::Ok) return s;
    if (joliet) return BuildPathTables(kTreeJoliet, jolietReachable, readBack);
    return Status::Ok;
}

std::uint32_t volumeEnd() { return context().build.volumeEnd; }

std::uint32_t dataStart() { return context().build.dataStart; }

Status restartBuild() {
    IsoContext &ctx = context();
    if (!ctx.buildMode()) return badArgument();
    // From inside transferSectors, the running IsoAddDirectory or IsoFinishImage would go on
    // laying out a build that the next call starts again from sector 0.
    if (insideCallback()) return Status::NotReady;
    // Nothing else is reset here: the next IsoAddDirectory starts the build afresh.
    ctx.build.phase = BuildPhase::Idle;
    return Status::Ok;
}

Status setJolietGap(std::uint32_t sectors) {
    IsoContext &ctx = context();
    if (!ctx.buildMode()) return badArgument();
    ctx.build.jolietGap = sectors;
    return Status::Ok;
}

}  // namespace isokit::builder
