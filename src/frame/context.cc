// context.cc -- the process-wide context record and the ownership of its entry list.
#include "frame/context.h"

#include <cstring>
#include <type_traits>

namespace isokit {

namespace {
static_assert(std::is_trivially_copyable_v<IsoContext>, "cleared and compared byte by byte");
constinit IsoContext gContext;  // all zero: closed at load
}  // namespace

IsoContext &context() { return gContext; }

void clearContext() {
    releaseNodes(gContext.read.entries);
    // Every byte, padding included: a closed context is all zero, as at load.
    std::memset(static_cast<void *>(&gContext), 0, sizeof gContext);
}

void installEntries(IsoEntry *head, std::uint32_t count, std::uint32_t totalInfoBytes) {
    releaseNodes(gContext.read.entries);
    gContext.read.entries = head;
    gContext.read.entryCount = count;
    gContext.read.infoBytes = totalInfoBytes;
}

void dropEntries() { installEntries(nullptr, 0, 0); }

}  // namespace isokit
