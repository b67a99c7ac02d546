// The reader's block cache: its slots, and reads that fill the blocks they
// lack from the source behind the reader.
#include "so_block_cache.h"

#include <cstdlib>
#include <vector>

#include "large_buffer.h"

namespace {

so_cache_block& slot_of(so_block_cache* cache, uint64_t index) { return cache->blocks[index & cache->slot_mask]; }
bool held(so_block_cache* cache, uint64_t index) { return slot_of(cache, index).tag == index + 1; }
// A block read from start is kept when it is whole, or short only because
// the library ends in it; one cut short by an error is used for the read
// that got it and then dropped.
bool keepable(const so_block_source& from, uint64_t start, size_t valid)
{
    return valid == kSoBlockSize || start + valid == from.size;
}

// Whether the cache holds every block of [pos, pos + len), up to the
// block in which the file ends.
bool all_held(so_block_cache* cache, uint64_t pos, size_t len)
{
    const uint64_t last = (pos + len - 1) >> kSoBlockBits;
    for (uint64_t index = pos >> kSoBlockBits; index <= last; ++index) {
        if (!held(cache, index))
            return false;
        if (slot_of(cache, index).valid < kSoBlockSize)
            return true;
    }
    return true;
}

// Copies what a held block has of the bytes at at into out (at most
// len); the number of bytes copied, and *ends when the library ends in it.
size_t copy_held(so_block_cache* cache, uint64_t at, unsigned char* out, size_t len, bool* ends)
{
    const so_cache_block& block = slot_of(cache, at >> kSoBlockBits);
    const size_t within = static_cast<size_t>(at & (kSoBlockSize - 1));
    *ends = block.valid < kSoBlockSize;
    if (within >= block.valid)
        return 0;
    const size_t n = block.valid - within < len ? block.valid - within : len;
    std::memcpy(out, block.data + within, n);
    return n;
}

// A read of less than a block: the blocks it touches, filled one by one.
int64_t read_small(so_block_cache* cache, const so_block_source& from, uint64_t pos, unsigned char* out, size_t len)
{
    size_t done = 0;
    while (done < len) {
        const uint64_t at = pos + done;
        const uint64_t index = at >> kSoBlockBits;
        so_cache_block& block = slot_of(cache, index);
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
            if (keepable(from, start, block.valid))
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

// A read through the blocks: the held ones copied, each run of the others
// read whole, block boundary to block boundary, in one read of the source
// and kept (when keep says so; otherwise there is no such run).
int64_t read_runs(so_block_cache* cache, const so_block_source& from, uint64_t pos, unsigned char* out, size_t len,
                  bool keep)
{
    const uint64_t last = (pos + len - 1) >> kSoBlockBits;
    std::vector<unsigned char> run;
    size_t done = 0;
    while (done < len) {
        const uint64_t at = pos + done;
        const uint64_t first = at >> kSoBlockBits;
        bool ends = false;
        if (held(cache, first) || !keep) {
            const size_t n = copy_held(cache, at, out + done, len - done, &ends);
            done += n;
            if (n == 0 || ends)
                break;  // the library ends inside this block
            continue;
        }
        uint64_t index = first;
        while (index < last && !held(cache, index + 1))
            ++index;
        const uint64_t start = first << kSoBlockBits;
        if (start >= from.size)
            break;
        const uint64_t end = ((index + 1) << kSoBlockBits) < from.size ? (index + 1) << kSoBlockBits : from.size;
        // Straight into out when the run's blocks are the read's own bytes;
        // through a scratch buffer when the read starts or ends inside one.
        const bool straight = at == start && end - start <= len - done;
        if (!straight)
            run.resize(static_cast<size_t>(end - start));
        unsigned char* into = straight ? out + done : run.data();
        const int64_t got = from.read_source(from.in, start, into, static_cast<size_t>(end - start));
        if (got <= 0 || static_cast<uint64_t>(got) <= at - start)
            break;
        // Whole blocks, and the library's last one where it ends inside it.
        for (uint64_t b = 0; b * kSoBlockSize < static_cast<uint64_t>(got); ++b) {
            const size_t valid = static_cast<size_t>(got) - b * kSoBlockSize < kSoBlockSize
                                     ? static_cast<size_t>(got) - b * kSoBlockSize
                                     : kSoBlockSize;
            if (!keepable(from, start + b * kSoBlockSize, valid))
                break;
            so_cache_block& block = slot_of(cache, first + b);
            std::memcpy(block.data, into + b * kSoBlockSize, valid);
            block.valid = valid;
            block.tag = first + b + 1;
        }
        size_t n = static_cast<size_t>(static_cast<uint64_t>(got) - (at - start));
        if (n > len - done)
            n = len - done;
        if (!straight)
            std::memcpy(out + done, run.data() + (at - start), n);
        done += n;
        if (static_cast<uint64_t>(got) < end - start)
            break;  // cut short: the library ends, or the read failed
    }
    return static_cast<int64_t>(done);
}

}  // namespace

// A small library gets no more slots than it has blocks. Zeroed memory is
// an empty cache, so the slots' pages are only touched (and only cost
// memory) once a block lands there: most runs fill few of them.
so_block_cache so_block_cache_new(uint64_t size)
{
    size_t slots = 1;
    while (slots < kSoCacheSlots && (static_cast<uint64_t>(slots) << kSoBlockBits) < size)
        slots *= 2;
    // Megabytes whose blocks are filled in whatever order the reads come:
    // in huge pages where the kernel offers them, so that the blocks a run
    // fills cost a few page faults, not one each. Every slot starts empty.
    so_block_cache cache{static_cast<so_cache_block*>(large_buffer_alloc(slots * sizeof(so_cache_block))), 0};
    if (cache.blocks == nullptr)
        return cache;
    for (size_t i = 0; i < slots; ++i) {
        cache.blocks[i].tag = 0;
        cache.blocks[i].valid = 0;
    }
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
                            size_t len, bool keep)
{
    if (cache->blocks == nullptr)
        return from.read_source(from.in, pos, out, len);
    if (len == 0)
        return 0;
    if (keep)
        return read_runs(cache, from, pos, out, len, true);
    if (len < kSoBlockSize)
        return read_small(cache, from, pos, out, len);
    // A read of a block or more (a whole string table, say) that the cache
    // does not hold whole goes straight into the caller's buffer: copying it
    // through the cache would only evict the blocks the listings are using,
    // and serving part of it from there would split one read into several.
    if (!all_held(cache, pos, len))
        return from.read_source(from.in, pos, out, len);
    return read_runs(cache, from, pos, out, len, false);
}
