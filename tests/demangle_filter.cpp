// Names through demangled_name, one a line, for the test that compares the
// device build's readable names with the host's: each line of standard
// input a name in hex (so that any byte may be in it), each line of output
// "1 " and the readable form in hex, or "0" when there is none. Built with
// the device binaries, never packaged.
#include <cstdio>
#include <iostream>
#include <string>

#include "demangled_name.h"
#include "hex_lines.h"

namespace {

int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool from_hex(const std::string& hex, std::string* out)
{
    if (hex.size() % 2 != 0) return false;
    out->clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = hex_digit(hex[i]), low = hex_digit(hex[i + 1]);
        if (high < 0 || low < 0) return false;
        out->push_back(static_cast<char>(high * 16 + low));
    }
    return true;
}

}  // namespace

int main()
{
    std::string line, name;
    while (std::getline(std::cin, line)) {
        if (!from_hex(line, &name)) {
            std::fprintf(stderr, "not a name in hex: %s\n", line.c_str());
            return 2;
        }
        std::string readable;
        if (demangled_name(name.data(), name.size(), &readable))
            std::cout << "1 " << as_hex(readable) << '\n';
        else
            std::cout << "0\n";
    }
    return std::cout.flush() ? 0 : 1;
}
