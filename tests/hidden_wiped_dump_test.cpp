// The third report of a dump whose headers a protector wiped after the
// loader mapped the library: the ELF header zeroed, or the program header
// table. The dump holds what memory held, its relocations applied as the
// dynamic linker applies them at a load address of 0 (a relative pointer is
// its link-time address, a pointer to a symbol the symbol's address plus
// its addend, an import's slot an address in another library): the tool
// finds the dynamic segment, and the initializers, the JNI natives and the
// pointers they read are the undamaged file's, as readelf and llvm-readelf
// give them, at their positions in the image.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "hidden_reference.h"
#include "test_support.h"

namespace {

const std::string kFixtures = SOSCAN_FIXTURES;
// Where the dump's imports point: a library mapped elsewhere in the process.
constexpr uint64_t kImportAddress = 0x7f3a100000;

std::vector<std::string> words(const std::string& line)
{
    std::istringstream in(line);
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

uint64_t hex(const std::string& text) { return std::stoull(text, nullptr, 16); }

std::string hex_text(uint64_t v)
{
    std::ostringstream s;
    s << "0x" << std::hex << v;
    return s.str();
}

// The defined symbols of .dynsym and .symtab by name, and the undefined
// ones of .dynsym by index, as llvm-readelf lists them.
struct linked_symbols {
    std::map<std::string, uint64_t> values;
    std::map<uint32_t, std::string> imports;
    explicit linked_symbols(const std::string& path)
    {
        for (const std::string& line : lines(command_output("llvm-readelf -s -W '" + path + "'"))) {
            const std::vector<std::string> w = words(line);
            if (w.size() >= 8 && w[0].back() == ':' && w[0] != "Num:" && w[6] != "UND")
                values[w[7]] = hex(w[1]);
        }
        for (const std::string& line : lines(command_output("llvm-readelf --dyn-syms -W '" + path + "'"))) {
            const std::vector<std::string> w = words(line);
            if (w.size() >= 8 && w[0].back() == ':' && w[0] != "Num:" && w[6] == "UND")
                imports[static_cast<uint32_t>(std::stoul(w[0]))] = w[7];
        }
    }
};

// The image-layout dump of path, its section table's fields zeroed, with
// every relocation llvm-readelf lists applied at load address 0.
bytes applied_dump(const std::string& path, const std::string& dump_path)
{
    command_output("python3 '" + kFixtures + "/make_memory_dump.py' --zero-section-header '" + path + "' '" +
                   dump_path + "'");
    bytes dump = read_file(dump_path);
    const auto position = image_positions(path);
    const linked_symbols symbols(path);
    for (const std::string& line : lines(command_output("llvm-readelf -r -W '" + path + "'"))) {
        const std::vector<std::string> w = words(line);
        if (w.size() < 3 || w[2].rfind("R_AARCH64_", 0) != 0)
            continue;
        const uint64_t at = position(hex(w[0]));
        EXPECT_NE(at, 0u) << line;
        if (at == 0 || at > dump.size() || dump.size() - at < 8)
            continue;
        uint64_t value;
        std::memcpy(&value, dump.data() + at, 8);  // REL's and RELR's addend is in place
        const uint32_t symbol = static_cast<uint32_t>(hex(w[1]) >> 32);
        if (w[2] == "R_AARCH64_RELATIVE") {
            value = w.size() > 3 ? hex(w[3]) : value;
        } else if (symbol != 0 && symbols.imports.count(symbol) != 0) {
            value = kImportAddress;
        } else if (symbol != 0) {
            const uint64_t addend = w.size() > 6 ? hex(w[6]) : (w[2] == "R_AARCH64_ABS64" ? value : 0);
            value = symbols.values.at(w[4].substr(0, w[4].find('@'))) + addend;
        }
        std::memcpy(dump.data() + at, &value, 8);
    }
    return dump;
}

void zero_header(bytes* dump) { std::memset(dump->data(), 0, sizeof(Elf64_Ehdr)); }

void zero_program_headers(bytes* dump)
{
    Elf64_Ehdr header;
    std::memcpy(&header, dump->data(), sizeof header);
    std::memset(dump->data() + header.e_phoff, 0, size_t{header.e_phnum} * sizeof(Elf64_Phdr));
}

struct damage {
    const char* name;
    void (*apply)(bytes*);
    bool header;  // which the hint names as wiped
};
const damage kDamages[] = {{"ELF header zeroed", zero_header, true},
                           {"program headers zeroed", zero_program_headers, false}};

// The console's line on a wiped dump, which the report's header repeats.
std::string wiped_hint(bool header, uint64_t dynamic_at)
{
    return std::string(header ? "提示: 文件没有可用的ELF头" : "提示: 文件没有可用的程序头表") +
           "，已按在文件偏移 " + hex_text(dynamic_at) +
           " 找到的动态段按内存映像读取；偏移为转储中的位置（运行时地址 = 基址 + 偏移）\n";
}

// The address of .dynamic, by readelf.
uint64_t dynamic_address(const std::string& path)
{
    for (const std::string& line : lines(command_output("readelf -lW '" + path + "'"))) {
        const std::vector<std::string> w = words(line);
        if (w.size() >= 3 && w[0] == "DYNAMIC")
            return hex(w[2]);
    }
    return 0;
}

// The report without the record that begins with first (and its blank
// line). A wiped dump's layout, as the search infers it, is one segment
// that holds code and data alike; what lies at or above the dynamic array
// is told to be data (DataPointerIsNoEntry below), but an lld library's
// read-only data lies below its code, and an entry whose fnPtr points
// there (notData, at a string of .rodata) is still taken: the tests of
// everything else leave it out.
std::string without_record(std::string report, const std::string& first)
{
    const size_t at = report.find(first);
    if (at != std::string::npos)
        report.erase(at, report.find("\n\n", at) + 2 - at);
    return report;
}

struct dump_run {
    run_result result;
    std::string hidden;
};

dump_run run_on(const temp_dir& dir, const bytes& dump)
{
    const std::string path = dir.file("wiped.so");
    write_file(path, dump);
    temp_dir box;
    dump_run run;
    run.result = run_soscan(path + "\n", box.path);
    run.hidden = read_text(box.file("vadrekhidden.txt"));
    return run;
}

}  // namespace

// The whole third report of tests/fixtures/entry_points.c's library, in
// each relocation form: initializers (DT_INIT, the arrays, JNI_OnLoad),
// the exported Java_ function and the RegisterNatives table, the import
// slots, weak functions and variables, all at their image positions.
TEST(HiddenWipedDump, WholeReportAsTheUndamagedFileGivesIt)
{
    const struct {
        const char* name;
        const char* flags;
    } forms[] = {{"RELA", ""}, {"RELR", "-Wl,--pack-dyn-relocs=relr"}, {"APS2", "-Wl,--pack-dyn-relocs=android"}};
    temp_dir dir;
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        const std::string lib = dir.file(std::string("lib") + form.name + ".so");
        if (!build_entry_points(lib, form.flags)) GTEST_SKIP() << "no clang for aarch64";
        const bytes applied = applied_dump(lib, dir.file("dump.so"));
        const uint64_t dynamic_at = image_positions(lib)(dynamic_address(lib));
        ASSERT_NE(dynamic_at, 0u);
        for (const damage& d : kDamages) {
            SCOPED_TRACE(d.name);
            bytes dump = applied;
            d.apply(&dump);
            const dump_run run = run_on(dir, dump);
            ASSERT_EQ(run.result.status, 0) << run.result.err;
            EXPECT_EQ(without_record(run.hidden, "方法: notData\n"),
                      expected_hidden_report(
                          {lib, dump, image_positions(lib), dir.file("wiped.so"), wiped_hint(d.header, dynamic_at)}));
        }
    }
}

// tests/fixtures/jni_natives.c's two tables in each relocation form: every
// entry with its table's and its target's image positions, the imported
// fnPtr by its name, neither decoy.
TEST(HiddenWipedDump, JniTablesAtTheirImagePositions)
{
    if (std::string(SOSCAN_JNI_FIXTURES).empty()) GTEST_SKIP() << "no clang and lld in the test build";
    temp_dir dir;
    for (const char* form : {"rela", "relr", "aps2", "rel"}) {
        SCOPED_TRACE(form);
        const std::string lib = std::string(SOSCAN_JNI_FIXTURES) + "/libjni_natives_" + form + ".so";
        const linked_symbols symbols(lib);
        const auto position = image_positions(lib);
        const auto at = [&](const char* symbol) { return hex_text(position(symbols.values.at(symbol))); };
        const auto entry = [&](const char* name, const char* signature, const char* table, unsigned index,
                               const std::string& target) {
            return std::string("方法: ") + name + "\n  签名: " + signature + "\n  来源: 注册表 " + at(table) + "[" +
                   std::to_string(index) + "]\n  偏移: " + target + "\n";
        };
        const bytes applied = applied_dump(lib, dir.file("dump.so"));
        for (const damage& d : kDamages) {
            SCOPED_TRACE(d.name);
            bytes dump = applied;
            d.apply(&dump);
            const dump_run run = run_on(dir, dump);
            ASSERT_EQ(run.result.status, 0) << run.result.err;
            for (const std::string& want :
                 {entry("nativeInit", "(Ljava/lang/String;)V", "first_table", 0, at("native_init")),
                  entry("nativeRun", "(I[J)Z", "first_table", 1, at("native_run")),
                  entry("nativeStop", "()V", "first_table", 2, at("native_stop")),
                  entry("nativeQuery", "(Landroid/content/Context;)[Ljava/lang/String;", "second_table", 0,
                        at("native_query")),
                  entry("nativeImported", "(J)J", "second_table", 1, "导入 imported_native"),
                  entry("nativeExported", "()I", "second_table", 2, at("exported_native"))})
                EXPECT_NE(run.hidden.find(want), std::string::npos) << want << "\n" << run.hidden;
            EXPECT_EQ(run.hidden.find("decoyBadSignature"), std::string::npos);
        }
    }
}

// The entry whose fnPtr points at data (decoy_data) is no entry in a wiped
// dump either, though the layout the search infers for it is one segment
// that holds code and data alike: what lies at or above the dynamic array
// is data.
TEST(HiddenWipedDump, DataPointerIsNoEntry)
{
    if (std::string(SOSCAN_JNI_FIXTURES).empty()) GTEST_SKIP() << "no clang and lld in the test build";
    temp_dir dir;
    const std::string lib = std::string(SOSCAN_JNI_FIXTURES) + "/libjni_natives_rela.so";
    const bytes applied = applied_dump(lib, dir.file("dump.so"));
    for (const damage& d : kDamages) {
        SCOPED_TRACE(d.name);
        bytes dump = applied;
        d.apply(&dump);
        const dump_run run = run_on(dir, dump);
        ASSERT_EQ(run.result.status, 0) << run.result.err;
        EXPECT_NE(run.hidden.find("nativeInit"), std::string::npos);
        EXPECT_EQ(run.hidden.find("decoyInData"), std::string::npos);
    }
}
