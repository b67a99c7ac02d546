// The fixed bounds of the decode cache, each at its last valid value and its
// first invalid one: the length of a kept text, the number of slots a
// library gets, and the probes a window may take.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "decode_cache.h"

namespace {

using mode = decode_cache::mode;
using found = decode_cache::found;

std::unique_ptr<decode_cache> make(uint64_t library_size)
{
    return std::unique_ptr<decode_cache>(decode_cache::create(library_size));
}

}  // namespace

// A kept text holds at most 51 bytes (52 with its NUL); a longer one is
// never kept, so its window is decoded again every time.
TEST(DecodeCache, KeepsTextsOfUpTo51Bytes)
{
    for (size_t len : {0, 1, 50, 51, 52, 53, 127}) {
        SCOPED_TRACE(len);
        auto cache = make(1 << 20);
        ASSERT_NE(cache, nullptr);
        const std::string text(len, 'a');
        cache->keep_first(mode::thumb, 0x12345678, 0x1000, text.c_str());
        const char* kept = nullptr;
        const found f = cache->look_up(mode::thumb, 0x12345678, 0x1000, &kept);
        if (len <= 51) {
            ASSERT_EQ(f, found::text);
            EXPECT_EQ(std::string(kept), text);
        } else {
            EXPECT_EQ(f, found::nothing);
        }
        // The other mode of the window knows nothing either way.
        EXPECT_EQ(cache->look_up(mode::arm64, 0x12345678, 0x1000, &kept), found::nothing);
    }
}

// About one slot per 64 bytes of library, from 16 slots up to 16384.
TEST(DecodeCache, SlotsFollowTheLibrarySize)
{
    const struct {
        uint64_t library_size;
        size_t slots;
    } cases[] = {
        {0, 16},           {64 * 16, 16},          {64 * 16 + 1, 32},        {64 * 32, 32},
        {64 * 32 + 1, 64}, {64 * 8192, 8192},      {64 * 8192 + 1, 16384},   {64 * 16384, 16384},
        {64 * 16384 + 1, 16384}, {UINT64_MAX, 16384},
    };
    for (const auto& c : cases) {
        auto cache = make(c.library_size);
        ASSERT_NE(cache, nullptr);
        EXPECT_EQ(cache->slot_count(), c.slots) << c.library_size;
    }
}

// A window finds a slot within 4 probes of its home; a fifth window of the
// same home evicts the one that lives there, with both its modes.
TEST(DecodeCache, FourWindowsShareAHomeAFifthEvicts)
{
    auto cache = make(0);  // 16 slots: homes are the top 4 bits of window * 0x9e3779b1
    ASSERT_EQ(cache->slot_count(), 16u);
    // Windows of one home, found by trying.
    std::vector<uint32_t> same_home;
    const auto home = [](uint32_t w) { return (w * 0x9e3779b1u) >> 28; };
    for (uint32_t w = 1; same_home.size() < 5; ++w)
        if (home(w) == home(1)) same_home.push_back(w);
    const char* kept = nullptr;
    for (size_t i = 0; i < 4; ++i) {
        cache->keep_first(mode::arm64, same_home[i], 0x1000, "nop");
        cache->keep_first(mode::thumb, same_home[i], 0x1000, "movs");
    }
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(cache->look_up(mode::arm64, same_home[i], 0x1000, &kept), found::text) << i;
    cache->keep_first(mode::arm64, same_home[4], 0x1000, "ret");
    EXPECT_EQ(cache->look_up(mode::arm64, same_home[4], 0x1000, &kept), found::text);
    EXPECT_STREQ(kept, "ret");
    // The window at home was evicted, both modes of it; the other three stay.
    EXPECT_EQ(cache->look_up(mode::arm64, same_home[0], 0x1000, &kept), found::nothing);
    EXPECT_EQ(cache->look_up(mode::thumb, same_home[0], 0x1000, &kept), found::nothing);
    EXPECT_EQ(cache->look_up(mode::thumb, same_home[4], 0x1000, &kept), found::nothing);
    for (size_t i = 1; i < 4; ++i)
        EXPECT_EQ(cache->look_up(mode::thumb, same_home[i], 0x1000, &kept), found::text) << i;
}

// A text kept for one address is given again only there; in another 4 KiB
// page it is checked, in the same page it proves nothing.
TEST(DecodeCache, PageRuleAtItsEdges)
{
    const struct {
        uint64_t other;
        found expected;
    } cases[] = {
        {0x10000, found::text},
        {0x10004, found::same_page_unproven},
        {0x10ffc, found::same_page_unproven},
        {0x11000, found::check},
        {0x0fffc, found::check},
        // Only the low 32 bits count, where a Thumb decoder computes.
        {0x10000 + (uint64_t{1} << 32), found::same_page_unproven},
    };
    for (const auto& c : cases) {
        auto cache = make(1 << 20);
        cache->keep_first(mode::arm64, 0x94000000, 0x10000, "bl    #0x10000");
        const char* kept = nullptr;
        EXPECT_EQ(cache->look_up(mode::arm64, 0x94000000, c.other, &kept), c.expected) << std::hex << c.other;
    }
}
