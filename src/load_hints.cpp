#include "load_hints.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

#include "archive_hint.h"
#include "dynamic_views.h"
#include "process_image.h"
#include "process_image_list.h"
#include "report_set.h"
#include "soscan.h"
#include "texts.h"

namespace {

// Which failure the opener's is, told by its text: one object each.
static_assert(std::is_array_v<decltype(texts::kOpenFailed)> && std::is_array_v<decltype(texts::kProcessNoImage)> &&
              std::is_array_v<decltype(texts::kProcessAmbiguousImage)>);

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

// Whether the process has exited: its directory is gone (it was reaped),
// or its memory reads as empty (it has not been yet).
bool process_exited(const process_path& process)
{
    const int fd = open((process.proc_dir + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT || errno == ESRCH;
    const bool gone = process_memory_gone(fd, 0);
    close(fd);
    return gone;
}

}  // namespace

void hint_for_unopened_path(const char* path, const failure& why)
{
    const bool unopened = why.text == texts::kOpenFailed || why.text == texts::kProcessNoImage;
    if (!unopened || why.error != ENOENT)
        return;
    const std::string t = trimmed_path(path);
    if (t != path && !t.empty() && so_input_would_open(t.c_str()))
        print_hint(texts::kPathQuotesHint);
}

void hint_for_cut_path() { print_hint(texts::kPathCutHint); }

void hint_for_report_create(const failure& why)
{
    if (why.error == EACCES || why.error == EPERM)
        print_hint(texts::kStoragePermissionHint);
    else if (why.error == EROFS)
        print_hint(texts::kReadOnlyStorageHint);
    else if (why.error == ENOENT)
        print_hint(texts::kReportDirectoryMissingHint);
    else if (storage_full(why.error))
        print_hint(texts::kStorageFullHint);
}

void hint_for_section_table_failure(so_input* in, const Elf64_Ehdr& eh)
{
    if (eh.e_shoff == 0 && eh.e_shnum == 0 && eh.e_shstrndx == 0)
        return;
    if (dynamic_segment_views_load(in, eh))
        print_hint(texts::kMemoryDumpHint);
}

bool tables_in_dynamic_segment(so_input* in, const Elf64_Ehdr& eh, uint64_t* count)
{
    return dynamic_segment_symbol_count(in, eh, count);
}


namespace {

// The rest of a hint line: the path of each image, by its address.
void print_addresses(const process_path& process, const std::vector<uint64_t>& starts)
{
    for (const uint64_t start : starts) {
        print_hint(texts::kProcessAmbiguousHintEach);
        std::printf("%s/maps!/0x%lx", process.proc_dir.c_str(), static_cast<unsigned long>(start));
    }
    print_hint(texts::kLineEnd);
}

}  // namespace

void hint_for_process_failure(const failure& why, const so_open_findings& found)
{
    if (!found.names_process)
        return;
    const process_lookup& process = found.process;
    const bool unopened = why.text == texts::kOpenFailed;
    const bool no_image = why.text == texts::kProcessNoImage;
    // A process that has exited but is not reaped yet refuses its memory
    // (ESRCH); one that exits during the look-up leaves it nothing to find,
    // and what it met (headers that did not read, say) was the process
    // going, not the mappings it had.
    const bool gone = (unopened && why.error == ESRCH) || (no_image && found.process_gone);
    if (gone) {
        print_hint(texts::kProcessExitedBeforeReportsHint);
    } else if (unopened && (why.error == EACCES || why.error == EPERM)) {
        print_hint(texts::kProcessPermissionHint);
    } else if (no_image) {
        if (!process.wiped.empty()) {
            print_hint(texts::kProcessWipedHint);
        } else if (!process.wiped_unnamed.empty()) {
            print_hint(texts::kProcessWipedUnnamedHint);
            print_addresses(found.typed, process.wiped_unnamed);
        }
        if (process.image_elsewhere != 0) {
            print_hint(texts::kProcessImageElsewhereHint);
            std::printf("%s/maps!/0x%lx", found.typed.proc_dir.c_str(),
                        static_cast<unsigned long>(process.image_elsewhere));
            print_hint(texts::kLineEnd);
        }
        if (process.cut)
            print_hint(texts::kProcessLookupCutHint);
        if (process.restores_cut)
            print_hint(texts::kProcessRestoresCutHint);
    } else if (why.text == texts::kProcessAmbiguousImage && process.match_count > 1) {
        print_hint(texts::kProcessAmbiguousHint);
        std::vector<uint64_t> starts;
        for (const process_image& image : process.matches)
            starts.push_back(image.start);
        print_addresses(found.typed, starts);
    }
}

void hint_for_process_gone(so_input* in)
{
    if (so_input_process_gone(in))
        print_hint(texts::kProcessExitedBeforeReportsHint);
}

void hint_for_process_maps(const process_path& process, const failure& not_elf)
{
    std::vector<process_image> images;
    bool cut = false, restores_cut = false;
    const bool listed = list_process_images(process, &images, &cut, &restores_cut);
    // The images of a process that has exited are no more to type.
    const bool gone = process_exited(process);
    if (gone)
        print_hint(texts::kProcessExitedBeforeReportsHint);
    print_failure(not_elf);
    if (listed && !gone) {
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
        if (restores_cut)
            std::fwrite(texts::kProcessRestoresCutHint.data(), 1, texts::kProcessRestoresCutHint.size(), stderr);
    }
}
