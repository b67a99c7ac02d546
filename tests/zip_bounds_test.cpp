// The bounds of the archive reader, each pinned at its last valid value and
// its first invalid one: ZIP64 values beyond 32 bits, the extra field's
// blocks, and the memory checks of inflating.
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <gtest/gtest.h>

#include "memory_budget.h"
#include "so_input_open.h"
#include "test_support.h"
#include "zip_archive.h"
#include "zip_inflate.h"
#include "zip_builder.h"

namespace {

const std::string kSample = std::string(SOSCAN_FIXTURES) + "/libsample_arm64.so";
const std::string kEntry = "lib/arm64-v8a/libsample.so";
const std::string kDamaged = "错误: APK文件格式错误 (原因: Invalid argument)\n";

// The reports of the library read through typed: the sample's.
void expect_reads_as_the_sample(const std::string& typed, const std::string& dir)
{
    run_result r = run_soscan(typed + "\n", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const tool_reports expected = reports_as_typed(kSample, typed);
    EXPECT_EQ(read_text(dir + "/vadrek.txt"), expected.normal);
    EXPECT_EQ(read_text(dir + "/vadrelerror.txt"), expected.error);
}

struct archive_input {
    so_input* in;
    explicit archive_input(const std::string& path)
    {
        so_open_findings found;
        failure why;
        in = so_input_open(path.c_str(), false, &found, &why);
        if (in == nullptr) throw std::runtime_error("cannot open " + path);
    }
    ~archive_input() { so_input_close(in); }
};

// The sample deflated in an archive of its own, and its entry.
struct deflated_sample {
    bytes lib = read_file(kSample);
    temp_dir dir;
    std::string path = dir.file("app.apk");
    zip_entry entry{};
    deflated_sample()
    {
        write_file(path, build_zip({{kEntry, lib, 8}}).data);
        archive_input archive(path);
        if (zip_find(archive.in, kEntry.data(), kEntry.size(), &entry) != zip_result::ok)
            throw std::runtime_error("no entry in " + path);
    }
};

}  // namespace

// A sparse archive of more than 4 GiB: the library's local header and the
// central directory both lie beyond 2^32, so only the ZIP64 records' full
// 64-bit values find them.
TEST(ZipBounds, ArchiveBeyondFourGiB)
{
    temp_dir dir;
    zip_image zip = build_zip({{"a.txt", {'a'}, 0}, {kEntry, read_file(kSample), 0, 4096, 0, (1ull << 32) + 3}},
                              "", true);
    {
        // The tests' file-size limit is for runaway reports; this file is
        // meant to be large (and is almost all hole).
        struct rlimit saved;
        getrlimit(RLIMIT_FSIZE, &saved);
        struct rlimit lifted = saved;
        lifted.rlim_cur = lifted.rlim_max;
        setrlimit(RLIMIT_FSIZE, &lifted);
        write_zip(dir.file("big.apk"), zip);
        setrlimit(RLIMIT_FSIZE, &saved);
    }
    ASSERT_GT(file_size(dir.file("big.apk")), 1ull << 32);
    expect_reads_as_the_sample(dir.file("big.apk") + "!/" + kEntry, dir.path);
}

// An entry count of 0xFFFF sends the reader to the ZIP64 records even when
// the directory's size and offset fit in 32 bits; without a ZIP64 locator
// the count is taken as it stands.
TEST(ZipBounds, EntryCountOfFFFFLooksForZip64)
{
    const bytes lib = read_file(kSample);
    temp_dir dir;
    zip_image zip = build_zip({{"a.txt", {'a'}, 0}, {kEntry, lib, 0}}, "", true);
    // The end record's own size and offset made real: only the count escapes.
    const uint64_t record = zip.end_at - 20 - 56;
    put_u32(zip.data, zip.end_at + kEndDirectorySize, static_cast<uint32_t>(get_u64(zip.data, record + 40)));
    put_u32(zip.data, zip.end_at + kEndDirectoryOffset, static_cast<uint32_t>(get_u64(zip.data, record + 48)));
    write_file(dir.file("count.apk"), zip.data);
    expect_reads_as_the_sample(dir.file("count.apk") + "!/" + kEntry, dir.path);
}

// A ZIP64 block of the extra field is taken only when its claimed length
// ends inside the field. The bytes after the field (the entry's comment)
// hold what the size's missing bytes would be, so a reader that takes a
// block reaching past the field reads the library instead of refusing it.
TEST(ZipBounds, ExtraFieldBlockMustEndInsideTheField)
{
    const bytes lib = read_file(kSample);
    const struct {
        size_t present;  // bytes of the block's value inside the field
        bool read;
    } cases[] = {{8, true}, {7, false}, {4, false}, {0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE("claims 8 bytes, holds " + std::to_string(c.present));
        zip_image zip = build_zip({{"a.txt", {'a'}, 0}, {kEntry, lib, 0}});
        // The last directory entry gets the extra field and a comment; only
        // the end record's directory size follows it.
        const uint64_t central = zip.central_at[1];
        put_u32(zip.data, central + kCentralSize, 0xffffffff);
        bytes extra;
        append_u16(extra, 0x0001);
        append_u16(extra, 8);
        bytes size64;
        append_u64(size64, lib.size());
        extra.insert(extra.end(), size64.begin(), size64.begin() + static_cast<long>(c.present));
        const bytes comment(8, 0);
        put_u16(zip.data, central + 30, static_cast<uint16_t>(extra.size()));
        put_u16(zip.data, central + 32, static_cast<uint16_t>(comment.size()));
        const uint64_t insert_at = central + 46 + kEntry.size();
        bytes added = extra;
        added.insert(added.end(), comment.begin(), comment.end());
        zip.data.insert(zip.data.begin() + static_cast<long>(insert_at), added.begin(), added.end());
        zip.end_at += added.size();
        put_u32(zip.data, zip.end_at + kEndDirectorySize,
                static_cast<uint32_t>(zip.end_at - zip.central_at[0]));
        // The local header keeps its 32-bit size, which the directory's
        // ZIP64 value must equal.
        temp_dir dir;
        write_file(dir.file("x.apk"), zip.data);
        if (c.read) {
            expect_reads_as_the_sample(dir.file("x.apk") + "!/" + kEntry, dir.path);
        } else {
            run_result r = run_soscan(dir.file("x.apk") + "!/" + kEntry + "\n", dir.path);
            EXPECT_EQ(r.status, 255);
            EXPECT_EQ(r.err, kDamaged);
        }
    }
}

// The inflated copy, and the compressed bytes read whole before they are
// inflated, must fit the memory budget together: a budget of exactly their
// sum inflates the entry, one byte less refuses it before allocating. An
// archive that is itself in memory (an inflated APK of a bundle) is
// inflated from where it lies, so only the output counts.
TEST(ZipBounds, InflatingFitsTheMemoryBudget)
{
    const deflated_sample sample;
    const bytes& lib = sample.lib;
    const zip_entry& entry = sample.entry;
    archive_input archive(sample.path);
    ASSERT_EQ(entry.size, lib.size());
    ASSERT_LT(entry.compressed_size, entry.size);
    const uint64_t both = entry.size + entry.compressed_size;
    unsigned char* out = nullptr;
    EXPECT_EQ(zip_inflate(archive.in, entry, both - 1, &out), zip_result::no_memory);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(zip_inflate(archive.in, entry, entry.size, &out), zip_result::no_memory);
    ASSERT_EQ(zip_inflate(archive.in, entry, both, &out), zip_result::ok);
    EXPECT_EQ(bytes(out, out + lib.size()), lib);
    std::free(out);

    // The same archive held in memory.
    const bytes zip = read_file(sample.path);
    auto* memory = static_cast<unsigned char*>(std::malloc(zip.size()));
    std::memcpy(memory, zip.data(), zip.size());
    so_input* in_memory = so_input_new(so_source::in_memory, -1, memory, 0, zip.size());
    ASSERT_NE(in_memory, nullptr);
    EXPECT_EQ(zip_inflate(in_memory, entry, entry.size - 1, &out), zip_result::no_memory);
    ASSERT_EQ(zip_inflate(in_memory, entry, entry.size, &out), zip_result::ok);
    EXPECT_EQ(bytes(out, out + lib.size()), lib);
    std::free(out);
    so_input_close(in_memory);
}

// Without a memory budget to stop it, the ratio bound alone refuses a
// declared size that the compressed bytes cannot inflate to, before any
// memory is asked for: what the directory says of the compressed size is
// what counts, never the declared size itself.
TEST(ZipBounds, DeclaredSizeBeyondTheRatioIsRefusedWithoutABudget)
{
    const deflated_sample sample;
    archive_input archive(sample.path);
    const zip_entry& entry = sample.entry;
    for (const uint64_t declared : {uint64_t{3} << 30, uint64_t{1} << 40, uint64_t{1} << 62}) {
        SCOPED_TRACE(declared);
        zip_entry forged = entry;
        forged.size = declared;
        unsigned char* out = nullptr;
        EXPECT_EQ(zip_inflate(archive.in, forged, UINT64_MAX, &out), zip_result::inflate_failed);
        EXPECT_EQ(out, nullptr);
    }
}

// Deflate expands by at most 1032 to 1 (plus a little for short streams):
// a declared size beyond that is refused as damaged data.
TEST(ZipBounds, InflatedSizeMustBeReachable)
{
    const struct {
        uint64_t size, compressed;
        bool plausible;
    } cases[] = {
        {1024, 0, true},          {1025, 0, true},          {1024 + 1031, 0, true},
        {1024 + 1032, 0, false},  {1032 * 10 + 2055, 10, true}, {1032 * 10 + 2056, 10, false},
        {0, 0, true},             {UINT64_MAX, (UINT64_MAX - 1024) / 1032, true}, {UINT64_MAX, (UINT64_MAX - 1024) / 1032 - 1, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zip_inflated_size_plausible(c.size, c.compressed), c.plausible)
            << c.size << " from " << c.compressed;
}

TEST(ZipBounds, MemoryBudgetIsHalfOfWhatIsAvailable)
{
    const std::string meminfo = "MemTotal:       24576000 kB\n"
                                "MemFree:         1000000 kB\n"
                                "MemAvailable:   12000000 kB\n"
                                "Buffers:          100000 kB\n";
    EXPECT_EQ(mem_available_from_meminfo(meminfo), 12000000ull * 1024);
    EXPECT_EQ(mem_available_from_meminfo("MemAvailable: 7 kB"), 7ull * 1024);
    EXPECT_EQ(mem_available_from_meminfo("MemTotal: 5 kB\nMemFree: 3 kB\n"), UINT64_MAX);
    EXPECT_EQ(mem_available_from_meminfo("MemAvailable:\n"), UINT64_MAX);
    EXPECT_EQ(mem_available_from_meminfo(""), UINT64_MAX);
    // No number that would overflow 64 bits in bytes is taken.
    EXPECT_EQ(mem_available_from_meminfo("MemAvailable: 99999999999999999999999 kB\n"), UINT64_MAX);

    // The budget of this machine: half of what /proc/meminfo says now,
    // which moves a little between the two reads.
    const uint64_t available = mem_available_from_meminfo(read_text("/proc/meminfo"));
    ASSERT_NE(available, UINT64_MAX);
    const uint64_t budget = inflate_memory_budget();
    EXPECT_GT(budget, available / 2 - available / 8);
    EXPECT_LT(budget, available / 2 + available / 8);
}
