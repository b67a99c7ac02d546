// The third report (vadrekhidden.txt) of a small library built here in
// each relocation form and read in each input form, against what readelf
// and cstool say; its creation and closing with the other two.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <sstream>
#include <stdexcept>

#include "dynamic_image.h"
#include "hidden_reference.h"
#include "holder_process.h"
#include "process_support.h"
#include "reference_reports.h"
#include "test_support.h"
#include "zip_builder.h"

namespace {

const std::string kFixtures = SOSCAN_FIXTURES;

struct tool_run {
    run_result result;
    std::string normal, error, hidden;
};

tool_run run_on(const std::string& typed)
{
    temp_dir box;
    tool_run run;
    run.result = run_soscan(typed + "\n", box.path);
    run.normal = read_text(box.file("vadrek.txt"));
    run.error = read_text(box.file("vadrelerror.txt"));
    run.hidden = read_text(box.file("vadrekhidden.txt"));
    return run;
}

struct relocation_form {
    const char* name;
    const char* flags;
    const char* section_type;  // the relocation section's type, as readelf -S writes it
    const char* relocation_tool;
};

const relocation_form kForms[] = {
    {"RELA", "", "RELA", "readelf"},
    {"RELR", "-Wl,--pack-dyn-relocs=relr", "RELR", "readelf"},
    {"APS2", "-Wl,--pack-dyn-relocs=android", "LOOS+0x2", "llvm-readelf"},
};

// The console's lines on where offsets lie that a run on path gives: the
// memory-position line alone, for a file read at its own layout.
std::string file_notes(const std::string& path, const relocation_form& form)
{
    return reference_shift_hint(path, form.relocation_tool);
}

}  // namespace

TEST(HiddenReport, EachRelocationFormAsFileWithoutSectionsAndInAnArchive)
{
    temp_dir dir;
    for (const relocation_form& form : kForms) {
        SCOPED_TRACE(form.name);
        const std::string lib = dir.file(std::string("lib") + form.name + ".so");
        if (!build_entry_points(lib, form.flags)) GTEST_SKIP() << "no clang for aarch64";
        ASSERT_NE(command_output("readelf -SW '" + lib + "'").find(std::string(" ") + form.section_type + " "),
                  std::string::npos);
        const bytes image = read_file(lib);
        {
            SCOPED_TRACE("file");
            tool_run run = run_on(lib);
            ASSERT_EQ(run.result.status, 0) << run.result.err;
            hidden_expectation e{lib, image, file_positions(lib), lib, file_notes(lib, form)};
            e.symtab_file = lib;
            EXPECT_EQ(run.hidden, expected_hidden_report(e));
            const reference_reports two = make_reference_reports(lib, lib, form.relocation_tool);
            EXPECT_EQ(run.normal, two.normal);
            EXPECT_EQ(run.error, two.error);
        }
        {
            SCOPED_TRACE("without section headers");
            const std::string stripped = lib + ".nosections";
            command_output("llvm-objcopy --strip-sections '" + lib + "' '" + stripped + "'");
            tool_run run = run_on(stripped);
            ASSERT_EQ(run.result.status, 0) << run.result.err;
            // readelf lists no symbols of a file without sections: the
            // records, and so the line on where they lie, are the linked file's.
            EXPECT_EQ(run.hidden, expected_hidden_report({lib, read_file(stripped), file_positions(stripped), stripped,
                                                          file_notes(lib, form)}));
        }
        {
            SCOPED_TRACE("stored in an APK");
            const std::string apk = lib + ".apk";
            const std::string entry = "lib/arm64-v8a/libentry.so";
            write_zip(apk, build_zip({{entry, image, 0}}));
            tool_run run = run_on(apk + "!/" + entry);
            ASSERT_EQ(run.result.status, 0) << run.result.err;
            hidden_expectation e{lib, image, file_positions(lib), apk + "!/" + entry, file_notes(lib, form)};
            e.symtab_file = lib;
            EXPECT_EQ(run.hidden, expected_hidden_report(e));
        }
    }
}

TEST(HiddenReport, MemoryDumpReadsPositionsInTheImage)
{
    temp_dir dir;
    const std::string lib = dir.file("lib.so");
    if (!build_entry_points(lib, "")) GTEST_SKIP() << "no clang for aarch64";
    const std::string dump = dir.file("dump.so");
    command_output("python3 '" + kFixtures + "/make_memory_dump.py' --zero-section-header '" + lib + "' '" + dump + "'");
    tool_run run = run_on(dump);
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    const std::string notes = "提示: 节头表不可用，已按内存映像读取动态段；偏移为映像中的位置（运行时地址 = 基址 + 偏移）\n";
    EXPECT_EQ(run.hidden, expected_hidden_report({lib, read_file(dump), image_positions(lib), dump, notes}));
}

TEST(HiddenReport, CreatedWithTheOtherTwoAndNotBeforeThem)
{
    temp_dir dir;
    const std::string lib = dir.file("lib.so");
    if (!build_entry_points(lib, "")) GTEST_SKIP() << "no clang for aarch64";
    {
        SCOPED_TRACE("a run that fails before the reports leaves all three as they were");
        temp_dir box;
        for (const char* name : {"vadrek.txt", "vadrelerror.txt", "vadrekhidden.txt"})
            write_file(box.file(name), std::string("earlier"));
        run_result r = run_soscan(dir.file("missing.so") + "\n", box.path);
        EXPECT_NE(r.status, 0);
        for (const char* name : {"vadrek.txt", "vadrelerror.txt", "vadrekhidden.txt"})
            EXPECT_EQ(read_text(box.file(name)), "earlier") << name;
    }
    {
        SCOPED_TRACE("the third report cannot be created");
        temp_dir box;
        for (const char* name : {"vadrek.txt", "vadrelerror.txt", "vadrekhidden.txt"})
            write_file(box.file(name), std::string("earlier"));
        ASSERT_EQ(mkdir(box.file(".vadrekhidden.txt.tmp").c_str(), 0700), 0);
        run_result r = run_soscan(lib + "\n", box.path);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("错误: 无法创建隐藏符号输出文件 (原因: Is a directory)\n"), std::string::npos) << r.err;
        for (const char* name : {"vadrek.txt", "vadrelerror.txt", "vadrekhidden.txt"})
            EXPECT_EQ(read_text(box.file(name)), "earlier") << name;
    }
    {
        SCOPED_TRACE("a write error of the third report fails the run");
        temp_dir box;
        for (const char* name : {"vadrek.txt", "vadrelerror.txt", "vadrekhidden.txt"})
            write_file(box.file(name), std::string("earlier"));
        ASSERT_EQ(symlink("/dev/full", box.file(".vadrekhidden.txt.tmp").c_str()), 0);
        run_result r = run_soscan(lib + "\n", box.path);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("错误: 写入隐藏符号输出文件失败 (原因: No space left on device)\n"), std::string::npos)
            << r.err;
        for (const char* name : {"vadrek.txt", "vadrelerror.txt", "vadrekhidden.txt"})
            EXPECT_EQ(read_text(box.file(name)), "earlier") << name;
        EXPECT_EQ(r.out.find("解析完成"), std::string::npos) << r.out;
    }
}

namespace {

uint64_t hex_field(const std::string& text, const std::string& key, size_t field)
{
    const size_t at = text.find(key);
    if (at == std::string::npos) throw std::runtime_error("no " + key);
    std::istringstream in(text.substr(at + key.size()));
    std::string word;
    for (size_t i = 0; i <= field; ++i) in >> word;
    return std::stoull(word, nullptr, 16);
}

// The position of the d_val of the dynamic entry with tag.
uint64_t tag_value_at(const std::string& lib, const bytes& image, int64_t tag)
{
    const std::string sections = command_output("readelf -SW '" + lib + "'");
    const uint64_t dynamic = hex_field(sections, " .dynamic ", 2);
    for (uint64_t at = dynamic;; at += 16) {
        int64_t t;
        std::memcpy(&t, image.data() + at, sizeof t);
        if (t == tag) return at + 8;
        if (t == DT_NULL) throw std::runtime_error("no such tag");
    }
}


size_t count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

// Size tags that are wrong read no further than the table that holds the
// array (its section, or without sections its segment's file bytes); an
// array outside the image gives no entry; the run's cost stays small.
TEST(HiddenReport, WrongArrayTagsReadNoFurtherThanTheLibrary)
{
    temp_dir dir;
    const std::string lib = dir.file("lib.so");
    if (!build_entry_points(lib, "")) GTEST_SKIP() << "no clang for aarch64";
    const bytes original = read_file(lib);
    const uint64_t size_at = tag_value_at(lib, original, DT_INIT_ARRAYSZ);
    const uint64_t array_at = tag_value_at(lib, original, DT_INIT_ARRAY);
    struct {
        const char* what;
        uint64_t at, value;
        bool strip;
        size_t entries;  // .init_array records
    } cases[] = {
        {"the section's size", size_at, 16, false, 2},
        {"one entry past the section", size_at, 24, false, 2},
        {"a size no library holds", size_at, 0xffffffffffff0000, false, 2},
        {"one entry", size_at, 8, false, 1},
        {"an array outside the image", array_at, 0x7fff00000000, false, 0},
        {"a size no library holds, without sections", size_at, 0xffffffffffff0000, true, SIZE_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bytes image = original;
        put_u64(image, c.at, c.value);
        std::string path = dir.file("damaged.so");
        write_file(path, image);
        if (c.strip) {
            command_output("llvm-objcopy --strip-sections '" + path + "' '" + path + ".s'");
            path += ".s";
        }
        temp_dir box;
        const measured_run run = run_soscan_measured(path, box.path);
        ASSERT_EQ(run.result.status, 0) << run.result.err;
        const std::string hidden = read_text(box.file("vadrekhidden.txt"));
        const size_t entries = count_of(hidden, "入口: .init_array[");
        if (c.entries != SIZE_MAX)
            EXPECT_EQ(entries, c.entries) << hidden;
        else  // every word of the data segment's file bytes at most
            EXPECT_LE(entries, read_file(path).size() / 8);
        EXPECT_LT(run.peak_kib, 64 * 1024);
        EXPECT_LT(run.seconds, 2.0);
    }
}

// A RegisterNatives entry whose name points outside the image is no
// entry: the table is what stays of it, the entries after it.
TEST(HiddenReport, TablePointerOutsideTheImage)
{
    temp_dir dir;
    const std::string lib = dir.file("lib.so");
    if (!build_entry_points(lib, "")) GTEST_SKIP() << "no clang for aarch64";
    bytes image = read_file(lib);
    const std::string symbols = command_output("readelf --dyn-syms -W '" + lib + "'");
    uint64_t methods = 0;
    {
        std::istringstream in(symbols);
        for (std::string line; std::getline(in, line);)
            if (line.size() > 10 && line.compare(line.size() - 10, 10, " g_methods") == 0)
                methods = hex_field(line, ": ", 0);
    }
    ASSERT_NE(methods, 0u);
    // The RELA entry of the first name: readelf gives its place; the entry
    // lies in .rela.dyn at its index.
    const std::string sections = command_output("readelf -SW '" + lib + "'");
    const uint64_t rela = hex_field(sections, " .rela.dyn ", 2);
    const uint64_t count = hex_field(sections, " .rela.dyn ", 3) / 24;
    uint64_t entry = UINT64_MAX;
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t place;
        std::memcpy(&place, image.data() + rela + i * 24, sizeof place);
        if (place == methods) entry = i;
    }
    ASSERT_NE(entry, UINT64_MAX);
    put_u64(image, rela + entry * 24 + 16, uint64_t{0x7fff00000000});
    const std::string path = dir.file("damaged.so");
    write_file(path, image);
    tool_run run = run_on(path);
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(run.hidden.find("方法: nativeInit"), std::string::npos);
    char second[64];
    std::snprintf(second, sizeof second, "  来源: 注册表 0x%llx[0]\n", 
                  static_cast<unsigned long long>(file_positions(lib)(methods + 24)));
    EXPECT_NE(run.hidden.find(std::string("方法: nativeCount\n  签名: ()I\n") + second), std::string::npos) << run.hidden;
    EXPECT_EQ(count_of(run.hidden, "  来源: 注册表 "), 2u);
}

// Out of a running process, where glibc's loader has applied the
// relocations: the same records, at their positions in the image, from
// the RELA addends and memory less the image's start; the local functions
// from the file the process mapped.
TEST(HiddenReport, OutOfARunningProcess)
{
    const std::string holder = PROCESS_HOLDER;
    if (holder.empty()) GTEST_SKIP() << "no holder in a static build";
    temp_dir dir;
    const std::string lib = dir.file("libentry.so");
    if (!build_host_entry_points(lib)) GTEST_SKIP() << "no clang with lld";
    holder_process h(holder, {"dlopen", lib});
    tool_run run = run_on(h.maps() + "!/libentry.so");
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    const load_extent extent(lib);
    char start[32];
    std::snprintf(start, sizeof start, "0x%llx", static_cast<unsigned long long>(h.start()));
    const std::string notes = "提示: 已从进程 " + std::to_string(h.pid) + " 的内存读取 libentry.so（基址 " + start +
                              "）；偏移为映像中的位置，运行时地址 = 基址 + 偏移\n";
    hidden_expectation e{lib, dump_of(h.pid, h.start(), extent.end - extent.base), image_positions(lib),
                         h.maps() + "!/libentry.so", notes, "未知"};
    // Memory holds no .symtab: its local functions come from the very file
    // the process mapped, at their positions in the image.
    e.symtab_file = lib;
    EXPECT_EQ(run.hidden, expected_hidden_report(e));
}

// REL, which lld does not write for these machines: the values at the
// places, in a library made byte by byte, give a table of one entry.
TEST(HiddenReport, RelTableValuesAtTheirPlaces)
{
    dyn_contents contents;
    contents.code = {0x1f, 0x20, 0x03, 0xd5, 0xc0, 0x03, 0x5f, 0xd6};  // nop; ret
    contents.data_size = 128;
    contents.symbols = {{"f", STB_GLOBAL, STT_FUNC, 7, 0, 8}};
    contents.uncounted_symbol = false;
    dyn_image probe = build_dynamic_image(contents);
    const uint64_t data = probe.data_address();
    for (uint64_t place = data; place < data + 24; place += 8)
        for (uint8_t b : rel_entry(place, 0, 1027)) contents.rel.push_back(b);
    dyn_image d = build_dynamic_image(contents);
    ASSERT_EQ(d.data_address(), data);
    put_u64(d.image, d.data_offset, data + 64);
    put_u64(d.image, d.data_offset + 8, data + 80);
    put_u64(d.image, d.data_offset + 16, d.text_address());
    const std::string name = "nativeRel", signature = "(J)Z";
    std::memcpy(d.image.data() + d.data_offset + 64, name.c_str(), name.size() + 1);
    std::memcpy(d.image.data() + d.data_offset + 80, signature.c_str(), signature.size() + 1);
    temp_dir dir;
    write_file(dir.file("lib.so"), d.image);
    tool_run run = run_on(dir.file("lib.so"));
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    const auto previews = reference_previews(d.image, d.text_offset);
    char source[64], target[64];
    std::snprintf(source, sizeof source, "0x%llx", static_cast<unsigned long long>(d.data_offset));
    std::snprintf(target, sizeof target, "0x%llx", static_cast<unsigned long long>(d.text_offset));
    const std::string record = "方法: nativeRel\n  签名: (J)Z\n  来源: 注册表 " + std::string(source) + "[0]\n  偏移: " +
                               target + "\n  ARM (64)操作码: " + previews.first + "\n  Thumb操作码: " + previews.second +
                               "\n\n";
    EXPECT_NE(run.hidden.find("===== JNI本地方法 =====\n" + record + "===== PLT导入槽 ====="), std::string::npos)
        << run.hidden;
}

// GNU ld lays .init_array at the address of .tbss, which takes no address
// space of the image: the array's entries are still read, each at the
// file offset of the function its RELATIVE relocation names, as readelf's
// relocations and loads give it. Debian's own libstdc++ is such a library.
TEST(HiddenReport, InitArrayAtTheAddressOfTbss)
{
    const std::string lib = "/usr/lib/x86_64-linux-gnu/libstdc++.so.6";
    if (access(lib.c_str(), R_OK) != 0) GTEST_SKIP() << "no libstdc++ here";
    const std::string sections = command_output("readelf -SW " + lib);
    std::istringstream rows(sections);
    uint64_t tbss = 0, init_array = 0, init_size = 0;
    for (std::string row; std::getline(rows, row);) {
        std::istringstream w(row.substr(row.find(']') + 1));
        std::string name, type;
        uint64_t address = 0, offset = 0, size = 0;
        w >> name >> type >> std::hex >> address >> offset >> size;
        if (name == ".tbss") tbss = address;
        if (name == ".init_array") init_array = address, init_size = size;
    }
    if (tbss == 0 || tbss != init_array) GTEST_SKIP() << "this libstdc++ has no .init_array at .tbss";
    // The RELATIVE relocations at the array's places, in place order.
    std::map<uint64_t, uint64_t> targets;
    std::istringstream relocations(command_output("readelf -rW " + lib));
    for (std::string row; std::getline(relocations, row);) {
        std::istringstream w(row);
        std::string place, info, type, addend;
        w >> place >> info >> type >> addend;
        if (type != "R_X86_64_RELATIVE") continue;
        const uint64_t at = std::stoull(place, nullptr, 16);
        if (at >= init_array && at - init_array < init_size) targets[at] = std::stoull(addend, nullptr, 16);
    }
    ASSERT_EQ(targets.size(), init_size / 8);
    const auto file_offset = file_positions(lib);
    temp_dir box;
    const run_result r = run_soscan(lib + "\n", box.path);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string hidden = read_text(box.file("vadrekhidden.txt"));
    size_t index = 0;
    for (const auto& [place, target] : targets) {
        std::ostringstream want;
        want << "入口: .init_array[" << index++ << "]\n  偏移: 0x" << std::hex << file_offset(target) << "\n";
        EXPECT_NE(hidden.find(want.str()), std::string::npos) << want.str();
    }
}
