// Positioned reads of the shared object. Every read of the input in the
// whole program goes through so_read_at, so the reading strategy lives here.
//
// The shared object is a plain file, or an entry of a ZIP archive named as
// ARCHIVE!/ENTRY: a stored entry is read in place (positions within the
// library become positions within the archive, through the same cache), a
// deflated one is inflated once into memory. Positions are always those of
// the library, as if it had been extracted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// The listings read a few bytes at a time from a handful of places at once
// (a symbol table, a relocation table, code at scattered offsets). A small
// direct-mapped cache of file blocks turns those into one system call per
// block instead of one per read, while every read stays absolutely
// positioned and delivers exactly what the file holds there.
inline constexpr unsigned kSoBlockBits = 12;
inline constexpr size_t kSoBlockSize = size_t{1} << kSoBlockBits;
inline constexpr size_t kSoCacheSlots = 1024;  // at most; a power of two

struct so_cache_block {
    uint64_t tag;    // block number held, plus one; 0 when empty
    size_t valid;    // bytes of the block that the file holds
    unsigned char data[kSoBlockSize];
};

struct so_input {
    int fd;                   // -1 when the library is held in memory
    uint64_t base;            // position of the library's first byte in the file
    uint64_t size;            // UINT64_MAX when not a regular file
    bool bounded;             // reads stop at size (an archive entry)
    unsigned char* memory;    // the inflated library; nullptr otherwise
    so_cache_block* blocks;   // slot_mask + 1 blocks; nullptr: reads go to the file
    uint64_t slot_mask;
    // Reads of the file made so far, and the bytes they asked for: what a
    // run costs, for the tests and the benchmark.
    uint64_t file_reads;
    uint64_t file_bytes_asked;
};

// Why so_input_open failed; errno holds the reason text's number.
enum class so_open_failure {
    none,
    cannot_open,      // neither the path nor the archive opens
    no_such_entry,    // ENOENT
    damaged_archive,  // EINVAL
    unsupported,      // ENOTSUP: a method other than stored or deflated, or encrypted
    inflate_failed,   // EINVAL: inflation fails, or its size or CRC-32 does not match
    no_memory,        // ENOMEM: no memory for the inflated entry
};


// Opens the file for reading; a path that does not open as a file but
// contains "!/" names an archive entry (split at the first "!/"). Returns
// nullptr with *failure and errno set on failure. Regular files are read
// through the block cache when cached is true.
so_input* so_input_open(const char* path, so_open_failure* failure, bool cached);
void so_input_close(so_input* in);

// For a plain file that is a ZIP archive: the names of its first `limit`
// entries that end in ".so". False when it is no readable archive.
bool so_input_archive_so_names(const so_input* in, size_t limit, std::vector<std::string>* names);

// Size of the file when it is a regular file; UINT64_MAX when unknown.
uint64_t so_input_size(const so_input* in);

// True when [off, off + len) lies inside a file of known size. A file of
// unknown size (a device, say) answers true: only a read can tell.
bool so_input_holds(const so_input* in, uint64_t off, uint64_t len);

// Reads up to len bytes starting at absolute position pos.
// Returns -1 when the stream cannot be positioned there (pos >= 2^63, or a
// stream that cannot be positioned at all). Otherwise returns the number of
// bytes delivered: fewer than len at the end of the file, 0 at or past it.
// When a read fails with an error, errno tells why.

// The general case of so_read_at: anything that is not inside one cached
// block. through_cache false reads past the block cache.
int64_t so_read_general(so_input* in, uint64_t pos, void* buf, size_t len, bool through_cache);

inline int64_t so_read_at(so_input* in, uint64_t pos, void* buf, size_t len)
{
    // Most reads lie inside one block that is already held. A position of
    // 2^63 or more never is: no block of it is ever filled.
    if (in->blocks != nullptr) {
        const uint64_t index = pos >> kSoBlockBits;
        const so_cache_block& block = in->blocks[index & in->slot_mask];
        const size_t within = static_cast<size_t>(pos & (kSoBlockSize - 1));
        if (block.tag == index + 1 && !(within > block.valid || len > block.valid - within)) {
            std::memcpy(buf, block.data + within, len);
            return static_cast<int64_t>(len);
        }
    }
    return so_read_general(in, pos, buf, len, true);
}

// so_read_at for a caller that already gathers its reads into spans of its
// own (the file-order window reads): even a short span goes to the file, so
// it neither fills nor evicts cache blocks.
inline int64_t so_read_span(so_input* in, uint64_t pos, void* buf, size_t len)
{
    return so_read_general(in, pos, buf, len, false);
}

// True when all len bytes at pos were delivered.
inline bool so_read_exact(so_input* in, uint64_t pos, void* buf, size_t len)
{
    return so_read_at(in, pos, buf, len) == static_cast<int64_t>(len);
}

// Reads of a table walked in order (.dynsym, a relocation table): pieces of
// 64 KiB instead of one read per block. Each get delivers exactly what
// so_read_exact would.
class so_table_reader {
public:
    explicit so_table_reader(so_input* in) : in_(in) {}
    bool get(uint64_t pos, void* out, size_t len)
    {
        if (held_ != 0 && !(pos < start_ || pos - start_ > held_ || len > held_ - (pos - start_))) {
            std::memcpy(out, window_.get() + (pos - start_), len);
            return true;
        }
        return refill_and_get(pos, out, len);
    }

private:
    bool refill_and_get(uint64_t pos, void* out, size_t len);
    static constexpr size_t kPiece = 64 * 1024;
    so_input* in_;
    uint64_t start_ = 0;
    size_t held_ = 0;
    std::unique_ptr<unsigned char[]> window_;
};
