// The readable forms of mangled C++ names: the table of hard names (its
// texts are c++filt's, demangle_table.cpp), the bound on the name's length,
// and the bound on the text printed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "demangle_table.h"
#include "demangled_name.h"

namespace {

const char kUntouched[] = "untouched";

// f(X, X, ..., X*, X*) for an identifier X of 100 'a's, the first of its
// 159 parameters X itself, POINTERS of the others X* (S_ is X, PS_ is X*):
// 3 + 100 + 159 * 102 + POINTERS bytes of text, from a name of under 500.
struct repeated_parameters {
    std::string name;
    std::string text;
};

repeated_parameters repeated_class_parameters(size_t pointers)
{
    const std::string x(100, 'a');
    repeated_parameters r;
    r.name = "_Z1f100" + x;
    r.text = "f(" + x;
    for (size_t i = 0; i < 159; ++i) {
        const bool pointer = i >= 159 - pointers;
        r.name += pointer ? "PS_" : "S_";
        r.text += ", " + x + (pointer ? "*" : "");
    }
    r.text += ")";
    return r;
}

}  // namespace

TEST(DemangledName, HardNamesReadAsCxxfiltReadsThem)
{
    for (const demangle_case& c : demangle_cases()) {
        SCOPED_TRACE(c.name.substr(0, 80));
        std::string out = kUntouched;
        EXPECT_EQ(demangled_name(c.name.data(), c.name.size(), &out), c.readable);
        EXPECT_EQ(out, c.readable ? c.expected : std::string(kUntouched));
    }
}

TEST(DemangledName, OnlyTheLengthGivenIsRead)
{
    // The bytes after LENGTH are the next string of the table, never read:
    // a cut name is malformed, and a whole one needs no NUL after it.
    const char table[] = "_Z3foov_Z3barv";
    std::string out = kUntouched;
    EXPECT_FALSE(demangled_name(table, 5, &out));
    EXPECT_EQ(out, kUntouched);
    EXPECT_TRUE(demangled_name(table, 7, &out));
    EXPECT_EQ(out, "foo()");
    EXPECT_TRUE(demangled_name(table + 7, 7, &out));
    EXPECT_EQ(out, "bar()");
    EXPECT_FALSE(demangled_name(nullptr, 0, &out));
    EXPECT_EQ(out, "bar()");
}

TEST(DemangledName, NameLengthBound)
{
    EXPECT_EQ(kMaxMangledNameLength, 1024u);
    // The table's plain names of 1024 and 1025 bytes, each one of c++filt's
    // own last valid and first refused lengths.
    size_t seen = 0;
    for (const demangle_case& c : demangle_cases()) {
        if (c.name.size() == kMaxMangledNameLength) {
            EXPECT_TRUE(c.readable);
            ++seen;
        }
        if (c.name.size() == kMaxMangledNameLength + 1) {
            EXPECT_FALSE(c.readable);
            ++seen;
        }
    }
    EXPECT_EQ(seen, 2u);
}

TEST(DemangledName, TextLengthBound)
{
    ASSERT_EQ(kMaxReadableNameLength, 16384u);
    const repeated_parameters last = repeated_class_parameters(63);
    ASSERT_EQ(last.text.size(), 16384u);
    std::string out = kUntouched;
    EXPECT_TRUE(demangled_name(last.name.data(), last.name.size(), &out));
    EXPECT_EQ(out, last.text);
    const repeated_parameters over = repeated_class_parameters(64);
    ASSERT_EQ(over.text.size(), 16385u);
    out = kUntouched;
    EXPECT_FALSE(demangled_name(over.name.data(), over.name.size(), &out));
    EXPECT_EQ(out, kUntouched);
}

TEST(DemangledName, DoublingTextStopsAtItsBound)
{
    // 8 groups print 8,652 bytes (c++filt), 9 groups 17,352: the first
    // within the bound, the second past it.
    std::string out;
    const std::string within = doubling_name(8);
    ASSERT_TRUE(demangled_name(within.data(), within.size(), &out));
    EXPECT_EQ(out.size(), 8652u);
    const std::string past = doubling_name(9);
    out = kUntouched;
    EXPECT_FALSE(demangled_name(past.data(), past.size(), &out));
    EXPECT_EQ(out, kUntouched);
    // 85 groups (958 bytes of name, about 2^85 of text) stop as fast as 9
    // do: a thousand of them well within a second each.
    const std::string huge = doubling_name(85);
    ASSERT_LE(huge.size(), kMaxMangledNameLength);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 1000; ++i)
        EXPECT_FALSE(demangled_name(huge.data(), huge.size(), &out));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}
