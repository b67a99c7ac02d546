// Stand-in for the JNI rules until they land: enough of them for the third
// report's own tests.
#include "jni_names.h"

namespace {

void put_utf8(std::string* out, unsigned cp)
{
    if (cp < 0x80) {
        *out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out += static_cast<char>(0xc0 | (cp >> 6));
        *out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        *out += static_cast<char>(0xe0 | (cp >> 12));
        *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        *out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        *out += static_cast<char>(0xf0 | (cp >> 18));
        *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        *out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}

// One mangled part up to an unescaped '_' or the end; sep is what '_' ends
// a segment with ('.' in a class, '/' in arguments, nothing in a method).
bool unmangle(std::string_view s, size_t* i, std::string* out, char sep, bool stop_at_double)
{
    while (*i < s.size()) {
        const char c = s[*i];
        if (c != '_') {
            *out += c;
            ++*i;
            continue;
        }
        if (*i + 1 >= s.size())
            return false;
        const char e = s[*i + 1];
        if (e == '1') { *out += '_'; *i += 2; }
        else if (e == '2') { *out += ';'; *i += 2; }
        else if (e == '3') { *out += '['; *i += 2; }
        else if (e == '0') {
            if (*i + 6 > s.size())
                return false;
            unsigned cp = 0;
            for (size_t k = *i + 2; k < *i + 6; ++k) {
                const char h = s[k];
                cp = cp * 16 + static_cast<unsigned>(h >= 'a' ? h - 'a' + 10 : h - '0');
                if (!((h >= '0' && h <= '9') || (h >= 'a' && h <= 'f')))
                    return false;
            }
            put_utf8(out, cp);
            *i += 6;
        } else if (e == '_' && stop_at_double) {
            return true;
        } else if (sep != 0) {
            *out += sep;
            ++*i;
        } else {
            return true;
        }
    }
    return true;
}

}  // namespace

bool decode_java_export(std::string_view symbol, java_export_name* out)
{
    if (symbol.substr(0, 5) != "Java_")
        return false;
    std::string path;
    size_t i = 5;
    if (!unmangle(symbol, &i, &path, '.', true))
        return false;
    std::string args;
    if (i < symbol.size()) {
        i += 2;
        std::string raw;
        if (!unmangle(symbol, &i, &raw, '/', false) || i != symbol.size())
            return false;
        args = "(" + raw + ")";
    }
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == path.size())
        return false;
    *out = {path.substr(0, dot), path.substr(dot + 1), args};
    return true;
}

bool is_java_identifier(std::string_view name)
{
    if (name.empty() || (name[0] >= '0' && name[0] <= '9'))
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
              (c & 0x80)))
            return false;
    return true;
}

namespace {

bool field_type(std::string_view s, size_t* i)
{
    unsigned dims = 0;
    while (*i < s.size() && s[*i] == '[') {
        ++*i;
        if (++dims > 255)
            return false;
    }
    if (*i >= s.size())
        return false;
    const char c = s[(*i)++];
    if (c == 'L') {
        const size_t end = s.find(';', *i);
        if (end == std::string_view::npos || end == *i)
            return false;
        *i = end + 1;
        return true;
    }
    return std::string_view("BCDFIJSZ").find(c) != std::string_view::npos;
}

}  // namespace

bool is_method_descriptor(std::string_view s)
{
    size_t i = 0;
    if (s.empty() || s[i++] != '(')
        return false;
    while (i < s.size() && s[i] != ')')
        if (!field_type(s, &i))
            return false;
    if (i >= s.size())
        return false;
    ++i;
    if (i < s.size() && s[i] == 'V')
        return i + 1 == s.size();
    return field_type(s, &i) && i == s.size();
}
