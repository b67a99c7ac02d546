// The readable form of a mangled C++ name, by GNU libiberty's demangler
// (the one c++filt uses), linked into the host build and the device
// binaries alike so that both write the same bytes for a name.
#pragma once

#include <cstddef>
#include <string>

// The longest name handed to the demangler. libiberty itself refuses a name
// whose components could pass its recursion limit (2048 components, two per
// byte of the name): 1024 bytes is the most it ever demangles, so the bound
// is stated here, where it holds whatever build of the demangler is linked.
// Its arrays on the stack then take about 72 KiB (72 bytes per byte of the
// name), well inside the smallest thread stack Android gives (1 MiB).
constexpr size_t kMaxMangledNameLength = 1024;

// The longest readable form kept. Substitutions let a short name stand for
// a text that doubles with every few bytes (A<X, X> of A<X, X> of ...): 180
// bytes of name print 14 GB. Printing stops at this length, and the name
// keeps no readable form. Real names stay far below it: the longest of LLVM
// 14's 38,055 exported C++ names (554 bytes) reads as 4,281.
constexpr size_t kMaxReadableNameLength = 16384;

// The readable form of a C++ mangled name (Itanium ABI, "_Z..."), or false when NAME is none,
// is malformed, or is longer than the demangler is given; OUT is left untouched then.
bool demangled_name(const char* name, size_t length, std::string* out);
