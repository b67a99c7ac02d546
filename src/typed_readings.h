// What a typed line may have meant, as strings only: the readings of a
// line pasted or typed by habit (a CR of a CRLF paste, blanks at either
// end, one pair of quotes, a shell's escaped spaces), the near misses of
// the archive grammar ("!" without "/", no "!" at all, "\!"), and the slips
// that only a hint can answer (nothing typed, a Windows path, "~/", control
// bytes). Nothing here opens a file: the opener and the hints try what these
// give.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The readings of line other than line itself, the least changed first,
// each once and none empty: its trailing CR removed, then blanks and tabs
// at both ends, then one pair of surrounding quotes (and blanks inside
// them), then "\ " read as a space.
std::vector<std::string> typed_readings(std::string_view line);

// line with every "\!" read as "!": the shell's escape typed at a prompt
// that is no shell. Empty when it holds none.
std::string without_escaped_bang(std::string_view line);

// line with the "!" that follows archive (a prefix of line ending just
// before a "!" not followed by "/") made "!/". Empty when at is no such "!".
std::string with_separator_after(std::string_view line, size_t at);

// A path of a 32-bit ABI's library directory (lib/armeabi-v7a/,
// lib/armeabi/, lib/x86/) and split (split_config.armeabi_v7a.apk) made
// the 64-bit ABI's of the same family; empty when it names none.
std::string of_64bit_abi(std::string_view path);

// What only a hint can answer.
enum class typed_slip {
    none,
    nothing_typed,  // empty, or blanks only
    windows_path,   // "C:\..." or backslashes that escape no space
    home_folder,    // "~/..." or "~"
    control_byte,   // a byte below 0x20 or DEL, other than those readings drop
};
typed_slip slip_of(std::string_view line);

// How many single-byte edits make a into b (both cut at 255 bytes).
size_t edit_distance(std::string_view a, std::string_view b);
