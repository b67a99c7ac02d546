#include "load_hints.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <fcntl.h>
#include <unistd.h>

#include "dynamic_views.h"
#include "texts.h"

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

// Without waiting: a FIFO does not block a hint.
bool opens(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

// The trimmed path would open: as a file, or, for ARCHIVE!/ENTRY, its
// archive would. Nothing is read or inflated for a hint.
bool would_open(const std::string& path)
{
    if (opens(path))
        return true;
    const size_t bang = path.find("!/");
    return bang != std::string::npos && opens(path.substr(0, bang));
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
    if (errno == EACCES || errno == EPERM || errno == EROFS)
        print_hint(texts::kStoragePermissionHint);
}

void hint_for_section_table_failure(so_input* in, const Elf64_Ehdr& eh)
{
    if (eh.e_shoff == 0 && eh.e_shnum == 0 && eh.e_shstrndx == 0)
        return;
    const int saved = errno;
    if (dynamic_segment_names_tables_as_image(in, eh))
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

