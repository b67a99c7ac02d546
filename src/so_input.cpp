#include "so_input.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr unsigned kBlockBits = kSoBlockBits;
constexpr size_t kBlockSize = kSoBlockSize;
constexpr size_t kSlots = kSoCacheSlots;
constexpr uint64_t kNoBlock = UINT64_MAX;
using cache_block = so_cache_block;

constexpr uint64_t kLargestPosition = static_cast<uint64_t>(INT64_MAX);

// pread until len bytes, the end of the file or an error. Returns the bytes
// delivered, or -1 when the descriptor cannot be positioned at all.
int64_t pread_fully(int fd, uint64_t pos, unsigned char* out, size_t len)
{
    size_t done = 0;
    while (done < len) {
        ssize_t got = pread(fd, out + done, len - done, static_cast<off_t>(pos + done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            if (errno == ESPIPE)
                return -1;
            break;
        }
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(done);
}

}  // namespace

so_input* so_input_open(const char* path, bool cached)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    auto* in = static_cast<so_input*>(std::malloc(sizeof(so_input)));
    if (in == nullptr) {
        int saved = errno;
        close(fd);
        errno = saved;
        return nullptr;
    }
    in->fd = fd;
    in->size = UINT64_MAX;
    in->blocks = nullptr;
    in->slot_mask = 0;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        in->size = static_cast<uint64_t>(st.st_size);
        if (!cached)
            return in;
        // Only a regular file is cached: a device may give other bytes on
        // every read. A small file gets no more slots than it has blocks.
        // Without memory for the cache, reads go to the file.
        size_t slots = 1;
        while (slots < kSlots && (static_cast<uint64_t>(slots) << kBlockBits) < in->size)
            slots *= 2;
        in->blocks = static_cast<cache_block*>(std::malloc(slots * sizeof(cache_block)));
        if (in->blocks != nullptr) {
            in->slot_mask = slots - 1;
            for (size_t i = 0; i < slots; ++i)
                in->blocks[i].index = kNoBlock;
        }
    }
    return in;
}

void so_input_close(so_input* in)
{
    if (in == nullptr)
        return;
    close(in->fd);
    std::free(in->blocks);
    std::free(in);
}

uint64_t so_input_size(const so_input* in) { return in->size; }

bool so_input_holds(const so_input* in, uint64_t off, uint64_t len)
{
    if (in->size == UINT64_MAX)
        return true;
    return !(off > in->size || len > in->size - off);
}

int64_t so_read_general(so_input* in, uint64_t pos, void* buf, size_t len)
{
    // A position of 2^63 or more is negative as an off_t: it cannot be set.
    if (pos > kLargestPosition)
        return -1;
    // Nothing lies beyond the largest position; the kernel would refuse a
    // range that crosses it, so the request is cut there.
    if (len > kLargestPosition - pos)
        len = static_cast<size_t>(kLargestPosition - pos);
    auto* out = static_cast<unsigned char*>(buf);
    // A read of a block or more (a whole string table, say) goes straight
    // into the caller's buffer: copying it through the cache would only
    // evict the blocks the listings are using.
    if (in->blocks == nullptr || len >= kBlockSize)
        return pread_fully(in->fd, pos, out, len);

    size_t done = 0;
    while (done < len) {
        const uint64_t at = pos + done;
        const uint64_t index = at >> kBlockBits;
        cache_block& block = in->blocks[index & in->slot_mask];
        if (block.index != index) {
            block.index = kNoBlock;
            const uint64_t start = index << kBlockBits;
            int64_t got = pread_fully(in->fd, start, block.data, kBlockSize);
            if (got <= 0)
                break;  // end of file, or an error that errno names
            block.valid = static_cast<size_t>(got);
            // A short block is kept only when the file really ends there; one
            // cut short by an error is used for this read and then dropped.
            if (block.valid == kBlockSize || start + block.valid == in->size)
                block.index = index;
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
