/*
 * Works out the expected reports from outside tools rather than from the code under test. readelf
 * gives the dynamic symbols, the LOAD segments and the .rel.dyn/.rela.dyn entries. file_offset
 * maps each address to a file offset through those segments, and cstool previews the bytes found
 * there. listed() sorts everything into functions, uncomputable symbols and relocation places.
 * make_reference_reports renders those lists with the expected_* helpers; reference_shift_hint
 * compares addresses with offsets, and reference_machine_hint reads the header's Machine field.
 */
#include "reference_reports.h"

#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "cstool.h"
#include "test_support.h"

namespace {

// One row of `readelf --dyn-syms -W`; ndx keeps readelf's section text, so UND, ABS and COM can be
// told apart from numbered sections.
struct ref_symbol {
    uint64_t size = 0;
    std::string type, bind, ndx, name;
    uint64_t value = 0;
};

struct ref_segment {
    uint64_t offset, vaddr, filesz;
};

// info packs the symbol index in its high 32 bits and the relocation type in its low 32, as
// listed() splits it.
struct ref_relocation {
    uint64_t offset, info;
};

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline keeps a final line that has no newline, and drops the newline from every line.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<ref_symbol> dynamic_symbols(const std::string& path)
{
    std::vector<ref_symbol> symbols;
    for (const std::string& line : lines_of(command_output("readelf --dyn-syms -W '" + path + "'"))) {
        std::istringstream in(line);
        std::string num;
        ref_symbol s;
        std::string value, size, vis;
        // Symbol rows begin with "N:". The "Num:" column header and the table titles either fail
        // this test or are skipped here.
        if (!(in >> num) || num.back() != ':' || num == "Num:") continue;
        in >> value >> size >> s.type >> s.bind >> vis >> s.ndx;
        std::getline(in, s.name);
        size_t start = s.name.find_first_not_of(' ');
        s.name = start == std::string::npos ? "" : s.name.substr(start);
        // Drops the version that readelf appends, so "puts@GLIBC" and plain "puts" both become
        // "puts".
        s.name = s.name.substr(0, s.name.find('@'));  // drop the version readelf appends
        s.value = std::stoull(value, nullptr, 16);
        // Base 0 lets stoull accept a decimal size as well as one with a 0x prefix.
        s.size = std::stoull(size, nullptr, 0);
        // Relocations index this vector by position, so a skipped or reordered row would pair
        // relocations with the wrong names; throwing stops that.
        if (std::stoul(num) != symbols.size()) throw std::runtime_error("symbol numbering: " + line);
        symbols.push_back(s);
    }
    return symbols;
}

std::vector<ref_segment> load_segments(const std::string& path)
{
    std::vector<ref_segment> segments;
    for (const std::string& line : lines_of(command_output("readelf -l -W '" + path + "'"))) {
        std::istringstream in(line);
        std::string kind, offset, vaddr, paddr, filesz;
        if (!(in >> kind) || kind != "LOAD") continue;
        in >> offset >> vaddr >> paddr >> filesz;
        segments.push_back({std::stoull(offset, nullptr, 16), std::stoull(vaddr, nullptr, 16),
                            std::stoull(filesz, nullptr, 16)});
    }
    return segments;
}

// Relocations of the sections named .rel.dyn and .rela.dyn, in file order.
std::vector<ref_relocation> dynamic_relocations(const std::string& path, const std::string& tool)
{
    std::vector<ref_relocation> relocations;
    bool inside = false;
    for (const std::string& line : lines_of(command_output(tool + " -r -W '" + path + "'"))) {
        // Each section header line resets inside, so entries from .rela.plt or any other section
        // are passed over until the next .rel.dyn or .rela.dyn header.
        if (line.rfind("Relocation section '", 0) == 0) {
            inside = line.rfind("Relocation section '.rela.dyn'", 0) == 0 ||
                     line.rfind("Relocation section '.rel.dyn'", 0) == 0;
            continue;
        }
        std::istringstream in(line);
        std::string offset, info;
        // Skips the column header row and any line that does not start with two tokens.
        if (!inside || !(in >> offset >> info) || offset == "Offset") continue;
        relocations.push_back({std::stoull(offset, nullptr, 16), std::stoull(info, nullptr, 16)});
    }
    return relocations;
}

uint64_t file_offset(const std::vector<ref_segment>& segments, uint64_t vaddr)
{
    // The first segment whose file-backed range holds vaddr wins, and the end is exclusive. With
    // offset 0x10000, vaddr 0x20000 and filesz 0x100, address 0x20010 gives 0x10010, while 0x20100
    // gives 0.
    for (const ref_segment& s : segments)
        if (vaddr >= s.vaddr && vaddr - s.vaddr < s.filesz) return s.offset + (vaddr - s.vaddr);
    // 0 stands for "not in file data". Callers treat it as uncomputable, so a real offset of 0 is
    // lost the same way.
    return 0;
}

}  // namespace

std::pair<std::string, std::string> reference_previews(const bytes& file, uint64_t offset)
{
    // An offset at or past the end of the file gets the read-failure text in both previews.
    if (offset >= file.size()) return {"读取失败", "读取失败"};
    std::string hex;
    char digits[3];
    // Takes at most 16 bytes, fewer near the end of the file, as lowercase hex pairs. The same hex
    // and offset go to both architectures.
    for (uint64_t i = offset; i < file.size() && i < offset + 16; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", file[i]);
        hex += digits;
    }
    return {cstool_preview("arm64", hex, offset), cstool_preview("thumb", hex, offset)};
}

namespace {

// What the listings would list, as readelf's segments place it: each
// record's address and file offset, functions and relocation places apart.
struct listed_record {
    uint64_t address, offset;
    std::string name;
    uint64_t size;
    uint32_t type;
};
struct listed_records {
    std::vector<ref_segment> segments;
    std::vector<listed_record> functions, uncomputable, places;
};

listed_records listed(const std::string& so_path, const std::string& relocation_tool)
{
    listed_records out;
    const auto symbols = dynamic_symbols(so_path);
    out.segments = load_segments(so_path);
    for (const ref_symbol& s : symbols) {
        // Only named GLOBAL FUNC symbols are considered. WEAK and OBJECT symbols appear in neither
        // report.
        if (s.type != "FUNC" || s.bind != "GLOBAL" || s.name.empty()) continue;
        uint64_t offset = 0;
        // UND, ABS and COM symbols keep offset 0, as do symbols outside every segment. All of them
        // land in uncomputable.
        if (s.ndx != "UND" && s.ndx != "ABS" && s.ndx != "COM") offset = file_offset(out.segments, s.value);
        (offset == 0 ? out.uncomputable : out.functions).push_back({s.value, offset, s.name, s.size, 0});
    }
    for (const ref_relocation& rel : dynamic_relocations(so_path, relocation_tool)) {
        // Index 0 is the null symbol, which is how RELATIVE relocations are dropped. Indices out
        // of range or naming nothing are dropped too.
        uint64_t index = rel.info >> 32;
        if (index == 0 || index >= symbols.size() || symbols[index].name.empty()) continue;
        uint64_t offset = file_offset(out.segments, rel.offset);
        if (offset == 0) continue;
        // info 0x0000000100000401 gives symbol 1 and type 1025 (GLOB_DAT).
        out.places.push_back({rel.offset, offset, symbols[index].name, 0, static_cast<uint32_t>(rel.info)});
    }
    return out;
}

// "+ 0x…", "- 0x…", or "" when the records differ.
std::string shared_shift(const std::vector<listed_record>& records, uint64_t base, bool* any_nonzero)
{
    std::string shared;
    for (size_t i = 0; i < records.size(); ++i) {
        // The difference is taken unsigned and then cast, so a record below base comes out
        // negative. Address 0x10a0, base 0 and offset 0xa0 give "+ 0x1000".
        const int64_t d = static_cast<int64_t>(records[i].address - base - records[i].offset);
        // The flag is only ever set, so one flag shared by both calls says whether any record at
        // all is shifted.
        if (d != 0) *any_nonzero = true;
        char text[40];
        std::snprintf(text, sizeof text, d < 0 ? "- 0x%llx" : "+ 0x%llx",
                      static_cast<unsigned long long>(d < 0 ? -static_cast<uint64_t>(d) : static_cast<uint64_t>(d)));
        // The first record sets the text and any later disagreement clears it. An empty list also
        // gives "".
        if (i == 0) shared = text;
        else if (shared != text) shared.clear();
    }
    return shared;
}

}  // namespace

reference_reports make_reference_reports(const std::string& so_path, const std::string& report_path,
                                         const std::string& relocation_tool)
{
    const bytes file = read_file(so_path);
    const listed_records records = listed(so_path, relocation_tool);
    std::string machine = command_output("readelf -h '" + so_path + "'");
    // Only AArch64 is named; any other machine is reported as 未知.
    machine = machine.find("AArch64") != std::string::npos ? "ARM64" : "未知";

    reference_reports r;
    // Order: header and function heading, then the functions, then the banner, then the relocation
    // places. The error report gets the uncomputable symbols.
    r.normal = expected_header(report_path, machine) + kExpectedFunctionHeading;
    r.error = kExpectedErrorHeader;
    for (const listed_record& fn : records.functions) {
        auto [arm64, thumb] = reference_previews(file, fn.offset);
        r.normal += expected_function(fn.name, fn.offset, arm64, thumb, static_cast<int64_t>(fn.size));
    }
    for (const listed_record& un : records.uncomputable)
        r.error += expected_uncomputable(un.name, static_cast<int64_t>(un.size));
    r.normal += kExpectedBanner;
    for (const listed_record& place : records.places) {
        auto [arm64, thumb] = reference_previews(file, place.offset);
        r.normal += expected_external(place.name, place.offset, arm64, thumb, place.type);
    }
    return r;
}

std::string reference_shift_hint(const std::string& so_path, const std::string& relocation_tool)
{
    const listed_records records = listed(so_path, relocation_tool);
    uint64_t base = UINT64_MAX;
    for (const ref_segment& s : records.segments) base = s.vaddr < base ? s.vaddr : base;
    // Rounds the lowest p_vaddr down to 4 KiB, for example 0x1234 to 0x1000.
    base &= ~uint64_t{0xfff};
    bool nonzero = false;
    const std::string functions = shared_shift(records.functions, base, &nonzero);
    const std::string places = shared_shift(records.places, base, &nonzero);
    if (!nonzero) return "";
    std::string line = "提示: ";
    if (!records.functions.empty())
        line += functions.empty() ? "函数在内存中的位置与文件偏移之差因段而异" : "函数在内存中的位置 = 文件偏移 " + functions;
    // The separator appears only when both parts are present.
    if (!records.functions.empty() && !records.places.empty()) line += "，";
    if (!records.places.empty())
        line += places.empty() ? "引用位置与文件偏移之差因段而异" : "引用位置 = 文件偏移 " + places;
    return line + "（Frida、GameGuardian等按 基址 + 偏移 定位时请用内存中的位置）\n";
}

std::string reference_machine_hint(const std::string& so_path)
{
    // readelf's names of the machines a test library may be built for.
    const struct {
        const char* readelf_name;
        const char* name;  // "" for the two the previews decode
        unsigned number;
    } machines[] = {
        {"AArch64", "", 183},
        {"ARM", "", 40},
        {"Advanced Micro Devices X86-64", "x86-64", 62},
        {"Intel 80386", "x86", 3},
        {"RISC-V", "RISC-V", 243},
    };
    for (const std::string& line : lines_of(command_output("readelf -h '" + so_path + "'"))) {
        const size_t at = line.find("Machine:");
        if (at == std::string::npos) continue;
        // 8 is the length of "Machine:".
        std::string value = line.substr(at + 8);
        value.erase(0, value.find_first_not_of(' '));
        for (const auto& m : machines)
            if (value == m.readelf_name) return *m.name == '\0' ? "" : expected_machine_hint(m.name, m.number);
        // An unlisted machine fails the test without aborting it, and no hint is expected.
        ADD_FAILURE() << "no machine known for readelf's " << value;
        return "";
    }
    ADD_FAILURE() << "readelf names no machine for " << so_path;
    return "";
}
