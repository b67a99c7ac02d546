#include "header_restore.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "file_read.h"
#include "program_headers.h"
#include "so_input.h"

namespace {

// A regular file at path, open; -1 otherwise. It is looked at before it is
// opened: a device or a FIFO a process maps is never opened, and nothing
// opened can block. *st is the open file's.
int open_regular(const std::string& path, struct stat* st)
{
    if (stat(path.c_str(), st) != 0 || !S_ISREG(st->st_mode))
        return -1;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return -1;
    if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Whether st is the file the maps line names by its device and inode.
bool mapped_file(const struct stat& st, const process_mapping& m)
{
    return m.identified && major(st.st_dev) == m.device_major && minor(st.st_dev) == m.device_minor &&
           static_cast<uint64_t>(st.st_ino) == m.inode;
}

// The ELF64 header and program header table of the file on fd, the
// library starting at offset; one of *allowance charged where an ELF
// header lies there.
restore_result read_headers(int fd, uint64_t offset, size_t* allowance, stand_in_headers* out)
{
    Elf64_Ehdr& eh = out->eh;
    if (offset > kLargestPosition || !pread_exact(fd, offset, &eh, sizeof eh) ||
        std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0)
        return restore_result::nothing;
    if (*allowance == 0)
        return restore_result::bound_reached;
    --*allowance;
    if (eh.e_ident[EI_CLASS] != ELFCLASS64)
        return restore_result::unusable;
    const uint64_t room = kLargestPosition - offset;
    const header_bytes from_file = [fd, offset, room](uint64_t position, void* to, size_t len) {
        return position <= room && len <= room - position && pread_exact(fd, offset + position, to, len);
    };
    const bool read = read_program_header_table(eh, kMaxProgramHeaderBytes, from_file, &out->headers);
    if (!read)
        return restore_result::unusable;
    return restore_result::restored;
}

// The mapped file, open, and the path to name it by: the map_files link
// where it opens (the path named instead where it is the same file), else
// the maps path where it is the mapped file; -1 when neither is.
int open_mapped(const std::string& proc_dir, const process_mapping& m, std::string* name)
{
    char range[48];
    std::snprintf(range, sizeof range, "/map_files/%lx-%lx", static_cast<unsigned long>(m.start),
                  static_cast<unsigned long>(m.end));
    struct stat st;
    int fd = open_regular(proc_dir + range, &st);
    if (fd >= 0) {
        struct stat at_path;
        const bool same = !m.deleted && stat(m.path.c_str(), &at_path) == 0 && at_path.st_dev == st.st_dev &&
                          at_path.st_ino == st.st_ino;
        *name = same ? m.path : proc_dir + range;
        return fd;
    }
    if (m.deleted || (fd = open_regular(m.path, &st)) < 0)
        return -1;
    if (!mapped_file(st, m)) {
        close(fd);
        return -1;
    }
    *name = m.path;
    return fd;
}

}  // namespace

restore_result restore_headers(const std::string& proc_dir, const process_mapping& m, uint64_t file_offset,
                               size_t* allowance, stand_in_headers* out)
{
    if (!mapping_of_file(m))
        return restore_result::nothing;
    std::string name;
    const int fd = open_mapped(proc_dir, m, &name);
    if (fd < 0)
        return restore_result::nothing;
    const restore_result result = read_headers(fd, file_offset, allowance, out);
    struct stat st;
    if (fstat(fd, &st) == 0) {
        out->file_device = static_cast<uint64_t>(st.st_dev);
        out->file_inode = static_cast<uint64_t>(st.st_ino);
    }
    close(fd);
    out->file = name;
    out->file_offset = file_offset;
    return result;
}

int open_mapped_file(const std::string& proc_dir, const process_mapping& m)
{
    std::string name;
    return mapping_of_file(m) ? open_mapped(proc_dir, m, &name) : -1;
}

int open_restored_file(const stand_in_headers& headers)
{
    struct stat st;
    const int fd = headers.file.empty() ? -1 : open_regular(headers.file, &st);
    if (fd < 0)
        return -1;
    if (static_cast<uint64_t>(st.st_dev) != headers.file_device ||
        static_cast<uint64_t>(st.st_ino) != headers.file_inode) {
        close(fd);
        errno = ESTALE;
        return -1;
    }
    return fd;
}
