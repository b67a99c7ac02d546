/*
 * Works out the expected third report from outside tools: readelf's symbol tables, dynamic tags,
 * program headers and relocations of the linked library, and c++filt for C++ names. Each section
 * helper maps a link-time address to a position through the expectation's position function, and
 * target_lines adds the offset and instruction previews at that position. expected_hidden_report
 * joins the sections in a fixed order: initializers, JNI natives, PLT slots, weak functions,
 * variables, then local functions. file_positions and image_positions build those position
 * functions from the PT_LOAD rows. The build_* helpers compile fixtures through std::system and
 * return false when the command fails.
 */
#include "hidden_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <map>
#include <sstream>
#include <vector>

#include "reference_reports.h"
#include "test_support.h"

namespace {

// One row of readelf -sW. ndx holds the section column as text ("UND", "ABS" or a number), and
// name has any version suffix cut off.
struct ref_symbol {
    uint64_t value = 0, size = 0;
    std::string type, bind, ndx, name;
};

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // Splits on '\n'. A last line without a newline is still kept, and empty text gives no lines.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The symbols of one table ('.dynsym' or '.symtab') as readelf lists them.
std::vector<ref_symbol> symbols_of(const std::string& path, const std::string& table)
{
    std::vector<ref_symbol> symbols;
    bool inside = false;
    for (const std::string& line : lines_of(command_output("readelf -sW '" + path + "'"))) {
        // Every "Symbol table '" header turns inside on or off, so only the rows between the
        // wanted table's header and the next header are taken.
        if (line.rfind("Symbol table '", 0) == 0) {
            inside = line.rfind("Symbol table '" + table + "'", 0) == 0;
            continue;
        }
        std::istringstream in(line);
        std::string num, value, size, vis;
        ref_symbol s;
        // Skips rows outside the table and the "Num:" column header. A data row's first word ends
        // in ':', as in "12:".
        if (!inside || !(in >> num) || num.back() != ':' || num == "Num:") continue;
        in >> value >> size >> s.type >> s.bind >> vis >> s.ndx >> s.name;
        // "foo@@V1" becomes "foo". A name with no '@' stays whole, because find gives npos and
        // substr then takes everything.
        s.name = s.name.substr(0, s.name.find('@'));
        s.value = std::stoull(value, nullptr, 16);
        // Base 0 accepts both decimal sizes ("16") and hex ones ("0x10"). The value column above
        // is always hex without a prefix.
        s.size = std::stoull(size, nullptr, 0);
        symbols.push_back(s);
    }
    return symbols;
}

uint64_t symbol_value(const std::vector<ref_symbol>& symbols, const std::string& name)
{
    // The first row with the name wins.
    for (const ref_symbol& s : symbols)
        if (s.name == name) return s.value;
    // A missing symbol is a nonfatal failure, and the test goes on with address 0.
    ADD_FAILURE() << "no symbol " << name;
    return 0;
}

// The dynamic tags readelf names, by name ("INIT", "FINI").
std::map<std::string, uint64_t> tags_of(const std::string& path)
{
    std::map<std::string, uint64_t> tags;
    for (const std::string& line : lines_of(command_output("readelf -dW '" + path + "'"))) {
        const size_t open = line.find('('), close = line.find(')');
        // Tag rows start " 0x" with the tag, so requiring "0x" at index 1 drops headers. The name
        // is the text inside the parentheses.
        if (open == std::string::npos || close == std::string::npos || line.find("0x") != 1) continue;
        std::istringstream in(line.substr(close + 1));
        std::string value;
        in >> value;
        if (value.empty() || !std::isdigit(static_cast<unsigned char>(value[0]))) continue;  // PLTREL's "RELA"
        // Base 0 because the value may be hex ("0x1234") or decimal, as in "16 (bytes)". A tag
        // seen twice keeps its last value.
        tags[line.substr(open + 1, close - open - 1)] = std::stoull(value, nullptr, 0);
    }
    return tags;
}

struct ref_segment {
    uint64_t offset, vaddr, filesz, memsz;
};

std::vector<ref_segment> loads_of(const std::string& path)
{
    std::vector<ref_segment> loads;
    for (const std::string& line : lines_of(command_output("readelf -lW '" + path + "'"))) {
        std::istringstream in(line);
        std::string kind, offset, vaddr, paddr, filesz, memsz;
        if (!(in >> kind) || kind != "LOAD") continue;
        in >> offset >> vaddr >> paddr >> filesz >> memsz;
        loads.push_back({std::stoull(offset, nullptr, 16), std::stoull(vaddr, nullptr, 16),
                         std::stoull(filesz, nullptr, 16), std::stoull(memsz, nullptr, 16)});
    }
    return loads;
}

std::string hex(uint64_t v)
{
    char buf[32];
    // Lowercase, unpadded, with a prefix: 4096 gives "0x1000".
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

std::string target_lines(const hidden_expectation& e, uint64_t address)
{
    const uint64_t at = e.position(address);
    // Position 0 means the address has no place, so the record gets this line instead of an offset
    // and previews.
    if (at == 0) return "  偏移: 无法计算\n";
    const auto previews = reference_previews(e.image, at);
    return "  偏移: " + hex(at) + "\n  ARM (64)操作码: " + previews.first + "\n  Thumb操作码: " + previews.second +
           "\n";
}

std::string initializers(const hidden_expectation& e, const std::vector<ref_symbol>& dynsym,
                         const std::vector<ref_symbol>& symtab)
{
    std::map<std::string, uint64_t> tags = tags_of(e.linked);
    std::string out = "===== 初始化函数 =====\n";
    // The order here is the report's order. tags.at throws std::out_of_range if INIT or FINI is
    // missing. The constructors and destructor are local, so they come from .symtab.
    const std::pair<std::string, uint64_t> entries[] = {
        {"DT_INIT", tags.at("INIT")},
        {".init_array[0]", symbol_value(symtab, "first_ctor")},
        {".init_array[1]", symbol_value(symtab, "second_ctor")},
        {".fini_array[0]", symbol_value(symtab, "last_dtor")},
        {"DT_FINI", tags.at("FINI")},
        {"JNI_OnLoad", symbol_value(dynsym, "JNI_OnLoad")},
        {"JNI_OnUnload", symbol_value(dynsym, "JNI_OnUnload")},
    };
    for (const auto& [name, address] : entries) out += "入口: " + name + "\n" + target_lines(e, address) + "\n";
    return out;
}

std::string natives(const hidden_expectation& e, const std::vector<ref_symbol>& dynsym,
                    const std::vector<ref_symbol>& symtab)
{
    std::string out = "===== JNI本地方法 =====\n";
    // Goes in .dynsym order. Only the mangled overload form ("__ILjava_lang_String_2") gets a
    // signature line.
    for (const ref_symbol& s : dynsym) {
        if (s.name == "Java_com_example_Foo_bar")
            out += "方法: com.example.Foo.bar\n  来源: 导出 " + s.name + "\n" + target_lines(e, s.value) + "\n";
        else if (s.name == "Java_com_example_Foo_bar__ILjava_lang_String_2")
            out += "方法: com.example.Foo.bar\n  签名: (ILjava/lang/String;)\n  来源: 导出 " + s.name + "\n" +
                   target_lines(e, s.value) + "\n";
    }
    // The three registered methods share the table position of g_methods and differ only in the
    // index suffix.
    const std::string table = "  来源: 注册表 " + hex(e.position(symbol_value(dynsym, "g_methods")));
    out += "方法: nativeInit\n  签名: (Ljava/lang/String;)V\n" + table + "[0]\n" +
           target_lines(e, symbol_value(symtab, "native_init")) + "\n";
    out += "方法: nativeCount\n  签名: ()I\n" + table + "[1]\n" + target_lines(e, symbol_value(symtab, "native_count")) +
           "\n";
    // The third entry names an import, so it has no offset and no previews.
    out += "方法: nativeImported\n  签名: ([[ILjava/lang/Object;)J\n" + table + "[2]\n  偏移: 导入 imported_native\n\n";
    return out;
}

std::string import_slots(const hidden_expectation& e)
{
    std::string out = "===== PLT导入槽 =====\n";
    bool inside = false;
    for (const std::string& line : lines_of(command_output("readelf -rW '" + e.linked + "'"))) {
        if (line.rfind("Relocation section '", 0) == 0) {
            // Only the rows of .rela.plt count.
            inside = line.rfind("Relocation section '.rela.plt'", 0) == 0;
            continue;
        }
        std::istringstream in(line);
        std::string offset, info, type, value, name;
        // Needs five words, which drops short rows and the "Offset" header row.
        if (!inside || !(in >> offset >> info >> type >> value >> name) || offset == "Offset") continue;
        out += "导入: " + name.substr(0, name.find('@')) + "\n  槽偏移: " + hex(e.position(std::stoull(offset, nullptr, 16))) +
               "\n\n";
    }
    return out;
}

std::string weak_functions(const hidden_expectation& e, const std::vector<ref_symbol>& dynsym)
{
    std::string out = "===== 弱函数 =====\n";
    // Takes weak functions defined in this library. Undefined ones have ndx "UND".
    for (const ref_symbol& s : dynsym)
        if (s.type == "FUNC" && s.bind == "WEAK" && s.ndx != "UND")
            out += "函数名: " + s.name + "\n" + target_lines(e, s.value) + "  大小: " + std::to_string(s.size) +
                   "字节\n\n";
    return out;
}

std::string variables(const hidden_expectation& e, const std::vector<ref_symbol>& dynsym)
{
    std::string out = "===== 导出变量 =====\n";
    for (const ref_symbol& s : dynsym) {
        // Takes defined data and thread-local symbols only.
        if ((s.type != "OBJECT" && s.type != "TLS") || s.ndx == "UND") continue;
        out += "变量名: " + s.name + "\n";
        if (s.type == "TLS")
            out += "  偏移: 线程局部 " + hex(s.value) + "\n";
        else if (e.position(s.value) == 0)
            out += "  偏移: 无文件数据\n";
        else
            out += "  偏移: " + hex(e.position(s.value)) + "\n";
        out += "  大小: " + std::to_string(s.size) + "字节\n\n";
    }
    return out;
}

// The local functions readelf lists in path's .symtab, source the 来源
// written: defined functions at no address of a .dynsym function of the
// library read.
std::vector<std::pair<ref_symbol, std::string>> locals_of(const std::string& path, const std::string& source,
                                                          const std::vector<uint64_t>& listed)
{
    std::vector<std::pair<ref_symbol, std::string>> locals;
    for (const ref_symbol& s : symbols_of(path, ".symtab"))
        if (s.type == "FUNC" && s.ndx != "UND" && s.ndx != "ABS" && !s.name.empty() &&
            std::find(listed.begin(), listed.end(), s.value) == listed.end())
            locals.emplace_back(s, source);
    return locals;
}

// The readable form c++filt gives each C++ name (binutils' own, an
// outside view of the demangler); a name it leaves as it is has none.
std::map<std::string, std::string> readable_names(const std::vector<std::pair<ref_symbol, std::string>>& locals)
{
    std::vector<std::string> names;
    std::string command = "c++filt";
    for (const auto& entry : locals)
        if (entry.first.name.rfind("_Z", 0) == 0) {
            names.push_back(entry.first.name);
            command += " '" + entry.first.name + "'";
        }
    std::map<std::string, std::string> readable;
    if (names.empty()) return readable;
    const std::vector<std::string> lines = lines_of(command_output(command));
    EXPECT_EQ(lines.size(), names.size());
    // c++filt answers one line per argument in argument order, so lines pair with names by index.
    // Output that equals its input is left out.
    for (size_t i = 0; i < names.size() && i < lines.size(); ++i)
        if (lines[i] != names[i]) readable[names[i]] = lines[i];
    return readable;
}

}  // namespace

std::string expected_local_section(const hidden_expectation& e)
{
    std::vector<uint64_t> listed;
    for (const ref_symbol& s : symbols_of(e.linked, ".dynsym"))
        if (s.type == "FUNC" && s.ndx != "UND") listed.push_back(s.value);
    std::vector<std::pair<ref_symbol, std::string>> locals;
    // .symtab entries go in before .gnu_debugdata ones.
    if (!e.symtab_file.empty()) locals = locals_of(e.symtab_file, ".symtab", listed);
    if (!e.debugdata_file.empty())
        for (auto& entry : locals_of(e.debugdata_file, ".gnu_debugdata", listed)) locals.push_back(entry);
    // By address, then name; an address and name met again (the same
    // function in both tables) is listed once, from .symtab.
    std::stable_sort(locals.begin(), locals.end(), [](const auto& a, const auto& b) {
        return a.first.value != b.first.value ? a.first.value < b.first.value : a.first.name < b.first.name;
    });
    // std::unique only drops adjacent equals, so it needs the sort above, and it keeps the first
    // of each run.
    locals.erase(std::unique(locals.begin(), locals.end(),
                             [](const auto& a, const auto& b) {
                                 return a.first.value == b.first.value && a.first.name == b.first.name;
                             }),
                 locals.end());
    const std::map<std::string, std::string> readable = readable_names(locals);
    std::string out = "===== 本地函数符号 =====\n";
    for (const auto& [s, source] : locals) {
        out += "函数名: " + s.name + "\n  来源: " + source + "\n";
        if (readable.count(s.name) != 0) out += "  还原名: " + readable.at(s.name) + "\n";
        out += target_lines(e, s.value) + "  大小: " + std::to_string(s.size) + "字节\n\n";
    }
    // With no local functions, the header is followed by a placeholder line.
    return locals.empty() ? out + "（无）\n\n" : out;
}

bool build_local_functions(const std::string& path)
{
    // std::system gives 0 only when clang succeeded, and stderr is discarded. SOSCAN_FIXTURES
    // joins the path by literal concatenation.
    const std::string command = "clang++ --target=aarch64-linux-gnu -fuse-ld=lld -O1 -fPIC -shared -nostdlib "
                                "-fno-exceptions -fno-rtti -Wl,--build-id=none -Wl,-z,max-page-size=4096 -o '" +
                                path + "' '" SOSCAN_FIXTURES "/local_functions.cpp' 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

bool build_entry_points(const std::string& path, const std::string& extra)
{
    // extra goes in unquoted, so it may carry several flags.
    const std::string command = "clang --target=aarch64-linux-gnu -fuse-ld=lld -O1 -fPIC -shared -nostdlib "
                                "-Wl,--build-id=none -Wl,-z,max-page-size=4096 -Wl,-init=my_init -Wl,-fini=my_fini " +
                                extra + " -o '" + path + "' '" SOSCAN_FIXTURES "/entry_points.c' 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

bool build_host_entry_points(const std::string& path)
{
    // Builds for the host's default target, with no page-size flag.
    const std::string command = "clang -fuse-ld=lld -O1 -fPIC -shared -nostdlib -Wl,--build-id=none "
                                "-Wl,-init=my_init -Wl,-fini=my_fini -o '" +
                                path + "' '" SOSCAN_FIXTURES "/entry_points.c' 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

std::string expected_hidden_report(const hidden_expectation& e)
{
    const std::vector<ref_symbol> dynsym = symbols_of(e.linked, ".dynsym");
    const std::vector<ref_symbol> symtab = symbols_of(e.linked, ".symtab");
    std::string out = "===== SO解析结果 =====\n文件: " + e.typed + "\n架构: " + e.machine + "\n类型: 共享库\n";
    // Each notes line loses its leading prefix. The cut uses the prefix's length in UTF-8 bytes.
    for (const std::string& line : lines_of(e.notes)) out += "说明: " + line.substr(std::string("提示: ").size()) + "\n";
    out += "\n";
    out += initializers(e, dynsym, symtab);
    out += natives(e, dynsym, symtab);
    out += import_slots(e);
    out += weak_functions(e, dynsym);
    out += variables(e, dynsym);
    out += expected_local_section(e);
    return out;
}

std::function<uint64_t(uint64_t)> file_positions(const std::string& path)
{
    const std::vector<ref_segment> loads = loads_of(path);
    // The lambda holds its own copy of the loads. For example, with vaddr 0x10000 and offset
    // 0x1000, address 0x10010 gives 0x1010. An address beyond filesz, or in no segment, gives 0.
    return [loads](uint64_t address) -> uint64_t {
        for (const ref_segment& s : loads)
            if (address >= s.vaddr && address - s.vaddr < s.filesz) return s.offset + (address - s.vaddr);
        return 0;
    };
}

std::function<uint64_t(uint64_t)> image_positions(const std::string& path)
{
    const std::vector<ref_segment> loads = loads_of(path);
    uint64_t base = UINT64_MAX;
    // Takes the lowest vaddr rounded down to 4 KiB, so 0x1234 becomes 0x1000. With no loads the
    // base stays UINT64_MAX and every lookup gives 0.
    for (const ref_segment& s : loads) base = std::min(base, s.vaddr & ~uint64_t{0xfff});
    return [loads, base](uint64_t address) -> uint64_t {
        for (const ref_segment& s : loads)
            if (address >= s.vaddr && address - s.vaddr < s.memsz) return address - base;
        return 0;
    };
}
