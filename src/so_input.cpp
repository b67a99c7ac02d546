#include "so_input.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_read.h"
#include "memory_budget.h"
#include "zip_archive.h"

namespace {

constexpr unsigned kBlockBits = kSoBlockBits;
constexpr size_t kBlockSize = kSoBlockSize;
constexpr size_t kSlots = kSoCacheSlots;
using cache_block = so_cache_block;

constexpr uint64_t kLargestPosition = static_cast<uint64_t>(INT64_MAX);

so_input* new_input(int fd)
{
    auto* in = static_cast<so_input*>(std::malloc(sizeof(so_input)));
    if (in == nullptr)
        return nullptr;
    in->fd = fd;
    in->base = 0;
    in->size = UINT64_MAX;
    in->bounded = false;
    in->memory = nullptr;
    in->blocks = nullptr;
    in->slot_mask = 0;
    in->file_reads = 0;
    in->file_bytes_asked = 0;
    return in;
}

// Only file reads are cached: a device may give other bytes on every read.
// A small file gets no more slots than it has blocks. Without memory for the
// cache, reads go to the file. Zeroed memory is an empty cache, so the
// slots' pages are only touched (and only cost memory) once a block lands
// there: most runs fill few of them.
void add_cache(so_input* in)
{
    size_t slots = 1;
    while (slots < kSlots && (static_cast<uint64_t>(slots) << kBlockBits) < in->size)
        slots *= 2;
    in->blocks = static_cast<cache_block*>(std::calloc(slots, sizeof(cache_block)));
    if (in->blocks != nullptr)
        in->slot_mask = slots - 1;
}

so_input* fail_open(int fd, so_open_failure why, int error, so_open_failure* failure)
{
    if (fd >= 0)
        close(fd);
    *failure = why;
    errno = error;
    return nullptr;
}

// ARCHIVE!/ENTRY: the entry, found through the archive's central directory.
so_input* open_archive_entry(const char* path, const char* bang, bool cached,
                             so_open_failure* failure)
{
    const std::string archive(path, static_cast<size_t>(bang - path));
    const char* name = bang + 2;
    int fd = open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail_open(-1, so_open_failure::cannot_open, errno, failure);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return fail_open(fd, so_open_failure::damaged_archive, EINVAL, failure);
    const uint64_t archive_size = static_cast<uint64_t>(st.st_size);
    zip_entry entry;
    switch (zip_find(fd, archive_size, name, std::strlen(name), &entry)) {
    case zip_result::ok:
        break;
    case zip_result::not_found:
        return fail_open(fd, so_open_failure::no_such_entry, ENOENT, failure);
    case zip_result::unsupported:
        return fail_open(fd, so_open_failure::unsupported, ENOTSUP, failure);
    default:
        return fail_open(fd, so_open_failure::damaged_archive, EINVAL, failure);
    }

    if (entry.method == 0) {
        so_input* in = new_input(fd);
        if (in == nullptr)
            return fail_open(fd, so_open_failure::cannot_open, ENOMEM, failure);
        in->base = entry.data_offset;
        in->size = entry.size;
        in->bounded = true;
        if (cached)
            add_cache(in);
        return in;
    }
    unsigned char* memory = nullptr;
    switch (zip_inflate(fd, entry, inflate_memory_budget(), &memory)) {
    case zip_result::ok:
        break;
    case zip_result::no_memory:
        return fail_open(fd, so_open_failure::no_memory, ENOMEM, failure);
    default:
        return fail_open(fd, so_open_failure::inflate_failed, EINVAL, failure);
    }
    close(fd);
    so_input* in = new_input(-1);
    if (in == nullptr) {
        std::free(memory);
        return fail_open(-1, so_open_failure::no_memory, ENOMEM, failure);
    }
    in->memory = memory;
    in->size = entry.size;
    in->bounded = true;
    return in;
}

}  // namespace

so_input* so_input_open(const char* path, so_open_failure* failure, bool cached)
{
    *failure = so_open_failure::none;
    const int error_before = errno;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Every path that opens as a file is read as one; only the others
        // may name an entry of an archive.
        const int error = errno;
        const char* bang = std::strstr(path, "!/");
        if (bang == nullptr)
            return fail_open(-1, so_open_failure::cannot_open, error, failure);
        so_input* in = open_archive_entry(path, bang, cached, failure);
        // The failed open of the whole path, and whatever the archive's
        // reading left, is no error of the steps after this one: an entry
        // that opens leaves the error number as a file that opens does.
        if (in != nullptr)
            errno = error_before;
        return in;
    }
    so_input* in = new_input(fd);
    if (in == nullptr)
        return fail_open(fd, so_open_failure::cannot_open, ENOMEM, failure);
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        in->size = static_cast<uint64_t>(st.st_size);
        if (cached)
            add_cache(in);
    }
    return in;
}

void so_input_close(so_input* in)
{
    if (in == nullptr)
        return;
    if (in->fd >= 0)
        close(in->fd);
    std::free(in->memory);
    std::free(in->blocks);
    std::free(in);
}

bool so_input_archive_so_names(const so_input* in, size_t limit, std::vector<std::string>* names)
{
    if (in->fd < 0 || in->bounded || in->size == UINT64_MAX)
        return false;
    return zip_so_names(in->fd, in->size, limit, names);
}

uint64_t so_input_size(const so_input* in) { return in->size; }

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
    // An archive entry ends at its size, whatever follows it in the archive.
    if (in->bounded) {
        if (pos >= in->size)
            return 0;
        if (len > in->size - pos)
            len = static_cast<size_t>(in->size - pos);
    }
    if (in->memory != nullptr) {
        std::memcpy(out, in->memory + pos, len);
        return static_cast<int64_t>(len);
    }
    // A read of a block or more (a whole string table, say) goes straight
    // into the caller's buffer: copying it through the cache would only
    // evict the blocks the listings are using.
    if (in->blocks == nullptr || len >= kBlockSize || !through_cache) {
        ++in->file_reads;
        in->file_bytes_asked += len;
        return pread_fully(in->fd, in->base + pos, out, len);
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
            if (in->bounded && in->size - start < want)
                want = static_cast<size_t>(in->size - start);
            ++in->file_reads;
            in->file_bytes_asked += want;
            int64_t got = pread_fully(in->fd, in->base + start, block.data, want);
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

bool so_table_reader::refill_and_get(uint64_t pos, void* out, size_t len)
{
    if (len > kPiece)
        return so_read_exact(in_, pos, out, len);
    if (!window_)
        window_.reset(new (std::nothrow) unsigned char[kPiece]);
    if (!window_)
        return so_read_exact(in_, pos, out, len);
    const int64_t got = so_read_at(in_, pos, window_.get(), kPiece);
    start_ = pos;
    held_ = got > 0 ? static_cast<size_t>(got) : 0;
    if (len > held_)
        return false;
    std::memcpy(out, window_.get(), len);
    return true;
}
