// The search for a wiped image's dynamic segment, on memory built here byte
// by byte: a small library at address kAt of a sparse file that stands in
// for /proc/PID/mem (a positioned read of it is what a read of memory is).
// Its tables: symbol 0 and one function, the string table, a SysV hash
// table; the dynamic array at kDynamic, link-time pointers from 0.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "dynamic_segment_search.h"
#include "test_support.h"

namespace {

constexpr uint64_t kAt = 0x1000000;  // far from 0, within the tests' file-size limit
constexpr uint64_t kRegion = 0x20000;
constexpr uint64_t kSymtab = 0x100, kStrtab = 0x200, kHash = 0x300, kCode = 0x400;
constexpr uint64_t kDynamic = 0x18000;

struct memory_image {
    bytes image = bytes(kRegion, 0);
    memory_image()
    {
        Elf64_Sym f{};
        f.st_name = 1;
        f.st_info = ELF64_ST_INFO(STB_GLOBAL, STT_FUNC);
        f.st_shndx = 7;
        f.st_value = kCode;
        f.st_size = 4;
        std::memcpy(&image[kSymtab + sizeof f], &f, sizeof f);
        std::memcpy(&image[kStrtab], "\0f\0", 3);
        const uint32_t hash[] = {1, 2, 1, 0, 0};  // nbucket, nchain, bucket, chains
        std::memcpy(&image[kHash], hash, sizeof hash);
    }
    // Entries from at on; returns the position after them.
    uint64_t put(uint64_t at, const std::vector<std::pair<int64_t, uint64_t>>& entries)
    {
        for (const auto& e : entries) {
            Elf64_Dyn d{};
            d.d_tag = e.first;
            d.d_un.d_val = e.second;
            std::memcpy(&image[at], &d, sizeof d);
            at += sizeof d;
        }
        return at;
    }
    // The array the linker writes, ending in DT_NULL, from at.
    uint64_t put_array(uint64_t at, uint64_t symtab = kSymtab, uint64_t shift = 0)
    {
        return put(at, {{DT_HASH, kHash + shift}, {DT_STRTAB, kStrtab + shift}, {DT_SYMTAB, symtab + shift},
                        {DT_STRSZ, 3}, {DT_SYMENT, sizeof(Elf64_Sym)}, {DT_NULL, 0}});
    }
};

struct search_result {
    bool found = false;
    uint64_t dynamic_at = 0, size = 0, budget_left = 0;
};

// The search over one readable mapping holding the image at kAt.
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
    mapping.end = kAt + kRegion;
    mapping.readable = true;
    stand_in_headers out;
    search_result r;
    r.budget_left = budget;
    r.found = find_dynamic_segment(fd, dir.file("no-such-process"), {mapping}, &r.budget_left, &out);
    close(fd);
    if (r.found) {
        r.dynamic_at = out.dynamic_at;
        for (const Elf64_Phdr& ph : out.headers)
            if (ph.p_type == PT_DYNAMIC) r.size = ph.p_filesz;
        EXPECT_EQ(out.extent, kRegion);
    }
    return r;
}

std::vector<std::pair<int64_t, uint64_t>> unknown_tags(uint64_t count)
{
    std::vector<std::pair<int64_t, uint64_t>> entries;
    for (uint64_t i = 0; i < count; ++i) entries.push_back({0x50000000 + static_cast<int64_t>(i), i});
    return entries;
}

}  // namespace

TEST(DynamicSegmentSearch, FindsTheLinkersArray)
{
    memory_image m;
    m.put_array(kDynamic);
    const search_result r = search(m);
    ASSERT_TRUE(r.found);
    EXPECT_EQ(r.dynamic_at, kAt + kDynamic);
    EXPECT_EQ(r.size, 6 * sizeof(Elf64_Dyn));
    // Every page read once, and only once.
    EXPECT_EQ(kMaxScannedBytes - r.budget_left, kRegion);
}

// Run-time pointers (as glibc's loader rewrites them) lie inside the run.
TEST(DynamicSegmentSearch, RunTimePointers)
{
    memory_image m;
    m.put_array(kDynamic, kSymtab, kAt);
    const search_result r = search(m);
    ASSERT_TRUE(r.found);
    EXPECT_EQ(r.dynamic_at, kAt + kDynamic);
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

// The earliest start whose entries hold no tag twice (DT_NEEDED aside) and
// no address outside the run; at most 4,096 entries with the DT_NULL.
TEST(DynamicSegmentSearch, WhereTheArrayStarts)
{
    const uint64_t tail = 6 * sizeof(Elf64_Dyn);
    const struct {
        const char* what;
        std::vector<std::pair<int64_t, uint64_t>> before;
        uint64_t taken;  // entries of before that the array takes
    } cases[] = {
        {"one entry of an unknown tag", {{0x7b0, 0x800}}, 1},
        {"DT_NEEDED twice", {{DT_NEEDED, 1}, {DT_NEEDED, 1}}, 2},
        {"a tag twice", {{DT_SYMTAB, kSymtab}, {0x7b0, 0}}, 1},
        {"an address outside the run", {{DT_FINI, kRegion}, {DT_INIT, kCode}}, 1},
        {"an address just inside", {{DT_FINI, kRegion - 1}}, 1},
        {"4,096 entries with the DT_NULL", unknown_tags(4096 - 6), 4096 - 6},
        {"4,097", unknown_tags(4097 - 6), 4096 - 6},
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

// The scan stops at its bound: a budget short of the array finds nothing.
TEST(DynamicSegmentSearch, ScanWithinItsBudget)
{
    memory_image m;
    m.put_array(kDynamic);
    EXPECT_FALSE(search(m, kDynamic).found);
    EXPECT_TRUE(search(m, kRegion).found);
    EXPECT_FALSE(search(memory_image()).found);
}
