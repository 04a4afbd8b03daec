// callbacks.cc -- calls into the host through the configuration copied at open.
#include "frame/callbacks.h"

#include "frame/context.h"
#include "frame/host_access.h"

namespace isokit {

namespace {

// Host callbacks running right now: more than one when a callback calls back into the library and
// that call runs a callback of its own.
int gCallbacksRunning = 0;

// Counts one callback for as long as it runs, also when it leaves by an exception.
class CallbackScope {
public:
    CallbackScope() { ++gCallbacksRunning; }
    ~CallbackScope() { --gCallbacksRunning; }
    CallbackScope(const CallbackScope &) = delete;
    CallbackScope &operator=(const CallbackScope &) = delete;
};

}  // namespace

bool insideCallback() { return gCallbacksRunning > 0; }

std::uint8_t callQuerySessions(IsoSessionTable *table) {
    IsoQuerySessions query = context().config.querySessions;
    if (query == nullptr) return 0;
    const CallbackScope running;
    return catchingSeh([&] { return query(table); });
}

std::uint8_t callReadSectors(std::uint32_t sector, std::uint32_t count, void *buffer) {
    IsoReadSectors read = context().config.readSectors;
    if (read == nullptr) return 0;
    const CallbackScope running;
    return catchingSeh([&] { return read(sector, count, buffer); });
}

std::uint8_t callReceiveData(const char *path, const IsoEntryInfo *info, const void *data,
                             std::uint32_t length, std::uint8_t readOk, std::uint8_t continued,
                             std::uint8_t last) {
    IsoReceiveData receive = context().config.receiveData;
    if (receive == nullptr) return 0;
    const CallbackScope running;
    return catchingSeh([&] { return receive(path, info, data, length, readOk, continued, last); });
}

void callVisitEntry(const char *path, const IsoEntryInfo *info) {
    IsoVisitEntry visit = context().config.visitEntry;
    if (visit == nullptr) return;
    const CallbackScope running;
    catchingSeh([&] { return visit(path, info); });
}

std::uint8_t callTransferSectors(std::uint32_t sector, std::uint32_t count, void *buffer,
                                 std::uint8_t direction) {
    IsoTransferSectors transfer = context().config.transferSectors;
    if (transfer == nullptr) return 0;
    const CallbackScope running;
    return catchingSeh([&] { return transfer(sector, count, buffer, direction); });
}

bool readDirectorySector(std::uint32_t sector, void *buffer) {
    if (context().readMode()) return callReadSectors(sector, 1, buffer) != 0;
    return callTransferSectors(sector, 1, buffer, kTransferRead) != 0;
}

}  // namespace isokit
