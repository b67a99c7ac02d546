#include "so_input.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

#include "file_read.h"

namespace {

constexpr unsigned kBlockBits = kSoBlockBits;
constexpr size_t kBlockSize = kSoBlockSize;
using cache_block = so_cache_block;

bool reads_a_descriptor(const so_input* in) { return in->source != so_source::in_memory; }
// An archive entry ends at its size, whatever follows it in the archive; a
// plain file ends where the file does.
bool reads_stop_at_size(const so_input* in) { return in->source != so_source::file; }

// One read of the file, keeping the error number it set (none when it
// delivered, or stopped at the end) for so_note_read.
int64_t read_file(so_input* in, uint64_t at, unsigned char* out, size_t len)
{
    const int before = errno;
    errno = 0;
    const int64_t got = pread_fully(in->fd, at, out, len);
    in->last_read_error = errno;
    if (errno == 0)
        errno = before;
    return got;
}

// Every read of a descriptor: the bytes there (read_file), with the
// stand-in headers laid over those they cover.
int64_t read_descriptor(so_input* in, uint64_t pos, unsigned char* out, size_t len)
{
    const int64_t got = read_file(in, in->base + pos, out, len);
    if (in->stand_in == nullptr || got <= 0)
        return got;
    const uint64_t end = pos + static_cast<uint64_t>(got);
    for (const so_patch& p : in->stand_in->patches) {
        const uint64_t p_end = p.pos + p.bytes.size();
        const uint64_t from = p.pos > pos ? p.pos : pos;
        const uint64_t to = p_end < end ? p_end : end;
        if (from < to)
            std::memcpy(out + (from - pos), p.bytes.data() + (from - p.pos), static_cast<size_t>(to - from));
    }
    return got;
}

// A read that the stand-in headers hold whole needs no memory of the
// process: its page may be one the protector made unreadable.
bool read_stand_in(const so_input* in, uint64_t pos, unsigned char* out, size_t len)
{
    if (in->stand_in == nullptr)
        return false;
    for (const so_patch& p : in->stand_in->patches)
        if (!(pos < p.pos || pos - p.pos > p.bytes.size() || len > p.bytes.size() - (pos - p.pos))) {
            std::memcpy(out, p.bytes.data() + (pos - p.pos), len);
            return true;
        }
    return false;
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
    in->blocks = nullptr;
    in->slot_mask = 0;
    in->file_reads = 0;
    in->file_bytes_asked = 0;
    in->bytes_allowed = UINT64_MAX;
    in->runtime_start = 0;
    in->table_reads_cut_short = 0;
    in->preview_reads_cut_short = 0;
    in->cut_short_error = 0;
    in->last_read_error = 0;
    in->stand_in = nullptr;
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
// bytes on every read. A small file gets no more slots than it has blocks.
// Zeroed memory is an empty cache, so the slots' pages are only touched
// (and only cost memory) once a block lands there: most runs fill few of
// them.
void so_input_add_cache(so_input* in)
{
    if (!reads_a_descriptor(in) || in->size == UINT64_MAX)
        return;
    size_t slots = 1;
    while (slots < kSoCacheSlots && (static_cast<uint64_t>(slots) << kBlockBits) < in->size)
        slots *= 2;
    in->blocks = static_cast<cache_block*>(std::calloc(slots, sizeof(cache_block)));
    if (in->blocks != nullptr)
        in->slot_mask = slots - 1;
}

void so_input_close(so_input* in)
{
    if (in == nullptr)
        return;
    if (!in->borrowed) {
        if (in->fd >= 0)
            close(in->fd);
        std::free(in->memory);
    }
    std::free(in->blocks);
    delete in->stand_in;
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

bool so_input_stand_in(so_input* in, const stand_in_headers& h)
{
    auto* s = new (std::nothrow) so_stand_in;
    if (s == nullptr)
        return false;
    // A table right after the header is one patch with it, so that a read
    // of both is served whole, whatever the memory beneath them holds.
    const size_t table_bytes = h.headers.size() * sizeof(Elf64_Phdr);
    so_patch header{0, std::vector<unsigned char>(sizeof h.eh)};
    std::memcpy(header.bytes.data(), &h.eh, sizeof h.eh);
    so_patch table{h.eh.e_phoff, std::vector<unsigned char>(table_bytes)};
    std::memcpy(table.bytes.data(), h.headers.data(), table_bytes);
    if (h.eh.e_phoff == sizeof h.eh) {
        header.bytes.insert(header.bytes.end(), table.bytes.begin(), table.bytes.end());
        s->patches.push_back(std::move(header));
    } else {
        s->patches.push_back(std::move(header));
        s->patches.push_back(std::move(table));
    }
    s->file = h.file;
    s->file_offset = h.file_offset;
    s->dynamic_at = h.dynamic_at;
    delete in->stand_in;
    in->stand_in = s;
    return true;
}

bool so_input_process_gone(so_input* in)
{
    if (in->runtime_start == 0 || in->fd < 0)
        return false;
    const int saved = errno;
    errno = 0;
    unsigned char first;
    const bool gone = pread_fully(in->fd, in->base, &first, 1) == 0 && errno == 0;
    errno = saved;
    return gone;
}

bool so_input_holds(const so_input* in, uint64_t off, uint64_t len)
{
    if (in->size == UINT64_MAX)
        return true;
    return !(off > in->size || len > in->size - off);
}

int64_t so_read_general(so_input* in, uint64_t pos, void* buf, size_t len, bool through_cache)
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
    if (in->source == so_source::in_memory) {
        std::memcpy(out, in->memory + in->base + pos, len);
        return static_cast<int64_t>(len);
    }
    if (read_stand_in(in, pos, out, len))
        return static_cast<int64_t>(len);
    // A read of a block or more (a whole string table, say) goes straight
    // into the caller's buffer: copying it through the cache would only
    // evict the blocks the listings are using.
    if (in->blocks == nullptr || len >= kBlockSize || !through_cache) {
        if (len > in->bytes_allowed - in->file_bytes_asked)
            return -1;
        ++in->file_reads;
        in->file_bytes_asked += len;
        return read_descriptor(in, pos, out, len);
    }

    size_t done = 0;
    while (done < len) {
        const uint64_t at = pos + done;
        const uint64_t index = at >> kBlockBits;
        cache_block& block = in->blocks[index & in->slot_mask];
        if (block.tag != index + 1) {
            block.tag = 0;
            const uint64_t start = index << kBlockBits;
            size_t want = kBlockSize;
            if (reads_stop_at_size(in) && in->size - start < want)
                want = static_cast<size_t>(in->size - start);
            if (want > in->bytes_allowed - in->file_bytes_asked)
                return done > 0 ? static_cast<int64_t>(done) : -1;
            ++in->file_reads;
            in->file_bytes_asked += want;
            int64_t got = read_descriptor(in, start, block.data, want);
            if (got <= 0)
                break;  // end of file, or an error that errno names
            block.valid = static_cast<size_t>(got);
            // A short block is kept only when the file really ends there; one
            // cut short by an error is used for this read and then dropped.
            if (block.valid == kBlockSize || start + block.valid == in->size)
                block.tag = index + 1;
        }
        const size_t within = static_cast<size_t>(at & (kBlockSize - 1));
        if (within >= block.valid)
            break;
        size_t n = block.valid - within;
        if (n > len - done)
            n = len - done;
        std::memcpy(out + done, block.data + within, n);
        done += n;
        if (block.valid < kBlockSize)
            break;  // the file ends inside this block
    }
    return static_cast<int64_t>(done);
}
