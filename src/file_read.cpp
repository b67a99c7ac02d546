#include "file_read.h"

#include <cerrno>
#include <unistd.h>

int64_t pread_fully(int fd, uint64_t pos, void* out, size_t len)
{
    auto* bytes = static_cast<unsigned char*>(out);
    size_t done = 0;
    while (done < len) {
        ssize_t got = pread(fd, bytes + done, len - done, static_cast<off_t>(pos + done));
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
