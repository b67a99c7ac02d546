#include "so_input.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

struct so_input {
    int fd;
    uint64_t size;  // UINT64_MAX when not a regular file
};

so_input* so_input_open(const char* path)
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
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        in->size = static_cast<uint64_t>(st.st_size);
    return in;
}

void so_input_close(so_input* in)
{
    if (in == nullptr)
        return;
    close(in->fd);
    std::free(in);
}

uint64_t so_input_size(const so_input* in) { return in->size; }

bool so_input_holds(const so_input* in, uint64_t off, uint64_t len)
{
    if (in->size == UINT64_MAX)
        return true;
    return !(off > in->size || len > in->size - off);
}

int64_t so_read_at(so_input* in, uint64_t pos, void* buf, size_t len)
{
    // A position of 2^63 or more is negative as an off_t: it cannot be set.
    if (pos > static_cast<uint64_t>(INT64_MAX))
        return -1;
    // Past the largest position nothing can be read; the kernel would refuse
    // a range that crosses it, so cut the request there.
    uint64_t room = static_cast<uint64_t>(INT64_MAX) - pos;
    if (len > room)
        len = static_cast<size_t>(room);
    size_t done = 0;
    auto* out = static_cast<unsigned char*>(buf);
    while (done < len) {
        ssize_t got = pread(in->fd, out + done, len - done,
                            static_cast<off_t>(pos + done));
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

bool so_read_exact(so_input* in, uint64_t pos, void* buf, size_t len)
{
    return so_read_at(in, pos, buf, len) == static_cast<int64_t>(len);
}
