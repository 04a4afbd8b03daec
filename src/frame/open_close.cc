// open_close.cc -- IsoOpen and IsoClose: validating and copying the host's configuration.
#include <cstring>

#include "frame/callbacks.h"
#include "frame/frame.h"
#include "frame/fault_guard.h"
#include "frame/host_access.h"
#include "platform/platform.h"

namespace isokit {

namespace {

// Any constant will do; it stands in when the counter's halves cancel out.
constexpr std::uint32_t kFallbackHandle = 0x1D0C0DE5u;

bool acceptConfig(const IsoConfig *config, std::uint8_t format) {
    if (config == nullptr) return false;
    switch (config->kind) {
        case ISO_CONFIG_READ:
            return config->readSectors != nullptr && config->receiveData != nullptr;
        case ISO_CONFIG_BUILD:
            return config->transferSectors != nullptr && (format == 4 || format == 5);
        default:
            return false;
    }
}

// Everything of IsoOpen that runs under the fault guard; Ok when the library may be marked open.
Status openUnderGuard(const IsoConfig *config, std::uint8_t format, const IsoBuildOptions *options,
                      ScanFunction scan) {
    IsoContext &ctx = context();
    if (config == nullptr) return Status::InvalidArgument;
    // The host's record is read once, inside the catcher: a bad pointer is a fault, not a crash.
    IsoConfig given = catchingSeh([&] {
        IsoConfig copy;
        std::memcpy(&copy, config, sizeof copy);
        return copy;
    });
    if (!acceptConfig(&given, format)) return Status::InvalidArgument;
    ctx.config = given;

    if (ctx.readMode()) {
        const bool filled = callQuerySessions(&ctx.read.sessions) == 1;
        ctx.read.sessionIndex = 0;
        if (!filled) {
            ctx.read.sessions.count = 1;
            ctx.read.sessions.reserved = 1;
            ctx.read.sessions.start[0] = 0;
        }
        return scan();
    }

    if (options == nullptr) return Status::InvalidArgument;
    const IsoBuildOptions chosen = catchingSeh([&] { return *options; });
    ctx.options = BuildOptions{.noVersionSuffix = chosen.noVersionSuffix != 0, .joliet = chosen.joliet != 0};
    ctx.format = format;
    if (format == ISO_FORMAT_ISO9660) ctx.read.nameMode = ctx.options.joliet ? NameMode::Joliet : NameMode::Iso9660;
    return Status::Ok;
}

std::uint32_t makeHandle() {
    const std::uint64_t count = platform::monotonicCount();
    const std::uint32_t handle = static_cast<std::uint32_t>(count) ^ static_cast<std::uint32_t>(count >> 32);
    return handle != 0 ? handle : kFallbackHandle;
}

}  // namespace

std::uint32_t openLibrary(const IsoConfig *config, std::uint8_t format, const IsoBuildOptions *options,
                          ScanFunction scan) {
    if (context().handle != 0) return 0;  // one context per process: the open one stays as it is
    // Called from a callback of an open that is still running, it would clear the context under it.
    if (insideCallback()) return 0;
    clearContext();
    const Status status = guarded([&] { return openUnderGuard(config, format, options, scan); });
    if (status != Status::Ok) {
        clearContext();
        return 0;
    }
    IsoContext &ctx = context();
    ctx.marker = kOpenMarker;
    ctx.handle = makeHandle();
    return ctx.handle;
}

Status closeLibrary() {
    // From inside a callback, the running call would go on with the list it walks freed and the
    // configuration it calls through cleared.
    if (insideCallback()) return Status::NotReady;
    clearContext();
    return Status::Ok;
}

}  // namespace isokit
