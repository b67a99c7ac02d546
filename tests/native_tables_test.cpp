// The RegisterNatives table search over a made-up library: its strings in
// one block of bytes, an executable range, a few imports, and the pointers
// laid out by hand as the relocations would give them.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "native_tables.h"

namespace {

constexpr uint64_t kStrings = 0x10000;  // the file bytes the strings lie in
constexpr uint64_t kTextStart = 0x80000, kTextEnd = 0x90000;
constexpr uint64_t kData = 0xa0000;      // where the tables lie
constexpr uint32_t kImport = 7, kDefined = 8;

struct fake_library : native_table_reader {
    std::string bytes;
    bool count_reads = true;
    std::map<uint64_t, unsigned> reads;  // string_at calls by address, when counted
    uint64_t scanned = 0;                // bytes string_at looked at

    uint64_t add(const std::string& text)
    {
        const uint64_t address = kStrings + bytes.size();
        bytes += text;
        bytes.push_back('\0');
        return address;
    }
    bool string_at(uint64_t address, size_t limit, std::string* out) override
    {
        if (count_reads)
            ++reads[address];
        if (address < kStrings || address - kStrings >= bytes.size())
            return false;
        const size_t offset = address - kStrings;
        const size_t available = bytes.size() - offset;
        const size_t look = limit < available ? limit + 1 : available;
        scanned += look;
        const char* begin = bytes.data() + offset;
        const void* nul = memchr(begin, 0, look);
        if (nul == nullptr)
            return false;
        out->assign(begin, static_cast<const char*>(nul));
        return true;
    }
    bool first_byte(uint64_t address, unsigned char* out) override
    {
        if (address < kStrings || address - kStrings >= bytes.size())
            return false;
        *out = static_cast<unsigned char>(bytes[address - kStrings]);
        return true;
    }
    bool executable(uint64_t address) override { return address >= kTextStart && address < kTextEnd; }
    bool imported_symbol(uint32_t symbol, std::string* name) override
    {
        if (symbol != kImport)
            return false;
        *name = "registered_elsewhere";
        return true;
    }
};

struct triple {
    uint64_t name, signature, function;
    uint32_t symbol = 0;
};

// The pointers of 24-byte entries laid from `place` on.
void lay(known_pointers* pointers, uint64_t place, const std::vector<triple>& entries)
{
    for (const triple& t : entries) {
        pointers->push_back({place, t.name, 0});
        pointers->push_back({place + 8, t.signature, 0});
        pointers->push_back({place + 16, t.function, t.symbol});
        place += 24;
    }
}

struct expected {
    uint64_t table_place;
    unsigned index;
    std::string name, signature;
    uint64_t target;
    uint32_t symbol;
    std::string symbol_name;
};

void expect_entries(const std::vector<native_entry>& found, const std::vector<expected>& want)
{
    ASSERT_EQ(found.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(found[i].table_place, want[i].table_place);
        EXPECT_EQ(found[i].index, want[i].index);
        EXPECT_EQ(found[i].name, want[i].name);
        EXPECT_EQ(found[i].signature, want[i].signature);
        EXPECT_EQ(found[i].symbol, want[i].symbol);
        EXPECT_EQ(found[i].symbol_name, want[i].symbol_name);
        if (want[i].symbol == 0) {
            EXPECT_EQ(found[i].target, want[i].target);
        }
    }
}

}  // namespace

TEST(NativeTables, TablesOfOneAndSeveralEntries)
{
    fake_library lib;
    const uint64_t init = lib.add("nativeInit"), run = lib.add("run"), stop = lib.add("stop");
    const uint64_t takes_string = lib.add("(Ljava/lang/String;)V"), none = lib.add("()V");
    const uint64_t returns_array = lib.add("(IJ)[Ljava/lang/Object;");
    known_pointers pointers;
    lay(&pointers, kData, {{init, takes_string, kTextStart}, {run, none, kTextStart + 0x40}, {stop, returns_array, 0, kImport}});
    pointers.push_back({kData + 0x100, kTextStart, 0});  // a lone pointer between the tables
    lay(&pointers, kData + 0x200, {{run, none, kTextEnd - 4}});
    expect_entries(find_native_tables(pointers, lib),
                   {{kData, 0, "nativeInit", "(Ljava/lang/String;)V", kTextStart, 0, ""},
                    {kData, 1, "run", "()V", kTextStart + 0x40, 0, ""},
                    {kData, 2, "stop", "(IJ)[Ljava/lang/Object;", 0, kImport, "registered_elsewhere"},
                    {kData + 0x200, 0, "run", "()V", kTextEnd - 4, 0, ""}});
}

// Two arrays that touch are one run of entries; 8 bytes between them make two.
TEST(NativeTables, BackToBackTablesAreOneRun)
{
    fake_library lib;
    const uint64_t a = lib.add("a"), b = lib.add("b"), v = lib.add("()V");
    known_pointers touching;
    lay(&touching, kData, {{a, v, kTextStart}});
    lay(&touching, kData + 24, {{b, v, kTextStart}});
    expect_entries(find_native_tables(touching, lib),
                   {{kData, 0, "a", "()V", kTextStart, 0, ""}, {kData, 1, "b", "()V", kTextStart, 0, ""}});
    known_pointers apart;
    lay(&apart, kData, {{a, v, kTextStart}});
    lay(&apart, kData + 32, {{b, v, kTextStart}});
    expect_entries(find_native_tables(apart, lib),
                   {{kData, 0, "a", "()V", kTextStart, 0, ""}, {kData + 32, 0, "b", "()V", kTextStart, 0, ""}});
}

TEST(NativeTables, DecoysAreNoEntries)
{
    fake_library lib;
    const uint64_t good = lib.add("good"), v = lib.add("()V"), bad_signature = lib.add("(V)V");
    const uint64_t not_identifier = lib.add("9lives"), name_256 = lib.add(std::string(256, 'n'));
    const uint64_t name_257 = lib.add(std::string(257, 'n'));
    const std::string long_class = "(L" + std::string(4091, 'c') + ";)V";  // 4096 bytes
    const uint64_t signature_at_limit = lib.add(long_class);
    const uint64_t signature_over = lib.add("(L" + std::string(4092, 'c') + ";)V");
    const uint64_t runs_off = kStrings + lib.bytes.size();
    lib.bytes += "tail";  // no NUL before the bytes end
    const struct {
        const char* what;
        std::vector<triple> entries;
        std::vector<unsigned> found;  // indices into entries that are entries
    } cases[] = {
        {"fnPtr in data", {{good, v, kData + 0x800}}, {}},
        {"fnPtr one past the text", {{good, v, kTextEnd}}, {}},
        {"fnPtr a defined symbol", {{good, v, 0, kDefined}}, {}},
        {"bad descriptor between two good ones", {{good, v, kTextStart}, {good, bad_signature, kTextStart}, {good, v, kTextStart}}, {0, 2}},
        {"name no identifier", {{not_identifier, v, kTextStart}}, {}},
        {"name and signature swapped", {{v, good, kTextStart}}, {}},
        {"name of 256 bytes", {{name_256, v, kTextStart}}, {0}},
        {"name of 257 bytes", {{name_257, v, kTextStart}}, {}},
        {"signature of 4096 bytes", {{good, signature_at_limit, kTextStart}}, {0}},
        {"signature of 4097 bytes", {{good, signature_over, kTextStart}}, {}},
        {"name running off the end", {{runs_off, v, kTextStart}}, {}},
        {"signature running off the end", {{good, runs_off, kTextStart}}, {}},
        {"name outside the file", {{kTextStart, v, kTextStart}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        known_pointers pointers;
        lay(&pointers, kData, c.entries);
        const std::vector<native_entry> found = find_native_tables(pointers, lib);
        ASSERT_EQ(found.size(), c.found.size());
        for (size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].table_place, kData + 24 * c.found[i]);
            EXPECT_EQ(found[i].index, 0u);
        }
    }
}

// Entries whose three pointers are not all known link-time values.
TEST(NativeTables, EntriesNeedThreeKnownPointers)
{
    fake_library lib;
    const uint64_t good = lib.add("good"), v = lib.add("()V");
    const struct {
        const char* what;
        known_pointers pointers;
    } cases[] = {
        {"signature unknown", {{kData, good, 0}, {kData + 16, kTextStart, 0}}},
        {"fnPtr unknown", {{kData, good, 0}, {kData + 8, v, 0}, {kData + 24, kTextStart, 0}}},
        {"name a symbol's", {{kData, good, 3}, {kData + 8, v, 0}, {kData + 16, kTextStart, 0}}},
        {"signature a symbol's", {{kData, good, 0}, {kData + 8, v, 3}, {kData + 16, kTextStart, 0}}},
        {"misaligned by 4", {{kData, good, 0}, {kData + 12, v, 0}, {kData + 16, kTextStart, 0}}},
        {"at the top of the address space",
         {{UINT64_MAX - 23, good, 0}, {UINT64_MAX - 15, v, 0}, {UINT64_MAX - 7, kTextStart, 0}}},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(find_native_tables(c.pointers, lib).empty()) << c.what;
    // The last place an entry fits at.
    const known_pointers highest = {
        {UINT64_MAX - 24, good, 0}, {UINT64_MAX - 16, v, 0}, {UINT64_MAX - 8, kTextStart, 0}};
    EXPECT_EQ(find_native_tables(highest, lib).size(), 1u);
}

// A table's entries share a signature: it is read once, and so is the
// string at p + 8 that the triple at p + 8 takes as its name.
TEST(NativeTables, EachStringIsReadOnce)
{
    fake_library lib;
    const uint64_t v = lib.add("()V");
    std::vector<triple> entries;
    std::vector<uint64_t> names;
    for (int i = 0; i < 100; ++i) {
        names.push_back(lib.add("method" + std::to_string(i)));
        entries.push_back({names.back(), v, kTextStart + 4 * static_cast<uint64_t>(i)});
    }
    known_pointers pointers;
    lay(&pointers, kData, entries);
    ASSERT_EQ(find_native_tables(pointers, lib).size(), 100u);
    EXPECT_EQ(lib.reads[v], 1u);
    for (uint64_t name : names) EXPECT_EQ(lib.reads[name], 1u);
}

// A triple whose name begins with a byte no identifier begins with, or
// whose signature does not begin with '(' (a vtable's pointers into code,
// say), is refused on those bytes alone: neither string is read whole.
TEST(NativeTables, FirstBytesRefuseBeforeAnyStringRead)
{
    fake_library lib;
    const uint64_t good = lib.add("good"), v = lib.add("()V");
    const uint64_t digit = lib.add("9lives"), paren = lib.add("(good"), no_paren = lib.add("V()");
    const uint64_t continuation = lib.add("\x80\x80"), overlong = lib.add("\xc1\x81");
    const struct {
        const char* what;
        uint64_t name, signature;
    } cases[] = {
        {"name begins with a digit", digit, v},
        {"name begins with '('", paren, v},
        {"name begins with a continuation byte", continuation, v},
        {"name begins with an overlong lead", overlong, v},
        {"signature begins with 'V'", good, no_paren},
        {"signature begins with a letter", good, good},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        lib.reads.clear();
        known_pointers pointers;
        lay(&pointers, kData, {{c.name, c.signature, kTextStart}});
        EXPECT_TRUE(find_native_tables(pointers, lib).empty());
        EXPECT_TRUE(lib.reads.empty());
    }
    // The same triple with both first bytes right is read and taken.
    known_pointers pointers;
    lay(&pointers, kData, {{good, v, kTextStart}});
    lib.reads.clear();
    EXPECT_EQ(find_native_tables(pointers, lib).size(), 1u);
    EXPECT_EQ(lib.reads.size(), 2u);
}

// A million near-triples: names that are identifiers at as many addresses,
// signatures that almost parse, every fnPtr in the text; then as many whose
// strings run through bytes without a NUL. The bytes the reader is asked to
// look at are bounded by the budget and the lean limits, and the search's
// processor time is well under a second even under the sanitizers.
TEST(NativeTables, AMillionNearTriplesCostLittle)
{
    constexpr size_t kTriples = 1000000;
    fake_library lib;
    lib.count_reads = false;
    const uint64_t names = lib.add(std::string(250, 'a'));
    std::string almost = "(" + std::string(4000, 'I') + "X)V";  // one letter off
    const uint64_t signatures = lib.add(almost);
    const uint64_t no_nul = kStrings + lib.bytes.size();
    lib.bytes += std::string(1 << 20, 'b');  // a long identifier that never ends
    known_pointers pointers;
    pointers.reserve(3 * kTriples);
    uint64_t place = kData;
    for (size_t i = 0; i < kTriples; ++i, place += 24) {
        const bool ending = i % 2 == 0;
        const uint64_t name = ending ? names + i % 250 : no_nul + i % (1 << 19);
        const uint64_t signature = ending ? signatures + i % 4000 : no_nul + i % (1 << 19) + 1;
        pointers.push_back({place, name, 0});
        pointers.push_back({place + 8, signature, 0});
        pointers.push_back({place + 16, kTextStart, 0});
    }
    const std::clock_t start = std::clock();
    const std::vector<native_entry> found = find_native_tables(pointers, lib);
    const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    EXPECT_TRUE(found.empty());
    EXPECT_LT(seconds, 1.0);
    const uint64_t lean_per_triple = kLeanNativeNameBytes + kLeanNativeSignatureBytes + 2;
    EXPECT_LE(lib.scanned, kStringReadBudget + kMaxNativeSignatureBytes + kTriples * lean_per_triple);
}

// Many entries that all share one long signature: each is written out
// again, so the strings' budget pays for each use, not only for the one
// read; past it the lean limits no longer take the long signature, and
// what the entries carry stays within the budget whatever their number.
TEST(NativeTables, SharedLongStringsArePaidForEachUse)
{
    constexpr size_t kEntries = 100000;
    fake_library lib;
    lib.count_reads = false;
    const uint64_t name = lib.add("f");
    const uint64_t signature = lib.add("(L" + std::string(4000, 'a') + ";)V");
    known_pointers pointers;
    pointers.reserve(3 * kEntries);
    lay(&pointers, kData, std::vector<triple>(kEntries, triple{name, signature, kTextStart}));
    uint64_t carried = 0, entries = 0;
    each_native_entry(pointers, lib, [&](native_entry&& e) {
        carried += e.name.size() + e.signature.size() + 2;
        ++entries;
    });
    EXPECT_GT(entries, 0u);
    EXPECT_LT(entries, kEntries);
    EXPECT_LE(carried, kStringReadBudget + 2 * (kMaxNativeSignatureBytes + kMaxNativeNameBytes + 2));
}
