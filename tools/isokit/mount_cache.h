// mount_cache.h -- the directory listings a mount keeps, within a bound on the memory they take.
//
// A listing that is not kept is read again from the image when it is needed: the cache only saves
// work, it never holds the one copy of anything. The least recently used listings go first. The
// one just put in stays even when it alone is larger than the bound, so that the caller can use it.
// Not thread-safe: the mount calls it under its one lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <utility>

namespace isokit::tool {

// Value has a `size_t bytes() const`: what it takes in memory, itself included.
template <typename Value>
class BoundedCache {
public:
    explicit BoundedCache(size_t budgetBytes) : budgetBytes_(budgetBytes) {}

    // The value kept for key, now the most recently used; nullptr when none is kept.
    Value *find(uint32_t key) {
        auto found = index_.find(key);
        if (found == index_.end()) return nullptr;
        order_.splice(order_.begin(), order_, found->second);
        return found->second->second.get();
    }

    // Keeps value for key (replacing what was kept for it), then lets the least recently used
    // others go until all fit the budget. The pointer stays valid until the next insert.
    Value *insert(uint32_t key, std::unique_ptr<Value> value) {
        erase(key);
        const size_t bytes = value->bytes();
        order_.emplace_front(key, std::move(value));
        index_.emplace(key, order_.begin());
        usedBytes_ += bytes;
        while (usedBytes_ > budgetBytes_ && order_.size() > 1) erase(order_.back().first);
        return order_.front().second.get();
    }

    void erase(uint32_t key) {
        auto found = index_.find(key);
        if (found == index_.end()) return;
        usedBytes_ -= found->second->second->bytes();
        order_.erase(found->second);
        index_.erase(found);
    }

    size_t usedBytes() const { return usedBytes_; }
    size_t size() const { return index_.size(); }
    size_t budgetBytes() const { return budgetBytes_; }

private:
    using Item = std::pair<uint32_t, std::unique_ptr<Value>>;
    size_t budgetBytes_;
    size_t usedBytes_ = 0;
    std::list<Item> order_;  // most recently used first
    std::unordered_map<uint32_t, typename std::list<Item>::iterator> index_;
};

}  // namespace isokit::tool
