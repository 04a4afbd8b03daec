// node_list.h -- the library's one linked list, and nodes allocated together with their name.
//
// Every list of the library links its nodes through a `next` member and takes them from the
// memory seam; NodeList owns such a chain and gives it back to the seam on every exit, exceptions
// included. A node that carries a name gets it in the same block, in bytes behind the node that
// its `name` member points at: the node itself has no array written past its bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "frame/memory.h"

namespace isokit {

// Releases a chain of nodes from its head (null included), each through releaseBytes: the way
// back for nodes made by newNode or newNamedNode.
template <typename T>
void releaseNodes(T *head) {
    static_assert(std::is_trivially_destructible_v<T>, "nodes are released without running destructors");
    while (head != nullptr) {
        T *next = head->next;
        releaseBytes(head);
        head = next;
    }
}

// A value-initialised node of its own block, or null when memory is short.
template <typename T>
T *newNode() {
    void *block = allocateBytes(sizeof(T));
    return block != nullptr ? ::new (block) T{} : nullptr;
}

// A value-initialised node with nameBytes + 1 bytes behind it in the same block, which node->name
// points at: the first nameBytes of name, or zeros when name is null, then a NUL. Null when memory
// is short.
template <typename T>
T *newNamedNode(std::size_t nameBytes, const char *name = nullptr) {
    void *block = allocateBytes(sizeof(T) + nameBytes + 1);
    if (block == nullptr) return nullptr;
    T *node = ::new (block) T{};
    char *text = static_cast<char *>(block) + sizeof(T);
    if (name != nullptr) {
        std::memcpy(text, name, nameBytes);
    } else {
        std::memset(text, 0, nameBytes);
    }
    text[nameBytes] = '\0';
    node->name = text;
    return node;
}

// A first-in-first-out chain linked through T::next, owned: what it still holds when destroyed,
// cleared or popped goes to ReleaseChain, which releases a chain from its head.
template <typename T, void (*ReleaseChain)(T *) = releaseNodes<T>>
class NodeList {
public:
    NodeList() = default;
    NodeList(const NodeList &) = delete;
    NodeList &operator=(const NodeList &) = delete;
    ~NodeList() { clear(); }

    T *head() const { return head_; }
    T *tail() const { return tail_; }
    bool empty() const { return head_ == nullptr; }
    std::uint32_t length() const { return length_; }

    void append(T *node) {
        node->next = nullptr;
        if (tail_ == nullptr) head_ = node; else tail_->next = node;
        tail_ = node;
        ++length_;
    }
    // Releases the first node of a non-empty list.
    void popFront() {
        T *node = head_;
        head_ = node->next;
        if (head_ == nullptr) tail_ = nullptr;
        --length_;
        node->next = nullptr;
        ReleaseChain(node);
    }
    // Hands the whole chain over to the caller; the list is empty afterwards.
    T *release() {
        T *chain = head_;
        head_ = tail_ = nullptr;
        length_ = 0;
        return chain;
    }
    void clear() { ReleaseChain(release()); }

private:
    T *head_ = nullptr;
    T *tail_ = nullptr;
    std::uint32_t length_ = 0;
};

}  // namespace isokit
