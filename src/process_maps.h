// The maps file of a running process (/proc/PID/maps), parsed as text: one
// mapping a line, "start-end perms offset dev inode   path". The text is
// cut into lines by one parser, fed in pieces of any size; reading the file
// is only a wrapper that feeds it, so every rule about lines is the same on
// a test's text and on the kernel's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct process_mapping {
    uint64_t start = 0, end = 0, offset = 0;
    bool readable = false;
    bool no_access = false;  // "---": mapped PROT_NONE (a reservation, or a gap between segments)
    bool name_known = true;  // false for a line cut at kMaxMapsLine: its path is not all there
    bool deleted = false;    // the kernel wrote " (deleted)" after the path
    // The mapped file's device (major:minor, as stat's st_dev splits it)
    // and inode: which file the process mapped, whatever the path names now.
    // identified is false where the line gives no such fields.
    bool identified = false;
    uint64_t device_major = 0, device_minor = 0, inode = 0;
    std::string path;        // without " (deleted)"; empty when anonymous; "[vdso]" and the like as given
};

// A line is kept up to this many bytes: room for the longest path the
// kernel writes (PATH_MAX, a newline in it escaped as four bytes). A longer
// one names a path no typed line (at most 255 bytes) could name, so only
// its addresses count.
inline constexpr size_t kMaxMapsLine = 4 * 4096 + 256;
// The maps file is read up to this many bytes: tens of thousands of
// mappings fit many times over, and a process cannot make the walk
// unbounded. A line the bound cuts off is not taken.
inline constexpr uint64_t kMaxMapsBytes = uint64_t{64} << 20;

using mapping_visitor = std::function<void(const process_mapping&)>;

// Cuts maps text into mappings, in order: lines may span pieces. A line of
// another shape is skipped; a last line without its line feed is one the
// reading cut off, and is not taken.
class maps_text_parser {
public:
    explicit maps_text_parser(mapping_visitor visit) : visit_(std::move(visit)) {}
    void feed(std::string_view piece);

private:
    mapping_visitor visit_;
    std::string line_;
    bool cut_ = false;
};

// One line without its line feed; cut when the line was longer than kept.
// False for a line of another shape.
bool parse_maps_line(std::string_view line, bool cut, process_mapping* out);

// Every mapping of a whole maps text.
void each_mapping_in_text(std::string_view text, const mapping_visitor& visit);
// Every mapping of the maps file open on fd, read within kMaxMapsBytes.
void each_mapping_in_file(int fd, const mapping_visitor& visit);

// The mapped file's base name: empty when anonymous, "[...]", or cut.
std::string mapping_base_name(const process_mapping& m);
// Whether m maps a file whose whole path the maps file gives.
inline bool mapping_of_file(const process_mapping& m) { return m.name_known && !m.path.empty() && m.path[0] == '/'; }

// "0x" (or "0X") and hexadecimal digits of either case, as a typed address;
// false for anything else, or a value past 64 bits.
bool parse_typed_address(std::string_view text, uint64_t* address);
