// sector_blocks.cc -- the chain of 2048-byte buffers in which extents and path tables are built.
#include "builder/builder_internal.h"
#include "frame/fault_guard.h"
#include "frame/host_access.h"

namespace isokit::builder {

namespace {

#if defined(ISOKIT_TEST_HOOKS)
std::uint64_t gReleaseCount = 0;
std::uint64_t gFaultReleaseAt = 0;
SectorBlock *gAbandoned = nullptr;

struct InjectedReleaseFault {};
#endif

void releaseBlock(SectorBlock *node) {
#if defined(ISOKIT_TEST_HOOKS)
    if (++gReleaseCount == gFaultReleaseAt) {
        gAbandoned = node;
        throw InjectedReleaseFault{};
    }
#endif
    releaseBytes(node->buffer);
    releaseBytes(node);
}

}  // namespace

#if defined(ISOKIT_TEST_HOOKS)
namespace testhooks {
void faultSectorBlockReleaseAt(std::uint64_t k) {
    gReleaseCount = 0;
    gFaultReleaseAt = k;
}
SectorBlock *takeAbandonedSectorBlocks() {
    SectorBlock *chain = gAbandoned;
    gAbandoned = nullptr;
    return chain;
}
}  // namespace testhooks
#endif

SectorBlock *NewSectorBlock() {
    SectorBlock *node = newNode<SectorBlock>();
    if (node == nullptr) return nullptr;
    node->buffer = static_cast<std::uint8_t *>(allocateZeroed(kSectorBytes));
    if (node->buffer == nullptr) {
        releaseBytes(node);
        return nullptr;
    }
    return node;
}

void FreeSectorBlocks(SectorBlock *head) {
    if (head == nullptr) return;
    // A fault while releasing means the heap is no longer to be trusted: touch nothing more of the
    // chain, say so once, and let the caller go on.
    // On Windows the SEH catcher also stops an access violation inside the heap's release.
    const Status status = guarded([&head] {
        return catchingSeh([&head] {
            while (head != nullptr) {
                SectorBlock *next = head->next;
                releaseBlock(head);
                head = next;
            }
            return Status::Ok;
        });
    });
    if (status != Status::Ok) showFaultMessage("Found Except!");
}

bool SectorChain::append() {
    SectorBlock *node = NewSectorBlock();
    if (node == nullptr) return false;
    blocks_.append(node);
    return true;
}

}  // namespace isokit::builder
