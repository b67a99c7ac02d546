// The search for the dynamic segment of a dump on disk whose headers were
// wiped, on files built here byte by byte: symbol 0 and one function, the
// string table and a SysV hash table near the file's start, the array
// wherever a case puts it, its pointers positions in the file (the image
// starts at the file's first byte). The file is read from its end down in
// page-aligned chunks, 16 KiB first, doubling up to 256 KiB: the cases
// compute where those edges fall from that rule, so that each keeps its
// meaning when the sizes change.
#include <elf.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dynamic_segment_search.h"
#include "so_input.h"
#include "test_support.h"

namespace {

constexpr uint64_t kSymtab = 0x100, kStrtab = 0x200, kHash = 0x300, kCode = 0x400;
constexpr uint64_t kPage = 4096;
constexpr uint64_t kArray = 6 * sizeof(Elf64_Dyn);  // put_array's entries with its DT_NULL

using entries = std::vector<std::pair<int64_t, uint64_t>>;

// A file of size bytes, zeros but for the library's tables.
struct dump_file {
    bytes image;
    explicit dump_file(uint64_t size) : image(size, 0)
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
    // The array a linker writes, kArray bytes from at.
    uint64_t put_array(uint64_t at)
    {
        return put(at, {{DT_HASH, kHash}, {DT_STRTAB, kStrtab}, {DT_SYMTAB, kSymtab}, {DT_STRSZ, 3},
                        {DT_SYMENT, sizeof(Elf64_Sym)}, {DT_NULL, 0}});
    }
    // An array that passes the cheap checks (the same symbols and strings)
    // but names a GNU hash table at gnu, which counts no symbol.
    uint64_t put_decoy(uint64_t at, uint64_t gnu)
    {
        return put(at, {{DT_GNU_HASH, gnu}, {DT_STRTAB, kStrtab}, {DT_SYMTAB, kSymtab}, {DT_STRSZ, 3},
                        {DT_SYMENT, sizeof(Elf64_Sym)}, {DT_NULL, 0}});
    }
    // A GNU hash table at gnu whose empty buckets end 4 bytes before end,
    // and whose chain is one entry with its end bit: it counts 1 symbol.
    void put_gnu_hash(uint64_t gnu, uint64_t end)
    {
        const uint32_t nbuckets = static_cast<uint32_t>((end - 4 - gnu - 16) / 4);
        const uint32_t header[] = {nbuckets, 0, 0, 0};  // nbuckets, symoffset, bloom words, shift
        std::memcpy(&image[gnu], header, sizeof header);
        const uint32_t chain = 1;
        std::memcpy(&image[gnu + 16 + 4 * uint64_t{nbuckets}], &chain, sizeof chain);
    }
};

struct file_search {
    bool found = false;
    uint64_t dynamic_at = 0, size = 0, budget_left = 0;
    // The reader's counts of reads cut short after the search.
    uint64_t tables_cut = 0, previews_cut = 0;
    int cut_error = 0;
    double seconds = 0;  // the thread's processor time, as the kernel counts it
};

double thread_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The search over the file through a cached reader, as the loader opens a
// plain file.
file_search search(const bytes& file, uint64_t budget = kMaxScannedBytes)
{
    temp_dir dir;
    write_file(dir.file("dump.so"), file);
    const int fd = open(dir.file("dump.so").c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    so_input* in = so_input_new(so_source::file, fd, nullptr, 0, file.size());
    EXPECT_NE(in, nullptr);
    file_search r;
    if (in == nullptr)
        return r;
    so_input_add_cache(in);
    stand_in_headers out;
    r.budget_left = budget;
    const double before = thread_seconds();
    r.found = find_dynamic_segment_in_file(in, &r.budget_left, &out);
    r.seconds = thread_seconds() - before;
    r.tables_cut = in->table_reads_cut_short;
    r.previews_cut = in->preview_reads_cut_short;
    r.cut_error = in->cut_short_error;
    so_input_close(in);
    if (r.found) {
        r.dynamic_at = out.dynamic_at;
        EXPECT_EQ(out.start, 0u);
        for (const Elf64_Phdr& ph : out.headers)
            if (ph.p_type == PT_DYNAMIC) r.size = ph.p_filesz;
    }
    return r;
}

// The low edges of the chunks a file of size bytes is read in, from its
// end down: each chunk at most twice the one above it (16 KiB first, 256
// KiB at most), starting at a page boundary, the last one at 0.
std::vector<uint64_t> chunk_edges(uint64_t size)
{
    std::vector<uint64_t> edges;
    uint64_t most = 16 * 1024;
    for (uint64_t at = size; at > 0; most = most < 256 * 1024 ? 2 * most : most) {
        const uint64_t low = at > most && ((at - most) & ~(kPage - 1)) > 0 ? (at - most) & ~(kPage - 1) : 0;
        edges.push_back(low);
        at = low;
    }
    return edges;
}

}  // namespace

// An array that a chunk's edge cuts is taken whole, at every edge of the
// doubling and past it, wherever the edge falls in it: the DT_NULL that is
// the first entry above the edge and the entries below it wait for the
// bytes below to be read.
TEST(DynamicFileSearch, ArrayAcrossEachChunkEdge)
{
    const uint64_t size = 1 << 20;
    const std::vector<uint64_t> edges = chunk_edges(size);
    ASSERT_GE(edges.size(), 6u);
    const struct {
        const char* name;
        uint64_t below;  // bytes of the array below the edge
    } cuts[] = {
        {"the array wholly above the edge", 0},
        {"its first entry cut", 8},
        {"its first entry below the edge", 16},
        {"half of it below", 48},
        {"its DT_NULL the first entry above", kArray - 16},
        {"its DT_NULL cut", kArray - 8},
        {"the array wholly below the edge", kArray},
    };
    // The first six edges: each chunk size of the doubling, and one past it.
    for (size_t e = 0; e < 6; ++e) {
        SCOPED_TRACE("edge " + std::to_string(e) + " at " + std::to_string(edges[e]));
        for (const auto& c : cuts) {
            SCOPED_TRACE(c.name);
            dump_file f(size);
            const uint64_t at = edges[e] - c.below;
            f.put_array(at);
            const file_search r = search(f.image);
            ASSERT_TRUE(r.found);
            EXPECT_EQ(r.dynamic_at, at);
            EXPECT_EQ(r.size, kArray);
        }
    }
}

// A file 3 bytes longer than a multiple of 8: the scan's entries lie at
// 8-byte boundaries from the file's start, whatever its end; the highest
// array the file holds whole ends at the last of them.
TEST(DynamicFileSearch, FileEndNotAtAnEightByteBoundary)
{
    const uint64_t size = (1 << 16) + 3;
    const uint64_t last = size & ~uint64_t{7};
    for (const uint64_t end : {last, last - 8, last - 16, uint64_t{0x8000}}) {
        SCOPED_TRACE(end);
        dump_file f(size);
        f.image[size - 1] = 0x5a;  // the odd bytes are the file's, not zeros the scan may skip
        f.put_array(end - kArray);
        const file_search r = search(f.image);
        ASSERT_TRUE(r.found);
        EXPECT_EQ(r.dynamic_at, end - kArray);
        EXPECT_EQ(r.size, kArray);
    }
}

// A check whose reads the budget cuts short (an array above the library's,
// in the same first chunk, naming a hash table larger than the budget
// left), with the library's array taken right after it: the cut reads do
// not count against the run.
TEST(DynamicFileSearch, ChecksCutShortByTheBudgetLeaveNoCount)
{
    const uint64_t size = 2 << 20;
    const uint64_t gnu = 0x10000;
    const uint64_t array_at = size - 0x2000;
    dump_file f(size);
    f.put_gnu_hash(gnu, array_at);
    f.put_array(array_at);
    f.put_decoy(size - 0x1000, gnu);
    // With budget to spare the decoy's walk is paid whole.
    const file_search ample = search(f.image);
    ASSERT_TRUE(ample.found);
    EXPECT_EQ(ample.dynamic_at, array_at);
    EXPECT_GT(kMaxScannedBytes - ample.budget_left, size - gnu);
    EXPECT_EQ(ample.tables_cut, 0u);
    // The least budget (in pages) that finds the library: too little for
    // the decoy's walk, which was cut.
    uint64_t budget = 0;
    file_search r;
    for (; budget < size - gnu && !r.found; budget += kPage) r = search(f.image, budget);
    ASSERT_TRUE(r.found);
    EXPECT_EQ(r.dynamic_at, array_at);
    EXPECT_EQ(r.tables_cut, 0u);
    EXPECT_EQ(r.previews_cut, 0u);
    EXPECT_EQ(r.cut_error, 0);
}

// 400 arrays that pass the cheap checks, all naming one GNU hash table of
// about 1M empty buckets in a 4 MiB file: the walks over its cached blocks are
// charged to the search's budget, so a small budget costs little time
// however many arrays there are, and every budget is spent to its end.
TEST(DynamicFileSearch, TableWalksWithinTheBudget)
{
    const uint64_t size = 4 << 20;
    const uint64_t gnu = 0x10000;
    dump_file f(size);
    uint64_t at = size - 400 * kArray;
    f.put_gnu_hash(gnu, at);
    for (int i = 0; i < 400; ++i) at = f.put_decoy(at, gnu);
    for (const uint64_t budget : {uint64_t{8} << 20, uint64_t{32} << 20}) {
        SCOPED_TRACE(budget);
        const file_search r = search(f.image, budget);
        EXPECT_FALSE(r.found);
        // The walks took what the scan left: less than one walk remains.
        EXPECT_LT(r.budget_left, size);
        // A second for each 8 MiB: far more than the walks the budget pays
        // for take, far less than 256 walks of the whole table.
        EXPECT_LT(r.seconds, static_cast<double>(budget) / (8 << 20));
    }
}
