// Opening the library a typed path names: a file, or an entry of a ZIP
// archive named as ARCHIVE!/ENTRY.
#include <cerrno>
#include <cstring>
#include <string_view>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "process_image.h"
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

so_open_failure failure_of(zip_result r)
{
    switch (r) {
    case zip_result::not_found: return so_open_failure::no_such_entry;
    case zip_result::unsupported: return so_open_failure::unsupported;
    case zip_result::no_memory: return so_open_failure::no_memory;
    case zip_result::inflate_failed: return so_open_failure::inflate_failed;
    default: return so_open_failure::damaged_archive;
    }
}

int error_of(so_open_failure f)
{
    switch (f) {
    case so_open_failure::no_such_entry: return ENOENT;
    case so_open_failure::unsupported: return ENOTSUP;
    case so_open_failure::no_memory: return ENOMEM;
    case so_open_failure::no_process_image: return ENOENT;
    default: return EINVAL;
    }
}

so_input* fail_open(so_open_failure why, so_open_failure* failure) { return fail_open(why, error_of(why), failure); }

// An entry of an archive as a source of its own. A stored one is read in
// place: the view takes over the archive's descriptor (or the memory of an
// inflated archive), its bytes starting where the entry's do. A deflated
// one is inflated once into memory of its own. nullptr, with *why set, on
// failure.
so_input* open_entry(so_input* archive, const zip_entry& entry, so_open_failure* why)
{
    if (entry.method == 0) {
        so_input* in = so_input_take_over(archive, entry.data_offset, entry.size);
        if (in == nullptr)
            *why = so_open_failure::no_memory;
        return in;
    }
    zip_result r;
    so_input* in = zip_open_inflated(archive, entry, &r);
    if (in == nullptr)
        *why = r == zip_result::no_memory ? so_open_failure::no_memory : so_open_failure::inflate_failed;
    return in;
}

// ARCHIVE!/ENTRY: the entry, found through the archive's central directory;
// an entry of that whole name first, else the archive inside it that the
// part before the next "!/" names, and so on down.
so_input* open_archive_entry(const char* path, const char* bang, bool cached, so_open_failure* failure)
{
    const std::string archive_path(path, static_cast<size_t>(bang - path));
    owned_input archive;
    archive.in = open_file(archive_path.c_str());
    if (archive.in == nullptr)
        return fail_open(so_open_failure::cannot_open, errno, failure);
    if (so_input_size(archive.in) == UINT64_MAX)
        return fail_open(so_open_failure::damaged_archive, EINVAL, failure);
    const char* rest = bang + 2;
    for (int level = 1;; ++level) {
        // The whole rest and, when it has a "!/", the archive before it:
        // both looked for in one walk of the directory.
        const char* next = std::strstr(rest, "!/");
        std::vector<std::string_view> names = {rest};
        if (next != nullptr)
            names.emplace_back(rest, static_cast<size_t>(next - rest));
        const std::vector<zip_lookup> found = zip_find_each(archive.in, names);
        const zip_lookup& whole = found[0];
        if (whole.result == zip_result::ok) {
            so_open_failure why = so_open_failure::none;
            owned_input library;
            library.in = open_entry(archive.in, whole.entry, &why);
            if (library.in == nullptr)
                return fail_open(why, failure);
            if (cached)
                so_input_add_cache(library.in);
            return library.release();
        }
        if (whole.result != zip_result::not_found)
            return fail_open(failure_of(whole.result), failure);
        if (next == nullptr)
            return fail_open(so_open_failure::no_such_entry, failure);
        const zip_lookup& inner_archive = found[1];
        if (inner_archive.result != zip_result::ok)
            return fail_open(failure_of(inner_archive.result), failure);
        if (level == kMaxArchiveLevels)
            return fail_open(so_open_failure::damaged_archive, failure);
        so_open_failure why = so_open_failure::none;
        so_input* inner = open_entry(archive.in, inner_archive.entry, &why);
        if (inner == nullptr)
            return fail_open(why, failure);
        so_input_close(archive.in);
        archive.in = inner;
        rest = next + 2;
    }
}

// An ELF image of a running process, read in place through its
// /proc/PID/mem: position P of the library is the image's start + P. A
// process that cannot be read fails as a path that does not open, with the
// system's reason.
so_input* open_process_image(const process_path& path, bool cached, so_open_failure* failure,
                             so_open_findings* findings)
{
    process_lookup& found = findings->process;
    found = find_process_images(path);
    if (found.error != 0)
        return fail_open(so_open_failure::cannot_open, found.error, failure);
    owned_input library;
    library.in = so_input_new(so_source::stored_entry, found.mem_fd, nullptr, 0, 0);
    if (library.in == nullptr) {
        close(found.mem_fd);
        found.mem_fd = -1;
        return fail_open(so_open_failure::no_memory, failure);
    }
    found.mem_fd = -1;  // the library's now
    if (found.match_count == 0)
        return fail_open(so_open_failure::no_process_image, failure);
    if (found.match_count > 1)
        return fail_open(so_open_failure::ambiguous_process_image, failure);
    const process_image& image = found.matches[0];
    library.in->base = image.start;
    library.in->size = image.extent;
    library.in->runtime_start = image.start;
    if (cached)
        so_input_add_cache(library.in);
    return library.release();
}

}  // namespace

so_input* so_input_open(const char* path, so_open_failure* failure, bool cached)
{
    so_open_findings found;
    return so_input_open(path, failure, cached, &found);
}

so_input* so_input_open(const char* path, so_open_failure* failure, bool cached, so_open_findings* found)
{
    *found = so_open_findings();
    *failure = so_open_failure::none;
    const int error_before = errno;
    so_input* in = open_file(path);
    if (in != nullptr) {
        if (cached)
            so_input_add_cache(in);
        return in;
    }
    // Every path that opens as a file is read as one; only the others may
    // name an image of a process or an entry of an archive.
    const int error = errno;
    if (parse_process_maps_path(path, &found->typed)) {
        found->names_process = true;
        return fail_open(so_open_failure::cannot_open, error, failure);
    }
    if (parse_process_image_path(path, &found->typed)) {
        found->names_process = true;
        in = open_process_image(found->typed, cached, failure, found);
        if (in != nullptr)
            errno = error_before;
        return in;
    }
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
