// handle.cc -- the open check run first by every entry point that takes a handle.
#include "frame/frame.h"

namespace isokit {

Status IsoCheckHandle(std::uint32_t handle) {
    const IsoContext &ctx = context();
    if (handle == 0) return Status::InvalidArgument;
    if (ctx.handle == 0 || ctx.marker != kOpenMarker) return Status::NotReady;
    if (handle != ctx.handle) return Status::WrongHandle;
    return Status::Ok;
}

}  // namespace isokit
