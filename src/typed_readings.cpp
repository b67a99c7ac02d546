#include "typed_readings.h"

#include <algorithm>

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

std::string_view unquoted(std::string_view s)
{
    if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front())
        return trimmed(s.substr(1, s.size() - 2));
    return s;
}

std::string spaces_unescaped(std::string_view s)
{
    std::string out;
    for (size_t at = 0; at < s.size(); ++at) {
        if (s[at] == '\\' && at + 1 < s.size() && s[at + 1] == ' ')
            ++at;
        out += s[at];
    }
    return out;
}

void add_reading(std::vector<std::string>* readings, std::string_view line, std::string reading)
{
    if (reading.empty() || reading == line)
        return;
    if (std::find(readings->begin(), readings->end(), reading) == readings->end())
        readings->push_back(std::move(reading));
}

}  // namespace

std::vector<std::string> typed_readings(std::string_view line)
{
    std::vector<std::string> readings;
    std::string_view s = line;
    if (!s.empty() && s.back() == '\r')
        s.remove_suffix(1);
    add_reading(&readings, line, std::string(s));
    s = trimmed(s);
    add_reading(&readings, line, std::string(s));
    s = unquoted(s);
    add_reading(&readings, line, std::string(s));
    add_reading(&readings, line, spaces_unescaped(s));
    return readings;
}

std::string without_escaped_bang(std::string_view line)
{
    if (line.find("\\!") == std::string_view::npos)
        return std::string();
    std::string out;
    for (size_t at = 0; at < line.size(); ++at)
        if (!(line[at] == '\\' && at + 1 < line.size() && line[at + 1] == '!'))
            out += line[at];
    return out;
}

std::string with_separator_after(std::string_view line, size_t at)
{
    if (at >= line.size() || line[at] != '!' || (at + 1 < line.size() && line[at + 1] == '/'))
        return std::string();
    std::string out(line.substr(0, at + 1));
    out += '/';
    out += line.substr(at + 1);
    return out;
}

std::string of_64bit_abi(std::string_view path)
{
    // Each 32-bit name and the 64-bit one of its family, as directories
    // and as split APKs name them.
    static constexpr std::string_view kPairs[][2] = {
        {"lib/armeabi-v7a/", "lib/arm64-v8a/"}, {"lib/armeabi/", "lib/arm64-v8a/"}, {"lib/x86/", "lib/x86_64/"},
        {".armeabi_v7a.apk", ".arm64_v8a.apk"}, {".x86.apk", ".x86_64.apk"},
    };
    std::string out(path);
    bool changed = false;
    for (const auto& pair : kPairs)
        for (size_t at = out.find(pair[0]); at != std::string::npos; at = out.find(pair[0], at + pair[1].size())) {
            out.replace(at, pair[0].size(), pair[1]);
            changed = true;
        }
    return changed ? out : std::string();
}

typed_slip slip_of(std::string_view line)
{
    std::string_view s = line;
    if (!s.empty() && s.back() == '\r')
        s.remove_suffix(1);
    s = unquoted(trimmed(s));
    if (s.empty())
        return typed_slip::nothing_typed;
    for (const char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return typed_slip::control_byte;
    const bool drive = s.size() >= 3 && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')) &&
                       s[1] == ':' && (s[2] == '\\' || s[2] == '/');
    // A shell's escapes ("\ ", "\!") are readings and offers of their own.
    std::string unescaped = spaces_unescaped(s);
    if (const std::string bang = without_escaped_bang(unescaped); !bang.empty())
        unescaped = bang;
    if (drive || unescaped.find('\\') != std::string::npos)
        return typed_slip::windows_path;
    if (s == "~" || s.substr(0, 2) == "~/")
        return typed_slip::home_folder;
    return typed_slip::none;
}

size_t edit_distance(std::string_view a, std::string_view b)
{
    a = a.substr(0, 255);
    b = b.substr(0, 255);
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}
