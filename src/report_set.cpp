#include "report_set.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// renameat, unlinkat and faccessat rather than rename, unlink and access:
// a static build for x86-64 would make those the old system calls of those
// names, which the app sandbox's filter does not allow there.

char* report_temp_path(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    const size_t dir_length = slash != nullptr ? static_cast<size_t>(slash - path) + 1 : 0;
    const size_t length = std::strlen(path);
    static const char kPrefix[] = ".";
    static const char kSuffix[] = ".tmp";
    char* temp = static_cast<char*>(std::malloc(length + sizeof kPrefix + sizeof kSuffix - 1));
    if (temp == nullptr)
        return nullptr;
    std::memcpy(temp, path, dir_length);
    std::memcpy(temp + dir_length, kPrefix, sizeof kPrefix - 1);
    std::memcpy(temp + dir_length + sizeof kPrefix - 1, path + dir_length, length - dir_length);
    std::memcpy(temp + length + sizeof kPrefix - 1, kSuffix, sizeof kSuffix);
    return temp;
}

namespace {

// One report's temporary file. A report that exists but may not be written
// (read-only, immutable) is refused here, as opening it to empty it once
// was, before the run does its work rather than at the rename. The
// temporary path is kept before the open, so that the discard removes
// whatever the open may have left (report_open can fail after making the
// file): the name is this report's alone.
bool create_one(report_set* set, size_t i, const char* path)
{
    if (faccessat(AT_FDCWD, path, W_OK, 0) != 0 && errno != ENOENT)
        return false;
    set->path[i] = strdup(path);
    if (set->path[i] == nullptr)
        return false;
    set->temp_path[i] = report_temp_path(path);
    if (set->temp_path[i] == nullptr)
        return false;
    set->stream[i] = report_open(set->temp_path[i]);
    return set->stream[i] != nullptr;
}

}  // namespace

bool report_set_create(report_set* set, const report_kind (&kinds)[report_count], failure* why)
{
    for (size_t i = 0; i < report_count; ++i)
        set->write_failed[i] = kinds[i].write_failed;
    for (size_t i = 0; i < report_count; ++i) {
        if (!create_one(set, i, kinds[i].path)) {
            *why = failure{kinds[i].create_failed, errno};
            report_set_discard(set);
            return false;
        }
    }
    return true;
}

bool report_set_close(report_set* set, failure (&lost)[report_count])
{
    bool whole = true;
    for (size_t i = 0; i < report_count; ++i) {
        const int error = report_close(set->stream[i]);
        set->stream[i] = nullptr;
        lost[i] = failure{error != 0 ? set->write_failed[i] : nullptr, error};
        whole = whole && error == 0;
    }
    return whole;
}

// No fsync before the renames. The shared storage is a FUSE file system,
// where each fsync is a round trip through its daemon and a flush of the
// storage below, for every run; the close has already handed the bytes to
// the daemon and told its error. What the renames guard against is the
// run's own failures, and a run killed half-way; a power cut just after a
// run is left to the file system below (ext4 and f2fs write a file renamed
// over another out before the rename itself).
//
// Each rename is atomic, the set as a whole is not: a crash between two
// leaves the reports renamed before it new and those after it old, each of
// those with its temporary file, which the next run empties and replaces.
bool report_set_commit(report_set* set, failure (&lost)[report_count], bool* replaced)
{
    *replaced = false;
    for (size_t i = 0; i < report_count; ++i) {
        if (set->temp_path[i] == nullptr)
            continue;
        if (renameat(AT_FDCWD, set->temp_path[i], AT_FDCWD, set->path[i]) != 0) {
            lost[i] = failure{set->write_failed[i], errno};
            return false;
        }
        std::free(set->temp_path[i]);
        set->temp_path[i] = nullptr;
        *replaced = true;
    }
    return true;
}

bool report_set_save(report_set* set, failure (&lost)[report_count], bool* replaced)
{
    *replaced = false;
    return report_set_close(set, lost) && report_set_commit(set, lost, replaced);
}

void report_set_discard(report_set* set)
{
    const int saved = errno;
    for (size_t i = 0; i < report_count; ++i) {
        report_close(set->stream[i]);
        set->stream[i] = nullptr;
        if (set->temp_path[i] != nullptr)
            unlinkat(AT_FDCWD, set->temp_path[i], 0);
        std::free(set->temp_path[i]);
        set->temp_path[i] = nullptr;
        std::free(set->path[i]);
        set->path[i] = nullptr;
    }
    errno = saved;
}

bool storage_full(int error) { return error == ENOSPC || error == EDQUOT; }
