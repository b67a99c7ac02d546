// The search for a wiped image's dynamic segment, on memory built here byte
// by byte: a small library at address kAt of a sparse file that stands in
// for /proc/PID/mem (a positioned read of it is what a read of memory is).
// Its tables: symbol 0 and one function, the string table, a SysV hash
// table; the dynamic array at kDynamic, link-time pointers from 0. The
// bytes the search reads are counted by the kernel (the thread's rchar),
// outside the code under test.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "dynamic_segment_search.h"
#include "relocation_machine.h"
#include "test_support.h"

namespace {

constexpr uint64_t kAt = 0x1000000;  // far from 0, within the tests' file-size limit
constexpr uint64_t kRegion = 0x20000;
constexpr uint64_t kSymtab = 0x100, kStrtab = 0x200, kHash = 0x300, kCode = 0x400, kRela = 0x500;
constexpr uint64_t kDynamic = 0x18000;

using entries = std::vector<std::pair<int64_t, uint64_t>>;

// A region of memory at kAt; the library's tables lie from lib_at on in
// it (a packer's mapping may hold other bytes before its copy).
struct memory_image {
    bytes image;
    uint64_t lib_at;
    explicit memory_image(uint64_t region = kRegion, uint64_t lib = 0) : image(region, 0), lib_at(lib)
    {
        Elf64_Sym f{};
        f.st_name = 1;
        f.st_info = ELF64_ST_INFO(STB_GLOBAL, STT_FUNC);
        f.st_shndx = 7;
        f.st_value = kCode;
        f.st_size = 4;
        std::memcpy(&image[lib + kSymtab + sizeof f], &f, sizeof f);
        std::memcpy(&image[lib + kStrtab], "\0f\0", 3);
        const uint32_t hash[] = {1, 2, 1, 0, 0};  // nbucket, nchain, bucket, chains
        std::memcpy(&image[lib + kHash], hash, sizeof hash);
    }
    // Entries from at on; returns the position after them.
    uint64_t put(uint64_t at, const entries& list)
    {
        for (const auto& e : list) {
            Elf64_Dyn d{};
            d.d_tag = e.first;
            d.d_un.d_val = e.second;
            std::memcpy(&image[at], &d, sizeof d);
            at += sizeof d;
        }
        return at;
    }
    // The array the linker writes, ending in DT_NULL, from at; its
    // pointers are positions in the library plus shift (0: link-time).
    uint64_t put_array(uint64_t at, uint64_t symtab = kSymtab, uint64_t shift = 0, const entries& more = {})
    {
        entries list = {{DT_HASH, kHash + shift}, {DT_STRTAB, kStrtab + shift}, {DT_SYMTAB, symtab + shift},
                        {DT_STRSZ, 3}, {DT_SYMENT, sizeof(Elf64_Sym)}};
        list.insert(list.end(), more.begin(), more.end());
        list.push_back({DT_NULL, 0});
        return put(at, list);
    }
    // Relocations of the given types at kRela of the library, as a RELA
    // table the array names with more.
    entries put_relocations(const std::vector<uint32_t>& types)
    {
        for (size_t i = 0; i < types.size(); ++i) {
            Elf64_Rela r{};
            r.r_offset = 0x800 + 8 * i;
            r.r_info = ELF64_R_INFO(1, types[i]);
            std::memcpy(&image[lib_at + kRela + i * sizeof r], &r, sizeof r);
        }
        return {{DT_RELA, kRela}, {DT_RELASZ, types.size() * sizeof(Elf64_Rela)}, {DT_RELAENT, sizeof(Elf64_Rela)}};
    }
};

struct search_result {
    bool found = false;
    uint64_t dynamic_at = 0, size = 0, start = 0, budget_left = 0;
    uint16_t machine = 0xffff;
    uint64_t bytes_read = 0;  // by the search, as the kernel counts them
};

// The search over one readable mapping holding the region at kAt.
search_result search(const memory_image& m, uint64_t budget = kMaxScannedBytes)
{
    temp_dir dir;
    write_file(dir.file("mem"), bytes());
    const int fd = open(dir.file("mem").c_str(), O_RDWR);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(pwrite(fd, m.image.data(), m.image.size(), static_cast<off_t>(kAt)),
              static_cast<ssize_t>(m.image.size()));
    process_mapping mapping;
    mapping.start = kAt;
    mapping.end = kAt + m.image.size();
    mapping.readable = true;
    stand_in_headers out;
    search_result r;
    r.budget_left = budget;
    const std::vector<process_mapping> run = {mapping};
    const uint64_t before = thread_reads().bytes;
    r.found = find_dynamic_segment(fd, run, &r.budget_left, &out);
    r.bytes_read = thread_reads().bytes - before;
    close(fd);
    if (r.found) {
        r.dynamic_at = out.dynamic_at;
        r.start = out.start;
        r.machine = out.eh.e_machine;
        for (const Elf64_Phdr& ph : out.headers)
            if (ph.p_type == PT_DYNAMIC) r.size = ph.p_filesz;
        EXPECT_EQ(out.extent, kAt + m.image.size() - out.start);
    }
    return r;
}

// DT_NEEDED, which an array may hold any number of times.
entries needed(uint64_t count) { return entries(count, {DT_NEEDED, 1}); }

}  // namespace

TEST(DynamicSegmentSearch, FindsTheLinkersArray)
{
    memory_image m;
    m.put_array(kDynamic);
    const search_result r = search(m);
    ASSERT_TRUE(r.found);
    EXPECT_EQ(r.dynamic_at, kAt + kDynamic);
    EXPECT_EQ(r.start, kAt);
    EXPECT_EQ(r.size, 6 * sizeof(Elf64_Dyn));
    // Every page read once by the scan, a few bytes more by the reader's
    // checks, and every byte read charged.
    EXPECT_EQ(kMaxScannedBytes - r.budget_left, r.bytes_read);
    EXPECT_GE(r.bytes_read, kRegion);
    EXPECT_LT(r.bytes_read, kRegion + 4096);
}

// Run-time pointers (as glibc's loader rewrites them) lie inside the run.
TEST(DynamicSegmentSearch, RunTimePointers)
{
    memory_image m;
    m.put_array(kDynamic, kSymtab, kAt);
    const search_result r = search(m);
    ASSERT_TRUE(r.found);
    EXPECT_EQ(r.dynamic_at, kAt + kDynamic);
    EXPECT_EQ(r.start, kAt);
}

// Arrays that pass some checks but not all are passed over for the real
// one after them; with only those, nothing is found.
TEST(DynamicSegmentSearch, Decoys)
{
    const struct {
        const char* what;
        std::vector<std::pair<int64_t, uint64_t>> decoy;
    } cases[] = {
        {"symbol 0 not all zeros",
         {{DT_HASH, kHash}, {DT_STRTAB, kStrtab}, {DT_SYMTAB, kSymtab + 24}, {DT_STRSZ, 3}, {DT_SYMENT, 24}}},
        {"string 0 not empty",
         {{DT_HASH, kHash}, {DT_STRTAB, kStrtab + 1}, {DT_SYMTAB, kSymtab}, {DT_STRSZ, 3}, {DT_SYMENT, 24}}},
        {"no hash table", {{DT_STRTAB, kStrtab}, {DT_SYMTAB, kSymtab}, {DT_STRSZ, 3}, {DT_SYMENT, 24}}},
        {"no DT_STRSZ", {{DT_HASH, kHash}, {DT_STRTAB, kStrtab}, {DT_SYMTAB, kSymtab}, {DT_SYMENT, 24}}},
        {"DT_SYMENT of 16",
         {{DT_HASH, kHash}, {DT_STRTAB, kStrtab}, {DT_SYMTAB, kSymtab}, {DT_STRSZ, 3}, {DT_SYMENT, 16}}},
        {"a table outside the run",
         {{DT_HASH, kHash}, {DT_STRTAB, kStrtab}, {DT_SYMTAB, kRegion}, {DT_STRSZ, 3}, {DT_SYMENT, 24}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        memory_image m;
        std::vector<std::pair<int64_t, uint64_t>> decoy = c.decoy;
        decoy.push_back({DT_NULL, 0});
        m.put(0x800, decoy);
        EXPECT_FALSE(search(m).found);
        m.put_array(kDynamic);
        const search_result r = search(m);
        ASSERT_TRUE(r.found);
        EXPECT_EQ(r.dynamic_at, kAt + kDynamic);
    }
}

// The earliest start whose entries hold only tags of ELF's ranges, no tag
// twice (DT_NEEDED aside) and no address outside the run, moved on to its
// first entry of a known tag; at most 4,096 entries with the DT_NULL.
TEST(DynamicSegmentSearch, WhereTheArrayStarts)
{
    const uint64_t tail = 6 * sizeof(Elf64_Dyn);
    const struct {
        const char* what;
        entries before;
        uint64_t taken;  // entries of before that the array takes
    } cases[] = {
        // .init_array's and .fini_array's pointers, one each, before .dynamic.
        {"one entry of an unknown tag", {{kCode, kCode + 0x10}}, 0},
        {"two entries of unknown tags", {{0x7b0, 0x800}, {kCode, kCode + 0x10}}, 0},
        // A tag of no range of ELF ends the array, known ones before it
        // aside (x86-64 libhermes: 0x30 before .dynamic).
        {"a known tag before an unknown one", {{DT_FLAGS, 0}, {0x7b0, 0x800}}, 0},
        {"a known tag before two of no range", {{DT_DEBUG, 0}, {0x21770, 0x21760}, {0x2170b, 0x216f0}}, 0},
        {"the highest known tag", {{0x7fffffff, 0}}, 1},
        {"one past the generic tags", {{38, 0}}, 0},
        // The ranges' bounds, each behind a known tag: inside, the walk
        // goes on to it; outside, it stops.
        {"the last generic tag", {{DT_FLAGS, 0}, {37, 0}}, 2},
        {"one past it", {{DT_FLAGS, 0}, {38, 0}}, 0},
        {"one before the OS range", {{DT_FLAGS, 0}, {0x6000000c, 0}}, 0},
        {"the OS range's first", {{DT_FLAGS, 0}, {0x6000000d, 0}}, 2},
        {"the OS range's last", {{DT_FLAGS, 0}, {0x6fffffff, 0}}, 2},
        {"the processor range's first", {{DT_FLAGS, 0}, {0x70000000, 0}}, 2},
        {"the processor range's last", {{DT_FLAGS, 0}, {0x7fffffff, 0}}, 2},
        {"one past it", {{DT_FLAGS, 0}, {0x80000000, 0}}, 0},
        {"a negative tag", {{DT_FLAGS, 0}, {-1, 0}}, 0},
        {"DT_NEEDED twice", {{DT_NEEDED, 1}, {DT_NEEDED, 1}}, 2},
        {"a tag twice", {{DT_SYMTAB, kSymtab}, {DT_FLAGS, 0}}, 1},
        {"an address outside the run", {{DT_FINI, kRegion}, {DT_INIT, kCode}}, 1},
        {"an address just inside", {{DT_FINI, kRegion - 1}}, 1},
        {"4,096 entries with the DT_NULL", needed(4096 - 6), 4096 - 6},
        {"4,097", needed(4097 - 6), 4096 - 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        memory_image m;
        const uint64_t at = kDynamic - c.before.size() * sizeof(Elf64_Dyn);
        m.put(at, c.before);
        m.put_array(kDynamic);
        const search_result r = search(m);
        ASSERT_TRUE(r.found);
        EXPECT_EQ(r.dynamic_at, kAt + kDynamic - c.taken * sizeof(Elf64_Dyn));
        EXPECT_EQ(r.size, tail + c.taken * sizeof(Elf64_Dyn));
    }
}

// A packer's mapping with four pages of other bytes before its copy: the
// image starts where the array's pointers put it, 0x4000 into the mapping,
// with link-time pointers (the first page at which the tables read right)
// and run-time ones (the page of the lowest table) alike.
TEST(DynamicSegmentSearch, ImageStartsWhereItsPointersPutIt)
{
    const uint64_t lib = 0x4000;
    const struct {
        const char* what;
        unsigned char other;  // the bytes before the copy
        uint64_t shift;       // of the pointers
        uint64_t start;
    } cases[] = {
        {"link-time, other bytes", 0xa5, 0, kAt + lib},
        {"link-time, zeros", 0, 0, kAt + lib},
        {"run-time, other bytes", 0xa5, kAt + lib, kAt + lib},
        {"run-time, zeros", 0, kAt + lib, kAt + lib},
        {"run-time, the copy one page later", 0, kAt + lib + 0x1000, kAt + lib + 0x1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t copy = c.start - kAt;
        memory_image m(kRegion, copy);
        std::memset(m.image.data(), c.other, lib);
        m.put_array(copy + kDynamic - lib, kSymtab, c.shift);
        const search_result r = search(m);
        ASSERT_TRUE(r.found);
        EXPECT_EQ(r.start, c.start);
        EXPECT_EQ(r.dynamic_at, kAt + copy + kDynamic - lib);
    }
}

// The machine comes from the relocation types, none from anywhere else.
TEST(DynamicSegmentSearch, MachineFromTheRelocationTypes)
{
    const struct {
        const char* what;
        std::vector<uint32_t> types;
        uint16_t machine;
    } cases[] = {
        {"AArch64's JUMP_SLOT, GLOB_DAT, RELATIVE", {1026, 1025, 1027}, EM_AARCH64},
        {"x86-64's JUMP_SLOT, GLOB_DAT, RELATIVE", {7, 6, 8}, EM_X86_64},
        {"both", {1026, 7}, EM_NONE},
        {"R_*_NONE only", {0}, EM_NONE},
        {"no relocation", {}, EM_NONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        memory_image m;
        m.put_array(kDynamic, kSymtab, 0, c.types.empty() ? entries() : m.put_relocations(c.types));
        const search_result r = search(m);
        ASSERT_TRUE(r.found);
        EXPECT_EQ(r.machine, c.machine);
    }
}

TEST(RelocationMachine, TypeRanges)
{
    const struct {
        std::vector<uint32_t> types;
        uint16_t machine;
    } cases[] = {
        {{257}, EM_AARCH64}, {{256}, EM_NONE}, {{63}, EM_X86_64},  {{64}, EM_NONE},
        {{1}, EM_X86_64},    {{0, 1027}, EM_AARCH64}, {{8, 37}, EM_X86_64}, {{}, EM_NONE},
        {{1027, 8}, EM_NONE}, {{1027, 100}, EM_NONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.types));
        EXPECT_EQ(machine_of_relocation_types(c.types.data(), c.types.size()), c.machine);
    }
}

// The scan stops at its bound: a budget short of the array finds nothing;
// one with a page to spare for the reader's checks does.
TEST(DynamicSegmentSearch, ScanWithinItsBudget)
{
    memory_image m;
    m.put_array(kDynamic);
    EXPECT_FALSE(search(m, kDynamic).found);
    EXPECT_FALSE(search(m, kRegion - 1).found);
    EXPECT_TRUE(search(m, kRegion + 4096).found);
    EXPECT_FALSE(search(memory_image()).found);
}

// Arrays that pass the cheap checks (symbol 0 of zeros, symbol 1 named),
// each naming a GNU hash table whose buckets run to the mapping's end and
// count no symbol: every byte their
// checks read is charged with the scan's to one budget, and the search
// reads no more than it, however large the mapping.
TEST(DynamicSegmentSearch, TableChecksWithinTheBudget)
{
    const uint64_t region = 4 << 20;
    memory_image m(region);
    const uint64_t gnu = 0x10000;  // after the arrays: its buckets all zeros
    const uint32_t header[] = {0xffffffff, 0, 0, 0};  // nbuckets, symoffset, bloom words, shift
    std::memcpy(&m.image[gnu], header, sizeof header);
    uint64_t at = 0x2000;
    for (int i = 0; i < 200; ++i)
        at = m.put(at, {{DT_GNU_HASH, gnu}, {DT_STRTAB, kStrtab}, {DT_SYMTAB, kSymtab}, {DT_STRSZ, 3},
                        {DT_SYMENT, sizeof(Elf64_Sym)}, {DT_NULL, 0}});
    for (const uint64_t budget : {uint64_t{16} << 20, uint64_t{64} << 20}) {
        SCOPED_TRACE(budget);
        const search_result r = search(m, budget);
        EXPECT_FALSE(r.found);
        EXPECT_LE(r.bytes_read, budget);
        EXPECT_EQ(budget - r.budget_left, r.bytes_read);
    }
}

// The bound pinned: the budget the search charged for finding the array
// finds it, a byte less does not.
TEST(DynamicSegmentSearch, BudgetPinned)
{
    memory_image m;
    m.put_array(kDynamic);
    const search_result full = search(m);
    ASSERT_TRUE(full.found);
    const uint64_t spent = kMaxScannedBytes - full.budget_left;
    EXPECT_TRUE(search(m, spent).found);
    EXPECT_FALSE(search(m, spent - 1).found);
}
