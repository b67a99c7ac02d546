// The reader's sources: a file, a stored entry read in place, memory; the
// reads of each, and the counts of reads cut short. Blocks of the two read
// from a descriptor are kept by the block cache (so_block_cache.h).
#include "so_input.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

#include "file_read.h"

namespace {

bool reads_a_descriptor(const so_input* in) { return in->source != so_source::in_memory; }
// An archive entry ends at its size, whatever follows it in the archive; a
// plain file ends where the file does.
bool reads_stop_at_size(const so_input* in) { return in->source != so_source::file; }

// One read of the file, keeping the error number it set (none when it
// delivered, or stopped at the end) for so_note_read.
int64_t read_file(so_input* in, int fd, uint64_t at, unsigned char* out, size_t len)
{
    const int before = errno;
    errno = 0;
    const int64_t got = pread_fully(fd, at, out, len);
    in->last_read_error = errno;
    if (errno == 0)
        errno = before;
    return got;
}

// Takes len bytes of a search's checks' allowance; false when less is left.
bool charge_check(so_input* in, uint64_t len)
{
    if (in->check_allowance == UINT64_MAX)
        return true;
    if (len > in->check_allowance)
        return false;
    in->check_allowance -= len;
    return true;
}

// The part of a read below replaced_bytes, from the file those bytes came
// from: all of them, zeros past the file's end; -1 when the file fails.
int64_t read_replaced(so_input* in, uint64_t pos, unsigned char* out, size_t len)
{
    const int64_t got = read_file(in, in->replaced_fd, in->replaced_at + pos, out, len);
    if (got < 0 || in->last_read_error != 0)
        return -1;
    std::memset(out + got, 0, len - static_cast<size_t>(got));
    return static_cast<int64_t>(len);
}

// A read of the source itself, counted: what a run costs.
int64_t counted_read(so_input* in, uint64_t pos, unsigned char* out, size_t len)
{
    // A search that reads through the reader is held to its allowance.
    if (len > in->bytes_allowed - in->file_bytes_asked || !charge_check(in, len))
        return -1;
    ++in->file_reads;
    in->file_bytes_asked += len;
    if (pos >= in->replaced_bytes)
        return read_file(in, in->fd, in->base + pos, out, len);
    const size_t below = len < in->replaced_bytes - pos ? len : static_cast<size_t>(in->replaced_bytes - pos);
    const int64_t got = read_replaced(in, pos, out, below);
    if (got < 0 || below == len)
        return got;
    const int64_t rest = read_file(in, in->fd, in->base + pos + below, out + below, len - below);
    return rest < 0 ? got : got + rest;
}

}  // namespace

so_input* so_input_new(so_source source, int fd, unsigned char* memory, uint64_t base, uint64_t size)
{
    auto* in = static_cast<so_input*>(std::malloc(sizeof(so_input)));
    if (in == nullptr)
        return nullptr;
    in->source = source;
    in->fd = fd;
    in->base = base;
    in->size = size;
    in->memory = memory;
    in->borrowed = false;
    in->cache = so_block_cache{nullptr, 0};
    in->file_reads = 0;
    in->file_bytes_asked = 0;
    in->bytes_allowed = UINT64_MAX;
    in->check_allowance = UINT64_MAX;
    in->keeps_blocks = false;
    in->runtime_start = 0;
    in->replaced_bytes = 0;
    in->replaced_fd = -1;
    in->replaced_at = 0;
    in->file_fd = -1;
    in->file_at = 0;
    in->table_reads_cut_short = 0;
    in->preview_reads_cut_short = 0;
    in->cut_short_error = 0;
    in->last_read_error = 0;
    return in;
}

so_input* so_input_borrow(const so_input* outer, uint64_t offset, uint64_t size)
{
    const so_source source = outer->source == so_source::in_memory ? so_source::in_memory : so_source::stored_entry;
    so_input* in = so_input_new(source, outer->fd, outer->memory, outer->base + offset, size);
    if (in != nullptr)
        in->borrowed = true;
    return in;
}

so_input* so_input_take_over(so_input* outer, uint64_t offset, uint64_t size)
{
    so_input* in = so_input_borrow(outer, offset, size);
    if (in != nullptr) {
        in->borrowed = false;
        outer->fd = -1;
        outer->memory = nullptr;
    }
    return in;
}

// Only reads of a file of known size are cached: a device may give other
// bytes on every read.
void so_input_add_cache(so_input* in)
{
    if (!reads_a_descriptor(in) || in->size == UINT64_MAX)
        return;
    in->cache = so_block_cache_new(in->size);
}

void so_input_replace_start(so_input* in, uint64_t bytes, int fd, uint64_t at)
{
    if (in->replaced_fd >= 0)
        close(in->replaced_fd);
    if (in->file_fd >= 0)
        close(in->file_fd);
    in->replaced_bytes = bytes;
    in->replaced_fd = fd;
    in->replaced_at = at;
}

void so_input_close(so_input* in)
{
    if (in == nullptr)
        return;
    if (in->replaced_fd >= 0)
        close(in->replaced_fd);
    if (!in->borrowed) {
        if (in->fd >= 0)
            close(in->fd);
        std::free(in->memory);
    }
    so_block_cache_free(&in->cache);
    std::free(in);
}

uint64_t so_input_size(const so_input* in) { return in->size; }

const unsigned char* so_input_memory_at(const so_input* in, uint64_t pos, uint64_t len)
{
    if (in->source != so_source::in_memory || !so_input_holds(in, pos, len))
        return nullptr;
    return in->memory + in->base + pos;
}

void so_note_read(so_input* in, uint64_t pos, size_t len, int64_t got, so_read_use use)
{
    if (in->size == UINT64_MAX || pos >= in->size)
        return;
    const uint64_t held = len < in->size - pos ? len : in->size - pos;
    if (got >= 0 && static_cast<uint64_t>(got) >= held)
        return;
    if (use == so_read_use::table)
        ++in->table_reads_cut_short;
    else
        ++in->preview_reads_cut_short;
    in->cut_short_error = in->last_read_error != 0 ? in->last_read_error : EIO;
}

bool so_read_exact_kept(so_input* in, uint64_t pos, void* buf, size_t len)
{
    const int64_t got = so_read_kept(in, pos, buf, len);
    if (got == static_cast<int64_t>(len))
        return true;
    so_note_read(in, pos, len, got, so_read_use::table);
    return false;
}

bool so_input_process_gone(so_input* in)
{
    return in->runtime_start != 0 && in->fd >= 0 && process_memory_gone(in->fd, in->base);
}

bool process_memory_gone(int mem_fd, uint64_t address)
{
    const int saved = errno;
    errno = 0;
    unsigned char first;
    const bool gone = pread_fully(mem_fd, address, &first, 1) == 0 && errno == 0;
    errno = saved;
    return gone;
}

bool so_input_holds(const so_input* in, uint64_t off, uint64_t len)
{
    if (in->size == UINT64_MAX)
        return true;
    return !(off > in->size || len > in->size - off);
}

int64_t so_read_general(so_input* in, uint64_t pos, void* buf, size_t len, so_cache_use use)
{
    // A position of 2^63 or more is negative as an off_t: it cannot be set.
    if (pos > kLargestPosition)
        return -1;
    // Nothing lies beyond the largest position; the kernel would refuse a
    // range that crosses it, so the request is cut there.
    if (len > kLargestPosition - pos)
        len = static_cast<size_t>(kLargestPosition - pos);
    auto* out = static_cast<unsigned char*>(buf);
    if (reads_stop_at_size(in)) {
        if (pos >= in->size)
            return 0;
        if (len > in->size - pos)
            len = static_cast<size_t>(in->size - pos);
    }
    if (!charge_check(in, len))
        return -1;
    if (in->source == so_source::in_memory) {
        std::memcpy(out, in->memory + in->base + pos, len);
        return static_cast<int64_t>(len);
    }
    if (use == so_cache_use::past)
        return counted_read(in, pos, out, len);
    if (in->keeps_blocks)
        use = so_cache_use::keep;
    return so_block_cache_read(&in->cache, so_block_source{in, counted_read, in->size, reads_stop_at_size(in)}, pos,
                               out, len, use == so_cache_use::keep);
}
