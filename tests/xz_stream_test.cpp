// Decompressing a whole xz stream within its two bounds: streams made here
// by liblzma's encoder (a separate part of the library from the decoder the
// tool uses), and a bomb the `xz` tool makes in the test build (1 GiB of
// zeros in about 150 KB).
#include <gtest/gtest.h>

#include <lzma.h>

#include <ctime>
#include <cstdint>
#include <vector>

#include "elf_builder.h"
#include "xz_stream.h"

namespace {

using bytes = std::vector<unsigned char>;

bytes patterned(size_t size)
{
    bytes out(size);
    uint32_t x = 12345;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = static_cast<unsigned char>((x >> 24) % 7 + 'a');  // compressible, not trivially
    }
    return out;
}

bytes xz_encode(const bytes& data, uint32_t preset = 1, lzma_check check = LZMA_CHECK_CRC64)
{
    bytes out(lzma_stream_buffer_bound(data.size()));
    size_t written = 0;
    const lzma_ret r =
        lzma_easy_buffer_encode(preset, check, nullptr, data.data(), data.size(), out.data(), &written, out.size());
    EXPECT_EQ(r, LZMA_OK);
    out.resize(written);
    return out;
}

xz_result decompress(const bytes& stream, const xz_limits& limits = xz_limits())
{
    return xz_decompress(stream.data(), stream.size(), limits);
}

// What liblzma's own decoder needs for STREAM, as it reports it when its
// limit is too low.
uint64_t decoder_memory_needed(const bytes& stream)
{
    lzma_stream s = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_stream_decoder(&s, 1, 0), LZMA_OK);
    s.next_in = stream.data();
    s.avail_in = stream.size();
    bytes out(4096);
    s.next_out = out.data();
    s.avail_out = out.size();
    EXPECT_EQ(lzma_code(&s, LZMA_FINISH), LZMA_MEMLIMIT_ERROR);
    const uint64_t needed = lzma_memusage(&s);
    lzma_end(&s);
    return needed;
}

}  // namespace

TEST(XzStream, WholeStreamsWithEveryCheck)
{
    const bytes data = patterned(300000);
    for (lzma_check check : {LZMA_CHECK_NONE, LZMA_CHECK_CRC32, LZMA_CHECK_CRC64, LZMA_CHECK_SHA256}) {
        SCOPED_TRACE(check);
        const xz_result r = decompress(xz_encode(data, 1, check));
        EXPECT_EQ(r.status, xz_status::ok);
        EXPECT_EQ(r.bytes, data);
    }
    // Two streams, with stream padding between them, read as xz -d reads them.
    bytes two = xz_encode(bytes{'a', 'b'});
    two.insert(two.end(), 4, 0);
    const bytes second = xz_encode(bytes{'c'});
    two.insert(two.end(), second.begin(), second.end());
    const xz_result r = decompress(two);
    EXPECT_EQ(r.status, xz_status::ok);
    EXPECT_EQ(r.bytes, (bytes{'a', 'b', 'c'}));
    // A stream of nothing.
    const xz_result empty = decompress(xz_encode(bytes()));
    EXPECT_EQ(empty.status, xz_status::ok);
    EXPECT_TRUE(empty.bytes.empty());
}

TEST(XzStream, DamagedStreamsSayWhy)
{
    const bytes good = xz_encode(patterned(100000));
    const bytes cut(good.begin(), good.end() - 1);
    const bytes half(good.begin(), good.begin() + good.size() / 2);
    const bytes header_only(good.begin(), good.begin() + 12);
    bytes flipped = good;
    flipped[flipped.size() / 2] ^= 0x01;  // in the compressed data
    bytes bad_check = xz_encode(bytes{'x', 'y', 'z'}, 1, LZMA_CHECK_CRC32);
    // The CRC32 of the data: the four bytes before the index, whose size
    // the 12-byte footer gives (its Backward Size, in 4-byte units less one).
    const size_t footer = bad_check.size() - 12;
    const size_t index_size = (static_cast<size_t>(bad_check[footer + 4]) + 1) * 4;
    ASSERT_EQ(bad_check[footer + 5], 0);
    bad_check[footer - index_size - 4] ^= 0x80;
    // After a stream, another one may start: what follows reads as xz -t
    // reads it.
    bytes one_after = good;
    one_after.push_back('!');
    bytes trailing = good;
    trailing.insert(trailing.end(), 12, '!');
    bytes odd_padding = good;
    odd_padding.insert(odd_padding.end(), 3, 0);
    const struct {
        const char* what;
        bytes stream;
        xz_status status;
    } cases[] = {
        {"nothing", bytes(), xz_status::not_xz},
        {"not xz", bytes{'\x7f', 'E', 'L', 'F', 2, 1, 1, 0, 0, 0, 0, 0}, xz_status::not_xz},
        {"magic only", bytes(good.begin(), good.begin() + 6), xz_status::cut_short},
        {"header only", header_only, xz_status::cut_short},
        {"half", half, xz_status::cut_short},
        {"last byte cut", cut, xz_status::cut_short},
        {"flipped data byte", flipped, xz_status::corrupt},
        {"check fails", bad_check, xz_status::corrupt},
        {"a byte after the stream", one_after, xz_status::cut_short},  // "Unexpected end of input"
        {"bytes after the stream", trailing, xz_status::corrupt},      // "Compressed data is corrupt"
        {"padding not of 4 bytes", odd_padding, xz_status::corrupt},   // "Compressed data is corrupt"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const xz_result r = decompress(c.stream);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(r.bytes.empty());
    }
}

TEST(XzStream, OutputBoundPinned)
{
    ASSERT_EQ(kMaxXzOutput, size_t{16} << 20);
    // The default bound: 16 MiB decompresses, one byte more does not.
    const xz_result at = decompress(xz_encode(bytes(kMaxXzOutput, 'z')));
    EXPECT_EQ(at.status, xz_status::ok);
    EXPECT_EQ(at.bytes.size(), kMaxXzOutput);
    const xz_result over = decompress(xz_encode(bytes(kMaxXzOutput + 1, 'z')));
    EXPECT_EQ(over.status, xz_status::too_large);
    EXPECT_TRUE(over.bytes.empty());
    // A bound of the caller's, between two sizes the buffer grows through.
    const bytes data = patterned(100001);
    xz_limits limits;
    limits.output = data.size();
    const xz_result exact = decompress(xz_encode(data), limits);
    EXPECT_EQ(exact.status, xz_status::ok);
    EXPECT_EQ(exact.bytes, data);
    limits.output = data.size() - 1;
    EXPECT_EQ(decompress(xz_encode(data), limits).status, xz_status::too_large);
    limits.output = 0;
    EXPECT_EQ(decompress(xz_encode(bytes()), limits).status, xz_status::ok);
    EXPECT_EQ(decompress(xz_encode(bytes{'a'}), limits).status, xz_status::too_large);
}

TEST(XzStream, DecoderMemoryBoundPinned)
{
    ASSERT_EQ(kMaxXzDecoderMemory, uint64_t{32} << 20);
    const bytes data = patterned(1000);
    // The default bound: xz's preset -7 (a 16 MiB dictionary) decodes, -8
    // (32 MiB) does not.
    EXPECT_EQ(decompress(xz_encode(data, 7)).status, xz_status::ok);
    EXPECT_EQ(decompress(xz_encode(data, 8)).status, xz_status::memory_limit);
    EXPECT_EQ(decompress(xz_encode(data, 9)).status, xz_status::memory_limit);
    // At what liblzma says the stream needs, and one byte less.
    const bytes stream = xz_encode(data, 6);
    const uint64_t needed = decoder_memory_needed(stream);
    ASSERT_GT(needed, uint64_t{8} << 20);
    xz_limits limits;
    limits.decoder_memory = needed;
    const xz_result r = decompress(stream, limits);
    EXPECT_EQ(r.status, xz_status::ok);
    EXPECT_EQ(r.bytes, data);
    limits.decoder_memory = needed - 1;
    const xz_result refused = decompress(stream, limits);
    EXPECT_EQ(refused.status, xz_status::memory_limit);
    EXPECT_TRUE(refused.bytes.empty());
}

// A gigabyte of zeros in 150 KB: decompressed whole it costs many seconds
// of CPU under the sanitizers, stopped at 16 MiB a small part of one.
// Counted in the process's CPU time, which a loaded machine does not
// stretch as it stretches the wall clock.
TEST(XzStream, BombStopsAtTheBoundFast)
{
    const std::string bomb = read_text(SOSCAN_XZ_BOMB);
    ASSERT_GT(bomb.size(), 100000u);
    ASSERT_LT(bomb.size(), 200000u);
    const std::clock_t start = std::clock();
    const xz_result r = xz_decompress(reinterpret_cast<const unsigned char*>(bomb.data()), bomb.size());
    EXPECT_LT(std::clock() - start, 2 * CLOCKS_PER_SEC);
    EXPECT_EQ(r.status, xz_status::too_large);
    EXPECT_TRUE(r.bytes.empty());
}
