// The reader's block cache: its slots, and reads that fill the blocks they
// lack from the source behind the reader.
#include "so_block_cache.h"

#include <cstdlib>

// A small library gets no more slots than it has blocks. Zeroed memory is
// an empty cache, so the slots' pages are only touched (and only cost
// memory) once a block lands there: most runs fill few of them.
so_block_cache so_block_cache_new(uint64_t size)
{
    size_t slots = 1;
    while (slots < kSoCacheSlots && (static_cast<uint64_t>(slots) << kSoBlockBits) < size)
        slots *= 2;
    so_block_cache cache{static_cast<so_cache_block*>(std::calloc(slots, sizeof(so_cache_block))), 0};
    if (cache.blocks != nullptr)
        cache.slot_mask = slots - 1;
    return cache;
}

void so_block_cache_free(so_block_cache* cache)
{
    std::free(cache->blocks);
    cache->blocks = nullptr;
    cache->slot_mask = 0;
}

int64_t so_block_cache_read(so_block_cache* cache, const so_block_source& from, uint64_t pos, unsigned char* out,
                            size_t len)
{
    // A read of a block or more (a whole string table, say) goes straight
    // into the caller's buffer: copying it through the cache would only
    // evict the blocks the listings are using.
    if (cache->blocks == nullptr || len >= kSoBlockSize)
        return from.read_source(from.in, pos, out, len);

    size_t done = 0;
    while (done < len) {
        const uint64_t at = pos + done;
        const uint64_t index = at >> kSoBlockBits;
        so_cache_block& block = cache->blocks[index & cache->slot_mask];
        if (block.tag != index + 1) {
            block.tag = 0;
            const uint64_t start = index << kSoBlockBits;
            size_t want = kSoBlockSize;
            if (from.stops_at_size && from.size - start < want)
                want = static_cast<size_t>(from.size - start);
            const int64_t got = from.read_source(from.in, start, block.data, want);
            if (got <= 0)
                break;  // end of file, or an error that errno names
            block.valid = static_cast<size_t>(got);
            // A short block is kept only when the file really ends there; one
            // cut short by an error is used for this read and then dropped.
            if (block.valid == kSoBlockSize || start + block.valid == from.size)
                block.tag = index + 1;
        }
        const size_t within = static_cast<size_t>(at & (kSoBlockSize - 1));
        if (within >= block.valid)
            break;
        size_t n = block.valid - within;
        if (n > len - done)
            n = len - done;
        std::memcpy(out + done, block.data + within, n);
        done += n;
        if (block.valid < kSoBlockSize)
            break;  // the file ends inside this block
    }
    return static_cast<int64_t>(done);
}
