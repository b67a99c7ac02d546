/*
 * Tests elf_parser_init and what it leaves in elf_parser_state. Damaged images made from
 * sample_library are written into a temp_dir, and each test checks three things: the single stderr
 * line, that reports from an earlier run are untouched, and that no temporary report is left
 * behind. Successful loads go through loaded_image, and their section headers, kept .dynstr bytes
 * and located_tables regions are compared with elf_builder's offsets and the image's raw header
 * fields. elf_parser_destroy is called after every init, whether it failed or not. The normal
 * report's temporary file is made before the error report's.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "load_hints.h"
#include "test_support.h"

namespace {

// Written into the report paths before a failing run, so that reading it back afterwards shows no
// report was replaced or emptied.
const std::string kEarlier = "report of an earlier run\n";

// One row of the failure table: a label for SCOPED_TRACE, a change applied in place to a freshly
// built image, and the message expected right after "错误: " on the stderr line.
struct failure_case {
    const char* what;
    std::function<void(sample_library&)> damage;
    const char* message;
};

// File offset of the last section header, which these tests treat as the section-name table;
// adding kShOffset or kShSize gives the position of that header's field.
uint64_t shstrtab_header(const sample_library& lib)
{
    return lib.builder.header_pos(lib.builder.section_count() - 1);
}

}  // namespace

// Each case breaks one field of a valid image. All of them fail before the
// reports are created, so the reports of an earlier run stay as they were.
TEST(Loader, FailureTable)
{
    // 63 bytes is one short of the 64-byte ELF64 header. Entry sizes 40 and 128 differ from the
    // 64-byte ELF64 section header. An offset of 2^64 - 64 makes offset plus table size wrap. An
    // index equal to the count is one past the last header. With e_shnum 0, the failure is
    // reported for the name table, not the section table.
    const failure_case cases[] = {
        {"file shorter than a header", [](sample_library& l) { l.image.resize(63); },
         "读取ELF头部失败"},
        {"no ELF magic", [](sample_library& l) { l.image[1] = 'e'; }, "不是ELF文件"},
        {"32-bit class", [](sample_library& l) { l.image[kEhClass] = ELFCLASS32; }, "仅支持64位SO"},
        {"class 0", [](sample_library& l) { l.image[kEhClass] = 0; }, "仅支持64位SO"},
        {"class 3", [](sample_library& l) { l.image[kEhClass] = 3; }, "仅支持64位SO"},
        {"section table past the end",
         [](sample_library& l) { put_u64(l.image, kEhShoff, l.image.size()); }, "读取节头表失败"},
        {"section table cut short", [](sample_library& l) { l.image.pop_back(); },
         "读取节头表失败"},
        {"entry size 40", [](sample_library& l) { put_u16(l.image, kEhShentsize, 40); },
         "读取节头表失败"},
        {"entry size 128", [](sample_library& l) { put_u16(l.image, kEhShentsize, 128); },
         "读取节头表失败"},
        {"section table at 2^63",
         [](sample_library& l) { put_u64(l.image, kEhShoff, 1ull << 63); }, "读取节头表失败"},
        {"section table at 2^64 - 64",
         [](sample_library& l) { put_u64(l.image, kEhShoff, ~0ull - 63); }, "读取节头表失败"},
        {"name table index equal to the count",
         [](sample_library& l) { put_u16(l.image, kEhShstrndx, l.builder.section_count()); },
         "读取节名字符串表失败"},
        {"no section table at all", [](sample_library& l) { put_u16(l.image, kEhShnum, 0); },
         "读取节名字符串表失败"},
        {"name table past the end",
         [](sample_library& l) {
             // A nonzero-sized table that starts exactly at the file's size has no bytes to read.
             put_u64(l.image, shstrtab_header(l) + kShOffset, l.image.size());
         },
         "读取节名字符串表失败"},
        {"name table longer than the file",
         [](sample_library& l) { put_u64(l.image, shstrtab_header(l) + kShSize, l.image.size()); },
         "读取节名字符串表失败"},
        {"name table at 2^63",
         [](sample_library& l) { put_u64(l.image, shstrtab_header(l) + kShOffset, 1ull << 63); },
         "读取节名字符串表失败"},
        {"name table of 2^63 bytes",
         [](sample_library& l) { put_u64(l.image, shstrtab_header(l) + kShSize, 1ull << 63); },
         "读取节名字符串表失败"},
    };
    // Every case damages a fresh library, so changes never build up from one row to the next.
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.what);
        sample_library lib = sample_library::make();
        c.damage(lib);
        temp_dir dir;
        // Only the normal and error reports are pre-seeded. The hidden report's path must still
        // not exist at the end, and the listing at the bottom checks this.
        write_file(dir.file("vadrek.txt"), kEarlier);
        write_file(dir.file("vadrelerror.txt"), kEarlier);
        write_file(dir.file("lib.so"), lib.image);
        elf_parser_state state;
        // Capture begins before init, so the one error line is caught in full.
        testing::internal::CaptureStderr();
        int result = elf_parser_init(&state, dir.file("lib.so").c_str(),
                                     dir.file("vadrek.txt").c_str(),
                                     dir.file("vadrelerror.txt").c_str(),
                                     dir.file("vadrekhidden.txt").c_str());
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, -1);
        // rfind at position 0 is a prefix test. The reason text after "(原因: " comes from the
        // operating system, so only the part before it is compared exactly.
        EXPECT_EQ(err.rfind(std::string("错误: ") + c.message + " (原因: ", 0), 0u) << err;
        EXPECT_EQ(err.back(), '\n');
        // A single newline means one line and no hint line, unlike the directory case below.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        // No report stream or temporary path may remain when the header checks fail.
        for (size_t i = 0; i < report_count; ++i) {
            EXPECT_EQ(state.reports.stream[i], nullptr);
            EXPECT_EQ(state.reports.temp_path[i], nullptr);
        }
        // destroy must accept a state whose init failed.
        elf_parser_destroy(&state);
        EXPECT_EQ(read_text(dir.file("vadrek.txt")), kEarlier);
        EXPECT_EQ(read_text(dir.file("vadrelerror.txt")), kEarlier);
        // The expected lists are written in byte order, and any extra name here would be a
        // temporary report left behind.
        EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"lib.so", "vadrek.txt", "vadrelerror.txt"}));
    }
}

// A missing file fails at open. A directory opens but fails when its header is read, and then gets
// an extra hint line.
TEST(Loader, OpenAndReadFailuresNameTheOperatingSystemsReason)
{
    temp_dir dir;
    struct {
        std::string path;
        std::string line;
    } cases[] = {
        {dir.file("missing.so"), "错误: 无法打开SO文件 (原因: No such file or directory)\n"},
        // A directory's libraries follow its line: it holds none.
        {dir.path, "错误: 读取ELF头部失败 (原因: Is a directory)\n提示: 这是目录，其中没有库（.so文件）\n"},
    };
    for (const auto& c : cases) {
        elf_parser_state state;
        testing::internal::CaptureStderr();
        // The report paths n, e and h are never created by either failure.
        EXPECT_EQ(elf_parser_init(&state, c.path.c_str(), dir.file("n").c_str(),
                                  dir.file("e").c_str(), dir.file("h").c_str()),
                  -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        elf_parser_destroy(&state);
    }
    // stat failing on n proves that neither failure created the normal report.
    struct stat st;
    EXPECT_NE(stat(dir.file("n").c_str(), &st), 0) << "no report may be created";
}

// The normal report is created before the error report. A failure at either one is reported, the
// earlier temporary file is removed, and the existing report is not replaced.
TEST(Loader, ReportCreationFailures)
{
    sample_library lib = sample_library::make();
    temp_dir dir;
    write_file(dir.file("lib.so"), lib.image);
    {
        elf_parser_state state;
        testing::internal::CaptureStderr();
        EXPECT_EQ(elf_parser_init(&state, dir.file("lib.so").c_str(),
                                  dir.file("missing/vadrek.txt").c_str(),
                                  dir.file("vadrelerror.txt").c_str(),
                                  dir.file("vadrekhidden.txt").c_str()),
                  -1);
        // The normal report's directory does not exist, so init stops there. The check below shows
        // the error report was never tried.
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "错误: 无法创建正常输出文件 (原因: No such file or directory)\n");
        elf_parser_destroy(&state);
        EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"lib.so"})
            << "the error report must not be attempted";
    }
    {
        // The normal report exists and holds earlier content, while the error report's directory
        // is missing.
        write_file(dir.file("vadrek.txt"), kEarlier);
        elf_parser_state state;
        testing::internal::CaptureStderr();
        EXPECT_EQ(elf_parser_init(&state, dir.file("lib.so").c_str(),
                                  dir.file("vadrek.txt").c_str(),
                                  dir.file("missing/vadrelerror.txt").c_str(),
                                  dir.file("vadrekhidden.txt").c_str()),
                  -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "错误: 无法创建错误输出文件 (原因: No such file or directory)\n");
        // The normal report's temporary file, made first, is removed with
        // the failure: the earlier report stays whole.
        EXPECT_EQ(state.reports.temp_path[report_normal], nullptr);
        // The normal report's stream is cleared as well as its path, so destroy has nothing left
        // to close.
        EXPECT_EQ(state.reports.stream[report_normal], nullptr);
        elf_parser_destroy(&state);
        EXPECT_EQ(read_text(dir.file("vadrek.txt")), kEarlier);
        EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"lib.so", "vadrek.txt"}));
    }
}

// Compares a clean load with the builder's own layout.
TEST(Loader, LoadsTheSampleLibrary)
{
    sample_library lib = sample_library::make();
    loaded_image li(lib.image);
    ASSERT_EQ(li.init_result, 0) << li.init_stderr;
    EXPECT_EQ(li.init_stderr, "");
    const elf_parser_state& s = li.state;
    EXPECT_EQ(s.elf_header.e_shnum, lib.builder.section_count());
    // dynsym_header points into the state's own section_headers array, at the same index the
    // builder gave .dynsym.
    EXPECT_EQ(s.dynsym_header, &s.section_headers[lib.dynsym]);
    ASSERT_NE(s.dynstr_data, nullptr);
    const uint64_t dynstr_offset = lib.builder.data_offset(lib.dynstr);
    EXPECT_EQ(s.dynstr_size, s.section_headers[lib.dynstr].sh_size);
    EXPECT_EQ(std::memcmp(s.dynstr_data, &lib.image[dynstr_offset], s.dynstr_size), 0);
    // One NUL past dynstr_size is kept, so every offset below the size reads as a terminated C
    // string.
    EXPECT_EQ(s.dynstr_data[s.dynstr_size], '\0');
    EXPECT_NE(s.arm64_handle, 0u);
    EXPECT_NE(s.thumb_handle, 0u);
    EXPECT_STREQ(get_section_name(&s, &s.section_headers[lib.text]), ".text");
    EXPECT_STREQ(get_section_name(&s, &s.section_headers[lib.rela]), ".rela.dyn");
    // The regions are the sections' own fields, as the file's bytes give them.
    auto field = [&](size_t index, uint64_t at) {
        uint64_t v;
        std::memcpy(&v, &lib.image[lib.builder.header_pos(index) + at], 8);
        return v;
    };
    ASSERT_TRUE(s.tables.has_symbols);
    EXPECT_EQ(s.tables.symbols.kind, table_kind::symbols);
    EXPECT_EQ(s.tables.symbols.offset, lib.builder.data_offset(lib.dynsym));
    EXPECT_EQ(s.tables.symbols.size, field(lib.dynsym, kShSize));
    // 24 is the size of an ELF64 symbol entry, and also of an ELF64 RELA entry below.
    EXPECT_EQ(s.tables.symbols.entry_size, 24u);
    ASSERT_TRUE(s.tables.has_strings);
    EXPECT_EQ(s.tables.strings.kind, table_kind::strings);
    EXPECT_EQ(s.tables.strings.offset, dynstr_offset);
    EXPECT_EQ(s.tables.strings.size, field(lib.dynstr, kShSize));
    ASSERT_EQ(s.tables.relocation_count, 1u);
    EXPECT_EQ(s.tables.relocations[0].kind, table_kind::rela);
    EXPECT_EQ(s.tables.relocations[0].offset, lib.builder.data_offset(lib.rela));
    EXPECT_EQ(s.tables.relocations[0].size, field(lib.rela, kShSize));
    EXPECT_EQ(s.tables.relocations[0].entry_size, 24u);
    // The reports are made, empty, beside where they go; none is put in
    // place before the run is done.
    EXPECT_EQ(read_text(li.dir.file(".vadrek.txt.tmp")), "");
    EXPECT_EQ(read_text(li.dir.file(".vadrelerror.txt.tmp")), "");
    EXPECT_EQ(read_text(li.dir.file(".vadrekhidden.txt.tmp")), "");
    EXPECT_EQ(names_in(li.dir.path), (std::vector<std::string>{".vadrek.txt.tmp", ".vadrekhidden.txt.tmp",
                                                               ".vadrelerror.txt.tmp", "lib.so"}));
}

// Every section named .rel.dyn or .rela.dyn is a relocation region, in
// table order: the name says REL or RELA, whatever sh_type and sh_entsize
// say, but Android's packed types (0x60000001 REL, 0x60000002 RELA) make a
// packed one. Other relocation sections are not walked.
TEST(Loader, RelocationSectionsBecomeRegionsInTableOrder)
{
    // Each row is one section. walked says whether it becomes a region, and kind and stride are
    // what that region must get. .rel.dyn with SHT_RELA and entsize 24 still gets rel with stride
    // 16. entsize 7 is ignored, giving 24. 0x60000003 is not a packed type, so the name gives
    // rela. Packed regions get stride 0, and a size of 9 is kept as given.
    const struct {
        const char* name;
        uint32_t type;
        uint64_t entsize;
        size_t bytes;
        bool walked;
        table_kind kind;
        uint64_t stride;
    } cases[] = {
        {".rela.dyn", SHT_RELA, 24, 48, true, table_kind::rela, 24},
        {".rel.dyn", SHT_REL, 16, 32, true, table_kind::rel, 16},
        {".rela.plt", SHT_RELA, 24, 24, false, table_kind::rela, 24},
        {".rel.dyn", 0x60000002, 0, 8, true, table_kind::packed_rela, 0},
        {".rela.dyn", 0x60000001, 0, 9, true, table_kind::packed_rel, 0},
        {".rel.dyn", SHT_RELA, 24, 24, true, table_kind::rel, 16},
        {".rela.dyn", SHT_RELA, 7, 40, true, table_kind::rela, 24},
        {".rel.plt", SHT_REL, 16, 16, false, table_kind::rel, 16},
        {".rela.dyn", 0x60000003, 0, 5, true, table_kind::rela, 24},
    };
    elf_builder b;
    std::vector<size_t> index;
    uint64_t addr = 0x1000;
    for (const auto& c : cases) {
        // Addresses are 0x100 apart, and no section is bigger than 48 bytes, so the regions never
        // overlap.
        index.push_back(b.add({c.name, c.type, SHF_ALLOC, addr, bytes(c.bytes, 0), c.entsize, 0}));
        addr += 0x100;
    }
    loaded_image li(b.build());
    ASSERT_EQ(li.init_result, 0) << li.init_stderr;
    const located_tables& t = li.state.tables;
    // No .dynsym or .dynstr is added, so only relocation regions can be found.
    EXPECT_FALSE(t.has_symbols);
    EXPECT_FALSE(t.has_strings);
    // r steps only over walked rows, so the relocations must come out in the same order as the
    // sections.
    size_t r = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        if (!cases[i].walked)
            continue;
        SCOPED_TRACE(i);
        ASSERT_LT(r, t.relocation_count);
        EXPECT_EQ(t.relocations[r].kind, cases[i].kind);
        EXPECT_EQ(t.relocations[r].offset, b.data_offset(index[i]));
        EXPECT_EQ(t.relocations[r].size, cases[i].bytes);
        EXPECT_EQ(t.relocations[r].entry_size, cases[i].stride);
        ++r;
    }
    // Nine rows minus the two .plt ones leaves 7.
    EXPECT_EQ(t.relocation_count, 7u);
}

// A name offset equal to the table size is out of range and gives "unknown". Size - 1 points at
// the table's final NUL and gives "".
TEST(Loader, SectionNamesAtTheEdgesOfTheTable)
{
    sample_library lib = sample_library::make();
    const uint64_t names = shstrtab_header(lib);
    uint64_t names_size;
    std::memcpy(&names_size, &lib.image[names + kShSize], 8);
    put_u32(lib.image, lib.builder.header_pos(lib.text) + kShName,
            static_cast<uint32_t>(names_size));
    put_u32(lib.image, lib.builder.header_pos(lib.data) + kShName,
            static_cast<uint32_t>(names_size - 1));
    loaded_image li(lib.image);
    ASSERT_EQ(li.init_result, 0) << li.init_stderr;
    EXPECT_STREQ(get_section_name(&li.state, &li.state.section_headers[lib.text]), "unknown");
    EXPECT_STREQ(get_section_name(&li.state, &li.state.section_headers[lib.data]), "");
}

TEST(Loader, NameTableWithoutFinalNulEndsNamesInsideTheTable)
{
    sample_library lib = sample_library::make();
    const uint64_t names = shstrtab_header(lib);
    uint64_t names_size;
    std::memcpy(&names_size, &lib.image[names + kShSize], 8);
    // Drop the table's last NUL: ".shstrtab" now runs to the table's end.
    put_u64(lib.image, names + kShSize, names_size - 1);
    loaded_image li(lib.image);
    ASSERT_EQ(li.init_result, 0) << li.init_stderr;
    EXPECT_STREQ(get_section_name(&li.state, &li.state.section_headers[lib.builder.section_count() - 1]),
                 ".shstrtab");
}

// Sections are found only by name, so an empty name table also hides .dynsym, .dynstr and the
// relocation sections.
TEST(Loader, EmptyNameTableNamesEverySectionUnknown)
{
    sample_library lib = sample_library::make();
    put_u64(lib.image, shstrtab_header(lib) + kShSize, 0);
    loaded_image li(lib.image);
    ASSERT_EQ(li.init_result, 0) << li.init_stderr;
    for (unsigned i = 0; i < li.state.elf_header.e_shnum; ++i)
        EXPECT_STREQ(get_section_name(&li.state, &li.state.section_headers[i]), "unknown");
    EXPECT_EQ(li.state.dynsym_header, nullptr);
    EXPECT_EQ(li.state.dynstr_data, nullptr);
    EXPECT_FALSE(li.state.tables.has_symbols);
    EXPECT_FALSE(li.state.tables.has_strings);
    EXPECT_EQ(li.state.tables.relocation_count, 0u);
}

// With two sections of the same name, the later header wins. The second .dynstr is {0,'b','c',0},
// so its size is 4 and offset 1 reads "bc".
TEST(Loader, LastSectionOfANameWins)
{
    elf_builder b;
    bytes sym = symbol_entry(0, 0, 0, 0, 0, 0);
    b.add({".dynsym", SHT_DYNSYM, SHF_ALLOC, 0x100, sym, 24, 0});
    b.add({".dynstr", SHT_STRTAB, SHF_ALLOC, 0x200, {0, 'a', 0}, 0, 0});
    size_t second_dynsym = b.add({".dynsym", SHT_DYNSYM, SHF_ALLOC, 0x300, sym, 24, 0});
    size_t second_dynstr = b.add({".dynstr", SHT_STRTAB, SHF_ALLOC, 0x400, {0, 'b', 'c', 0}, 0, 0});
    loaded_image li(b.build());
    ASSERT_EQ(li.init_result, 0) << li.init_stderr;
    EXPECT_EQ(li.state.dynsym_header, &li.state.section_headers[second_dynsym]);
    EXPECT_EQ(li.state.tables.symbols.offset, b.data_offset(second_dynsym));
    EXPECT_EQ(li.state.tables.strings.offset, b.data_offset(second_dynstr));
    EXPECT_EQ(li.state.tables.strings.size, 4u);
    ASSERT_NE(li.state.dynstr_data, nullptr);
    EXPECT_EQ(li.state.dynstr_size, 4u);
    EXPECT_STREQ(li.state.dynstr_data + 1, "bc");
}

// Neither e_machine nor e_type is checked. An x86-64 executable with no .dynsym loads with both
// pointers null.
TEST(Loader, AnyMachineAndTypeLoads)
{
    elf_builder b;
    b.machine = EM_X86_64;
    b.type = ET_EXEC;
    b.add({".text", SHT_PROGBITS, SHF_ALLOC, 0x401000, {0xc3}, 0, 0});
    loaded_image li(b.build());
    EXPECT_EQ(li.init_result, 0) << li.init_stderr;
    EXPECT_EQ(li.state.dynsym_header, nullptr);
    EXPECT_EQ(li.state.dynstr_data, nullptr);
}

// .dynstr contents that cannot all be read are not kept: nothing may be
// listed from bytes that did not come from the file.
TEST(Loader, UnreadableDynstrIsNotKept)
{
    // Each row moves one .dynstr field so the contents cannot be fully read. Init still succeeds
    // silently, and .dynsym is still found.
    const struct {
        const char* what;
        uint64_t field;
        uint64_t value;
    } cases[] = {
        {"size past the end", kShSize, 1ull << 40},
        {"offset past the end", kShOffset, 1ull << 20},
        {"offset at 2^63", kShOffset, 1ull << 63},
        {"size of 2^64 - 1", kShSize, ~0ull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sample_library lib = sample_library::make();
        put_u64(lib.image, lib.builder.header_pos(lib.dynstr) + c.field, c.value);
        loaded_image li(lib.image);
        ASSERT_EQ(li.init_result, 0) << li.init_stderr;
        EXPECT_EQ(li.init_stderr, "");
        EXPECT_EQ(li.state.dynstr_data, nullptr);
        EXPECT_NE(li.state.dynsym_header, nullptr);
    }
}

// A table of size 0 is valid wherever it lies, even past the end of the file
// or at 2^63: reading nothing succeeds at any position. (Damaged headers
// with e_shoff moved into the ELF header make such entries.)
TEST(Loader, EmptyTablesLoadWhereverTheyLie)
{
    // 2^64 - 1 is included so that no offset check can depend on offset plus size staying below
    // 2^64 when the size is 0.
    for (uint64_t offset : {uint64_t{1} << 20, uint64_t{1} << 63, ~uint64_t{0}}) {
        SCOPED_TRACE(offset);
        {
            sample_library lib = sample_library::make();
            put_u64(lib.image, shstrtab_header(lib) + kShSize, 0);
            // The size is zeroed first, so the table is empty before it is moved.
            put_u64(lib.image, shstrtab_header(lib) + kShOffset, offset);
            loaded_image li(lib.image);
            ASSERT_EQ(li.init_result, 0) << li.init_stderr;
            EXPECT_EQ(li.init_stderr, "");
            // With an empty name table, section 1 has no name it can read.
            EXPECT_STREQ(get_section_name(&li.state, &li.state.section_headers[1]), "unknown");
        }
        {
            sample_library lib = sample_library::make();
            put_u64(lib.image, lib.builder.header_pos(lib.dynstr) + kShSize, 0);
            put_u64(lib.image, lib.builder.header_pos(lib.dynstr) + kShOffset, offset);
            loaded_image li(lib.image);
            ASSERT_EQ(li.init_result, 0) << li.init_stderr;
            // Unlike the unreadable cases above, an empty .dynstr is kept: its data is non-null
            // and its size is 0.
            ASSERT_NE(li.state.dynstr_data, nullptr);
            EXPECT_EQ(li.state.dynstr_size, 0u);
            // The heading, no record (every st_name is at or past the size),
            // and the relocation listing runs.
            li.run_listings();
            std::string normal = li.normal_report();
            // The function heading must start right after the report header written for this path
            // and "ARM64", with nothing in between.
            EXPECT_EQ(normal.find(kExpectedFunctionHeading), expected_header(li.so_path(), "ARM64").size())
                << normal;
            // With no readable names, no function record may be written.
            EXPECT_EQ(normal.find("函数名: "), std::string::npos);
            EXPECT_NE(normal.find(kExpectedBanner), std::string::npos);
        }
    }
}

// The hint before a report that could not be made names the cause its
// reason tells, and no other; a full storage (or a used-up quota) too.
TEST(Loader, ReportCreationHintsByReason)
{
    // EIO and EISDIR get no hint, so the expected output for them is empty.
    const struct {
        int error;
        std::string hint;
    } cases[] = {
        {EACCES, kExpectedStorageHint},
        {EPERM, kExpectedStorageHint},
        {EROFS, kExpectedReadOnlyStorageHint},
        {ENOENT, kExpectedReportDirectoryHint},
        {ENOSPC, kExpectedStorageFullHint},
        {EDQUOT, kExpectedStorageFullHint},
        {EIO, ""},
        {EISDIR, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        testing::internal::CaptureStdout();
        // The hint goes to stdout, not stderr. fflush sends it on before the capture is read.
        hint_for_report_create(failure{"无法创建正常输出文件", c.error});
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.hint);
    }
}
