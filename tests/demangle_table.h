// Hard C++ names and their readable forms, as c++filt prints them: the one
// table the host's demangler test and the device binaries' comparison share.
#pragma once

#include <string>
#include <vector>

struct demangle_case {
    std::string name;      // the bytes of the name, its length the length handed over
    bool readable;         // false: no readable form (the output must stay untouched)
    std::string expected;  // c++filt's text, when readable
};

const std::vector<demangle_case>& demangle_cases();

// A name whose readable form doubles with each group of substitutions
// (A<X, X> of A<X, X> of ...): LEVELS groups print about 3 * 2^LEVELS bytes.
std::string doubling_name(int levels);
