/*
 * Sets a memory budget of half the memory the system reports available now. The figure comes from
 * the MemAvailable line of /proc/meminfo, or from sysinfo's free plus buffer RAM when that line
 * gives no value, or is zero when neither works. mem_available_from_meminfo parses the text and
 * returns UINT64_MAX for no usable value, which sends available_now to its fallback.
 */
#include "memory_budget.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/sysinfo.h>
#include <unistd.h>

namespace {

constexpr std::string_view kMemAvailable = "MemAvailable:";

uint64_t available_now()
{
    // The whole of /proc/meminfo is about 1.5 KB; MemAvailable is its third
    // line.
    char text[8192];
    // Reading stops at end of file, on an error other than EINTR, or when the buffer is full, so
    // only the first 8192 bytes are ever parsed.
    size_t held = 0;
    const int fd = open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        for (;;) {
            const ssize_t got = read(fd, text + held, sizeof text - held);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            held += static_cast<size_t>(got);
            if (held == sizeof text)
                break;
        }
        close(fd);
        const uint64_t available = mem_available_from_meminfo(std::string_view(text, held));
        if (available != UINT64_MAX)
            return available;
    }
    struct sysinfo info;
    if (sysinfo(&info) == 0) {
        // A mem_unit of 0 is taken as 1, so the product is never zeroed by it.
        const uint64_t unit = info.mem_unit != 0 ? info.mem_unit : 1;
        return (static_cast<uint64_t>(info.freeram) + info.bufferram) * unit;
    }
    return 0;
}

}  // namespace

uint64_t mem_available_from_meminfo(std::string_view meminfo)
{
    for (size_t line = 0; line < meminfo.size();) {
        size_t end = meminfo.find('\n', line);
        if (end == std::string_view::npos)
            end = meminfo.size();
        std::string_view text = meminfo.substr(line, end - line);
        // end + 1 steps past the newline; for a last line without one it equals the size and ends
        // the loop.
        line = end + 1;
        if (text.substr(0, kMemAvailable.size()) != kMemAvailable)
            continue;
        uint64_t kib = 0;
        bool digits = false;
        for (char c : text.substr(kMemAvailable.size())) {
            // Blanks before the number are skipped; the first blank after it ends the number, so
            // the trailing kB unit is never read.
            if (c == ' ' || c == '\t') {
                if (digits)
                    break;
                continue;
            }
            if (c < '0' || c > '9')
                break;
            // No device has 2^50 KiB; the bound keeps the bytes below 2^64.
            if (kib > (uint64_t{1} << 50))
                return UINT64_MAX;
            kib = kib * 10 + static_cast<uint64_t>(c - '0');
            digits = true;
        }
        // For example, "MemAvailable:   1234 kB" gives kib 1234 and 1263616 bytes; a line without
        // digits gives UINT64_MAX.
        return digits ? kib * 1024 : UINT64_MAX;
    }
    return UINT64_MAX;
}

uint64_t inflate_memory_budget()
{
    // errno is left as it was: the failure lines name it.
    const int saved = errno;
    const uint64_t budget = available_now() / 2;
    errno = saved;
    return budget;
}
