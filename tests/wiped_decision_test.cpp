// Which files are read as dumps whose headers a protector wiped: decided
// once, after the header, section table and program headers were read.
// A dump searched for its dynamic segment gives the reports of its twin
// repaired as dump fixers repair it (repair_memory_dump.py), whose
// sections readelf places; a library whose own program headers lead to its
// dynamic segment is never searched, whatever else of its headers is junk.
#include <elf.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "elf_builder.h"
#include "hidden_reference.h"
#include "test_support.h"

namespace {

const std::string kFixtures = SOSCAN_FIXTURES;
const std::string kProcessFixture = PROCESS_FIXTURE;

std::string fixture_script(const std::string& name) { return "python3 '" + kFixtures + "/" + name + "'"; }

template <typename T>
T field_at(const bytes& b, size_t at)
{
    T v;
    std::memcpy(&v, b.data() + at, sizeof v);
    return v;
}
template <typename T>
void set_field(bytes* b, size_t at, T v)
{
    std::memcpy(b->data() + at, &v, sizeof v);
}

// One run of the tool on a file, with its reports.
struct tool_run {
    temp_dir dir;
    std::string path = dir.file("lib.so");
    run_result result;
    explicit tool_run(const bytes& image)
    {
        write_file(path, image);
        result = run_soscan(path + "\n", dir.path);
    }
    std::string normal() const { return without_path_line(read_text(dir.file("vadrek.txt"))); }
    std::string error() const { return read_text(dir.file("vadrelerror.txt")); }
};

// A real library's image-layout dump (its section table's fields zeroed,
// or, raw, kept as the library has them) and its repaired twin.
struct dump_and_twin {
    temp_dir dir;
    bytes dump;
    std::string twin = dir.file("twin.so");
    dump_and_twin(const std::string& library, bool raw)
    {
        const std::string path = dir.file("dump.so");
        command_output(fixture_script("make_memory_dump.py") + (raw ? " '" : " --zero-section-header '") + library +
                       "' '" + path + "'");
        command_output(fixture_script("repair_memory_dump.py") + " '" + path + "' '" + library + "' '" + twin +
                       "'");
        dump = read_file(path);
    }
    // Where .dynamic lies in the twin, by readelf: its position in the dump.
    uint64_t dynamic_position() const
    {
        const std::string line = command_output("readelf -SW '" + twin + "' | grep ' .dynamic '");
        std::istringstream fields(line.substr(line.find(']') + 1));
        std::string section, type, address, offset;
        fields >> section >> type >> address >> offset;
        return std::stoull(offset, nullptr, 16);
    }
};

std::vector<std::string> libraries()
{
    std::vector<std::string> found = {kFixtures + "/libsample_arm64.so", kFixtures + "/libsample_packed_arm64.so"};
    if (!kProcessFixture.empty()) found.push_back(kProcessFixture);  // x86-64: its machine from relocations
    if (access("/usr/lib/x86_64-linux-gnu/libz.so.1", R_OK) == 0) found.push_back("/usr/lib/x86_64-linux-gnu/libz.so.1");
    return found;
}

std::string wiped_hint(bool header, uint64_t dynamic_at)
{
    std::ostringstream position;
    position << std::hex << dynamic_at;
    return std::string(header ? "提示: 文件没有可用的ELF头" : "提示: 文件没有可用的程序头表") + "，已按在文件偏移 0x" +
           position.str() + " 找到的动态段按内存映像读取；偏移为转储中的位置（运行时地址 = 基址 + 偏移）\n";
}

// The line the twin's run gives on its machine, when it is neither ARM
// nor ARM64: what the relocation types of the dump must tell too.
std::string machine_line(const std::string& out)
{
    const size_t at = out.find("提示: 这是");
    return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) + 1 - at);
}

void zero_program_headers(bytes* dump)
{
    const uint64_t phoff = field_at<uint64_t>(*dump, offsetof(Elf64_Ehdr, e_phoff));
    const uint16_t phnum = field_at<uint16_t>(*dump, offsetof(Elf64_Ehdr, e_phnum));
    std::memset(dump->data() + phoff, 0, size_t{phnum} * sizeof(Elf64_Phdr));
}

// The end record of an empty ZIP archive: no entries, its directory at 0.
bytes empty_zip_end()
{
    bytes end(22, 0);
    const unsigned char magic[] = {'P', 'K', 5, 6};
    std::memcpy(end.data(), magic, sizeof magic);
    return end;
}

// How a case damages the dump, and which hint it then gives.
struct damage_case {
    const char* name;
    void (*damage)(bytes*);
    bool header_hint;
};

const damage_case kDamages[] = {
    {"class byte zeroed, magic kept", [](bytes* d) { (*d)[EI_CLASS] = ELFCLASSNONE; }, true},
    {"class byte junk, magic kept", [](bytes* d) { (*d)[EI_CLASS] = 0x7f; }, true},
    {"header zeroed after e_ident",
     [](bytes* d) { std::memset(d->data() + EI_NIDENT, 0, sizeof(Elf64_Ehdr) - EI_NIDENT); }, true},
    {"header zeroed, an empty ZIP's end record after the image",
     [](bytes* d) {
         std::memset(d->data(), 0, sizeof(Elf64_Ehdr));
         const bytes end = empty_zip_end();
         d->insert(d->end(), end.begin(), end.end());
     },
     true},
    {"header zeroed, a ZIP end record naming a directory outside the file",
     [](bytes* d) {
         std::memset(d->data(), 0, sizeof(Elf64_Ehdr));
         bytes end = empty_zip_end();
         set_field<uint16_t>(&end, 8, 1);   // one entry on this disk
         set_field<uint16_t>(&end, 10, 1);  // one in all
         set_field<uint32_t>(&end, 12, 46);
         set_field<uint32_t>(&end, 16, 0xfffffff0u);
         d->insert(d->end(), end.begin(), end.end());
     },
     true},
    {"PT_DYNAMIC empty",
     [](bytes* d) {
         const uint64_t phoff = field_at<uint64_t>(*d, offsetof(Elf64_Ehdr, e_phoff));
         const uint16_t phnum = field_at<uint16_t>(*d, offsetof(Elf64_Ehdr, e_phnum));
         for (uint16_t i = 0; i < phnum; ++i) {
             const size_t at = phoff + size_t{i} * sizeof(Elf64_Phdr);
             if (field_at<uint32_t>(*d, at + offsetof(Elf64_Phdr, p_type)) != PT_DYNAMIC) continue;
             set_field<uint64_t>(d, at + offsetof(Elf64_Phdr, p_filesz), 0);
             set_field<uint64_t>(d, at + offsetof(Elf64_Phdr, p_memsz), 0);
         }
     },
     false},
};

}  // namespace

TEST(WipedDecision, DamagedHeadersReadAsTheRepairedTwin)
{
    for (const std::string& library : libraries()) {
        SCOPED_TRACE(library);
        const dump_and_twin d(library, false);
        const tool_run twin(read_file(d.twin));
        ASSERT_EQ(twin.result.status, 0) << twin.result.err;
        for (const damage_case& c : kDamages) {
            SCOPED_TRACE(c.name);
            bytes dump = d.dump;
            c.damage(&dump);
            const tool_run run(dump);
            EXPECT_EQ(run.result.status, 0) << run.result.err;
            if (run.result.status != 0) continue;
            EXPECT_EQ(run.result.err, "");
            EXPECT_EQ(run.result.out, kExpectedPrompt + kExpectedWarning + machine_line(twin.result.out) +
                                          wiped_hint(c.header_hint, d.dynamic_position()) + expected_done(run.result));
            EXPECT_EQ(run.normal(), twin.normal());
            EXPECT_EQ(run.error(), twin.error());
        }
    }
}

// A raw dump keeps e_shoff, which lands inside the image: here in zeros
// (the gap at the image's end that its .bss and the dumper's pages leave,
// made as large as the table needs). The section table then loads and
// names nothing; with the program header table zeroed nothing else leads
// to the dynamic segment.
TEST(WipedDecision, RawDumpWhoseSectionTableLandsInZeros)
{
    for (const std::string& library : libraries()) {
        SCOPED_TRACE(library);
        const dump_and_twin d(library, true);
        const tool_run twin(read_file(d.twin));
        bytes dump = d.dump;
        zero_program_headers(&dump);
        const uint16_t shnum = field_at<uint16_t>(dump, offsetof(Elf64_Ehdr, e_shnum));
        const uint16_t shstrndx = field_at<uint16_t>(dump, offsetof(Elf64_Ehdr, e_shstrndx));
        ASSERT_GT(shnum, 0u);
        ASSERT_LT(shstrndx, shnum);
        const uint64_t table_at = (dump.size() + 4096 + 7) & ~uint64_t{7};
        dump.resize(table_at + size_t{shnum} * sizeof(Elf64_Shdr), 0);
        set_field<uint64_t>(&dump, offsetof(Elf64_Ehdr, e_shoff), table_at);
        const tool_run run(dump);
        ASSERT_EQ(run.result.status, 0) << run.result.err;
        EXPECT_EQ(run.result.out, kExpectedPrompt + kExpectedWarning + machine_line(twin.result.out) +
                                      wiped_hint(false, d.dynamic_position()) + expected_done(run.result));
        EXPECT_EQ(run.normal(), twin.normal());
        EXPECT_EQ(run.error(), twin.error());
    }
}

// A 32-bit class says what the file is: it is not searched as a dump.
TEST(WipedDecision, ThirtyTwoBitClassIsNoDump)
{
    const dump_and_twin d(kFixtures + "/libsample_arm64.so", false);
    bytes dump = d.dump;
    dump[EI_CLASS] = ELFCLASS32;
    const tool_run run(dump);
    EXPECT_EQ(run.result.status, 255);
    EXPECT_EQ(run.result.err, "错误: 仅支持64位SO (原因: Success)\n");
}

// A plain library whose PT_DYNAMIC p_offset is junk (the dynamic linker
// finds the segment by p_vaddr, through the PT_LOAD that holds it, and
// reads no p_offset) is read by its own program headers, never as an
// image the search inferred: with e_shoff junk too, it fails as it does
// with only e_shoff junk; without a section table, it gives the reports of
// the same library with its section table's fields zeroed.
TEST(WipedDecision, JunkDynamicOffsetIsNoDump)
{
    const bytes library = read_file(kFixtures + "/libsample_arm64.so");
    const uint64_t phoff = field_at<uint64_t>(library, offsetof(Elf64_Ehdr, e_phoff));
    const uint16_t phnum = field_at<uint16_t>(library, offsetof(Elf64_Ehdr, e_phnum));
    const auto junk_dynamic_offset = [&](bytes b) {
        for (uint16_t i = 0; i < phnum; ++i) {
            const size_t at = phoff + size_t{i} * sizeof(Elf64_Phdr);
            if (field_at<uint32_t>(b, at + offsetof(Elf64_Phdr, p_type)) == PT_DYNAMIC)
                set_field<uint64_t>(&b, at + offsetof(Elf64_Phdr, p_offset), 0x7ffffff0123ull);
        }
        return b;
    };
    bytes junk_shoff = library;
    set_field<uint64_t>(&junk_shoff, offsetof(Elf64_Ehdr, e_shoff), 0x7fffffff0000ull);
    bytes no_sections = library;
    set_field<uint64_t>(&no_sections, offsetof(Elf64_Ehdr, e_shoff), 0);
    set_field<uint16_t>(&no_sections, offsetof(Elf64_Ehdr, e_shnum), 0);
    set_field<uint16_t>(&no_sections, offsetof(Elf64_Ehdr, e_shstrndx), 0);
    for (const bytes& twin_bytes : {junk_shoff, no_sections}) {
        const tool_run twin(twin_bytes), run(junk_dynamic_offset(twin_bytes));
        EXPECT_EQ(run.result.status, twin.result.status);
        EXPECT_EQ(run.result.out, twin.result.out);
        EXPECT_EQ(run.result.err, twin.result.err);
        if (twin.result.status == 0) {
            EXPECT_EQ(run.normal(), twin.normal());
            EXPECT_EQ(run.error(), twin.error());
        }
    }
}

namespace {

// The PT_LOADs and PT_DYNAMIC of a library, by readelf.
struct readelf_layout {
    std::vector<std::pair<uint64_t, uint64_t>> loads;  // offset, address
    uint64_t dynamic_offset = 0, dynamic_address = 0, dynamic_size = 0;
};

readelf_layout layout_of(const std::string& path)
{
    readelf_layout l;
    std::istringstream lines(command_output("readelf -lW '" + path + "'"));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string type, offset, address, physical, filesz;
        fields >> type >> offset >> address >> physical >> filesz;
        if (type == "LOAD")
            l.loads.emplace_back(std::stoull(offset, nullptr, 16), std::stoull(address, nullptr, 16));
        if (type == "DYNAMIC") {
            l.dynamic_offset = std::stoull(offset, nullptr, 16);
            l.dynamic_address = std::stoull(address, nullptr, 16);
            l.dynamic_size = std::stoull(filesz, nullptr, 16);
        }
    }
    return l;
}

// GNU ld's layout: every segment at its address but the data segment,
// which lies a whole number of pages above its bytes (lld puts each
// segment a page further than the one before).
bool gnu_ld_layout(const readelf_layout& l)
{
    const uint64_t shift = l.dynamic_address - l.dynamic_offset;
    for (const auto& load : l.loads)
        if (load.second - load.first != 0 && load.second - load.first != shift)
            return false;
    return shift != 0 && shift % 4096 == 0;
}

std::string line_starting(const std::string& out, const std::string& start)
{
    const size_t at = out.find(start);
    return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) + 1 - at);
}

std::string hex(uint64_t v)
{
    std::ostringstream s;
    s << std::hex << v;
    return s.str();
}

bytes without_sections(bytes b)
{
    set_field<uint64_t>(&b, offsetof(Elf64_Ehdr, e_shoff), 0);
    set_field<uint16_t>(&b, offsetof(Elf64_Ehdr, e_shnum), 0);
    set_field<uint16_t>(&b, offsetof(Elf64_Ehdr, e_shstrndx), 0);
    return b;
}

struct header_damage {
    const char* name;
    size_t field;
    uint64_t value;
    size_t width;
};

const header_damage kHeaderDamages[] = {
    {"e_phnum 0", offsetof(Elf64_Ehdr, e_phnum), 0, 2},
    {"e_phnum 1", offsetof(Elf64_Ehdr, e_phnum), 1, 2},
    {"e_phnum 0xffff", offsetof(Elf64_Ehdr, e_phnum), 0xffff, 2},
    {"e_phoff 0", offsetof(Elf64_Ehdr, e_phoff), 0, 8},
    {"e_phoff 0x18", offsetof(Elf64_Ehdr, e_phoff), 0x18, 8},
    {"e_phoff all ones", offsetof(Elf64_Ehdr, e_phoff), ~uint64_t{0}, 8},
};

bytes damaged(bytes b, const header_damage& c)
{
    if (c.width == 2)
        set_field<uint16_t>(&b, c.field, static_cast<uint16_t>(c.value));
    else
        set_field<uint64_t>(&b, c.field, c.value);
    return b;
}

// Libraries of both linkers' layouts: GNU ld's of the test build
// (x86-64), of the fixtures (AArch64) and of Debian (x86-64), lld's of the test build
// (AArch64) and built here (x86-64; AArch64 with 16 KiB and 64 KiB pages).
std::vector<std::string> laid_out_libraries(const temp_dir& dir)
{
    std::vector<std::string> found = {kFixtures + "/libsample_arm64.so"};
    if (!kProcessFixture.empty()) found.push_back(kProcessFixture);
    // A library of Debian's, GNU ld's too, where the machine has it.
    const std::string debian = "/usr/lib/x86_64-linux-gnu/libbz2.so.1";
    if (access(debian.c_str(), R_OK) == 0) found.push_back(debian);
    if (std::string(SOSCAN_JNI_FIXTURES).size() > 0)
        found.push_back(std::string(SOSCAN_JNI_FIXTURES) + "/libjni_natives_rela.so");
    const std::string host = dir.file("liblld_x86_64.so");
    if (build_host_entry_points(host)) found.push_back(host);
    for (const char* page : {"16384", "65536"}) {
        const std::string lib = dir.file(std::string("liblld_") + page + ".so");
        if (build_entry_points(lib, std::string("-Wl,-z,max-page-size=") + page)) found.push_back(lib);
    }
    return found;
}

}  // namespace

// A library without section headers whose program header table is
// damaged: its array found, it is read by the layout its neighbours agree
// with. GNU ld's file gives its twin's reports (its own program headers
// whole, its section headers removed alike) with a line that says it was
// read by a file's layout; lld's, whose segments lie a page apart each,
// which no layout inferred from the array places, is refused with the
// hint, never read as an image.
TEST(WipedDecision, DamagedFilesReadByTheirLayoutOrRefused)
{
    const temp_dir dir;
    for (const std::string& library : laid_out_libraries(dir)) {
        SCOPED_TRACE(library);
        const readelf_layout layout = layout_of(library);
        const bytes file = without_sections(read_file(library));
        const tool_run twin(file);
        ASSERT_EQ(twin.result.status, 0) << twin.result.err;
        const bool gnu_ld = gnu_ld_layout(layout);
        for (const header_damage& c : kHeaderDamages) {
            SCOPED_TRACE(c.name);
            const tool_run run(damaged(file, c));
            if (gnu_ld) {
                ASSERT_EQ(run.result.status, 0) << run.result.err;
                EXPECT_EQ(run.result.err, "");
                EXPECT_EQ(run.result.out,
                          kExpectedPrompt + kExpectedWarning + machine_line(twin.result.out) +
                              "提示: 文件没有可用的程序头表，已按在文件偏移 0x" + hex(layout.dynamic_offset) +
                              " 找到的动态段按文件布局读取（数据段的地址比其位置高 0x" +
                              hex(layout.dynamic_address - layout.dynamic_offset) + "）\n" +
                              line_starting(twin.result.out, "提示: 函数在内存中的位置") + expected_done(run.result));
                EXPECT_EQ(run.normal(), twin.normal());
                EXPECT_EQ(run.error(), twin.error());
                continue;
            }
            EXPECT_EQ(run.result.status, 255);
            EXPECT_EQ(run.result.err, "错误: 读取节名字符串表失败 (原因: Success)\n");
            // An array none of whose runs ending at DT_NULL has its
            // addresses all in the file is not found at all: nothing to say.
            if (run.result.out == kExpectedPrompt + kExpectedWarning) continue;
            const std::string before = kExpectedPrompt + kExpectedWarning + "提示: 在文件偏移 0x";
            const std::string after = " 找到的动态段给出的是文件布局的地址（数据段比其位置高出整页），程序头表又不可用，"
                                      "无法推定各段的位置，因此没有按内存映像读取\n";
            ASSERT_EQ(run.result.out.compare(0, before.size(), before), 0) << run.result.out;
            ASSERT_GT(run.result.out.size(), before.size() + after.size());
            EXPECT_EQ(run.result.out.substr(run.result.out.size() - after.size()), after);
            // The array found lies in the library's .dynamic (the search
            // may take it from a later entry than the first).
            const uint64_t at = std::stoull(run.result.out.substr(before.size()), nullptr, 16);
            EXPECT_GE(at, layout.dynamic_offset);
            EXPECT_LT(at, layout.dynamic_offset + layout.dynamic_size);
        }
    }
}

// The images (dumps) of the same libraries, their section table's fields
// zeroed, with the same damage, are still read as images: their repaired
// twin's reports.
TEST(WipedDecision, DamagedDumpsStillReadAsImages)
{
    const temp_dir dir;
    for (const std::string& library : laid_out_libraries(dir)) {
        SCOPED_TRACE(library);
        const dump_and_twin d(library, false);
        const tool_run twin(read_file(d.twin));
        ASSERT_EQ(twin.result.status, 0) << twin.result.err;
        for (const header_damage& c : kHeaderDamages) {
            SCOPED_TRACE(c.name);
            const tool_run run(damaged(d.dump, c));
            ASSERT_EQ(run.result.status, 0) << run.result.err;
            EXPECT_EQ(run.result.out, kExpectedPrompt + kExpectedWarning + machine_line(twin.result.out) +
                                          wiped_hint(false, d.dynamic_position()) + expected_done(run.result));
            EXPECT_EQ(run.normal(), twin.normal());
            EXPECT_EQ(run.error(), twin.error());
        }
    }
}

// A library without section headers whose program header table is
// damaged is searched for its array; where the array names its own
// address (GNU ld's _DYNAMIC word, here DT_PLTGOT's first) a whole number
// of pages above its position, it is a file's, and it is read by that
// file's layout, never as an image: the reports of the same file with its
// program headers whole.
TEST(WipedDecision, FileLaidArrayIsReadByItsFileLayout)
{
    if (kProcessFixture.empty()) GTEST_SKIP() << "no x86-64 library of GNU ld's in this build";
    const bytes library = without_sections(read_file(kProcessFixture));
    const readelf_layout layout = layout_of(kProcessFixture);
    const std::string hint = "提示: 文件没有可用的程序头表，已按在文件偏移 0x" + hex(layout.dynamic_offset) +
                             " 找到的动态段按文件布局读取（数据段的地址比其位置高 0x" +
                             hex(layout.dynamic_address - layout.dynamic_offset) + "）\n";
    // Undamaged, the same file is read by its own program headers.
    const tool_run whole(library);
    ASSERT_EQ(whole.result.status, 0) << whole.result.err;
    for (const header_damage& c : kHeaderDamages) {
        SCOPED_TRACE(c.name);
        const tool_run run(damaged(library, c));
        ASSERT_EQ(run.result.status, 0) << run.result.err;
        EXPECT_EQ(run.result.out, kExpectedPrompt + kExpectedWarning + machine_line(whole.result.out) + hint +
                                      line_starting(whole.result.out, "提示: 函数在内存中的位置") +
                                      expected_done(run.result));
        EXPECT_EQ(run.result.err, "");
        EXPECT_EQ(run.normal(), whole.normal());
        EXPECT_EQ(run.error(), whole.error());
    }
}

// A plain library of lld's (which writes no _DYNAMIC word) whose section
// names were rewritten and whose PT_DYNAMIC is gone: its section table
// loads and names nothing, its program headers give no dynamic segment,
// and the search finds its array; its whole PT_LOADs put that array into
// their file bytes, at another address than an image would: it is a file,
// and is read by those PT_LOADs, the array at the address the one that
// holds it gives. It gives the reports of the same library with its
// section table's fields zeroed (its PT_DYNAMIC kept), never empty ones.
TEST(WipedDecision, WholeLoadsThatPlaceTheArrayInTheirBytesAreAFile)
{
    const std::string path = kFixtures + "/libsample_packed_arm64.so";
    bytes library = read_file(path);
    const tool_run twin(without_sections(library));
    ASSERT_EQ(twin.result.status, 0) << twin.result.err;
    const uint64_t phoff = field_at<uint64_t>(library, offsetof(Elf64_Ehdr, e_phoff));
    const uint16_t phnum = field_at<uint16_t>(library, offsetof(Elf64_Ehdr, e_phnum));
    for (uint16_t i = 0; i < phnum; ++i) {
        const size_t at = phoff + size_t{i} * sizeof(Elf64_Phdr);
        if (field_at<uint32_t>(library, at) == PT_DYNAMIC) set_field<uint32_t>(&library, at, PT_NOTE);
    }
    const uint64_t shoff = field_at<uint64_t>(library, offsetof(Elf64_Ehdr, e_shoff));
    const uint16_t shnum = field_at<uint16_t>(library, offsetof(Elf64_Ehdr, e_shnum));
    for (uint16_t i = 0; i < shnum; ++i) set_field<uint32_t>(&library, shoff + size_t{i} * sizeof(Elf64_Shdr), 0);
    const readelf_layout layout = layout_of(path);
    const tool_run run(library);
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(run.result.out, kExpectedPrompt + kExpectedWarning + "提示: 文件没有可用的程序头表，已按在文件偏移 0x" +
                                  hex(layout.dynamic_offset) + " 找到的动态段按文件布局读取（数据段的地址比其位置高 0x" +
                                  hex(layout.dynamic_address - layout.dynamic_offset) + "）\n" +
                                  line_starting(twin.result.out, "提示: 函数在内存中的位置") +
                                  expected_done(run.result));
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(run.normal(), twin.normal());
    EXPECT_EQ(run.error(), twin.error());
    EXPECT_NE(run.normal().find("函数名: "), std::string::npos);
}

// A file whose section table loads and names nothing (its names
// rewritten) and whose program header table is gone (e_phnum 0): its
// array found, it never completes with empty reports. GNU ld's is read by
// its file layout and gives the reports of the same file with its
// section table's fields zeroed; lld's, which no layout told from the
// array places, is refused with the hint and a failure line of its own.
TEST(WipedDecision, SectionTableNamingNothingNeverListsEmpty)
{
    const struct {
        std::string library;
        bool read;
    } cases[] = {{kProcessFixture, true}, {kFixtures + "/libsample_packed_arm64.so", false}};
    for (const auto& c : cases) {
        if (c.library.empty()) continue;
        SCOPED_TRACE(c.library);
        bytes library = read_file(c.library);
        const tool_run twin(without_sections(library));
        ASSERT_EQ(twin.result.status, 0) << twin.result.err;
        const uint64_t shoff = field_at<uint64_t>(library, offsetof(Elf64_Ehdr, e_shoff));
        const uint16_t shnum = field_at<uint16_t>(library, offsetof(Elf64_Ehdr, e_shnum));
        for (uint16_t i = 0; i < shnum; ++i) set_field<uint32_t>(&library, shoff + size_t{i} * sizeof(Elf64_Shdr), 0);
        set_field<uint16_t>(&library, offsetof(Elf64_Ehdr, e_phnum), 0);
        const readelf_layout layout = layout_of(c.library);
        const tool_run run(library);
        if (c.read) {
            ASSERT_EQ(run.result.status, 0) << run.result.err;
            EXPECT_EQ(run.result.out, kExpectedPrompt + kExpectedWarning + machine_line(twin.result.out) +
                                          "提示: 文件没有可用的程序头表，已按在文件偏移 0x" + hex(layout.dynamic_offset) +
                                          " 找到的动态段按文件布局读取（数据段的地址比其位置高 0x" +
                                          hex(layout.dynamic_address - layout.dynamic_offset) + "）\n" +
                                          line_starting(twin.result.out, "提示: 函数在内存中的位置") +
                                          expected_done(run.result));
            EXPECT_EQ(run.normal(), twin.normal());
            EXPECT_EQ(run.error(), twin.error());
            continue;
        }
        EXPECT_EQ(run.result.status, 255);
        const std::string before = kExpectedPrompt + kExpectedWarning + "提示: 在文件偏移 0x";
        ASSERT_EQ(run.result.out.compare(0, before.size(), before), 0) << run.result.out;
        EXPECT_NE(run.result.out.find("无法推定各段的位置，因此没有按内存映像读取\n"), std::string::npos);
        EXPECT_EQ(run.result.err, "错误: 无法推定各段的位置 (原因: Invalid argument)\n");
    }
}
