// The shared object as the listings read it: positioned reads of the
// library's bytes, whatever holds them. Every read of the input goes
// through so_read_general (so_read_at, so_read_span and so_read_kept are
// its doors), so the reading strategy lives in so_input.cpp and its block
// cache.
//
// The library is one of three sources (so_source): a plain file; a stored
// entry of a ZIP archive, read in place (positions within the library become
// positions within the archive, through the same cache); or a deflated
// entry, inflated once into memory. Positions are always those of the
// library, as if it had been extracted. Opening a path as one of them is
// so_input_open's job (so_input_open.h); keeping the blocks most reads are
// served from is the block cache's (so_block_cache.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "so_block_cache.h"

// The largest position a read can start at: 2^63 and beyond are negative as
// an off_t, and the kernel refuses them.
inline constexpr uint64_t kLargestPosition = static_cast<uint64_t>(INT64_MAX);

enum class so_source {
    file,          // fd, from position 0; size UINT64_MAX when not a regular file
    stored_entry,  // fd, the library's bytes from base on, size of them
    in_memory,     // memory, the library's bytes from base on (an entry stored
                   // in an inflated archive), size of them
};

struct so_input {
    so_source source;
    int fd;                   // file, stored_entry; -1 otherwise
    uint64_t base;            // position of the library's first byte in the file or the memory
    uint64_t size;            // of the library; UINT64_MAX when unknown
    unsigned char* memory;    // in_memory: what holds the library; nullptr otherwise
    bool borrowed;            // fd and memory are another record's, which outlives this one
    so_block_cache cache;     // no blocks: reads go to the file
    // Reads of the file made so far, and the bytes they asked for: what a
    // run costs, for the tests and the benchmark.
    uint64_t file_reads;
    uint64_t file_bytes_asked;
    // Reads of the file stop (deliver nothing, as at an unreadable place)
    // once they would ask for more than this many bytes in all: what a
    // search of a process's memory may spend on one look. UINT64_MAX
    // unless the opener sets it.
    uint64_t bytes_allowed;
    // What a search's checks may still cost: each byte read from the file
    // and each byte delivered (from the file, its blocks or memory) takes
    // one, and a read that would cost more than is left delivers nothing,
    // as at an unreadable place. The checks walk tables whose blocks the
    // scan already holds: that reads nothing of the file, but takes time
    // all the same. UINT64_MAX (no bound) unless the search sets it.
    uint64_t check_allowance;
    // Every read through the cache keeps its blocks, as so_read_kept's do:
    // set while a search's checks read a library that the loader reads
    // next. False unless the search sets it.
    bool keeps_blocks;
    // A library read out of a running process (stored_entry on its
    // /proc/PID/mem): the address of position 0, which is the image's
    // start; 0 for every other source.
    uint64_t runtime_start;
    // The image's first replaced_bytes positions, which anonymous memory
    // replaced in the process, are read from the file they came from
    // (replaced_fd, owned, the library's first byte at replaced_at in it),
    // past its end as zeros, as its mapping would hold them; 0 and -1
    // for every other library.
    uint64_t replaced_bytes;
    int replaced_fd;
    uint64_t replaced_at;
    // The very file a process image was mapped from (owned), verified by
    // the opener, with the image's first byte at file_at in it: what the
    // section table and the tables memory never holds are read from. -1
    // and 0 for every other library.
    int file_fd;
    uint64_t file_at;
    // Reads that came back short of bytes the library holds (a read error,
    // an unreadable page of a process, a process gone): those of tables,
    // which leave a listing partial, and those of previews, which only
    // leave a preview unread; and the error number of the last one (EIO
    // when the read set none).
    uint64_t table_reads_cut_short;
    uint64_t preview_reads_cut_short;
    int cut_short_error;
    int last_read_error;  // errno of the last read of the file; 0 when it set none
};

// A new record of the given source; nullptr without memory for it. It takes
// over fd or memory only once it is made.
so_input* so_input_new(so_source source, int fd, unsigned char* memory, uint64_t base, uint64_t size);
// A view of the size bytes at offset of outer (a stored archive entry),
// reading outer's descriptor or memory without owning either: closing it
// leaves outer as it was, and outer must outlive it. Uncached; nullptr
// without memory for it.
so_input* so_input_borrow(const so_input* outer, uint64_t offset, uint64_t size);
// The same view, but taking outer's descriptor or memory over: outer
// keeps neither and may be closed at once.
so_input* so_input_take_over(so_input* outer, uint64_t offset, uint64_t size);
// The first bytes positions of the library read from the file on fd (which
// the record takes over), the library starting at position at of it.
void so_input_replace_start(so_input* in, uint64_t bytes, int fd, uint64_t at);
// Reads of a file (either source on a descriptor) through a block cache.
// Without memory for it reads go to the file.
void so_input_add_cache(so_input* in);
void so_input_close(so_input* in);

// The len bytes at pos where the library already is in memory (an entry
// of an inflated archive, an inflated entry), to be read in place while in
// lives; nullptr when it is read from a file or they are not all there.
const unsigned char* so_input_memory_at(const so_input* in, uint64_t pos, uint64_t len);

// Size of the library; UINT64_MAX when unknown (not a regular file).
uint64_t so_input_size(const so_input* in);

// True when [off, off + len) lies inside a library of known size. One of
// unknown size (a device, say) answers true: only a read can tell.
bool so_input_holds(const so_input* in, uint64_t off, uint64_t len);

// Reads up to len bytes starting at position pos of the library. Returns -1
// when that position cannot be set (pos >= 2^63, or a stream that cannot be
// positioned at all). Otherwise returns the number of bytes delivered:
// fewer than len at the end of the library, 0 at or past it. When a read
// fails with an error, errno tells why. use says how the read meets the
// block cache.
enum class so_cache_use {
    through,  // a read of the listings (so_block_cache_read)
    keep,     // its blocks kept: the opener's and the search's reads, whose
              // bytes the loader and the listings read again
    past,     // straight to the file, neither filling nor evicting blocks
};
int64_t so_read_general(so_input* in, uint64_t pos, void* buf, size_t len, so_cache_use use);

inline int64_t so_read_at(so_input* in, uint64_t pos, void* buf, size_t len)
{
    // Most reads lie inside one block that is already held; a search's
    // checks pay for those too.
    if (in->check_allowance == UINT64_MAX && so_block_cache_copy(in->cache, pos, buf, len))
        return static_cast<int64_t>(len);
    return so_read_general(in, pos, buf, len, so_cache_use::through);
}

// so_read_at for a caller that already gathers its reads into spans of its
// own (the file-order window reads): even a short span goes to the file, so
// it neither fills nor evicts cache blocks.
inline int64_t so_read_span(so_input* in, uint64_t pos, void* buf, size_t len)
{
    return so_read_general(in, pos, buf, len, so_cache_use::past);
}

// so_read_at for the opener and the search, which read a library's bytes
// before the loader does: the blocks they read stay for it, and the ones
// already held are not read again.
inline int64_t so_read_kept(so_input* in, uint64_t pos, void* buf, size_t len)
{
    return so_read_general(in, pos, buf, len, so_cache_use::keep);
}

// What a read that delivered got of the len bytes at pos was for.
enum class so_read_use {
    table,    // bytes a listing or the loader needs: short, the run is partial
    preview,  // a preview's window: short, that preview reads "读取失败"
};
// Counts the read when it came back short of bytes the library holds; a
// read that stops at the library's end (or of a library of unknown size)
// is not short.
void so_note_read(so_input* in, uint64_t pos, size_t len, int64_t got, so_read_use use);

// True when all len bytes at pos were delivered; a table's read.
inline bool so_read_exact(so_input* in, uint64_t pos, void* buf, size_t len)
{
    const int64_t got = so_read_at(in, pos, buf, len);
    if (got == static_cast<int64_t>(len))
        return true;
    so_note_read(in, pos, len, got, so_read_use::table);
    return false;
}

// so_read_exact whose blocks are kept (so_read_kept).
bool so_read_exact_kept(so_input* in, uint64_t pos, void* buf, size_t len);

// A library read out of a running process whose process has gone (it
// exited, or was killed): its memory now reads as empty, where an
// unreadable page of a living process fails with an error. False for
// every other source.
bool so_input_process_gone(so_input* in);
// The same test on a process's /proc/PID/mem open on mem_fd, read at
// address: true when the read delivers nothing and reports no error.
bool process_memory_gone(int mem_fd, uint64_t address);
