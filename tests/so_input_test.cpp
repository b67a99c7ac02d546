#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <random>

#include <gtest/gtest.h>

#include "so_input.h"
#include "so_input_open.h"
#include "test_support.h"

namespace {

constexpr uint64_t kBlock = kSoBlockSize;

bytes pattern(size_t n)
{
    bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 7 + 3) % 251);
    return b;
}

// What a read of len bytes at pos must give for a file with these contents.
int64_t expected_read(const bytes& file, uint64_t pos, size_t len, bytes* out)
{
    if (pos >= (1ull << 63)) return -1;
    out->clear();
    for (uint64_t i = pos; i < file.size() && i - pos < len; ++i) out->push_back(file[i]);
    return static_cast<int64_t>(out->size());
}

struct reader {
    // Declared before in: the open that initialises in fills them in.
    so_open_findings found;
    failure why;
    so_input* in;
    explicit reader(const std::string& path, bool cached) : in(so_input_open(path.c_str(), cached, &found, &why))
    {
        if (in == nullptr) throw std::runtime_error("cannot open " + path);
    }
    ~reader() { so_input_close(in); }
};

}  // namespace

TEST(SoInput, ReadsAtBlockEdgesAcrossBlocksAndAtTheEnd)
{
    temp_dir dir;
    const bytes file = pattern(3 * kBlock + 100);
    write_file(dir.file("f"), file);
    const uint64_t end = file.size();
    const struct {
        uint64_t pos;
        size_t len;
    } cases[] = {
        {0, 64},           {kBlock - 2, 2},     {kBlock - 2, 4},      {kBlock, 16},
        {kBlock - 1, 1},   {kBlock - 5, 5000},  {10, 3 * kBlock},     {0, end},
        {0, end + 1000},   {end - 5, 16},       {end - 1, 1},         {end, 16},
        {end + 1, 16},     {3 * kBlock, 100},   {3 * kBlock + 99, 2}, {4 * kBlock, 1},
        {1ull << 44, 16},  {1ull << 50, 16},    {(1ull << 63) - 1, 16}, {(1ull << 63) - 8, 16},
        {1ull << 63, 16},  {~0ull, 1},          {~0ull - 7, 16},      {100, 0},
        // A block boundary to one byte short of one, and of the end.
        {kBlock, 2 * kBlock - 1}, {kBlock, 2 * kBlock}, {0, end - 1},
    };
    enum class how { plain, cached, kept };
    for (how h : {how::plain, how::cached, how::kept}) {
        reader r(dir.file("f"), h != how::plain);
        EXPECT_EQ(so_input_size(r.in), end);
        // Twice each: the second time from what the first left in the cache.
        for (int round = 0; round < 2; ++round) {
            for (const auto& c : cases) {
                SCOPED_TRACE(std::to_string(c.pos) + "+" + std::to_string(c.len) +
                             (h == how::plain ? " plain" : h == how::cached ? " cached" : " kept"));
                bytes want;
                int64_t expected = expected_read(file, c.pos, c.len, &want);
                bytes got(c.len + 1, 0xee);
                int64_t n = h == how::kept ? so_read_kept(r.in, c.pos, got.data(), c.len)
                                           : so_read_at(r.in, c.pos, got.data(), c.len);
                ASSERT_EQ(n, expected);
                if (n > 0) {
                    EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()));
                }
                EXPECT_EQ(got[c.len], 0xee) << "wrote past the request";
                if (n >= 0 && static_cast<size_t>(n) < c.len) {
                    EXPECT_EQ(got[n], 0xee) << "wrote past what was delivered";
                }
            }
        }
    }
}

TEST(SoInput, RandomReadsEqualThePlainReader)
{
    temp_dir dir;
    // Large enough that blocks share cache slots and get evicted.
    const bytes file = pattern(kSoCacheSlots * kBlock * 2 + 1234);
    write_file(dir.file("f"), file);
    reader cached(dir.file("f"), true), plain(dir.file("f"), false);
    std::mt19937_64 rng(42);
    for (int i = 0; i < 20000; ++i) {
        uint64_t pos = rng() % (file.size() + 100);
        size_t len = 1 + rng() % (i % 100 == 0 ? 3 * kBlock : 32);
        // Some reads keep their blocks, large ones among them, so that kept
        // blocks evict and are evicted by the others.
        const bool keep = i % 7 == 0;
        if (keep && i % 49 == 0) len = 1 + rng() % (40 * kBlock);
        // and some lie on block boundaries, read straight into the caller's
        // buffer.
        if (keep && i % 3 == 0) {
            pos &= ~(kBlock - 1);
            len = (len + kBlock - 1) & ~(kBlock - 1);
        }
        bytes a(len), b(len);
        int64_t na = keep ? so_read_kept(cached.in, pos, a.data(), len) : so_read_at(cached.in, pos, a.data(), len);
        int64_t nb = so_read_at(plain.in, pos, b.data(), len);
        ASSERT_EQ(na, nb) << pos << "+" << len;
        ASSERT_TRUE(std::equal(a.begin(), a.begin() + na, b.begin())) << pos << "+" << len;
    }
}

// The blocks a kept read reads stay for the reads after it, which then
// read nothing more from the file (as the kernel counts the calls), and a
// kept read reads only the blocks the cache does not hold, whole: one call
// for each run of them.
TEST(SoInput, KeptBlocksServeTheReadsAfterThem)
{
    temp_dir dir;
    const bytes file = pattern(10 * kBlock + 100);
    write_file(dir.file("f"), file);
    const uint64_t end = file.size();
    const auto calls = [](auto&& read) {
        const uint64_t before = thread_reads().calls;
        read();
        return thread_reads().calls - before;
    };
    const auto read_at = [&](so_input* in, uint64_t pos, size_t len, bool keep) {
        bytes got(len + 1, 0xee);
        const int64_t n = keep ? so_read_kept(in, pos, got.data(), len) : so_read_at(in, pos, got.data(), len);
        bytes want;
        EXPECT_EQ(n, expected_read(file, pos, len, &want)) << pos << "+" << len;
        EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin())) << pos << "+" << len;
        EXPECT_EQ(got[len], 0xee) << "wrote past the request";
    };
    const struct {
        const char* name;
        uint64_t kept_pos;
        size_t kept_len;
        uint64_t pos;
        size_t len;
        uint64_t calls;  // of the second read
    } cases[] = {
        {"small read inside", kBlock + 10, 2 * kBlock, 2 * kBlock + 5, 30, 0},
        {"large read inside", kBlock + 10, 2 * kBlock, kBlock, 3 * kBlock, 0},
        {"the kept read's end block, whole", kBlock + 10, 2 * kBlock, 3 * kBlock + 20, kBlock - 20, 0},
        {"one byte past its blocks", kBlock + 10, 2 * kBlock, kBlock, 3 * kBlock + 1, 1},
        {"one byte before its blocks", kBlock + 10, 2 * kBlock, kBlock - 1, 3 * kBlock, 1},
        {"a boundary to one byte short of the next", kBlock, 2 * kBlock - 1, 2 * kBlock, kBlock, 0},
        {"to one byte short of the end", 0, end - 1, end - 1, 1, 0},
        {"the last block, cut at the end", end - 50, 20, end - 100, 100, 0},
        {"past the end", end - 50, 20, end - 100, 200, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reader r(dir.file("f"), true);
        EXPECT_EQ(calls([&] { read_at(r.in, c.kept_pos, c.kept_len, true); }), 1u);
        EXPECT_EQ(calls([&] { read_at(r.in, c.pos, c.len, false); }), c.calls);
    }
    // Held blocks are copied; the runs around them are read, one call each.
    reader r(dir.file("f"), true);
    read_at(r.in, 3 * kBlock, 10, false);
    read_at(r.in, 6 * kBlock + 7, 10, false);
    EXPECT_EQ(calls([&] { read_at(r.in, kBlock + 1, 8 * kBlock, true); }), 3u);
    EXPECT_EQ(calls([&] { read_at(r.in, kBlock, 9 * kBlock, false); }), 0u);
}

TEST(SoInput, EmptyFileAndDevices)
{
    temp_dir dir;
    write_file(dir.file("empty"), bytes{});
    reader empty(dir.file("empty"), true);
    uint8_t buf[16];
    EXPECT_EQ(so_read_at(empty.in, 0, buf, sizeof buf), 0);
    EXPECT_TRUE(so_input_holds(empty.in, 0, 0));
    EXPECT_FALSE(so_input_holds(empty.in, 0, 1));

    // A device has no size: every range might be there, and reads go to it.
    reader zero("/dev/zero", true);
    EXPECT_EQ(so_input_size(zero.in), UINT64_MAX);
    EXPECT_TRUE(so_input_holds(zero.in, 1ull << 62, 1ull << 62));
    std::fill(buf, buf + sizeof buf, 0x55);
    EXPECT_EQ(so_read_at(zero.in, 12345, buf, sizeof buf), 16);
    EXPECT_EQ(buf[15], 0);
    EXPECT_EQ(so_read_at(zero.in, 1ull << 63, buf, sizeof buf), -1);
}

TEST(SoInput, HoldsUsesOverflowSafeBounds)
{
    temp_dir dir;
    write_file(dir.file("f"), pattern(100));
    reader r(dir.file("f"), true);
    EXPECT_TRUE(so_input_holds(r.in, 0, 100));
    EXPECT_TRUE(so_input_holds(r.in, 100, 0));
    EXPECT_FALSE(so_input_holds(r.in, 1, 100));
    EXPECT_FALSE(so_input_holds(r.in, 101, 0));
    EXPECT_FALSE(so_input_holds(r.in, 50, ~0ull - 10));  // would wrap as off + len
}

// A library whose first bytes are another file's (a process image whose
// header page anonymous memory replaced, read from the file it came
// from): positions below the edge from that file at its offset, zeros past
// its end, the rest from the library's own source; a read across the edge
// gives both; each way a read meets the cache. The edge at its last
// position inside (the edge less one) and its first outside.
TEST(SoInput, FirstBytesFromAnotherFile)
{
    temp_dir dir;
    const bytes memory = pattern(6 * kBlock);
    bytes file(0x1800);
    for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(0x80 + i % 113);
    write_file(dir.file("memory"), memory);
    write_file(dir.file("file"), file);
    constexpr uint64_t kBase = 0x800, kEdge = 0x1000, kAt = 0x1000;  // the file's last 0x800 bytes, then zeros
    const auto expected = [&](uint64_t pos, size_t len) {
        bytes want;
        for (uint64_t p = pos; p < pos + len && p < memory.size() - kBase; ++p)
            want.push_back(p >= kEdge ? memory[kBase + p] : kAt + p < file.size() ? file[kAt + p] : 0);
        return want;
    };
    const struct {
        uint64_t pos;
        size_t len;
    } cases[] = {
        {0, 16}, {0x7f8, 16}, {0x800, 16}, {kEdge - 1, 1}, {kEdge, 1}, {kEdge - 8, 16}, {0, 3 * kBlock}, {kEdge, 64},
    };
    enum class how { plain, cached, kept, past };
    for (how h : {how::plain, how::cached, how::kept, how::past}) {
        const int fd = open(dir.file("memory").c_str(), O_RDONLY | O_CLOEXEC);
        const int replaced = open(dir.file("file").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_GE(replaced, 0);
        so_input* in = so_input_new(so_source::stored_entry, fd, nullptr, kBase, memory.size() - kBase);
        ASSERT_NE(in, nullptr);
        so_input_replace_start(in, kEdge, replaced, kAt);
        if (h != how::plain) so_input_add_cache(in);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(c.pos) + "+" + std::to_string(c.len) + " way " + std::to_string(int(h)));
            bytes got(c.len, 0xee);
            const int64_t n = h == how::kept   ? so_read_kept(in, c.pos, got.data(), c.len)
                              : h == how::past ? so_read_span(in, c.pos, got.data(), c.len)
                                               : so_read_at(in, c.pos, got.data(), c.len);
            EXPECT_EQ(n, static_cast<int64_t>(c.len));
            EXPECT_EQ(got, expected(c.pos, c.len));
        }
        so_input_close(in);  // both descriptors with it
    }
}

// The tests run under a file-size limit, so that a run that writes without
// end fails at once; children inherit it.
TEST(TestHarness, FileSizeLimitIsInForce)
{
    ASSERT_TRUE(test_file_size_limited());
    struct rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    EXPECT_LE(limit.rlim_cur, rlim_t{256} << 20);
    temp_dir dir;
    run_result r = run_child({"/bin/sh", "-c", "exec head -c 300M /dev/zero > '" + dir.file("big") + "'"}, "");
    EXPECT_EQ(r.signal, SIGXFSZ);
    EXPECT_LE(file_size(dir.file("big")), uint64_t{256} << 20);
}
