// The hex form of names sent through demangle_filter and back: any byte may
// be in a name, none may break the line it travels on. Shared by the filter
// and the test that reads its output, so both speak the same form.
#pragma once

#include <string>

inline std::string as_hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}
