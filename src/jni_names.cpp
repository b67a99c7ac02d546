#include "jni_names.h"

#include <cstdint>
#include <vector>

namespace {

constexpr unsigned kMaxArrayDimensions = 255;
constexpr unsigned kMaxParameterSlots = 255;

bool is_ascii_letter(uint32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(uint32_t c) { return c >= '0' && c <= '9'; }
bool is_control(uint32_t c) { return c < 0x20 || (c >= 0x7f && c < 0xa0); }
bool is_high_surrogate(uint32_t c) { return c >= 0xd800 && c <= 0xdbff; }
bool is_low_surrogate(uint32_t c) { return c >= 0xdc00 && c <= 0xdfff; }

bool continuation(std::string_view s, size_t i)
{
    return i < s.size() && (static_cast<unsigned char>(s[i]) & 0xc0) == 0x80;
}

// The UTF-16 unit of a three-byte sequence at s[at], not overlong.
bool three_byte_unit(std::string_view s, size_t at, uint32_t* unit)
{
    if (at >= s.size())
        return false;
    const auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[k])); };
    const uint32_t b0 = byte(at);
    if (b0 < 0xe0 || b0 >= 0xf0 || !continuation(s, at + 1) || !continuation(s, at + 2))
        return false;
    *unit = ((b0 & 0x0f) << 12) | ((byte(at + 1) & 0x3f) << 6) | (byte(at + 2) & 0x3f);
    return *unit >= 0x800;
}

// One character of modified UTF-8 at s[*i] (a surrogate pair, six bytes,
// joined into one code point); false for a malformed or overlong sequence,
// a lone surrogate or a four-byte form.
bool next_code_point(std::string_view s, size_t* i, uint32_t* c)
{
    const size_t at = *i;
    const uint32_t b0 = static_cast<unsigned char>(s[at]);
    if (b0 < 0x80) {
        *c = b0;
        *i = at + 1;
        return true;
    }
    if (b0 >= 0xc0 && b0 < 0xe0 && continuation(s, at + 1)) {
        *c = ((b0 & 0x1f) << 6) | (static_cast<unsigned char>(s[at + 1]) & 0x3f);
        *i = at + 2;
        return *c >= 0x80 || *c == 0;  // C0 80 is modified UTF-8's NUL
    }
    uint32_t unit = 0, low = 0;
    if (!three_byte_unit(s, at, &unit) || is_low_surrogate(unit))
        return false;
    if (!is_high_surrogate(unit)) {
        *c = unit;
        *i = at + 3;
        return true;
    }
    if (!three_byte_unit(s, at + 3, &low) || !is_low_surrogate(low))
        return false;
    *c = 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00);
    *i = at + 6;
    return true;
}

bool class_name_character(uint32_t c)
{
    return !is_control(c) && c != '.' && c != ';' && c != '[' && c != '(' && c != ')' && c != '/';
}

// "L" class-name ";" from s[*i] (at the 'L').
bool class_type(std::string_view s, size_t* i)
{
    size_t at = *i + 1;
    size_t part_length = 0;
    while (at < s.size() && s[at] != ';') {
        if (s[at] == '/') {
            if (part_length == 0)
                return false;
            part_length = 0;
            ++at;
            continue;
        }
        uint32_t c = 0;
        if (!next_code_point(s, &at, &c) || !class_name_character(c))
            return false;
        ++part_length;
    }
    if (at >= s.size() || part_length == 0)
        return false;
    *i = at + 1;
    return true;
}

// One FieldType from s[*i]; *slots gains the parameter slots it takes.
bool field_type(std::string_view s, size_t* i, unsigned* slots)
{
    unsigned dimensions = 0;
    while (*i < s.size() && s[*i] == '[') {
        if (++dimensions > kMaxArrayDimensions)
            return false;
        ++*i;
    }
    if (*i >= s.size())
        return false;
    const char c = s[*i];
    *slots += (dimensions == 0 && (c == 'J' || c == 'D')) ? 2 : 1;
    switch (c) {
    case 'B': case 'C': case 'D': case 'F': case 'I': case 'J': case 'S': case 'Z':
        ++*i;
        return true;
    case 'L':
        return class_type(s, i);
    default:
        return false;
    }
}

// FieldType* from s[*i] up to the ')' (or the end when `until_end`).
bool parameters(std::string_view s, size_t* i, bool until_end)
{
    unsigned slots = 0;
    while (*i < s.size() && (until_end || s[*i] != ')')) {
        if (!field_type(s, i, &slots) || slots > kMaxParameterSlots)
            return false;
    }
    return until_end || *i < s.size();
}

void append_utf8(std::string* out, uint32_t c)
{
    if (c < 0x80) {
        out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out->push_back(static_cast<char>(0xc0 | (c >> 6)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else if (c < 0x10000) {
        out->push_back(static_cast<char>(0xe0 | (c >> 12)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else {
        out->push_back(static_cast<char>(0xf0 | (c >> 18)));
        out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3f)));
    }
}

// Four lower-case hex digits at s[at]: the mangler writes no others.
bool hex_unit(std::string_view s, size_t at, uint32_t* unit)
{
    if (at > s.size() || 4 > s.size() - at)
        return false;
    *unit = 0;
    for (size_t k = at; k < at + 4; ++k) {
        const char h = s[k];
        const bool digit = h >= '0' && h <= '9', lower = h >= 'a' && h <= 'f';
        if (!digit && !lower)
            return false;
        *unit = (*unit << 4) | static_cast<uint32_t>(digit ? h - '0' : h - 'a' + 10);
    }
    return true;
}

// A character the mangler writes as "_0xxxx": none it writes as itself or
// with a shorter escape, and none a class or method name cannot hold.
bool escaped_character(uint32_t c)
{
    return class_name_character(c) && !is_ascii_letter(c) && !is_ascii_digit(c) && c != '_';
}

// The escape at s[*i] (at its '_'), its character appended to *out as UTF-8
// ("_0xxxx", a surrogate pair as two of them, or "_1" '_'; "_2" and "_3"
// only where `in_arguments`, since no name holds ';' or '[').
bool escape(std::string_view s, size_t* i, bool in_arguments, std::string* out)
{
    const char kind = s[*i + 1];
    if (kind == '1' || (in_arguments && (kind == '2' || kind == '3'))) {
        out->push_back(kind == '1' ? '_' : kind == '2' ? ';' : '[');
        *i += 2;
        return true;
    }
    uint32_t unit = 0, low = 0;
    if (kind != '0' || !hex_unit(s, *i + 2, &unit) || is_low_surrogate(unit))
        return false;
    *i += 6;
    if (is_high_surrogate(unit)) {
        const bool paired = *i + 1 < s.size() && s[*i] == '_' && s[*i + 1] == '0' &&
                            hex_unit(s, *i + 2, &low) && is_low_surrogate(low);
        if (!paired)
            return false;
        unit = 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00);
        *i += 6;
    }
    if (!escaped_character(unit))
        return false;
    append_utf8(out, unit);
    return true;
}

// The class and method parts from s[*i], up to the end or past the "__"
// that starts the overload part (*overload then true).
bool name_parts(std::string_view s, size_t* i, std::vector<std::string>* parts, bool* overload)
{
    parts->emplace_back();
    while (*i < s.size()) {
        const char c = s[*i];
        if (is_ascii_letter(static_cast<unsigned char>(c)) || is_ascii_digit(static_cast<unsigned char>(c))) {
            if (parts->back().empty() && is_ascii_digit(static_cast<unsigned char>(c)))
                return false;  // no name starts with a digit
            parts->back().push_back(c);
            ++*i;
            continue;
        }
        if (c != '_' || *i + 1 >= s.size())
            return false;
        const char next = s[*i + 1];
        if (next >= '0' && next <= '9') {
            if (!escape(s, i, false, &parts->back()))
                return false;
            continue;
        }
        if (parts->back().empty())
            return false;
        // "__" then an escape: a part that starts with '_' or a non-ASCII
        // character; any other "__" ends the names.
        const bool part_follows = next != '_' || (*i + 2 < s.size() && (s[*i + 2] == '0' || s[*i + 2] == '1'));
        *i += part_follows ? 1 : 2;
        if (!part_follows) {
            *overload = true;
            return true;
        }
        if (next != '_' && !is_ascii_letter(static_cast<unsigned char>(next)))
            return false;
        parts->emplace_back();
    }
    return !parts->back().empty();
}

// The overload part from s[i] to the end: the argument descriptors, '/'
// written '_'.
bool argument_list(std::string_view s, size_t i, std::string* out)
{
    std::string decoded = "(";
    while (i < s.size()) {
        const char c = s[i];
        if (is_ascii_letter(static_cast<unsigned char>(c)) || is_ascii_digit(static_cast<unsigned char>(c))) {
            decoded.push_back(c);
            ++i;
            continue;
        }
        if (c != '_' || i + 1 >= s.size())
            return false;
        const char next = s[i + 1];
        if (next >= '0' && next <= '9') {
            if (!escape(s, &i, true, &decoded))
                return false;
            continue;
        }
        decoded.push_back('/');
        ++i;
    }
    size_t at = 1;
    if (!parameters(decoded, &at, true))
        return false;
    decoded.push_back(')');
    *out = std::move(decoded);
    return true;
}

}  // namespace

bool decode_java_export(std::string_view symbol, java_export_name* out)
{
    constexpr std::string_view kPrefix = "Java_";
    if (symbol.substr(0, kPrefix.size()) != kPrefix)
        return false;
    size_t i = kPrefix.size();
    std::vector<std::string> parts;
    bool overload = false;
    if (!name_parts(symbol, &i, &parts, &overload) || parts.size() < 2)
        return false;
    java_export_name name;
    if (overload && !argument_list(symbol, i, &name.arguments))
        return false;
    name.method = std::move(parts.back());
    parts.pop_back();
    for (const std::string& part : parts) {
        if (!name.class_name.empty())
            name.class_name.push_back('.');
        name.class_name += part;
    }
    *out = std::move(name);
    return true;
}

bool is_method_descriptor(std::string_view signature)
{
    if (signature.empty() || static_cast<unsigned char>(signature[0]) != kMethodDescriptorStart)
        return false;
    size_t i = 1;
    if (!parameters(signature, &i, false))
        return false;
    ++i;  // past ')'
    if (i + 1 == signature.size() && signature[i] == 'V')
        return true;
    unsigned slots = 0;
    return field_type(signature, &i, &slots) && i == signature.size();
}

bool is_java_identifier(std::string_view name)
{
    if (name.empty())
        return false;
    size_t i = 0;
    while (i < name.size()) {
        const bool first = i == 0;
        uint32_t c = 0;
        if (!next_code_point(name, &i, &c))
            return false;
        const bool letter = is_ascii_letter(c) || c == '_' || c == '$' || c >= 0xa0;
        if (!letter && !(is_ascii_digit(c) && !first))
            return false;
    }
    return true;
}

bool may_begin_java_identifier(unsigned char first)
{
    // A code point from U+00A0 on begins with a two-byte lead from 0xC2 on
    // or a three-byte lead; C0 and C1 only begin overlong ASCII or NUL.
    return (first >= 0xc2 && first < 0xf0) || is_ascii_letter(first) || first == '_' || first == '$';
}
