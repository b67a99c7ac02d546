// Libraries an app protector has worked over and libraries dumped from a
// running process: the reports stay what the section table gives, and one
// hint line says why a listing is empty and how to read the library; a
// dump without section headers is read as the memory image it is.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "dynamic_image.h"
#include "reference_reports.h"
#include "test_support.h"
#include "zip_builder.h"

namespace {

const std::string kFixtures = SOSCAN_FIXTURES;
const std::string kSample = kFixtures + "/libsample_arm64.so";
const std::string kZeroedSample = kFixtures + "/libsample_arm64_zeroed_shdr.so";
// make_memory_dump.py --zero-section-header of the sample (build-sample.sh).
const std::string kDump = kFixtures + "/libsample_arm64_memory_dump.so";
// make_memory_dump.py --pages --zero-section-header of the sample.
const std::string kPagesDump = kFixtures + "/libsample_arm64_memory_dump_pages.so";

const std::string& kDynamicHint = kExpectedDynamicViewsHint;
const std::string& kImageHint = kExpectedImageHint;
const std::string& kDumpHint = kExpectedDumpHint;
const std::string& kStorageHint = kExpectedStorageHint;
const std::string& kReadOnlyStorageHint = kExpectedReadOnlyStorageHint;
const std::string& kPathHint = kExpectedPathHint;
std::string tables_hint(const std::string& count) { return expected_tables_hint(count); }

std::string fixture_script(const std::string& name) { return "python3 '" + kFixtures + "/" + name + "'"; }

// One run of the tool on an image, with its reports and both streams.
struct tool_run {
    temp_dir dir;
    std::string path = dir.file("lib.so");
    run_result result;
    explicit tool_run(const bytes& image, const std::string& name = "lib.so")
    {
        path = dir.file(name);
        write_file(path, image);
        result = run_soscan(path + "\n", dir.path);
    }
    std::string normal() const { return read_text(dir.file("vadrek.txt")); }
    std::string error() const { return read_text(dir.file("vadrelerror.txt")); }
    // The normal report without its "文件:" line, which names the path.
    std::string normal_but_path() const { return without_path_line(normal()); }
};

size_t count_lines(const std::string& text, const std::string& prefix)
{
    size_t n = 0;
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) ++n;
    return n;
}

std::string stdout_of(const std::string& hint) { return kExpectedPrompt + kExpectedWarning + hint; }

// readelf's count of .dynsym entries.
std::string readelf_symbol_count(const std::string& path)
{
    const std::string out = command_output("readelf --dyn-syms -W '" + path + "'");
    const std::string marker = "contains ";
    const size_t at = out.find(marker);
    return out.substr(at + marker.size(), out.find(' ', at + marker.size()) - at - marker.size());
}

// Every sh_name of the section table rewritten, as protectors do.
bytes with_section_names(const bytes& image, uint32_t name)
{
    bytes out = image;
    Elf64_Ehdr eh;
    std::memcpy(&eh, out.data(), sizeof eh);
    for (unsigned i = 0; i < eh.e_shnum; ++i) put_u32(out, eh.e_shoff + i * 64 + kShName, name);
    return out;
}

// A raw dump of the sample (make_memory_dump.py), its header's fields kept.
bytes raw_dump_of_sample(const temp_dir& dir)
{
    const std::string raw = dir.file("raw.so");
    command_output(fixture_script("make_memory_dump.py") + " '" + kSample + "' '" + raw + "'");
    return read_file(raw);
}

// The dump with the section header table of from appended, and e_shoff
// pointing at it; returns where it starts.
uint64_t append_section_table(bytes& dump, const bytes& from)
{
    Elf64_Ehdr eh;
    std::memcpy(&eh, from.data(), sizeof eh);
    const uint64_t table = dump.size();
    dump.insert(dump.end(), from.begin() + static_cast<long>(eh.e_shoff),
                from.begin() + static_cast<long>(eh.e_shoff + eh.e_shnum * 64));
    put_u64(dump, 40, table);
    return table;
}

// The line for a library read by its own PT_LOADs through the array the
// search found (readelf's .dynamic), the shift of the segment holding it.
std::string file_layout_hint(const std::string& path)
{
    std::istringstream fields(command_output("readelf -lW '" + path + "' | grep ' DYNAMIC '"));
    std::string type, offset, address;
    fields >> type >> offset >> address;
    const uint64_t at = std::stoull(offset, nullptr, 16);
    std::ostringstream line;
    line << std::hex << "提示: 文件没有可用的程序头表，已按在文件偏移 0x" << at
         << " 找到的动态段按文件布局读取（数据段的地址比其位置高 0x" << std::stoull(address, nullptr, 16) - at
         << "）\n";
    return line.str();
}

}  // namespace

// Section names rewritten: the reports are what the section table gives
// (nothing listed), and one hint names the symbols the dynamic segment has.
// Without a dynamic segment the file is searched for its array, and read
// by its own PT_LOADs, which hold it: never empty reports without a word.
TEST(ProtectedLibrary, RewrittenSectionNamesGetAHint)
{
    const bytes sample = read_file(kSample);
    const std::string count = readelf_symbol_count(kSample);
    const struct {
        const char* what;
        std::function<bytes()> image;
        std::string hint;
    } cases[] = {
        {"every name empty", [&] { return with_section_names(sample, 0); }, tables_hint(count)},
        {"every name beyond the table", [&] { return with_section_names(sample, 0x7fffffff); }, tables_hint(count)},
        {"names empty, no PT_DYNAMIC", [&] {
             bytes i = with_section_names(sample, 0);
             Elf64_Ehdr eh;
             std::memcpy(&eh, i.data(), sizeof eh);
             for (unsigned k = 0; k < eh.e_phnum; ++k)
                 if (i[eh.e_phoff + k * 56] == PT_DYNAMIC) put_u32(i, eh.e_phoff + k * 56, PT_NOTE);
             return i;
         }, file_layout_hint(kSample) + reference_shift_hint(kSample)},
        {"the original", [&] { return sample; }, reference_shift_hint(kSample)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tool_run run(c.image());
        ASSERT_EQ(run.result.status, 0) << run.result.err;
        EXPECT_EQ(run.result.out, stdout_of(c.hint) + expected_done(run.result));
        EXPECT_EQ(run.result.err, "");
        if (c.hint.rfind("提示: 节头表中没有", 0) == 0) {  // the tables hint: nothing listed
            EXPECT_EQ(run.normal().find("函数名: "), std::string::npos);
            EXPECT_EQ(run.error(), kExpectedErrorHeader);
        }
    }
}

// A dump without section headers is read as the image it is, and gives the
// reports of the same image repaired as dump fixers repair it (p_offset at
// each segment's position in the image, the sections laid out there again),
// which readelf checks. Both shapes a dumper writes: zeros around each
// segment's bytes, and whole pages as the loader maps them, whose first
// page also holds the file's stale .dynamic at its file offset.
TEST(ProtectedLibrary, ZeroedDumpReportsAsItsRepairedTwin)
{
    for (const std::string& dump_path : {kDump, kPagesDump}) {
        SCOPED_TRACE(dump_path);
        temp_dir dir;
        const std::string twin = dir.file("twin.so");
        command_output(fixture_script("repair_memory_dump.py") + " '" + dump_path + "' '" + kSample + "' '" + twin +
                       "'");
        // The twin: each section's offset is its address (the base is 0),
        // and its symbols are the original's.
        for (const char* name : {".text", ".dynsym", ".rela.dyn", ".got", ".data"}) {
            SCOPED_TRACE(name);
            const std::string line =
                command_output("readelf -SW '" + twin + "' | grep ' " + std::string(name) + " '");
            std::istringstream fields(line.substr(line.find(']') + 1));
            std::string section, type, address, offset;
            fields >> section >> type >> address >> offset;
            EXPECT_EQ(std::stoull(address, nullptr, 16), std::stoull(offset, nullptr, 16));
        }
        auto symbols = [](const std::string& path) {
            const std::string out = command_output("readelf --dyn-syms -W '" + path + "'");
            return out.substr(out.find('\n', out.find("Num:")));
        };
        EXPECT_EQ(symbols(twin), symbols(kSample));

        tool_run dump(read_file(dump_path));
        tool_run repaired(read_file(twin));
        ASSERT_EQ(dump.result.status, 0) << dump.result.err;
        ASSERT_EQ(repaired.result.status, 0) << repaired.result.err;
        EXPECT_EQ(dump.result.out, stdout_of(kImageHint) + expected_done(dump.result));
        EXPECT_EQ(repaired.result.out, stdout_of("") + expected_done(repaired.result));
        EXPECT_EQ(dump.normal_but_path(), repaired.normal_but_path());
        EXPECT_EQ(dump.error(), repaired.error());
        // The relocations name places in the data segment, which lies 4 KiB
        // further in the image than in the file: each place readelf gives
        // for a relocation that names a symbol is its r_offset, the image's
        // position (its base is 0), never the file offset 4 KiB short.
        std::istringstream lines(command_output("readelf -rW '" + kSample +
                                                "' | sed -n \"/'.rela.dyn'/,/'.rela.plt'/p\" | grep '^0000'"));
        size_t named = 0;
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::vector<std::string> f;
            for (std::string field; fields >> field;) f.push_back(field);
            if (f.size() < 5) continue;  // R_AARCH64_RELATIVE: no symbol
            ++named;
            std::ostringstream place;
            place << "  在当前SO中的引用位置偏移: 0x" << std::hex << std::stoull(f[0], nullptr, 16) << "\n";
            EXPECT_NE(dump.normal().find(place.str()), std::string::npos) << place.str();
        }
        EXPECT_EQ(named, 8u);
        EXPECT_EQ(dump.normal().find("  在当前SO中的引用位置偏移: 0xf"), std::string::npos) << dump.normal();
    }
}

// A raw dump keeps the header's section table fields, which point at
// whatever the dump holds there: the loader's failure stands, and one hint
// before it says how to read the dump.
TEST(ProtectedLibrary, RawDumpFailsWithAHint)
{
    temp_dir dir;
    const bytes raw = raw_dump_of_sample(dir);
    tool_run run(raw);
    EXPECT_EQ(run.result.status, 255);
    EXPECT_EQ(run.result.out, stdout_of(kDumpHint));
    EXPECT_EQ(run.result.err, "错误: 读取节头表失败 (原因: Success)\n");

    // The section names' table cut off instead: the other failure, the
    // same hint. (The sample's own table, at the end of the file, still
    // loads; its string table is made to reach past the dump's end.)
    bytes image = raw;
    const bytes sample = read_file(kSample);
    Elf64_Ehdr eh;
    std::memcpy(&eh, sample.data(), sizeof eh);
    const uint64_t table = append_section_table(image, sample);
    put_u64(image, table + eh.e_shstrndx * 64 + kShOffset, 1ull << 40);
    tool_run names(image);
    EXPECT_EQ(names.result.status, 255);
    EXPECT_EQ(names.result.out, stdout_of(kDumpHint));
    EXPECT_EQ(names.result.err, "错误: 读取节名字符串表失败 (原因: Success)\n");
}

// A dump whose file and image layouts coincide (each segment's p_offset
// is its address less the image base, as in libssl's arm64 build): its
// zeroed copy is read through its dynamic segment at the file's layout,
// and lists the functions, so the raw dump gets the hint all the same.
// Without a dynamic segment, the zeroed copy fails too: no hint.
TEST(ProtectedLibrary, DumpWhoseLayoutsCoincideGetsTheHint)
{
    dyn_contents contents;
    contents.code = {0xc0, 0x03, 0x5f, 0xd6};
    contents.symbols = {{"only", STB_GLOBAL, STT_FUNC, 7, kDynBase + kDynTextOffset, 4}};
    const dyn_image lib = build_dynamic_image(contents);
    bytes raw = lib.image;
    put_u64(raw, 40, 1ull << 40);  // e_shoff: a section table the dump lacks
    put_u16(raw, 58, 64);          // e_shentsize
    put_u16(raw, 60, 30);          // e_shnum
    put_u16(raw, 62, 29);          // e_shstrndx
    tool_run run(raw);
    EXPECT_EQ(run.result.status, 255);
    EXPECT_EQ(run.result.out, stdout_of(kDumpHint));
    EXPECT_EQ(run.result.err, "错误: 读取节头表失败 (原因: Success)\n");

    bytes zeroed = raw;
    put_u64(zeroed, 40, 0);
    put_u32(zeroed, 60, 0);
    tool_run copy(zeroed);
    ASSERT_EQ(copy.result.status, 0) << copy.result.err;
    EXPECT_EQ(copy.result.out, stdout_of(kDynamicHint) + expected_done(copy.result));
    EXPECT_NE(copy.normal().find("函数名: only\n  偏移: 0x200\n"), std::string::npos) << copy.normal();

    put_u32(raw, lib.dynamic_phdr, PT_NOTE);  // no dynamic segment
    tool_run without(raw);
    EXPECT_EQ(without.result.status, 255);
    EXPECT_EQ(without.result.out, stdout_of(""));
    EXPECT_EQ(without.result.err, "错误: 读取节头表失败 (原因: Success)\n");
}

// The dump hint stands while any of the three header fields still names a
// section table to zero: a dump with only e_shstrndx zeroed still fails
// to load its table, and still gets the hint.
TEST(ProtectedLibrary, RawDumpWithOneFieldZeroedStillGetsTheHint)
{
    temp_dir dir;
    bytes raw = raw_dump_of_sample(dir);
    put_u16(raw, 62, 0);  // e_shstrndx
    tool_run run(raw);
    EXPECT_EQ(run.result.status, 255);
    EXPECT_EQ(run.result.out, stdout_of(kDumpHint));
    EXPECT_EQ(run.result.err, "错误: 读取节头表失败 (原因: Success)\n");
}

// A raw dump as glibc's loader leaves it: the pointers of .dynamic that it
// rewrites in place hold run-time addresses, the image's start
// 0x7f1234560000 plus their positions. That start is told from the dump
// (the one page-aligned start at which every such entry lands in the dump
// and the tables pass the checks): the zeroed copy reads as the dump
// without run-time pointers does, so the raw dump gets the dump hint.
TEST(ProtectedLibrary, RawDumpWithRunTimePointersIsReadAtItsStart)
{
    temp_dir dir;
    bytes raw = raw_dump_of_sample(dir);
    const uint64_t dynamic = 0x1dd8, load_base = 0x7f1234560000;
    for (uint64_t at = dynamic;; at += 16) {
        int64_t tag;
        std::memcpy(&tag, &raw[at], 8);
        if (tag == DT_NULL) break;
        if (tag == DT_HASH || tag == DT_GNU_HASH || tag == DT_STRTAB || tag == DT_SYMTAB || tag == DT_RELA ||
            tag == DT_JMPREL || tag == DT_PLTGOT || tag == DT_VERSYM) {
            uint64_t value;
            std::memcpy(&value, &raw[at + 8], 8);
            put_u64(raw, at + 8, value + load_base);
        }
    }
    tool_run run(raw);
    EXPECT_EQ(run.result.status, 255);
    EXPECT_EQ(run.result.out, stdout_of(kDumpHint));
    EXPECT_EQ(run.result.err, "错误: 读取节头表失败 (原因: Success)\n");

    bytes zeroed = raw;
    put_u64(zeroed, 40, 0);
    put_u32(zeroed, 60, 0);
    tool_run copy(zeroed);
    tool_run plain(read_file(kDump));
    ASSERT_EQ(copy.result.status, 0) << copy.result.err;
    EXPECT_EQ(copy.result.out, stdout_of(kImageHint) + expected_done(copy.result));
    EXPECT_EQ(copy.normal_but_path(), plain.normal_but_path());
    EXPECT_EQ(copy.error(), plain.error());
}

// Run-time pointers whose start cannot be told: in a library whose file
// and image layouts coincide (so .dynamic lies at the same place in both),
// the symbol table's pointer moved by one start and the others by another,
// so that no one start fits them all. Nothing can be listed, and a hint
// says why the reports are empty. Moved by one start, they are told.
TEST(ProtectedLibrary, RunTimePointersThatCannotBeToldGetAHint)
{
    dyn_contents contents;
    contents.code = {0xc0, 0x03, 0x5f, 0xd6, 0xc0, 0x03, 0x5f, 0xd6};
    contents.symbols = {{"one", STB_GLOBAL, STT_FUNC, 7, kDynBase + kDynTextOffset, 4},
                        {"two", STB_GLOBAL, STT_FUNC, 7, kDynBase + kDynTextOffset + 4, 4}};
    const dyn_image lib = build_dynamic_image(contents);
    const std::string unplaced =
        "提示: 节头表不可用，动态段给出的符号表或字符串表地址不在任何段中（可能是加载器改写过的运行时地址，"
        "无法从文件推定其基址），因此没有列出符号\n";
    auto moved = [&](uint64_t symtab_start, uint64_t others_start) {
        bytes image = lib.image;
        for (int64_t tag : {DT_HASH, DT_GNU_HASH, DT_STRTAB, DT_SYMTAB}) {
            uint64_t value;
            std::memcpy(&value, &image[lib.tag_value_pos(tag)], 8);
            put_u64(image, lib.tag_value_pos(tag), value - kDynBase + (tag == DT_SYMTAB ? symtab_start : others_start));
        }
        return image;
    };
    {
        SCOPED_TRACE("told");
        tool_run run(moved(0x7f0000000000, 0x7f0000000000));
        ASSERT_EQ(run.result.status, 0) << run.result.err;
        EXPECT_EQ(run.result.out, stdout_of(kImageHint) + expected_done(run.result));
        EXPECT_NE(run.normal().find("函数名: two\n  偏移: 0x204\n"), std::string::npos) << run.normal();
    }
    {
        SCOPED_TRACE("moved by two starts");
        tool_run run(moved(0x7f0000000000, 0x7f0000001000));
        ASSERT_EQ(run.result.status, 0) << run.result.err;
        EXPECT_EQ(run.result.out, stdout_of(unplaced) + expected_done(run.result));
        EXPECT_EQ(run.normal().find("函数名: "), std::string::npos) << run.normal();
    }
}

// Only ".dynsym" renamed (".dynstr" still named): the tables hint, with
// readelf's count of the symbols.
TEST(ProtectedLibrary, OnlyDynsymRenamedGetsTheTablesHint)
{
    bytes sample = read_file(kSample);
    const std::string names(sample.begin(), sample.end());
    const size_t at = names.find(std::string(".dynsym") + '\0');
    ASSERT_NE(at, std::string::npos);
    sample[at + 6] = 'x';  // ".dynsyx"
    ASSERT_NE(names.find(std::string(".dynstr") + '\0'), std::string::npos);
    tool_run run(sample);
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    const std::string count = readelf_symbol_count(kSample);
    EXPECT_EQ(count, "19");
    EXPECT_EQ(run.result.out, stdout_of(tables_hint(count)) + expected_done(run.result));
}

// A dump read as an image maps each segment's p_memsz at its address less
// the image base, whatever p_filesz and the link address say: each case
// changes only what an image reading must not depend on, and gives the
// reports of the dump as built.
TEST(ProtectedLibrary, ImageLayoutDependsOnAddressesAndMemorySizesOnly)
{
    const bytes dump = read_file(kDump);
    const bytes sample = read_file(kSample);
    Elf64_Ehdr eh;
    std::memcpy(&eh, dump.data(), sizeof eh);
    // The sample's sections, to find the tables in the dump (base 0: a
    // table's address is its position).
    Elf64_Ehdr seh;
    std::memcpy(&seh, sample.data(), sizeof seh);
    auto section = [&](const char* name) {
        Elf64_Shdr names;
        std::memcpy(&names, &sample[seh.e_shoff + seh.e_shstrndx * 64], sizeof names);
        for (unsigned i = 0; i < seh.e_shnum; ++i) {
            Elf64_Shdr sh;
            std::memcpy(&sh, &sample[seh.e_shoff + i * 64], sizeof sh);
            if (std::strcmp(reinterpret_cast<const char*>(&sample[names.sh_offset + sh.sh_name]), name) == 0) return sh;
        }
        throw std::runtime_error(std::string("no section ") + name);
    };
    const Elf64_Shdr dynamic = section(".dynamic");
    const struct {
        const char* what;
        std::function<void(bytes&)> change;
    } cases[] = {
        // As a packer leaves a code segment: fewer file bytes than memory.
        {"code segment with p_filesz 0x700", [&](bytes& i) { put_u64(i, eh.e_phoff + 32, 0x700); }},
        // One entry where the file's own layout puts .dynamic: the file's
        // layout reads an entry, but names no tables.
        {"one DT_NEEDED at the file offset of .dynamic", [&](bytes& i) {
             put_u64(i, dynamic.sh_offset, DT_NEEDED);
             put_u64(i, dynamic.sh_offset + 8, 1);
             put_u64(i, dynamic.sh_offset + 16, DT_NULL);
         }},
        // Linked at 0x10000: every address 0x10000 higher, the image's
        // positions the same.
        {"relinked at 0x10000", [&](bytes& i) {
             const uint64_t shift = 0x10000;
             auto add = [&](uint64_t pos) {
                 uint64_t v;
                 std::memcpy(&v, &i[pos], 8);
                 put_u64(i, pos, v + shift);
             };
             for (unsigned k = 0; k < eh.e_phnum; ++k) {
                 add(eh.e_phoff + k * 56 + 16);  // p_vaddr
                 add(eh.e_phoff + k * 56 + 24);  // p_paddr
             }
             for (uint64_t at = dynamic.sh_addr;; at += 16) {
                 int64_t tag;
                 std::memcpy(&tag, &i[at], 8);
                 if (tag == DT_NULL) break;
                 if (tag == DT_HASH || tag == DT_GNU_HASH || tag == DT_STRTAB || tag == DT_SYMTAB ||
                     tag == DT_RELA || tag == DT_JMPREL || tag == DT_PLTGOT || tag == DT_VERSYM ||
                     tag == DT_VERNEED || tag == DT_INIT || tag == DT_FINI || tag == DT_INIT_ARRAY ||
                     tag == DT_FINI_ARRAY)
                     add(at + 8);
             }
             const Elf64_Shdr dynsym = section(".dynsym");
             for (uint64_t at = dynsym.sh_addr; at < dynsym.sh_addr + dynsym.sh_size; at += 24) {
                 uint64_t value;
                 std::memcpy(&value, &i[at + 8], 8);
                 if (value != 0) add(at + 8);
             }
             for (const char* table : {".rela.dyn", ".rela.plt"}) {
                 const Elf64_Shdr rela = section(table);
                 for (uint64_t at = rela.sh_addr; at < rela.sh_addr + rela.sh_size; at += 24) add(at);
             }
         }},
    };
    tool_run built(dump);
    ASSERT_EQ(built.result.status, 0) << built.result.err;
    EXPECT_EQ(count_lines(built.normal(), "函数名: ") + count_lines(built.error(), "函数名: "), 8u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bytes image = dump;
        c.change(image);
        tool_run run(image);
        ASSERT_EQ(run.result.status, 0) << run.result.err;
        EXPECT_EQ(run.result.out, stdout_of(kImageHint) + expected_done(run.result));
        EXPECT_EQ(run.normal_but_path(), built.normal_but_path());
        EXPECT_EQ(run.error(), built.error());
    }
}

// A raw dump whose section table does load, from whatever bytes lie at
// e_shoff, but names no tables: the dump's section table gives the reports
// (nothing listed), and the hint counts the symbols through the dynamic
// segment read at its address, as in a memory image.
TEST(ProtectedLibrary, RawDumpWithALoadingSectionTableGetsTheTablesHint)
{
    temp_dir dir;
    bytes image = raw_dump_of_sample(dir);
    append_section_table(image, with_section_names(read_file(kSample), 0));
    tool_run run(image);
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(run.result.out, stdout_of(tables_hint(readelf_symbol_count(kSample))) + expected_done(run.result));
    EXPECT_EQ(run.normal().find("函数名: "), std::string::npos);
}

// The layout is decided once, before the views are made: the image's where
// only it makes sense, or where both do but find the dynamic entries at
// different places; otherwise the file's, whatever it gives.
TEST(ProtectedLibrary, LayoutDecision)
{
    {
        SCOPED_TRACE("plausible both ways, the entries at two places: read as an image");
        // The sample without its section table, its data segment copied to
        // where an image would hold it (over bytes nothing reads then): as a
        // dump holds a stale .dynamic at its file offset.
        bytes image = read_file(kZeroedSample);
        const uint64_t file_at = 0xdc8, image_at = 0x1dc8, size = 0x280;
        ASSERT_LE(image_at + size, image.size());
        std::copy(image.begin() + file_at, image.begin() + file_at + size, image.begin() + image_at);
        tool_run run(image);
        ASSERT_EQ(run.result.status, 0) << run.result.err;
        EXPECT_EQ(run.result.out, stdout_of(kImageHint) + expected_done(run.result));
        EXPECT_NE(run.normal().find("  在当前SO中的引用位置偏移: 0x1f"), std::string::npos) << run.normal();
    }
    {
        SCOPED_TRACE("plausible both ways, the entries at one place: read as a file");
        // One PT_LOAD from file offset 0 at kDynBase: both layouts put every
        // byte at the same position.
        dyn_contents contents;
        contents.code = {0xc0, 0x03, 0x5f, 0xd6};
        contents.symbols = {{"f", STB_GLOBAL, STT_FUNC, 7, 0, 4}};
        dyn_image built = build_dynamic_image(contents);
        tool_run run(built.image);
        ASSERT_EQ(run.result.status, 0) << run.result.err;
        EXPECT_EQ(run.result.out, stdout_of(kDynamicHint) + expected_done(run.result));
    }
    {
        SCOPED_TRACE("the entries at one place, the tables only in the image's memory sizes: read as an image");
        // The dump with its data segment's p_offset at its position in the
        // image (as a dump fixer sets it), and a code segment of only 0x100
        // file bytes: both layouts read the same entries, but only the
        // image's holds the tables they name.
        bytes image = read_file(kDump);
        Elf64_Ehdr eh;
        std::memcpy(&eh, image.data(), sizeof eh);
        put_u64(image, eh.e_phoff + 32, 0x100);           // code: p_filesz
        put_u64(image, eh.e_phoff + 56 + 8, 0x1dc8);      // data: p_offset
        tool_run run(image);
        tool_run dump(read_file(kDump));
        ASSERT_EQ(run.result.status, 0) << run.result.err;
        EXPECT_EQ(run.result.out, stdout_of(kImageHint) + expected_done(run.result));
        EXPECT_EQ(run.normal_but_path(), dump.normal_but_path());
    }
    {
        SCOPED_TRACE("implausible as a file, plausible as an image: read as an image");
        tool_run run(read_file(kDump));
        EXPECT_EQ(run.result.out, stdout_of(kImageHint) + expected_done(run.result));
    }
    // Neither: each check of plausibility broken in the image in turn. The
    // file's layout finds no entries, so the run fails as it does today;
    // but where the entries' first is turned into DT_NULL, the program
    // headers give none, and the dump is searched for the array that the
    // rest of them still make.
    const bytes dump = read_file(kDump);
    const uint64_t dynamic = 0x1dd8, dynstr = 0x3a0, dynsym = 0x1d8;
    auto tag_at = [&](int64_t tag) {
        for (uint64_t at = dynamic;; at += 16) {
            int64_t t;
            std::memcpy(&t, &dump[at], 8);
            if (t == tag || t == DT_NULL) return at;
        }
    };
    const struct {
        const char* what;
        std::function<void(bytes&)> change;
    } neither[] = {
        {"no DT_SYMTAB", [&](bytes& i) { put_u64(i, tag_at(DT_SYMTAB), DT_DEBUG); }},
        {"no DT_STRTAB", [&](bytes& i) { put_u64(i, tag_at(DT_STRTAB), DT_DEBUG); }},
        {"a string table that starts with a name", [&](bytes& i) { i[dynstr] = 'x'; }},
        {"symbol 0 not all zero", [&](bytes& i) { i[dynsym + 23] = 1; }},
    };
    for (const auto& c : neither) {
        SCOPED_TRACE(c.what);
        bytes image = dump;
        c.change(image);
        tool_run run(image);
        EXPECT_EQ(run.result.status, 255);
        EXPECT_EQ(run.result.out, stdout_of(""));
        EXPECT_EQ(run.result.err, "错误: 读取节名字符串表失败 (原因: Success)\n");
    }
    // The same checks pass on the dump as built: each case breaks one.
    tool_run intact(dump);
    EXPECT_EQ(intact.result.status, 0);
    {
        SCOPED_TRACE("DT_NULL first");
        bytes image = dump;
        put_u64(image, dynamic, DT_NULL);
        tool_run run(image);
        ASSERT_EQ(run.result.status, 0) << run.result.err;
        EXPECT_EQ(run.result.out, stdout_of("提示: 文件没有可用的程序头表，已按在文件偏移 0x1de8 找到的动态段按内存映像读取；"
                                            "偏移为转储中的位置（运行时地址 = 基址 + 偏移）\n") +
                                      expected_done(run.result));
        EXPECT_EQ(run.normal_but_path(), intact.normal_but_path());
        EXPECT_EQ(run.error(), intact.error());
    }
}

// Builder images: forged memory sizes and addresses in an image cost no
// unbounded work.
TEST(ProtectedLibrary, ForgedImagesStayBounded)
{
    const bytes dump = read_file(kDump);
    Elf64_Ehdr eh;
    std::memcpy(&eh, dump.data(), sizeof eh);
    const uint64_t second_load = eh.e_phoff + 56;  // the data segment's header
    const struct {
        const char* what;
        uint64_t field;
        uint64_t value;
    } cases[] = {
        {"p_memsz of 2^62", 40, 1ull << 62},
        {"p_memsz of 2^64 - 1", 40, ~0ull},
        {"p_vaddr at the top of the address space", 16, ~0ull - 100},
        {"p_vaddr below the first segment's", 16, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bytes image = dump;
        put_u64(image, second_load + c.field, c.value);
        loaded_image li(image);
        if (li.init_result != 0) continue;
        li.run_listings();
        EXPECT_LE(li.file_bytes_asked, 16 * image.size() + 512 * 1024);
        EXPECT_LE(li.normal_report().size(), 100 * image.size());
    }
}

// The search for a dump's run-time start costs a few reads a page of the
// dump, and walks the hash tables for at most 16 starts: here each of
// 4,096 added pages looks like the tables' page at first sight (a null
// symbol, then a named one, the strings' first and last bytes NUL), so
// the search gives up before it reaches the real start: nothing is listed,
// and the hint says why.
TEST(ProtectedLibrary, RunTimeStartSearchStaysBounded)
{
    dyn_contents contents;
    contents.code = {0xc0, 0x03, 0x5f, 0xd6};
    contents.symbols = {{"one", STB_GLOBAL, STT_FUNC, 7, kDynBase + kDynTextOffset, 4}};
    const dyn_image lib = build_dynamic_image(contents);
    auto value_of = [&](int64_t tag) {
        uint64_t v;
        std::memcpy(&v, &lib.image[lib.tag_value_pos(tag)], 8);
        return v;
    };
    const uint64_t symtab = value_of(DT_SYMTAB) - kDynBase, strtab = value_of(DT_STRTAB) - kDynBase;
    const uint64_t strsz = value_of(DT_STRSZ);
    bytes image = lib.image;
    image.resize((image.size() + 0xfff) & ~uint64_t{0xfff}, 0);
    const uint64_t pages = 4096;
    const uint64_t first_added = image.size();
    image.resize(first_added + pages * 4096, 0);
    for (uint64_t page = first_added; page < image.size(); page += 4096) {
        put_u32(image, page + symtab % 4096 + 24, 1);               // st_name of symbol 1
        image[page + symtab % 4096 + 24 + 4] = 0x12;                // a global function
        image[page + strtab % 4096] = 0;
        image[page + (strtab + strsz - 1) % 4096] = 0;
    }
    put_u64(image, lib.load_phdr + 32, image.size());  // p_filesz
    put_u64(image, lib.load_phdr + 40, image.size());  // p_memsz
    for (int64_t tag : {DT_HASH, DT_GNU_HASH, DT_STRTAB, DT_SYMTAB})
        put_u64(image, lib.tag_value_pos(tag), value_of(tag) - kDynBase + 0x7f0000000000);
    loaded_image li(image);
    ASSERT_EQ(li.init_result, 0) << li.init_stderr;
    EXPECT_TRUE(li.state.views_tables_unplaced);
    li.run_listings();
    EXPECT_LE(li.file_reads, 6 * (image.size() / 4096) + 1000) << li.file_reads;
    EXPECT_EQ(li.normal_report().find("函数名: "), std::string::npos);
}

// A report that storage refuses to create: the failure line stands, and a
// hint before it names storage permission. The tool runs as an unprivileged
// user (root may write anywhere), from a copy it can reach.
TEST(ProtectedLibrary, ReportsThatCannotBeCreatedGetAStorageHint)
{
    temp_dir dir;
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    const std::string reports = dir.file("reports");
    ASSERT_EQ(mkdir(reports.c_str(), 0555), 0);
    const std::string program = dir.file("soscan_sandbox");
    write_file(program, read_file(soscan_sandbox_program()));
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    write_file(dir.file("lib.so"), read_file(kSample));
    ASSERT_EQ(chmod(dir.file("lib.so").c_str(), 0644), 0);
    std::vector<std::string> argv = {program};
    if (geteuid() == 0)
        argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", program};
    run_result r = run_child(argv, dir.file("lib.so") + "\n", {"SOSCAN_SANDBOX=" + reports});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, stdout_of(kStorageHint));
    EXPECT_EQ(r.err, "错误: 无法创建正常输出文件 (原因: Permission denied)\n");

    // A read-only file system (EROFS): a read-only bind mount of the
    // reports' directory, in a mount namespace of the run's own. Making one
    // needs the right to; where it is missing the case says so and is left out.
    const std::string writable = dir.file("writable");
    ASSERT_EQ(mkdir(writable.c_str(), 0755), 0);
    const std::string remount = "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" && exec \"$2\"";
    run_result probe = run_child({"/usr/bin/unshare", "-m", "/bin/sh", "-c", remount + " || exit 99", "sh", writable,
                                  "/bin/true"},
                                 "");
    if (probe.status == 0) {
        run_result ro = run_child({"/usr/bin/unshare", "-m", "/bin/sh", "-c", remount, "sh", writable,
                                   soscan_sandbox_program()},
                                  dir.file("lib.so") + "\n", {"SOSCAN_SANDBOX=" + writable});
        EXPECT_EQ(ro.status, 255);
        EXPECT_EQ(ro.out, stdout_of(kReadOnlyStorageHint));
        EXPECT_EQ(ro.err, "错误: 无法创建正常输出文件 (原因: Read-only file system)\n");
    } else {
        std::printf("not run: a read-only report directory (no mount namespace can be made here)\n");
    }

    // An immutable report (EPERM, as root meets it too): on a tmpfs of the
    // run's own mount namespace, so nothing outside it is marked.
    const std::string immutable_dir = dir.file("immutable");
    ASSERT_EQ(mkdir(immutable_dir.c_str(), 0755), 0);
    const std::string immutable = "mount -t tmpfs none \"$1\" && : > \"$1/vadrek.txt\" && "
                                  "chattr +i \"$1/vadrek.txt\" && exec \"$2\"";
    run_result probe_immutable = run_child({"/usr/bin/unshare", "-m", "/bin/sh", "-c", immutable + " || exit 99",
                                            "sh", immutable_dir, "/bin/true"},
                                           "");
    if (probe_immutable.status == 0) {
        run_result perm = run_child({"/usr/bin/unshare", "-m", "/bin/sh", "-c", immutable, "sh", immutable_dir,
                                     soscan_sandbox_program()},
                                    dir.file("lib.so") + "\n", {"SOSCAN_SANDBOX=" + immutable_dir});
        EXPECT_EQ(perm.status, 255);
        EXPECT_EQ(perm.out, stdout_of(kStorageHint));
        EXPECT_EQ(perm.err, "错误: 无法创建正常输出文件 (原因: Operation not permitted)\n");
    } else {
        std::printf("not run: an immutable report (no tmpfs with chattr +i can be made here)\n");
    }

    // A directory that does not exist is no question of permission: its
    // own hint says so.
    run_result missing = run_soscan(dir.file("lib.so") + "\n", dir.file("none"));
    EXPECT_EQ(missing.status, 255);
    EXPECT_EQ(missing.out, stdout_of(kExpectedReportDirectoryHint));
    EXPECT_EQ(missing.err, "错误: 无法创建正常输出文件 (原因: No such file or directory)\n");
}

// A path pasted with quotes around it or blanks around it: the line as
// typed is tried first, then the reading without them, which a hint names
// when it opens. A reading that could wait (a FIFO) is not opened; the
// quotes hint still says that it would open.
TEST(ProtectedLibrary, QuotedAndPaddedPathsAreReadAsMeant)
{
    temp_dir dir;
    const std::string lib = dir.file("lib.so");
    write_file(lib, read_file(kSample));
    const std::string apk = dir.file("app.apk");
    const bytes apk_bytes = build_zip({{"lib/arm64-v8a/libx.so", read_file(kSample), 0}}).data;
    write_file(apk, apk_bytes);
    const std::string bundle = dir.file("app.apks");
    write_file(bundle, build_zip({{"split.apk", apk_bytes, 0}, {"deflated.apk", apk_bytes, 8}}).data);
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string missing = "错误: 无法打开SO文件 (原因: No such file or directory)\n";
    const std::string near = "提示: 压缩包中没有该条目；其中的库（名称最接近的在前）:\n";
    const std::string x = "!/lib/arm64-v8a/libx.so";
    const struct {
        std::string typed;
        std::string read_as;  // the path read; empty: the run fails
        std::string hint;     // then: its hint, and what follows the failure line
        std::string offered;
    } cases[] = {
        {"'" + lib + "'", lib, "", ""},
        {"\"" + lib + "\"", lib, "", ""},
        {lib + " ", lib, "", ""},
        {lib + " \t ", lib, "", ""},
        {"'" + lib + "' ", lib, "", ""},
        {"\"" + lib + " \"", lib, "", ""},
        {" " + lib, lib, "", ""},
        {"'" + lib + "\"", "", "", ""},   // quotes that do not pair
        {"'" + lib + ".x'", "", "", ""},  // read without them, still no such file
        {lib + ".x", "", "", ""},
        {"'" + lib + "!/lib/x.so' ", "", "", ""},  // no archive at all
        {"'" + apk + x + "'", apk + x, "", ""},  // the archive holds the entry
        {"'" + apk + "!/lib/arm64-v8a/liby.so'", "", "", near + "  " + apk + x + "\n"},  // it does not
        {"'" + bundle + "!/split.apk" + x + "' ", bundle + "!/split.apk" + x, "", ""},  // a stored inner APK holds it
        {"'" + bundle + "!/split.apk!/lib/arm64-v8a/liby.so' ", "", "",
         near + "  " + bundle + "!/split.apk" + x + "\n  " + bundle + "!/deflated.apk" + x + "\n"},
        {"'" + bundle + "!/deflated.apk" + x + "' ", bundle + "!/deflated.apk" + x, "", ""},
        {"'" + fifo + "'", "", kPathHint, ""},  // never opened: it could wait for a writer
        {"'" + fifo + "!/lib/x.so'", "", "", ""},  // no regular file: never read
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // Bounded: a reading that waited on the FIFO for a writer would hang.
        temp_dir sandbox;
        run_result r = run_child({"/usr/bin/timeout", "20", soscan_sandbox_program()}, c.typed + "\n",
                                 {"SOSCAN_SANDBOX=" + sandbox.path});
        if (c.read_as.empty()) {
            EXPECT_EQ(r.status, 255);
            EXPECT_EQ(r.out, stdout_of(c.hint));
            EXPECT_EQ(r.err, missing + c.offered);
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out.rfind(stdout_of("提示: 输入的路径按原样无法打开，已读取 " + c.read_as + "\n"), 0), 0u) << r.out;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(read_text(sandbox.file("vadrek.txt")), reports_as_typed(kSample, c.read_as).normal);
        }
    }
}
