// The input file of a fuzz target: arbitrary bytes written to a scratch
// file. Bytes that start like a ZIP archive ("PK") are read as an archive
// whose entry "lib.so" is the library, as a path ARCHIVE!/lib.so names it;
// when they hold the name "inner.apk", as a bundle whose archive inner.apk
// holds it, ARCHIVE!/inner.apk!/lib.so (which still reads an entry named
// "inner.apk!/lib.so", or a one-level "lib.so" nowhere).
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

struct fuzz_scratch {
    std::string dir, so;
    explicit fuzz_scratch(const char* pattern_prefix)
    {
        std::string pattern = std::string("/tmp/") + pattern_prefix + "-XXXXXX";
        if (mkdtemp(&pattern[0]) == nullptr) std::abort();
        dir = pattern;
        so = dir + "/input.so";
        // The loader's failure lines are expected here by the thousand; the
        // sanitizers write to the file descriptor, not through stderr.
        if (std::getenv("SOSCAN_FUZZ_VERBOSE") == nullptr) {
            FILE* quiet = std::fopen("/dev/null", "w");
            if (quiet != nullptr) stderr = quiet;
        }
    }
    std::string file(const std::string& name) const { return dir + "/" + name; }

    // Writes the input and returns the path line that names the library.
    std::string write_input(const uint8_t* data, size_t size) const
    {
        FILE* f = std::fopen(so.c_str(), "wb");
        if (f == nullptr) std::abort();
        if (size != 0 && std::fwrite(data, 1, size, f) != size) std::abort();
        std::fclose(f);
        const bool archive = size >= 2 && data[0] == 'P' && data[1] == 'K';
        if (!archive) return so;
        static const std::string inner = "inner.apk";
        const bool nested = std::search(data, data + size, inner.begin(), inner.end()) != data + size;
        return so + (nested ? "!/inner.apk!/lib.so" : "!/lib.so");
    }
};
