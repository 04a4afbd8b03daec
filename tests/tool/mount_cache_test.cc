// mount_cache_test.cc -- the mount's bounded listing cache and its stand-ins for unusable names.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "text.h"
#include "paths.h"
#include "mount_cache.h"

namespace isokit::tool {
namespace {

// Checks a cache limited by bytes, the conversion of entry names to file names, and the conversion
// of recorded dates to seconds. The cache tests store values that merely claim a size through
// bytes(), so budgets can be exercised without allocating that much. Their inserts and lookups
// depend on order, since a successful find also makes its entry the most recent. The other two
// tests are tables whose rows are independent of each other.
struct Sized {
    size_t size;
    size_t bytes() const { return size; }
};

std::unique_ptr<Sized> sized(size_t bytes) { return std::make_unique<Sized>(Sized{bytes}); }

TEST(BoundedCache, KeepsWithinItsBudgetDroppingTheLeastRecentlyUsed) {
    BoundedCache<Sized> cache(100);
    cache.insert(1, sized(40));
    cache.insert(2, sized(40));
    ASSERT_NE(cache.find(1), nullptr);  // 1 is now more recent than 2
    cache.insert(3, sized(40));         // 120 > 100: 2 goes
    EXPECT_NE(cache.find(1), nullptr);
    EXPECT_EQ(cache.find(2), nullptr);
    EXPECT_NE(cache.find(3), nullptr);
    EXPECT_EQ(cache.usedBytes(), 80u);
    EXPECT_EQ(cache.size(), 2u);
}

TEST(BoundedCache, KeepsTheOneJustPutInEvenWhenItAloneIsTooLarge) {
    BoundedCache<Sized> cache(100);
    cache.insert(1, sized(30));
    // insert returns a pointer to the stored value, and evicting older entries to make room must
    // leave that pointer valid. Here 500 exceeds the budget of 100 even after entry 1 is dropped,
    // yet the new entry stays.
    Sized *big = cache.insert(2, sized(500));
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->size, 500u);
    EXPECT_EQ(cache.find(1), nullptr);
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.usedBytes(), 500u);
    cache.insert(3, sized(10));  // the large one goes as soon as another comes
    EXPECT_EQ(cache.find(2), nullptr);
    EXPECT_EQ(cache.usedBytes(), 10u);
}

TEST(BoundedCache, ReplacingAKeyCountsOnlyTheNewValue) {
    BoundedCache<Sized> cache(100);
    cache.insert(7, sized(60));
    cache.insert(7, sized(20));
    // 60 + 20 would still fit in 100, so eviction cannot explain this total: the replaced value's
    // bytes must have been subtracted.
    EXPECT_EQ(cache.usedBytes(), 20u);
    EXPECT_EQ(cache.size(), 1u);
    cache.erase(7);
    EXPECT_EQ(cache.usedBytes(), 0u);
    EXPECT_EQ(cache.find(7), nullptr);
}

TEST(FileNames, StandInsForNamesThatCannotBeFileNames) {
    const std::string cjk100 = [] {
        std::string s;
        for (int i = 0; i < 100; ++i) s += "日";
        return s;
    }();
    // The character takes three bytes in UTF-8, so 84 of them make 252 bytes. With the three bytes
    // of "~12" that is exactly 255; an 85th character would not fit whole.
    const std::string cjk84 = cjk100.substr(0, 84 * 3);
    struct Case {
        const char *what;
        std::string name;
        size_t position;
        std::string shown;
    } cases[] = {
        {"plain", "notes.txt", 1, "notes.txt"},
        {"a backslash stays", "a\\b", 1, "a\\b"},
        {"a slash", "a/b", 1, "a\\x2fb"},
        {"two slashes", "/x/", 1, "\\x2fx\\x2f"},
        {"dot", ".", 1, "\\x2e"},
        {"dot dot", "..", 1, "\\x2e\\x2e"},
        {"three dots stay", "...", 1, "..."},
        {"empty", "", 1, "\\x00"},
        {"255 bytes stay", std::string(255, 'a'), 3, std::string(255, 'a')},
        {"256 bytes are cut", std::string(256, 'a'), 3, std::string(253, 'a') + "~3"},
        {"cut at a character boundary", cjk100 + ".txt", 12, cjk84 + "~12"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fileNameFor(c.name, c.position), c.shown);
        EXPECT_LE(fileNameFor(c.name, c.position).size(), kFileNameMax);
    }
}

TEST(RecordedTime, AgreesWithTimegmInAndOutOfRange) {
    struct Case {
        uint16_t year;
        uint8_t month, day, hour, minute, second;
    } cases[] = {
        {1970, 1, 1, 0, 0, 0},  {2024, 2, 29, 23, 59, 59}, {2000, 3, 1, 12, 0, 0}, {1900, 3, 1, 0, 0, 0},
        {2100, 12, 31, 1, 2, 3}, {1969, 12, 31, 23, 59, 59}, {2023, 0, 0, 0, 0, 0}, {2023, 13, 40, 25, 61, 61},
        {0, 1, 1, 0, 0, 0},     {9999, 255, 255, 255, 255, 255},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.year << "-" << int{c.month} << "-" << int{c.day} << " " << int{c.hour} << ":"
                                          << int{c.minute} << ":" << int{c.second});
        IsoEntryInfo info{};
        info.year = c.year;
        info.month = c.month;
        info.day = c.day;
        info.hour = c.hour;
        info.minute = c.minute;
        info.second = c.second;
        tm broken{};
        // The uint16_t year is promoted to int, so year 0 gives -1900 instead of wrapping. timegm
        // normalizes fields out of range, and recordedTime must do the same: month 0, day 0 of
        // 2023 means 30 November 2022, and month 13, day 40 at 25:61:61 means 10 February 2024 at
        // 02:02:01.
        broken.tm_year = c.year - 1900;
        broken.tm_mon = c.month - 1;
        broken.tm_mday = c.day;
        broken.tm_hour = c.hour;
        broken.tm_min = c.minute;
        broken.tm_sec = c.second;
        EXPECT_EQ(recordedTime(info).tv_sec, timegm(&broken));
    }
}

}  // namespace
}  // namespace isokit::tool
