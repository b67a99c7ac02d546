// The reader's block cache. The listings read a few bytes at a time from a
// handful of places at once (a symbol table, a relocation table, code at
// scattered offsets). A small direct-mapped cache of the library's blocks
// turns those into one read of the source per block instead of one per
// read, while every read stays absolutely positioned and delivers exactly
// what the source holds there. Which source fills a block is the reader's
// business (so_input.h): the cache only asks it for blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct so_input;

inline constexpr unsigned kSoBlockBits = 12;
inline constexpr size_t kSoBlockSize = size_t{1} << kSoBlockBits;
inline constexpr size_t kSoCacheSlots = 1024;  // at most; a power of two

struct so_cache_block {
    uint64_t tag;    // block number held, plus one; 0 when empty
    size_t valid;    // bytes of the block that the source holds
    unsigned char data[kSoBlockSize];
};

struct so_block_cache {
    so_cache_block* blocks;  // slot_mask + 1 blocks; nullptr: no cache, reads go to the source
    uint64_t slot_mask;
};

// What a block is read from: the reader's own read of its source (counted,
// whatever it lays over the bytes), and where the library ends.
struct so_block_source {
    so_input* in;
    int64_t (*read_source)(so_input* in, uint64_t pos, unsigned char* out, size_t len);
    uint64_t size;       // of the library
    bool stops_at_size;  // a read ends at size, whatever the source holds after it
};

// A cache for a library of size bytes (a size that is known); no blocks
// without memory for them.
so_block_cache so_block_cache_new(uint64_t size);
void so_block_cache_free(so_block_cache* cache);

// True, with the len bytes at pos copied to buf, when one block the cache
// holds has them all: most reads, and the only ones that need no call.
inline bool so_block_cache_copy(const so_block_cache& cache, uint64_t pos, void* buf, size_t len)
{
    // A position of 2^63 or more is never held: no block of it is ever
    // filled.
    if (cache.blocks == nullptr)
        return false;
    const uint64_t index = pos >> kSoBlockBits;
    const so_cache_block& block = cache.blocks[index & cache.slot_mask];
    const size_t within = static_cast<size_t>(pos & (kSoBlockSize - 1));
    if (block.tag != index + 1 || within > block.valid || len > block.valid - within)
        return false;
    std::memcpy(buf, block.data + within, len);
    return true;
}

// Reads up to len bytes at pos (within what the library holds) through the
// cache; the number of bytes delivered, as the source's read counts them.
// A read of less than a block fills the blocks it lacks from the source.
// A read of a block or more is served from the cache only when it holds
// every block of it, and is otherwise read straight into out. keep reads
// any size through the blocks: those the cache holds are copied, each run
// of the others is one read of the source straight into out, and the whole
// blocks it read are kept (for the opener's and the search's reads, whose
// bytes the loader and the listings read again).
int64_t so_block_cache_read(so_block_cache* cache, const so_block_source& from, uint64_t pos, unsigned char* out,
                            size_t len, bool keep);
