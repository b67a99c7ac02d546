// Opening the library a typed path names (typed_path.h): a file, an image
// of a running process, or an entry of a ZIP archive named as
// ARCHIVE!/ENTRY; and telling, at no cost, whether a path would open.
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "process_image.h"
#include "so_input_open.h"
#include "texts.h"
#include "typed_readings.h"
#include "zip_archive.h"
#include "zip_inflate.h"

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

// The file at path, its size known when it is a regular file; nullptr with
// errno set when it does not open. without_waiting: a FIFO does not block.
so_input* open_file(const char* path, bool without_waiting = false)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC | (without_waiting ? O_NONBLOCK : 0));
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

// The failure lines of an open, each with the reason it names.
constexpr failure kNoSuchEntry{texts::kArchiveNoSuchEntry, ENOENT};
constexpr failure kDamagedArchive{texts::kArchiveDamaged, EINVAL};
constexpr failure kUnsupportedMethod{texts::kArchiveUnsupportedMethod, ENOTSUP};
constexpr failure kInflateFailed{texts::kArchiveInflateFailed, EINVAL};
constexpr failure kNoMemory{texts::kArchiveNoMemory, ENOMEM};
constexpr failure kNoProcessImage{texts::kProcessNoImage, ENOENT};
constexpr failure kAmbiguousProcessImage{texts::kProcessAmbiguousImage, EINVAL};

// A path, or the archive it names, that does not open, with the system's
// reason.
failure cannot_open(int error) { return failure{texts::kOpenFailed, error}; }

// What the central directory's answer for a name fails as.
failure entry_failure(zip_result r)
{
    switch (r) {
    case zip_result::not_found: return kNoSuchEntry;
    case zip_result::unsupported: return kUnsupportedMethod;
    case zip_result::no_memory: return kNoMemory;
    case zip_result::inflate_failed: return kInflateFailed;
    default: return kDamagedArchive;
    }
}

// An open that stops: nullptr, with *why the failure.
so_input* open_fails(failure* why, const failure& f)
{
    *why = f;
    return nullptr;
}

// An entry of an archive as a source of its own. A stored one is read in
// place: the view takes over the archive's descriptor (or the memory of an
// inflated archive), its bytes starting where the entry's do. A deflated
// one is inflated once into memory of its own. nullptr, with *why set, on
// failure.
so_input* open_entry(so_input* archive, const zip_entry& entry, failure* why)
{
    if (entry.method == 0) {
        so_input* in = so_input_take_over(archive, entry.data_offset, entry.size);
        return in != nullptr ? in : open_fails(why, kNoMemory);
    }
    zip_result r;
    so_input* in = zip_open_inflated(archive, entry, &r);
    if (in == nullptr)
        *why = r == zip_result::no_memory ? kNoMemory : kInflateFailed;
    return in;
}

// How a walk down ARCHIVE!/ENTRY goes: to open the entry, or only to tell
// whether it would open, at no cost (nothing waited for, nothing inflated,
// the entry itself not opened).
enum class walk_mode { open, look };

// A walk down an archive that stops: false, with *why the failure.
bool walk_fails(failure* why, const failure& f)
{
    *why = f;
    return false;
}

// ARCHIVE!/ENTRY: the entry, found through the archive's central directory;
// an entry of that whole name first, else the archive inside it that the
// part before the next "!/" names, and so on down. True when the entry is
// found (and, to open, opened into *out); else false with *why set.
// *archives counts the archives opened.
bool walk_archive_entry(std::string_view archive_path, std::string_view rest, walk_mode mode, bool cached,
                        so_input** out, failure* why, int* archives)
{
    const std::string archive_file(archive_path);
    owned_input archive;
    archive.in = open_file(archive_file.c_str(), mode == walk_mode::look);
    if (archive.in == nullptr)
        return walk_fails(why, cannot_open(errno));
    *archives = 1;
    if (so_input_size(archive.in) == UINT64_MAX)
        return walk_fails(why, kDamagedArchive);
    for (int level = 1;; ++level) {
        // The whole rest and, when it has a "!/", the archive before it:
        // both looked for in one walk of the directory.
        const entry_level at = next_entry_level(rest);
        std::vector<std::string_view> names = {at.whole};
        if (at.has_inner)
            names.push_back(at.inner);
        const std::vector<zip_lookup> found = zip_find_each(archive.in, names);
        const zip_lookup& whole = found[0];
        if (whole.result == zip_result::ok) {
            if (mode == walk_mode::look)
                return true;
            owned_input library;
            library.in = open_entry(archive.in, whole.entry, why);
            if (library.in == nullptr)
                return false;
            if (cached)
                so_input_add_cache(library.in);
            *out = library.release();
            return true;
        }
        if (whole.result != zip_result::not_found)
            return walk_fails(why, entry_failure(whole.result));
        if (!at.has_inner)
            return walk_fails(why, kNoSuchEntry);
        const zip_lookup& inner_archive = found[1];
        if (inner_archive.result != zip_result::ok)
            return walk_fails(why, entry_failure(inner_archive.result));
        if (level == kMaxArchiveLevels)
            return walk_fails(why, kDamagedArchive);
        if (mode == walk_mode::look && inner_archive.entry.method != 0)
            return walk_fails(why, kNoSuchEntry);  // no answer without inflating
        so_input* inner = open_entry(archive.in, inner_archive.entry, why);
        if (inner == nullptr)
            return false;
        so_input_close(archive.in);
        archive.in = inner;
        *archives = level + 1;
        rest = at.after;
    }
}

// An ELF image of a running process, read in place through its
// /proc/PID/mem: position P of the library is the image's start + P. A
// process that cannot be read fails as a path that does not open, with the
// system's reason.
so_input* open_process_image(const process_path& path, bool cached, so_open_findings* findings, failure* why)
{
    process_lookup& found = findings->process;
    found = find_process_images(path);
    if (found.error != 0)
        return open_fails(why, cannot_open(found.error));
    owned_input library;
    library.in = so_input_new(so_source::stored_entry, found.mem_fd, nullptr, 0, 0);
    if (library.in == nullptr) {
        close(found.mem_fd);
        found.mem_fd = -1;
        return open_fails(why, kNoMemory);
    }
    found.mem_fd = -1;  // the library's now
    if (found.match_count == 0) {
        // A process that exits while its maps and memory are read leaves
        // nothing to find. Any address tells: a living process's read
        // fails where nothing is mapped, or delivers a byte.
        findings->process_gone = process_memory_gone(library.in->fd, 0);
        return open_fails(why, kNoProcessImage);
    }
    if (found.match_count > 1)
        return open_fails(why, kAmbiguousProcessImage);
    const process_image& image = found.matches[0];
    library.in->base = image.start;
    library.in->size = image.extent;
    library.in->runtime_start = image.start;
    // The page anonymous memory replaced holds none of the library's
    // bytes: they are read from the file its headers came from.
    if (image.wiped && image.stand_in.replaced_bytes != 0) {
        const int file = open_restored_file(image.stand_in);
        if (file < 0)
            return open_fails(why, cannot_open(errno));
        so_input_replace_start(library.in, image.stand_in.replaced_bytes, file, image.stand_in.file_offset);
    }
    // The file the image maps, where it is verified to be that very file:
    // without it, the image's .symtab is not read.
    const int error_before = errno;
    library.in->file_fd = open_mapped_file(path.proc_dir, image.first);
    errno = error_before;
    library.in->file_at = image.file_offset;
    if (cached)
        so_input_add_cache(library.in);
    return library.release();
}

// The maps file of a process typed as "/proc/PID/maps!/" (no name after
// it), which did not open as typed: the file itself, which lists the images
// as the bare path does. The typed path failed with error.
so_input* open_maps_file(const process_path& process, const char* typed, int error, bool cached, failure* why)
{
    const std::string maps = process.proc_dir + "/maps";
    if (maps == typed)
        return open_fails(why, cannot_open(error));
    so_input* in = open_file(maps.c_str());
    if (in == nullptr)
        return open_fails(why, cannot_open(errno));
    if (cached)
        so_input_add_cache(in);
    return in;
}

}  // namespace

so_input* so_input_open(const char* path, bool cached, so_open_findings* found, failure* why)
{
    *found = so_open_findings();
    *why = failure();
    const int error_before = errno;
    so_input* in = open_file(path);
    if (in != nullptr) {
        if (parse_process_maps_path(path, &found->typed)) {
            found->form = typed_form::process_maps;
            found->names_process = true;
        }
        if (cached)
            so_input_add_cache(in);
        return in;
    }
    // Every path that opens as a file is read as one; only the others may
    // name an image of a process or an entry of an archive.
    const int error = errno;
    if (parse_process_maps_path(path, &found->typed)) {
        found->form = typed_form::process_maps;
        found->names_process = true;
        in = open_maps_file(found->typed, path, error, cached, why);
    } else if (parse_process_image_path(path, &found->typed)) {
        found->form = typed_form::process_image;
        found->names_process = true;
        in = open_process_image(found->typed, cached, found, why);
    } else {
        std::string_view archive, rest;
        if (!split_archive_path(path, &archive, &rest))
            return open_fails(why, cannot_open(error));
        found->form = typed_form::archive_entry;
        if (!walk_archive_entry(archive, rest, walk_mode::open, cached, &in, why, &found->archives))
            return nullptr;
    }
    // The failed open of the whole path, and whatever the look-up or the
    // archive's reading left, is no error of the steps after this one: a
    // library that opens leaves the error number as a file that opens does.
    if (in != nullptr)
        errno = error_before;
    return in;
}

namespace {

// A reading whose file, or whose archive, is no regular file nor directory
// (a FIFO, a device) could make its open wait: the line did not name it as
// typed, so it is not opened.
bool open_may_wait(const std::string& path)
{
    std::string_view archive, rest;
    const std::string file = split_archive_path(path, &archive, &rest) ? std::string(archive) : path;
    struct stat st;
    return (stat(path.c_str(), &st) == 0 || stat(file.c_str(), &st) == 0) && !S_ISREG(st.st_mode) &&
           !S_ISDIR(st.st_mode);
}

}  // namespace

so_input* so_input_open_as_meant(const char* line, bool cached, so_open_findings* found, failure* why)
{
    const int error_before = errno;
    so_input* in = so_input_open(line, cached, found, why);
    if (in != nullptr)
        return in;
    for (const std::string& reading : typed_readings(line)) {
        if (open_may_wait(reading))
            continue;
        so_open_findings as_read;
        failure unused;
        in = so_input_open(reading.c_str(), cached, &as_read, &unused);
        if (in != nullptr) {
            *found = std::move(as_read);
            found->read_as = reading;
            *why = failure();
            errno = error_before;
            return in;
        }
    }
    return nullptr;
}

const process_image* opened_image(const so_open_findings& found)
{
    if (found.form != typed_form::process_image || found.process.match_count != 1 || found.process.matches.empty())
        return nullptr;
    return &found.process.matches[0];
}

const stand_in_headers* given_headers(const so_open_findings& found)
{
    const process_image* image = opened_image(found);
    return image != nullptr && image->wiped ? &image->stand_in : nullptr;
}

bool so_input_would_open(const char* path)
{
    process_path process;
    if (so_input* in = open_file(path, true)) {
        so_input_close(in);
        return true;
    }
    failure why;
    if (parse_process_maps_path(path, &process)) {
        so_input* maps = open_maps_file(process, path, errno, false, &why);
        const bool opens = maps != nullptr;
        so_input_close(maps);
        return opens;
    }
    if (parse_process_image_path(path, &process)) {
        const process_lookup found = find_process_images(process);
        if (found.mem_fd >= 0)
            close(found.mem_fd);
        return found.error == 0 && found.match_count == 1;
    }
    std::string_view archive, rest;
    int archives = 0;
    return split_archive_path(path, &archive, &rest) &&
           walk_archive_entry(archive, rest, walk_mode::look, false, nullptr, &why, &archives);
}
