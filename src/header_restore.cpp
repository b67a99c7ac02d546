#include "header_restore.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dynamic_segment.h"
#include "file_read.h"
#include "so_input.h"

namespace {

// A regular file at path, open; -1 otherwise. It is looked at before it is
// opened: a device or a FIFO a process maps is never opened, and nothing
// opened can block.
int open_regular(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return -1;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

// The ELF64 header and program header table of the file on fd, the
// library starting at offset.
bool read_headers(int fd, uint64_t offset, stand_in_headers* out)
{
    Elf64_Ehdr& eh = out->eh;
    if (offset > kLargestPosition || !pread_exact(fd, offset, &eh, sizeof eh) ||
        std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
        eh.e_phentsize != sizeof(Elf64_Phdr) || eh.e_phnum == 0)
        return false;
    const uint64_t bytes = uint64_t{eh.e_phnum} * sizeof(Elf64_Phdr);
    if (eh.e_phoff > kLargestPosition - offset || bytes > kLargestPosition - offset - eh.e_phoff)
        return false;
    out->headers.resize(eh.e_phnum);
    return pread_exact(fd, offset + eh.e_phoff, out->headers.data(), static_cast<size_t>(bytes));
}

bool headers_from(const std::string& path, uint64_t offset, stand_in_headers* out)
{
    const int fd = open_regular(path);
    if (fd < 0)
        return false;
    out->file = path;
    out->file_offset = offset;
    const bool found = read_headers(fd, offset, out);
    close(fd);
    return found;
}

}  // namespace

bool restore_headers(const std::string& proc_dir, const process_mapping& m, stand_in_headers* out)
{
    if (!m.name_known || m.path.empty() || m.path[0] != '/')
        return false;
    if (!m.deleted && headers_from(m.path, m.offset, out))
        return true;
    // The file the process mapped, whatever its path names now (or in this
    // root): the kernel's link to it.
    char range[48];
    std::snprintf(range, sizeof range, "/map_files/%lx-%lx", static_cast<unsigned long>(m.start),
                  static_cast<unsigned long>(m.end));
    return headers_from(proc_dir + range, m.offset, out);
}
