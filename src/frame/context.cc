// context.cc -- the process-wide context record and the ownership of its entry list.
#include "frame/context.h"

#include <cstring>

#include "frame/memory.h"

namespace isokit {

namespace {
constinit IsoContext gContext;  // all zero: closed at load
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
    freeEntryList(gContext.read.entries);
    gContext = IsoContext{};
}

void installEntries(IsoEntry *head, std::uint32_t count, std::uint32_t totalInfoBytes) {
    freeEntryList(gContext.read.entries);
    gContext.read.entries = head;
    gContext.read.entryCount = count;
    gContext.read.infoBytes = totalInfoBytes;
}

void dropEntries() { installEntries(nullptr, 0, 0); }

}  // namespace isokit
