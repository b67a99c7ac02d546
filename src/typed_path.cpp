/*
 * Splits typed paths at the archive separator one nesting level at a time, and joins them back. It
 * also recognises process paths: /proc/PID/maps (PID in digits, or self), then nothing, a bare
 * separator, or the separator and an image name. Both process parsers go through parse_proc_dir.
 */
#include "typed_path.h"

#include <cstring>

bool split_archive_path(std::string_view path, std::string_view* archive, std::string_view* rest)
{
    // Splits at the first separator, so any later ones stay in *rest for next_entry_level.
    const size_t at = path.find(kArchiveSeparator);
    if (at == std::string_view::npos)
        return false;
    *archive = path.substr(0, at);
    *rest = path.substr(at + kArchiveSeparator.size());
    return true;
}

entry_level next_entry_level(std::string_view rest)
{
    entry_level level;
    level.whole = rest;
    // Without a separator only whole is set here, and the entry is the last level.
    const size_t at = rest.find(kArchiveSeparator);
    if (at != std::string_view::npos) {
        level.has_inner = true;
        level.inner = rest.substr(0, at);
        level.after = rest.substr(at + kArchiveSeparator.size());
    }
    return level;
}

std::string entry_path(std::string_view archive_path, std::string_view entry)
{
    std::string path(archive_path);
    path += kArchiveSeparator;
    path += entry;
    return path;
}

namespace {

// "/proc/PID/maps" at the start of path: *after is where it ends.
bool parse_proc_dir(const char* path, size_t* after, process_path* out)
{
    const char* prefix = "/proc/";
    if (std::strncmp(path, prefix, 6) != 0)
        return false;
    const char* p = path + 6;
    const char* pid = p;
    if (std::strncmp(p, "self", 4) == 0) {
        p += 4;
    } else {
        while (*p >= '0' && *p <= '9')
            ++p;
        if (p == pid)
            return false;
    }
    if (std::strncmp(p, "/maps", 5) != 0)
        return false;
    out->pid.assign(pid, static_cast<size_t>(p - pid));
    out->proc_dir.assign(path, static_cast<size_t>(p - path));
    *after = static_cast<size_t>(p + 5 - path);
    return true;
}

}  // namespace

bool parse_process_image_path(const char* path, process_path* out)
{
    size_t after;
    // pid and proc_dir may already be set when this returns false, because parse_proc_dir fills
    // them before the separator check.
    if (!parse_proc_dir(path, &after, out) ||
        std::strncmp(path + after, kArchiveSeparator.data(), kArchiveSeparator.size()) != 0 ||
        path[after + kArchiveSeparator.size()] == '\0')
        return false;
    out->name = path + after + kArchiveSeparator.size();
    return true;
}

bool parse_process_maps_path(const char* path, process_path* out)
{
    size_t after;
    if (!parse_proc_dir(path, &after, out))
        return false;
    const std::string_view rest(path + after);
    // A trailing separator with no name after it still counts as the bare maps path.
    if (!rest.empty() && rest != kArchiveSeparator)
        return false;
    out->name.clear();
    return true;
}
