// Opening the library a typed path names: a file, or an entry of a ZIP
// archive named as ARCHIVE!/ENTRY.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "memory_budget.h"
#include "so_input.h"
#include "zip_archive.h"

namespace {

// Owns a record until it is handed out: every failing step releases it (and
// with it the descriptor) in one place.
struct owned_input {
    so_input* in = nullptr;
    ~owned_input() { so_input_close(in); }
    so_input* release()
    {
        so_input* out = in;
        in = nullptr;
        return out;
    }
};

so_input* fail_open(so_open_failure why, int error, so_open_failure* failure)
{
    *failure = why;
    errno = error;
    return nullptr;
}

// The file at path, its size known when it is a regular file; nullptr with
// errno set when it does not open.
so_input* open_file(const char* path)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    const uint64_t size = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size)
                                                                     : UINT64_MAX;
    so_input* in = so_input_new(so_source::file, fd, nullptr, 0, size);
    if (in == nullptr) {
        close(fd);
        errno = ENOMEM;
    }
    return in;
}

// ARCHIVE!/ENTRY: the entry, found through the archive's central directory.
so_input* open_archive_entry(const char* path, const char* bang, bool cached, so_open_failure* failure)
{
    const std::string archive_path(path, static_cast<size_t>(bang - path));
    const char* name = bang + 2;
    owned_input archive;
    archive.in = open_file(archive_path.c_str());
    if (archive.in == nullptr)
        return fail_open(so_open_failure::cannot_open, errno, failure);
    if (so_input_size(archive.in) == UINT64_MAX)
        return fail_open(so_open_failure::damaged_archive, EINVAL, failure);
    zip_entry entry;
    switch (zip_find(archive.in, name, std::strlen(name), &entry)) {
    case zip_result::ok:
        break;
    case zip_result::not_found:
        return fail_open(so_open_failure::no_such_entry, ENOENT, failure);
    case zip_result::unsupported:
        return fail_open(so_open_failure::unsupported, ENOTSUP, failure);
    default:
        return fail_open(so_open_failure::damaged_archive, EINVAL, failure);
    }

    owned_input library;
    if (entry.method == 0) {
        // Read in place: the archive's descriptor becomes the library's.
        library.in = so_input_new(so_source::stored_entry, archive.in->fd, nullptr, entry.data_offset, entry.size);
        if (library.in == nullptr)
            return fail_open(so_open_failure::cannot_open, ENOMEM, failure);
        archive.in->fd = -1;
        if (cached)
            so_input_add_cache(library.in);
        return library.release();
    }
    unsigned char* memory = nullptr;
    switch (zip_inflate(archive.in, entry, inflate_memory_budget(), &memory)) {
    case zip_result::ok:
        break;
    case zip_result::no_memory:
        return fail_open(so_open_failure::no_memory, ENOMEM, failure);
    default:
        return fail_open(so_open_failure::inflate_failed, EINVAL, failure);
    }
    library.in = so_input_new(so_source::in_memory, -1, memory, 0, entry.size);
    if (library.in == nullptr) {
        std::free(memory);
        return fail_open(so_open_failure::no_memory, ENOMEM, failure);
    }
    return library.release();
}

}  // namespace

so_input* so_input_open(const char* path, so_open_failure* failure, bool cached)
{
    *failure = so_open_failure::none;
    const int error_before = errno;
    so_input* in = open_file(path);
    if (in != nullptr) {
        if (cached)
            so_input_add_cache(in);
        return in;
    }
    // Every path that opens as a file is read as one; only the others may
    // name an entry of an archive.
    const int error = errno;
    const char* bang = std::strstr(path, "!/");
    if (bang == nullptr)
        return fail_open(so_open_failure::cannot_open, error, failure);
    in = open_archive_entry(path, bang, cached, failure);
    // The failed open of the whole path, and whatever the archive's reading
    // left, is no error of the steps after this one: an entry that opens
    // leaves the error number as a file that opens does.
    if (in != nullptr)
        errno = error_before;
    return in;
}

bool so_input_archive_so_names(so_input* in, size_t limit, std::vector<std::string>* names)
{
    if (in->source != so_source::file || in->size == UINT64_MAX)
        return false;
    return zip_so_names(in, limit, names);
}
