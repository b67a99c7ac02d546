// Inflating a deflated entry of a ZIP archive (libdeflate) into memory of
// its own, and what that asks of memory, weighed before anything is taken.
#include "zip_inflate.h"

#include <libdeflate.h>

#include <cstdlib>

#include "large_buffer.h"
#include "memory_budget.h"

namespace {

// Deflate cannot expand data by more than about 1032 to 1; a declared size
// beyond that is not what these bytes inflate to.
constexpr uint64_t kMaxDeflateRatio = 1032;

// Each owned in one place, so that every return of zip_inflate frees it.
struct freed_buffer {
    unsigned char* p = nullptr;
    ~freed_buffer() { std::free(p); }
};
struct decompressor {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ~decompressor() { libdeflate_free_decompressor(d); }
};

}  // namespace

uint64_t zip_inflate_cost(const so_input* archive, const zip_entry& entry)
{
    const bool in_place = so_input_memory_at(archive, entry.data_offset, entry.compressed_size) != nullptr;
    const uint64_t input = in_place ? 0 : entry.compressed_size;
    return entry.size <= UINT64_MAX - input ? entry.size + input : UINT64_MAX;
}

bool zip_inflated_size_plausible(uint64_t size, uint64_t compressed_size)
{
    return (size - (size < 1024 ? size : 1024)) / kMaxDeflateRatio <= compressed_size;
}

zip_result zip_inflate(so_input* archive, const zip_entry& entry, uint64_t memory_budget, unsigned char** out)
{
    *out = nullptr;
    // The whole compressed entry is decoded in one call, straight into a
    // buffer of the size the directory gives. Its bytes are read into
    // memory of their own first, unless the archive already is in memory
    // (an inflated APK of a bundle); they count against the budget too,
    // and are freed before the listings run.
    const unsigned char* in_place = so_input_memory_at(archive, entry.data_offset, entry.compressed_size);
    if (zip_inflate_cost(archive, entry) > memory_budget || entry.size > SIZE_MAX - 1 ||
        entry.compressed_size > SIZE_MAX - 1)
        return zip_result::no_memory;
    if (!zip_inflated_size_plausible(entry.size, entry.compressed_size))
        return zip_result::inflate_failed;
    // The whole library, touched page by page as it is inflated.
    freed_buffer output;
    output.p = static_cast<unsigned char*>(large_buffer_alloc(static_cast<size_t>(entry.size)));
    if (output.p == nullptr)
        return zip_result::no_memory;
    freed_buffer input;
    if (in_place == nullptr) {
        input.p = static_cast<unsigned char*>(large_buffer_alloc(static_cast<size_t>(entry.compressed_size)));
        if (input.p == nullptr)
            return zip_result::no_memory;
        if (!so_read_exact(archive, entry.data_offset, input.p, static_cast<size_t>(entry.compressed_size)))
            return zip_result::inflate_failed;
        in_place = input.p;
    }
    decompressor inflater;
    if (inflater.d == nullptr)
        return zip_result::no_memory;
    // No count of bytes written is asked for, so a stream that decodes to
    // fewer bytes than the directory says fails (SHORT_OUTPUT), as one that
    // decodes to more (INSUFFICIENT_SPACE) or is no deflate stream at all
    // (BAD_DATA) does.
    const libdeflate_result r = libdeflate_deflate_decompress(
        inflater.d, in_place, static_cast<size_t>(entry.compressed_size), output.p, static_cast<size_t>(entry.size),
        nullptr);
    if (r != LIBDEFLATE_SUCCESS || libdeflate_crc32(0, output.p, static_cast<size_t>(entry.size)) != entry.crc32)
        return zip_result::inflate_failed;
    *out = output.p;
    output.p = nullptr;
    return zip_result::ok;
}

so_input* zip_open_inflated(so_input* archive, const zip_entry& entry, zip_result* why)
{
    unsigned char* memory = nullptr;
    *why = zip_inflate(archive, entry, inflate_memory_budget(), &memory);
    if (*why != zip_result::ok)
        return nullptr;
    so_input* in = so_input_new(so_source::in_memory, -1, memory, 0, entry.size);
    if (in == nullptr) {
        std::free(memory);
        *why = zip_result::no_memory;
    }
    return in;
}
