// context.cc -- the process-wide context record and the ownership of its entry list.
#include "frame/context.h"

#include <cstring>

#include "frame/memory.h"

namespace isokit {

namespace {
IsoContext gContext;  // zero-initialised: closed at load
}  // namespace

IsoContext &context() { return gContext; }

IsoEntry *newEntry(std::size_t nameBytes) {
    const std::size_t bytes = offsetof(IsoEntry, name) + nameBytes + 1;
    return static_cast<IsoEntry *>(allocateZeroed(bytes < sizeof(IsoEntry) ? sizeof(IsoEntry) : bytes));
}

void freeEntryList(IsoEntry *head) {
    while (head != nullptr) {
        IsoEntry *next = head->next;
        releaseBytes(head);
        head = next;
    }
}

void clearContext() {
    freeEntryList(gContext.entries);
    std::memset(static_cast<void *>(&gContext), 0, sizeof gContext);
}

void installEntries(IsoEntry *head, std::uint32_t count, std::uint32_t totalInfoBytes) {
    freeEntryList(gContext.entries);
    gContext.entries = head;
    gContext.entryCount = count;
    gContext.infoBytes = totalInfoBytes;
}

void dropEntries() { installEntries(nullptr, 0, 0); }

}  // namespace isokit
