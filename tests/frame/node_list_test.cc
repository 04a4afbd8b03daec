// node_list_test.cc -- the one list type and its nodes that carry their name in their own block.
#include <gtest/gtest.h>

#include <cstring>

#include "frame/memory.h"
#include "frame/node_list.h"

namespace isokit {
namespace {

// newNamedNode needs next and name here; value stands for the caller's own fields, which the first
// test expects to start at zero.
struct Named {
    Named *next;
    char *name;
    int value;
};

TEST(NodeListTest, NamedNodeHoldsItsNameBehindItInOneBlock) {
    const std::int64_t before = testhooks::liveBlocks();
    // The count, not the string's end, sets the length: three bytes of "abcdef" are copied and a
    // NUL follows.
    Named *node = newNamedNode<Named>(3, "abcdef");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(testhooks::liveBlocks(), before + 1) << "node and name are one allocation";
    EXPECT_EQ(node->name, reinterpret_cast<char *>(node) + sizeof(Named));
    EXPECT_STREQ(node->name, "abc") << "nameBytes bytes of the name, then a NUL";
    EXPECT_EQ(node->next, nullptr);
    EXPECT_EQ(node->value, 0);
    releaseNodes(node);

    Named *blank = newNamedNode<Named>(4);
    ASSERT_NE(blank, nullptr);
    // Without a source string the four name bytes and the NUL behind them are zero, so five bytes
    // are compared.
    EXPECT_EQ(std::memcmp(blank->name, "\0\0\0\0\0", 5), 0);
    releaseNodes(blank);
    EXPECT_EQ(testhooks::liveBlocks(), before);

    // The very next allocation fails; setting 0 afterwards switches the failure off again for
    // later tests.
    testhooks::failAllocationAt(1);
    EXPECT_EQ(newNamedNode<Named>(2, "xy"), nullptr);
    testhooks::failAllocationAt(0);
    EXPECT_EQ(testhooks::liveBlocks(), before);
}

TEST(NodeListTest, KeepsOrderAndReleasesWhatItStillOwns) {
    const std::int64_t before = testhooks::liveBlocks();
    Named *handedOver = nullptr;
    {
        NodeList<Named> list;
        for (const char *name : {"one", "two", "three"}) list.append(newNamedNode<Named>(std::strlen(name), name));
        ASSERT_EQ(list.length(), 3u);
        EXPECT_STREQ(list.head()->name, "one");
        EXPECT_STREQ(list.tail()->name, "three");
        list.popFront();
        EXPECT_STREQ(list.head()->name, "two");
        EXPECT_EQ(list.length(), 2u);
        // Three nodes were appended and popFront freed one, so two blocks remain.
        EXPECT_EQ(testhooks::liveBlocks(), before + 2);

        handedOver = list.release();
        EXPECT_TRUE(list.empty());
        EXPECT_EQ(list.tail(), nullptr);
        // After release the list is empty but usable. This node is freed at the scope's end, while
        // "two" and "three" now belong to handedOver.
        list.append(newNamedNode<Named>(4, "four"));
    }
    EXPECT_EQ(testhooks::liveBlocks(), before + 2) << "the list released the node it still owned";
    ASSERT_NE(handedOver, nullptr);
    EXPECT_STREQ(handedOver->next->name, "three");
    EXPECT_EQ(handedOver->next->next, nullptr);
    releaseNodes(handedOver);
    EXPECT_EQ(testhooks::liveBlocks(), before);
}

}  // namespace
}  // namespace isokit
