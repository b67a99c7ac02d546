// An xz stream decompressed by liblzma into a buffer that grows to at most
// the output bound; the decoder is stopped as soon as it would write past it.
#include "xz_stream.h"

#include <lzma.h>

#include <new>

namespace {

// The first size the output buffer takes, doubled as it fills.
constexpr size_t kFirstOutputSize = size_t{64} << 10;

// The decoder, ended on every path.
struct decoder {
    lzma_stream s = LZMA_STREAM_INIT;
    ~decoder() { lzma_end(&s); }
};

xz_status status_of(lzma_ret r)
{
    switch (r) {
    case LZMA_FORMAT_ERROR:
        return xz_status::not_xz;
    case LZMA_MEMLIMIT_ERROR:
        return xz_status::memory_limit;
    case LZMA_MEM_ERROR:
        return xz_status::no_memory;
    case LZMA_BUF_ERROR:
        // All the input given, LZMA_FINISH asked, and no progress possible.
        return xz_status::cut_short;
    default:
        return xz_status::corrupt;
    }
}

// Whether the decoder, its output at the bound, still has a byte to write:
// a stream that ends exactly at the bound is whole.
lzma_ret one_byte_more(lzma_stream* s, bool* more)
{
    unsigned char probe = 0;
    s->next_out = &probe;
    s->avail_out = 1;
    const lzma_ret r = lzma_code(s, LZMA_FINISH);
    *more = s->avail_out == 0;
    return r;
}

lzma_ret decode_into(lzma_stream* s, std::vector<unsigned char>* out, size_t limit, bool* too_large)
{
    size_t written = 0;
    for (;;) {
        if (written == out->size()) {
            if (written == limit) {
                const lzma_ret r = one_byte_more(s, too_large);
                return *too_large ? LZMA_OK : r;
            }
            out->resize(out->size() < limit - out->size() ? out->size() * 2 : limit);
        }
        s->next_out = out->data() + written;
        s->avail_out = out->size() - written;
        const lzma_ret r = lzma_code(s, LZMA_FINISH);
        written = out->size() - s->avail_out;
        if (r != LZMA_OK) {
            out->resize(written);
            return r;
        }
    }
}

}  // namespace

xz_result xz_decompress(const unsigned char* data, size_t size, const xz_limits& limits)
{
    xz_result result;
    if (size == 0) {
        result.status = xz_status::not_xz;
        return result;
    }
    decoder d;
    lzma_ret r = lzma_stream_decoder(&d.s, limits.decoder_memory, LZMA_CONCATENATED);
    if (r != LZMA_OK) {
        result.status = status_of(r);
        return result;
    }
    d.s.next_in = data;
    d.s.avail_in = size;
    bool too_large = false;
    try {
        std::vector<unsigned char> out(limits.output < kFirstOutputSize ? limits.output : kFirstOutputSize);
        r = decode_into(&d.s, &out, limits.output, &too_large);
        if (r == LZMA_STREAM_END)
            result.bytes.swap(out);
    } catch (const std::bad_alloc&) {
        result.status = xz_status::no_memory;
        return result;
    }
    result.status = too_large ? xz_status::too_large : r == LZMA_STREAM_END ? xz_status::ok : status_of(r);
    return result;
}
