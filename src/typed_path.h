// The grammar of what the user types, in one place: a file, an entry of an
// archive (ARCHIVE!/ENTRY, down through nested archives), an image of a
// running process (/proc/PID/maps!/NAME) or a process's maps file. Which
// of these a path is depends in part on what the files hold (a path that
// opens as a file is that file; an entry of a whole name that holds "!/"
// is that entry), so the opener asks these pieces level by level and hands
// back what it walked (so_open_findings, so_input_open.h).
#pragma once

#include <string>
#include <string_view>

// Between an archive and the entry named in it.
inline constexpr std::string_view kArchiveSeparator = "!/";

// ARCHIVE!/REST, split at the first "!/": false when the path has none.
bool split_archive_path(std::string_view path, std::string_view* archive, std::string_view* rest);

// One level of the REST of ARCHIVE!/REST: the entry of that whole name is
// looked for first; when there is none and REST holds a "!/", the entry
// before it (inner) is an archive that holds what follows it (after).
struct entry_level {
    std::string_view whole;
    bool has_inner = false;
    std::string_view inner, after;
};
entry_level next_entry_level(std::string_view rest);

// The path that names entry inside the archive typed as archive_path.
std::string entry_path(std::string_view archive_path, std::string_view entry);

// A process, as typed: "/proc/PID/maps" (PID in decimal digits, or
// "self"), then "!/NAME" for one image.
struct process_path {
    std::string proc_dir;  // "/proc/PID"
    std::string pid;       // as typed: digits or "self"
    std::string name;      // NAME; empty for the bare maps path
};

// "/proc/PID/maps!/NAME" with a NAME that is not empty.
bool parse_process_image_path(const char* path, process_path* out);
// "/proc/PID/maps" itself, or "/proc/PID/maps!/" with no name after it,
// which names the same maps file.
bool parse_process_maps_path(const char* path, process_path* out);
