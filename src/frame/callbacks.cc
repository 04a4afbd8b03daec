// callbacks.cc -- calls into the host through the configuration copied at open.
#include "frame/callbacks.h"

#include "frame/context.h"
#include "frame/host_access.h"

namespace isokit {

std::uint8_t callQuerySessions(IsoSessionTable *table) {
    IsoQuerySessions query = context().config.querySessions;
    return query != nullptr ? shielded([&] { return query(table); }) : 0;
}

std::uint8_t callReadSectors(std::uint32_t sector, std::uint32_t count, void *buffer) {
    IsoReadSectors read = context().config.readSectors;
    return read != nullptr ? shielded([&] { return read(sector, count, buffer); }) : 0;
}

std::uint8_t callReceiveData(const char *path, const IsoEntryInfo *info, const void *data,
                             std::uint32_t length, std::uint8_t readOk, std::uint8_t continued,
                             std::uint8_t last) {
    IsoReceiveData receive = context().config.receiveData;
    if (receive == nullptr) return 0;
    return shielded([&] { return receive(path, info, data, length, readOk, continued, last); });
}

void callVisitEntry(const char *path, const IsoEntryInfo *info) {
    IsoVisitEntry visit = context().config.visitEntry;
    if (visit != nullptr) shielded([&] { return visit(path, info); });
}

std::uint8_t callTransferSectors(std::uint32_t sector, std::uint32_t count, void *buffer,
                                 std::uint8_t direction) {
    IsoTransferSectors transfer = context().config.transferSectors;
    if (transfer == nullptr) return 0;
    return shielded([&] { return transfer(sector, count, buffer, direction); });
}

bool readDirectorySector(std::uint32_t sector, void *buffer) {
    if (context().readMode()) return callReadSectors(sector, 1, buffer) != 0;
    return callTransferSectors(sector, 1, buffer, kTransferRead) != 0;
}

}  // namespace isokit
