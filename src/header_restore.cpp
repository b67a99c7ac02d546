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

constexpr std::string_view kDeleted = " (deleted)";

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

// Whether the mapping at address (relative to the image's start), of len
// bytes from in_file (relative to the library's start in its file), lies
// where a PT_LOAD puts it: inside that segment's file bytes, at the
// displacement between address and file offset the segment gives. Returns
// the segment, or nullptr.
const Elf64_Phdr* placing_segment(const std::vector<Elf64_Phdr>& headers, uint64_t base, uint64_t address,
                                  uint64_t len, uint64_t in_file)
{
    for (const Elf64_Phdr& ph : headers) {
        if (ph.p_type != PT_LOAD || ph.p_vaddr < base)
            continue;
        const uint64_t at = ph.p_vaddr - base;
        if (ph.p_filesz == 0 || ph.p_filesz > UINT64_MAX - at || address - in_file != at - ph.p_offset)
            continue;
        if (address < at + ph.p_filesz && len > 0 && address + len > at)
            return &ph;
    }
    return nullptr;
}

// The headers agree with the process: every readable mapping of the file
// inside the image's extent (and the image's first one, whatever it
// allows) lies where a PT_LOAD puts it, the first one where the lowest
// does.
bool agrees(const stand_in_headers& r, const std::vector<maps_line>& lines, size_t at)
{
    const uint64_t base = image_base(r.headers);
    uint64_t high = 0, lowest = UINT64_MAX;
    for (const Elf64_Phdr& ph : r.headers) {
        if (ph.p_type != PT_LOAD)
            continue;
        if (ph.p_memsz > UINT64_MAX - ph.p_vaddr)
            return false;
        high = ph.p_vaddr + ph.p_memsz > high ? ph.p_vaddr + ph.p_memsz : high;
        lowest = ph.p_vaddr < lowest ? ph.p_vaddr : lowest;
    }
    if (lowest == UINT64_MAX || high <= base)
        return false;
    const uint64_t extent = high - base;
    const maps_line& first = lines[at];
    for (size_t i = at; i < lines.size(); ++i) {
        const maps_line& m = lines[i];
        if (m.start < first.start || m.start - first.start >= extent)
            break;
        if (m.path != first.path || (i != at && !m.readable))
            continue;  // another file's, anonymous, or a reservation of the extent
        const Elf64_Phdr* ph = placing_segment(r.headers, base, m.start - first.start, m.end - m.start,
                                               m.offset - r.file_offset);
        if (ph == nullptr || (i == at && ph->p_vaddr != lowest))
            return false;
    }
    return true;
}

bool headers_from(const std::string& path, const std::vector<maps_line>& lines, size_t at, stand_in_headers* out)
{
    const int fd = open_regular(path);
    if (fd < 0)
        return false;
    out->file = path;
    out->file_offset = lines[at].offset;
    const bool found = read_headers(fd, out->file_offset, out) && agrees(*out, lines, at);
    close(fd);
    return found;
}

}  // namespace

bool restore_headers(const std::string& proc_dir, const std::vector<maps_line>& lines, size_t at,
                     stand_in_headers* out)
{
    const maps_line& m = lines[at];
    if (m.path.empty() || m.path[0] != '/')
        return false;
    const bool deleted = m.path.size() > kDeleted.size() &&
                         m.path.compare(m.path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0;
    if (!deleted && headers_from(std::string(m.path), lines, at, out))
        return true;
    // The file the process mapped, whatever its path names now (or in this
    // root): the kernel's link to it.
    char range[48];
    std::snprintf(range, sizeof range, "/map_files/%lx-%lx", static_cast<unsigned long>(m.start),
                  static_cast<unsigned long>(m.end));
    return headers_from(proc_dir + range, lines, at, out);
}
