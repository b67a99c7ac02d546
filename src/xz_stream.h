// A whole xz stream in memory decompressed into a buffer of its own
// (liblzma), within a bound on what it writes and on what the decoder may
// take: a small stream can stand for gigabytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The most a stream may decompress to: 16 MiB, well inside the 64 MiB a
// run may take beyond its input, with the decoder's own memory beside it.
constexpr size_t kMaxXzOutput = size_t{16} << 20;

// The most the decoder may take (its dictionary, mostly): 32 MiB admits
// xz's presets up to -7 (about 17 MiB; the default -6 takes 9 MiB) and
// refuses -8 and -9 (33 and 65 MiB).
constexpr uint64_t kMaxXzDecoderMemory = uint64_t{32} << 20;

enum class xz_status {
    ok,
    not_xz,        // no xz stream header (nothing at all, too)
    too_large,     // decompresses to more than the output bound
    memory_limit,  // the decoder would need more than its bound
    cut_short,     // the input ends inside the stream
    corrupt,       // damaged data, a check that fails, or bytes after the stream
    no_memory,     // memory within the bounds could not be had
};

struct xz_result {
    xz_status status = xz_status::corrupt;
    std::vector<unsigned char> bytes;  // the whole decompressed data, when ok
};

struct xz_limits {
    size_t output = kMaxXzOutput;
    uint64_t decoder_memory = kMaxXzDecoderMemory;
};

// Decompresses the SIZE bytes at DATA, one xz stream or several one after
// another (stream padding allowed, as xz -d reads them), every check
// verified.
xz_result xz_decompress(const unsigned char* data, size_t size, const xz_limits& limits = xz_limits());
