// A mangled C++ name made readable by libiberty's demangler, its text
// bounded as it is printed.
#include "demangled_name.h"

// libiberty.h, which demangle.h brings, declares basename() unless told
// the C library does; the C library's own declaration then differs.
#define HAVE_DECL_BASENAME 1
#include <demangle.h>

#include <csetjmp>
#include <cstring>

namespace {

// What c++filt prints by default: parameters, const and volatile, and the
// standard library's substitutions spelt out (std::basic_string<char, ...>
// rather than std::string, which names another type since the C++11 ABI).
// The recursion limit stays on: DMGL_NO_RECURSE_LIMIT is never passed.
constexpr int kDemangleOptions = DMGL_PARAMS | DMGL_ANSI | DMGL_VERBOSE;

// The readable text as the demangler hands it out, piece by piece. It
// allocates nothing in this form (its arrays are on the stack), so a text
// past the bound is stopped by jumping back out of it: the demangler itself
// would go on printing, for as long as the text is.
struct bounded_text {
    char bytes[kMaxReadableNameLength];
    size_t length = 0;
    std::jmp_buf stop;
};

void append_piece(const char* piece, size_t n, void* opaque)
{
    bounded_text* text = static_cast<bounded_text*>(opaque);
    if (n > kMaxReadableNameLength - text->length)
        std::longjmp(text->stop, 1);
    std::memcpy(text->bytes + text->length, piece, n);
    text->length += n;
}

// Only C frames lie between the setjmp here and the longjmp above, and this
// frame holds nothing that needs destroying.
bool demangle_bounded(const char* terminated, bounded_text* text)
{
    if (setjmp(text->stop) != 0)
        return false;
    return cplus_demangle_v3_callback(terminated, kDemangleOptions, append_piece, text) != 0;
}

}  // namespace

bool demangled_name(const char* name, size_t length, std::string* out)
{
    // Only the Itanium ABI's "_Z" names: not the old GNU forms, Java's or a
    // plain C name, which the demangler would also try to read. A NUL before
    // LENGTH would cut the name the demangler reads: not a name then.
    if (name == nullptr || length < 2 || length > kMaxMangledNameLength || name[0] != '_' || name[1] != 'Z' ||
        std::memchr(name, '\0', length) != nullptr)
        return false;
    // The demangler takes a NUL-terminated string; the name's bytes are
    // bounded by their table, so they are copied out with an end of their own.
    char terminated[kMaxMangledNameLength + 1];
    std::memcpy(terminated, name, length);
    terminated[length] = '\0';
    bounded_text text;
    if (!demangle_bounded(terminated, &text) || text.length == 0)
        return false;
    out->assign(text.bytes, text.length);
    return true;
}
