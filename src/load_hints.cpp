#include "load_hints.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive_hint.h"
#include "dynamic_views.h"
#include "process_image.h"
#include "texts.h"
#include "zip_archive.h"

namespace {

// Standard output; print_failure flushes it before its line.
void print_hint(std::string_view hint) { std::fwrite(hint.data(), 1, hint.size(), stdout); }

// The typed path without surrounding quotes and trailing spaces and tabs,
// as a path pasted from elsewhere often has them.
std::string trimmed_path(const char* path)
{
    std::string t(path);
    auto trim_end = [&t] {
        while (!t.empty() && (t.back() == ' ' || t.back() == '\t'))
            t.pop_back();
    };
    trim_end();
    if (t.size() >= 2 && (t.front() == '"' || t.front() == '\'') && t.back() == t.front()) {
        t = t.substr(1, t.size() - 2);
        trim_end();
    }
    return t;
}

// Without waiting: a FIFO does not block a hint. -1 when it does not open.
int open_without_waiting(const std::string& path)
{
    return open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

bool opens(const std::string& path)
{
    const int fd = open_without_waiting(path);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

// Releases a record in one place, whichever way the look-up ends.
struct held_input {
    so_input* in = nullptr;
    ~held_input() { so_input_close(in); }
};

// Whether the archive at archive_path holds rest as the loader would find
// it (ARCHIVE!/REST): an entry of that whole name, or else the inner
// archive before rest's next "!/", stored and so read in place, that holds
// the part after it, down to kMaxArchiveLevels archives. Directories are
// walked; nothing is inflated, so a deflated inner archive is no answer.
bool archive_holds(const std::string& archive_path, const std::string& rest_of_path)
{
    const int fd = open_without_waiting(archive_path);
    if (fd < 0)
        return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    held_input outer;
    outer.in = so_input_new(so_source::file, fd, nullptr, 0, static_cast<uint64_t>(st.st_size));
    if (outer.in == nullptr) {
        close(fd);
        return false;
    }
    held_input inner;  // the stored inner archive looked into, borrowing outer
    so_input* archive = outer.in;
    std::string_view rest = rest_of_path;
    for (int level = 1; level <= kMaxArchiveLevels; ++level) {
        const size_t next = rest.find("!/");
        std::vector<std::string_view> names = {rest};
        if (next != std::string_view::npos)
            names.push_back(rest.substr(0, next));
        const std::vector<zip_lookup> found = zip_find_each(archive, names);
        if (found[0].result == zip_result::ok)
            return true;
        if (found[0].result != zip_result::not_found || next == std::string_view::npos ||
            found[1].result != zip_result::ok || found[1].entry.method != 0 || level == kMaxArchiveLevels)
            return false;
        so_input* deeper = so_input_borrow(archive, found[1].entry.data_offset, found[1].entry.size);
        if (deeper == nullptr)
            return false;
        // A view of a view reads the outer archive itself: the one it
        // replaces may go.
        so_input_close(inner.in);
        inner.in = deeper;
        archive = deeper;
        rest = rest.substr(next + 2);
    }
    return false;
}

// The path names one image of a running process.
bool names_one_process_image(const std::string& path)
{
    process_path process;
    if (!parse_process_image_path(path.c_str(), &process))
        return false;
    const process_lookup found = find_process_images(process);
    if (found.mem_fd >= 0)
        close(found.mem_fd);
    return found.error == 0 && found.match_count == 1;
}

// The trimmed path would open: as a file, as one image of a process, or,
// for ARCHIVE!/ENTRY, as an entry that its archive holds.
bool would_open(const std::string& path)
{
    if (opens(path) || names_one_process_image(path))
        return true;
    const size_t bang = path.find("!/");
    return bang != std::string::npos && archive_holds(path.substr(0, bang), path.substr(bang + 2));
}

}  // namespace

void hint_for_unopened_path(const char* path)
{
    if (errno != ENOENT)
        return;
    const int saved = errno;
    const std::string t = trimmed_path(path);
    if (t != path && !t.empty() && would_open(t))
        print_hint(texts::kPathQuotesHint);
    errno = saved;
}

void hint_for_report_create()
{
    if (errno == EACCES || errno == EPERM)
        print_hint(texts::kStoragePermissionHint);
    else if (errno == EROFS)
        print_hint(texts::kReadOnlyStorageHint);
}

void hint_for_section_table_failure(so_input* in, const Elf64_Ehdr& eh)
{
    if (eh.e_shoff == 0 && eh.e_shnum == 0 && eh.e_shstrndx == 0)
        return;
    const int saved = errno;
    if (dynamic_segment_views_load(in, eh))
        print_hint(texts::kMemoryDumpHint);
    errno = saved;
}

bool tables_in_dynamic_segment(so_input* in, const Elf64_Ehdr& eh, uint64_t* count)
{
    const int saved = errno;
    const bool found = dynamic_segment_symbol_count(in, eh, count);
    errno = saved;
    return found;
}


void hint_for_process_failure(so_open_failure why, const so_open_findings& found)
{
    if (!found.names_process)
        return;
    const int saved = errno;
    const process_lookup& process = found.process;
    if (why == so_open_failure::cannot_open && (saved == EACCES || saved == EPERM)) {
        print_hint(texts::kProcessPermissionHint);
    } else if (why == so_open_failure::no_process_image) {
        if (!process.wiped.empty())
            print_hint(texts::kProcessWipedHint);
        if (process.cut)
            print_hint(texts::kProcessLookupCutHint);
    } else if (why == so_open_failure::ambiguous_process_image && process.match_count > 1) {
        print_hint(texts::kProcessAmbiguousHint);
        for (const process_image& image : process.matches) {
            print_hint(texts::kProcessAmbiguousHintEach);
            std::printf("%s/maps!/0x%lx", found.typed.proc_dir.c_str(), static_cast<unsigned long>(image.start));
        }
        print_hint(texts::kLineEnd);
    }
    errno = saved;
}

void hint_for_process_gone(so_input* in)
{
    if (so_input_process_gone(in))
        print_hint(texts::kProcessExitedHint);
}

void hint_for_process_maps(const char* path)
{
    process_path process;
    if (!parse_process_maps_path(path, &process))
        return;
    const int saved = errno;
    std::vector<process_image> images;
    bool cut = false;
    if (list_process_images(process, &images, &cut)) {
        const std::vector<const process_image*> shown =
            process_images_to_list(images, texts::kProcessMapsHintNames);
        std::fwrite(texts::kProcessMapsHint.data(), 1, texts::kProcessMapsHint.size(), stderr);
        for (const process_image* image : shown) {
            std::fwrite(texts::kArchiveHintIndent.data(), 1, texts::kArchiveHintIndent.size(), stderr);
            print_escaped_name(stderr, process.proc_dir + "/maps!/" + process_image_name(*image, images));
            std::fwrite(texts::kProcessMapsHintBase.data(), 1, texts::kProcessMapsHintBase.size(), stderr);
            std::fprintf(stderr, "%lx", static_cast<unsigned long>(image->start));
            const std::string_view after =
                image->wiped ? texts::kProcessMapsHintWipedAfter : texts::kProcessMapsHintAfter;
            std::fwrite(after.data(), 1, after.size(), stderr);
        }
        if (shown.size() < images.size())
            std::fprintf(stderr, texts::kProcessMapsHintLeftOut, images.size() - shown.size());
        if (cut)
            std::fwrite(texts::kProcessLookupCutHint.data(), 1, texts::kProcessLookupCutHint.size(), stderr);
    }
    errno = saved;
}
