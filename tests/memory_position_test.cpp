// Where a file's listed records lie in memory: at address - B, B the lowest
// PT_LOAD address rounded down to 4 KiB. When that is not at their file
// offsets (lld's separate segments, GNU ld's data segment), one hint line
// gives each listing's shared difference, or says that it differs by
// segment; none when every record lies at its file offset, and none for a
// memory image, whose positions are memory's already.
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "dynamic_image.h"
#include "reference_reports.h"
#include "test_support.h"

namespace {

const std::string kFixtures = SOSCAN_FIXTURES;
const std::string kSample = kFixtures + "/libsample_arm64.so";
const std::string kPacked = kFixtures + "/libsample_packed_arm64.so";

const std::string kNoCombReloc = kFixtures + "/libnocombreloc_arm64.so";
const std::string kLineEnd = "（Frida、GameGuardian等按 基址 + 偏移 定位时请用内存中的位置）\n";

std::string line(const std::string& functions, const std::string& places)
{
    return "提示: " + functions + "，" + places + kLineEnd;
}

// Two functions without relocations: "near" in the one segment over the
// whole file (addresses kDynBase + file offset: at its file offset), "far"
// in a second PT_LOAD that maps the code again 0x1000 further into memory;
// in that order or the other.
bytes near_and_far(bool far_first)
{
    dyn_contents contents;
    contents.gnu_buckets = 1;  // the symbols stay in the order given
    contents.uncounted_symbol = false;
    contents.code = {0xc0, 0x03, 0x5f, 0xd6, 0xc0, 0x03, 0x5f, 0xd6};
    const uint64_t text = kDynBase + kDynTextOffset;
    const dyn_symbol near{"near", STB_GLOBAL, STT_FUNC, 7, text, 4};
    const dyn_symbol far{"far", STB_GLOBAL, STT_FUNC, 7, text + 0x1000 + 4, 4};
    contents.symbols = far_first ? std::vector<dyn_symbol>{far, near} : std::vector<dyn_symbol>{near, far};
    Elf64_Phdr again{};
    again.p_type = PT_LOAD;
    again.p_flags = PF_R | PF_X;
    again.p_offset = kDynTextOffset;
    again.p_vaddr = again.p_paddr = text + 0x1000;
    again.p_filesz = again.p_memsz = contents.code.size();
    again.p_align = 0x1000;
    contents.extra_phdrs = {again};
    return build_dynamic_image(contents).image;
}

// The sample's first .rela.dyn entry that names a symbol, as readelf lists
// it: its position in the file.
uint64_t first_named_relocation(const bytes& sample)
{
    Elf64_Ehdr eh;
    std::memcpy(&eh, sample.data(), sizeof eh);
    // .rela.dyn at 0x4e8, 24-byte entries (readelf -SW).
    for (uint64_t at = 0x4e8;; at += 24) {
        uint64_t info;
        std::memcpy(&info, &sample[at + 8], 8);
        if (info >> 32 != 0) return at;
    }
}

}  // namespace

TEST(MemoryPosition, HintLineAgainstReadelfsSegments)
{
    const bytes sample = read_file(kSample);
    Elf64_Ehdr eh;
    std::memcpy(&eh, sample.data(), sizeof eh);
    const struct {
        const char* what;
        std::string path;                    // a fixture, or
        std::function<bytes()> image;        // an image made here
        std::string expected;
    } cases[] = {
        // readelf -lW: the code at 0x634 lies at 0x1634; .got at 0x730 at
        // 0x2730, .data at 0x868 at 0x3868.
        {"lld's separate segments", kPacked, nullptr,
         line("函数在内存中的位置 = 文件偏移 + 0x1000", "引用位置与文件偏移之差因段而异")},
        // The code at its file offset, the data segment 0x1000 further.
        {"GNU ld's data segment", kSample, nullptr,
         line("函数在内存中的位置 = 文件偏移 + 0x0", "引用位置 = 文件偏移 + 0x1000")},
        // A place in the code (difference 0) beside those in the data: 0
        // beside non-zero differs.
        {"a place at its file offset beside others", "", [&] {
             bytes i = sample;
             put_u64(i, first_named_relocation(sample), 0x848);
             return i;
         }, line("函数在内存中的位置 = 文件偏移 + 0x0", "引用位置与文件偏移之差因段而异")},
        // The code segment's p_vaddr moved to 0x2000: B is 0x1000 (the data
        // segment's 0x1dc8 rounded down), below every record's file offset
        // less its address: the code lies 0x1000 before its file offset.
        {"a negative difference", "", [&] {
             bytes i = sample;
             put_u64(i, eh.e_phoff + 16, 0x2000);
             put_u64(i, eh.e_phoff + 24, 0x2000);
             return i;
         }, line("函数在内存中的位置 = 文件偏移 - 0x1000", "引用位置 = 文件偏移 + 0x0")},
        {"every record at its file offset", "", [] {
             dyn_contents contents;
             contents.code = {0xc0, 0x03, 0x5f, 0xd6};
             contents.symbols = {{"f", STB_GLOBAL, STT_FUNC, 7, 0, 4}};
             return build_dynamic_image(contents).image;
         }, ""},
        {"program headers of another entry size", "", [&] {
             bytes i = sample;
             put_u16(i, 54, 0x40);  // e_phentsize
             return i;
         }, ""},
        // readelf -rW: the first named place, 0x3668 in .data, lies 0x3000
        // further into memory than into the file; those after it in
        // .data.rel.ro and .got only 0x2000.
        {"the first place furthest out (lld -z nocombreloc)", kNoCombReloc, nullptr,
         line("函数在内存中的位置 = 文件偏移 + 0x1000", "引用位置与文件偏移之差因段而异")},
        {"functions at +0, then at +0x1000", "", [] { return near_and_far(false); },
         "提示: 函数在内存中的位置与文件偏移之差因段而异" + kLineEnd},
        {"functions at +0x1000, then at +0", "", [] { return near_and_far(true); },
         "提示: 函数在内存中的位置与文件偏移之差因段而异" + kLineEnd},
        {"a memory image", kFixtures + "/libsample_arm64_memory_dump.so", nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        const std::string path = c.path.empty() ? dir.file("lib.so") : c.path;
        if (c.image) write_file(path, c.image());
        run_result r = run_soscan(path + "\n", dir.path);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string out = r.out;
        const size_t at = out.find("提示: 函数");
        const size_t end = at == std::string::npos ? at : out.find('\n', at);
        EXPECT_EQ(at == std::string::npos ? "" : out.substr(at, end + 1 - at), c.expected) << out;
        // The same line worked out from readelf alone, where readelf can.
        if (!c.path.empty() && c.path != kFixtures + "/libsample_arm64_memory_dump.so") {
            EXPECT_EQ(c.expected, reference_shift_hint(c.path, c.path == kPacked || c.path == kNoCombReloc
                                                                   ? "llvm-readelf"
                                                                   : "readelf"));
        }
    }
}
