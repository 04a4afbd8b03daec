// read_back_impl.cc -- the reader's implementation of the read-back interface that frame declares
// (frame/read_back_interface.h): the builder's finished directory area read through the walk.
#include "frame/context.h"
#include "frame/read_back_interface.h"
#include "reader/reader.h"

namespace isokit::reader {

namespace {

// Puts nameMode back however the read-back ends, an exception from the host included.
class NameModeScope {
public:
    explicit NameModeScope(NameMode mode) : saved_(context().read.nameMode) { context().read.nameMode = mode; }
    ~NameModeScope() { context().read.nameMode = saved_; }
    NameModeScope(const NameModeScope &) = delete;
    NameModeScope &operator=(const NameModeScope &) = delete;

private:
    NameMode saved_;
};

}  // namespace

Status readBackTree(TreeReadBack &request) {
    IsoContext &ctx = context();
    const NameModeScope nameMode(request.nameMode);
    ctx.read.depth = 0;
    ctx.read.limitSector = request.lastSector;
    const std::uint64_t leftOutBefore = recordsLeftOut();
    if (Status s = IsoReadDirectory(request.rootSector); s != Status::Ok) return s;
    IsoTreeTotals totals{};
    const Status walked = IsoWalk(WalkCollect, totals, request.collect, request.collector);
    request.recordsLeftOut = recordsLeftOut() != leftOutBefore;
    return walked;
}

}  // namespace isokit::reader
