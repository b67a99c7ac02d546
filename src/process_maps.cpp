/*
 * Parses /proc/PID/maps text into process_mapping records. maps_text_parser collects bytes into
 * lines across pieces of any size and hands each finished line to parse_maps_line; every mapping
 * accepted there goes to the visitor. each_mapping_in_file feeds the parser from a descriptor in
 * chunks, within kMaxMapsBytes. The hex and decimal field readers are shared with
 * parse_typed_address and reject values past 64 bits. A line too long to keep is still parsed for
 * its addresses, but it is flagged so its path is neither used as a name nor checked for "
 * (deleted)".
 */
#include "process_maps.h"

#include <cerrno>
#include <unistd.h>

namespace {

constexpr size_t kMapsChunk = 64 * 1024;
constexpr std::string_view kDeleted = " (deleted)";

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Hexadecimal digits at p, of either case; false without one, or past 64 bits.
bool hex_field(const char*& p, const char* end, uint64_t* value)
{
    const char* begin = p;
    uint64_t v = 0;
    for (int digit; p < end && (digit = hex_digit(*p)) >= 0; ++p) {
        // Any bit in the top four means the next shift would drop bits. "ffffffffffffffff" (16
        // digits) passes; a 17th digit fails, since v>>60 is then 0xf. Leading zeros keep v at 0
        // and cost nothing.
        if (v >> 60 != 0)
            return false;
        v = v << 4 | static_cast<uint64_t>(digit);
    }
    *value = v;
    return p != begin;
}

// Decimal digits at p; false without one, or past 64 bits.
bool decimal_field(const char*& p, const char* end, uint64_t* value)
{
    const char* begin = p;
    uint64_t v = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        const uint64_t digit = static_cast<uint64_t>(*p - '0');
        // v*10+digit overflows exactly when v exceeds (UINT64_MAX-digit)/10. Example:
        // 18446744073709551615 passes, but for 18446744073709551616 the last step has
        // v=1844674407370955161, which is above (UINT64_MAX-6)/10 = 1844674407370955160, so it
        // fails.
        if (v > (UINT64_MAX - digit) / 10)
            return false;
        v = v * 10 + digit;
    }
    *value = v;
    return p != begin;
}

// "major:minor inode", each field ending at a space or the line's end.
// Where they do not read so, the line is taken all the same, unidentified.
void identity_fields(const char* p, const char* end, process_mapping* m)
{
    const char* q = p;
    // Because && stops at the first false, q++ consumes the colon only after the major parsed. The
    // minor must then be followed by a space.
    m->identified = hex_field(q, end, &m->device_major) && q < end && *q++ == ':' &&
                    hex_field(q, end, &m->device_minor) && q < end && *q == ' ';
    if (m->identified) {
        while (q < end && *q == ' ')
            ++q;
        // After any run of spaces, the inode must end at a space or at the line's end.
        m->identified = decimal_field(q, end, &m->inode) && (q == end || *q == ' ');
    }
}

void skip_field(const char*& p, const char* end)
{
    while (p < end && *p != ' ')
        ++p;
}

void skip_spaces(const char*& p, const char* end)
{
    while (p < end && *p == ' ')
        ++p;
}

}  // namespace

bool parse_maps_line(std::string_view line, bool cut, process_mapping* m)
{
    const char* p = line.data();
    const char* end = p + line.size();
    // Both ends must be hex joined by '-', with end strictly above start; an empty or reversed
    // range rejects the line.
    if (!hex_field(p, end, &m->start) || p == end || *p++ != '-' || !hex_field(p, end, &m->end) ||
        m->end <= m->start)
        return false;
    skip_spaces(p, end);
    const char* perms = p;
    skip_field(p, end);
    // At least three permission characters are required, since perms[0] to perms[2] are read
    // below.
    if (p - perms < 3)
        return false;
    m->readable = perms[0] == 'r';
    m->no_access = perms[0] == '-' && perms[1] == '-' && perms[2] == '-';
    skip_spaces(p, end);
    if (!hex_field(p, end, &m->offset))
        return false;
    skip_spaces(p, end);
    // identity_fields works on its own copy of the position. The dev and inode words are still
    // skipped below as plain fields, whether or not they parsed.
    identity_fields(p, end, m);
    skip_field(p, end);  // dev
    skip_spaces(p, end);
    skip_field(p, end);  // inode
    skip_spaces(p, end);
    std::string_view path(p, static_cast<size_t>(end - p));
    // The suffix is recognised only on a line kept whole. The size test is strict, so a path that
    // is exactly " (deleted)" is left as it is.
    m->deleted = !cut && path.size() > kDeleted.size() &&
                 path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0;
    if (m->deleted)
        path.remove_suffix(kDeleted.size());
    m->path.assign(path);
    m->name_known = !cut;
    return true;
}

void maps_text_parser::feed(std::string_view piece)
{
    for (const char c : piece) {
        if (c != '\n') {
            // Bytes past kMaxMapsLine are dropped, but the line still ends at its newline and is
            // parsed with cut set.
            if (line_.size() < kMaxMapsLine)
                line_.push_back(c);
            else
                cut_ = true;
            continue;
        }
        // A line is handled only at its newline, so a last line without one stays in line_ and is
        // never visited. cut_ is reset for the next line.
        process_mapping m;
        if (parse_maps_line(line_, cut_, &m))
            visit_(m);
        line_.clear();
        cut_ = false;
    }
}

void each_mapping_in_text(std::string_view text, const mapping_visitor& visit)
{
    maps_text_parser parser(visit);
    parser.feed(text);
}

void each_mapping_in_file(int fd, const mapping_visitor& visit)
{
    maps_text_parser parser(visit);
    std::string chunk(kMapsChunk, '\0');
    for (uint64_t total = 0; total < kMaxMapsBytes;) {
        // Each read asks for no more than what remains under kMaxMapsBytes, so the total never
        // passes it. EINTR retries; end of file or any other error stops.
        const size_t want = kMaxMapsBytes - total < chunk.size() ? static_cast<size_t>(kMaxMapsBytes - total)
                                                                 : chunk.size();
        const ssize_t got = read(fd, &chunk[0], want);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        total += static_cast<uint64_t>(got);
        parser.feed(std::string_view(chunk.data(), static_cast<size_t>(got)));
    }
}

std::string mapping_base_name(const process_mapping& m)
{
    // A cut line, an anonymous mapping or a bracketed name such as [vdso] gives an empty name.
    // Otherwise the name is the text after the last slash: libc.so from /apex/x/libc.so.
    if (!m.name_known || m.path.empty() || m.path[0] != '/')
        return "";
    return m.path.substr(m.path.rfind('/') + 1);
}

bool parse_typed_address(std::string_view text, uint64_t* address)
{
    // At least one hex digit must follow the prefix, and p == end requires the digits to run to
    // the end, so "0x" and "0x1g" are rejected.
    if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
        return false;
    const char* p = text.data() + 2;
    const char* end = text.data() + text.size();
    return hex_field(p, end, address) && p == end;
}
