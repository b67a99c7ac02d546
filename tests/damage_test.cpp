// Damaged copies of a real library: cut at hundreds of lengths, and single
// bytes changed in every field of the ELF header and of every section
// header. Every run must end as a success or one failure line, with no
// sanitizer report, and the reports may hold only bytes of the file or the
// tool's own texts.
#include <algorithm>
#include <cstring>
#include <set>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

const std::string kSample = std::string(SOSCAN_FIXTURES) + "/libsample_arm64.so";

bool starts_with(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

bool in_file(const bytes& file, const std::string& text)
{
    return std::search(file.begin(), file.end(), text.begin(), text.end(),
                       [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }) != file.end();
}

bool all_of_class(const std::string& s, const char* chars)
{
    return !s.empty() && s.find_first_not_of(chars) == std::string::npos;
}

bool instruction_text(const std::string& t)
{
    static const std::set<std::string> fixed = {"偏移无效", "读取失败", "无法解析"};
    if (fixed.count(t) != 0) return true;
    if (t.empty() || t.size() > 127) return false;
    return std::all_of(t.begin(), t.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

// Returns the first line that is neither a text of the tool nor made of
// values it computes or copies from the file; empty when all are.
std::string foreign_line(const std::string& report, const bytes& file, const std::string& path)
{
    static const std::set<std::string> fixed = {
        "===== SO解析结果 =====", "类型: 共享库", "", "===== 无法计算偏移的内部符号 =====",
        "来源文件: 未知", "===== 内部动态函数符号 =====", "  状态: 内部符号但无法计算偏移",
        "BY:DORVANEK", "架构: ARM64", "架构: ARM", "架构: 未知", "QQ:0000000000",
        "QQ:0000000000未找到外部符号重定位信息"};
    size_t start = 0;
    while (start < report.size()) {
        size_t end = report.find('\n', start);
        if (end == std::string::npos) end = report.size();
        std::string line = report.substr(start, end - start);
        start = end + 1;
        std::string rest;
        auto after = [&](const std::string& prefix) {
            if (!starts_with(line, prefix)) return false;
            rest = line.substr(prefix.size());
            return true;
        };
        bool ok = fixed.count(line) != 0 || line == "文件: " + path ||
                  ((after("函数名: ") || after("外部符号: ") || after("QQ:0000000000外部符号: ")) &&
                   in_file(file, rest)) ||
                  ((after("  偏移: 0x") || after("  在当前SO中的引用位置偏移: 0x")) &&
                   all_of_class(rest, "0123456789abcdef")) ||
                  ((after("  ARM (64)操作码: ") || after("  Thumb操作码: ")) && instruction_text(rest)) ||
                  (after("  大小: ") && rest.size() > 6 && rest.substr(rest.size() - 6) == "字节" &&
                   all_of_class(rest.substr(rest[0] == '-' ? 1 : 0, rest.size() - 6 - (rest[0] == '-')),
                                "0123456789")) ||
                  (after("  重定位类型: ") && all_of_class(rest, "0123456789")) ||
                  // The rest of a name that holds a line feed.
                  in_file(file, line);
        if (!ok) return line;
    }
    return "";
}

// With work_bound set, the reads of the whole run must ask for at most a
// few times that many bytes.
void check_run(const bytes& image, const std::string& what, uint64_t work_bound = 0)
{
    SCOPED_TRACE(what);
    loaded_image li(image);
    if (li.init_result != 0) {
        EXPECT_EQ(li.init_result, -1);
        EXPECT_TRUE(starts_with(li.init_stderr, "错误: ")) << li.init_stderr;
        EXPECT_EQ(std::count(li.init_stderr.begin(), li.init_stderr.end(), '\n'), 1);
        return;
    }
    EXPECT_EQ(li.init_stderr, "");
    li.run_listings();
    EXPECT_EQ(foreign_line(li.normal_report(), image, li.so_path()), "");
    EXPECT_EQ(foreign_line(li.error_report(), image, li.so_path()), "");
    if (work_bound != 0) {
        EXPECT_LE(li.file_bytes_asked, 8 * work_bound + 256 * 1024);
        EXPECT_LE(li.file_reads, 2 * work_bound / 4096 + 64);
    }
}

}  // namespace

TEST(Damage, ValidatorAcceptsTheIntactLibrary)
{
    bytes file = read_file(kSample);
    loaded_image li(file);
    li.run_listings();
    EXPECT_EQ(foreign_line(li.normal_report(), file, li.so_path()), "");
    EXPECT_EQ(foreign_line(li.error_report(), file, li.so_path()), "");
    // and refuses what is not the tool's
    EXPECT_EQ(foreign_line("函数名: no_such_name_in_file\n", file, ""), "函数名: no_such_name_in_file");
    EXPECT_EQ(foreign_line("  偏移: 0xZZ\n", file, ""), "  偏移: 0xZZ");
}

TEST(Damage, EveryTruncation)
{
    const bytes file = read_file(kSample);
    std::set<size_t> lengths;
    for (size_t n = 0; n <= file.size(); n += file.size() / 300) lengths.insert(n);
    for (size_t n = 0; n < 80; ++n) lengths.insert(n);
    // Around the end of every section and of the section table.
    Elf64_Ehdr eh;
    std::memcpy(&eh, file.data(), sizeof eh);
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
        Elf64_Shdr sh;
        std::memcpy(&sh, &file[eh.e_shoff + i * sizeof sh], sizeof sh);
        for (uint64_t edge : {sh.sh_offset, sh.sh_offset + sh.sh_size})
            for (int d = -25; d <= 1; ++d)
                if (edge + d <= file.size()) lengths.insert(edge + d);
    }
    for (size_t n : lengths) {
        // Cut the file, but keep its section table: put the table back at
        // the end of what is left, so that the cut reaches the listings.
        bytes cut(file.begin(), file.begin() + n);
        check_run(cut, "cut at " + std::to_string(n));
        bytes keep_table = cut;
        uint64_t table_at = keep_table.size();
        keep_table.insert(keep_table.end(), file.begin() + eh.e_shoff,
                          file.begin() + eh.e_shoff + eh.e_shnum * sizeof(Elf64_Shdr));
        if (keep_table.size() >= sizeof eh) {
            std::memcpy(&keep_table[0], file.data(), std::min<size_t>(sizeof eh, n));
            put_u64(keep_table, kEhShoff, table_at);
            check_run(keep_table, "cut at " + std::to_string(n) + ", table kept");
        }
    }
}

TEST(Damage, SingleByteChangesInEveryHeaderField)
{
    const bytes file = read_file(kSample);
    Elf64_Ehdr eh;
    std::memcpy(&eh, file.data(), sizeof eh);
    struct field {
        uint64_t pos, width;
    };
    std::vector<field> fields;
    for (uint64_t i = 0; i < EI_NIDENT; ++i) fields.push_back({i, 1});
    for (auto [pos, width] : std::vector<std::pair<uint64_t, uint64_t>>{
             {16, 2}, {18, 2}, {20, 4}, {24, 8}, {32, 8}, {40, 8}, {48, 4},
             {52, 2}, {54, 2}, {56, 2}, {58, 2}, {60, 2}, {62, 2}})
        fields.push_back({pos, width});
    const std::pair<uint64_t, uint64_t> shdr_fields[] = {
        {0, 4}, {4, 4}, {8, 8}, {16, 8}, {24, 8}, {32, 8}, {40, 4}, {44, 4}, {48, 8}, {56, 8}};
    for (unsigned i = 0; i < eh.e_shnum; ++i)
        for (auto [pos, width] : shdr_fields) fields.push_back({eh.e_shoff + i * 64 + pos, width});

    size_t runs = 0;
    for (const field& f : fields) {
        // The lowest and the highest byte of the field, each set to a few values.
        for (uint64_t byte : {f.pos, f.pos + f.width - 1}) {
            for (int how = 0; how < 3; ++how) {
                bytes changed = file;
                uint8_t& b = changed[byte];
                b = how == 0 ? 0x00 : how == 1 ? 0xff : static_cast<uint8_t>(b ^ 0x80);
                if (changed[byte] == file[byte]) continue;
                check_run(changed, "byte " + std::to_string(byte) + " set to " + std::to_string(changed[byte]));
                ++runs;
            }
            if (f.width == 1) break;
        }
    }
    EXPECT_GT(runs, 1000u);
}

// Sizes far beyond the file cost nothing: no loop over them, no memory for them.
TEST(Damage, ForgedSizesFinishAtOnce)
{
    const bytes file = read_file(kSample);
    Elf64_Ehdr eh;
    std::memcpy(&eh, file.data(), sizeof eh);
    const uint64_t names_at = [&] {
        Elf64_Shdr sh;
        std::memcpy(&sh, &file[eh.e_shoff + eh.e_shstrndx * 64], 64);
        return sh.sh_offset;
    }();
    auto header_of = [&](const char* name) -> uint64_t {
        for (unsigned i = 0; i < eh.e_shnum; ++i) {
            Elf64_Shdr sh;
            std::memcpy(&sh, &file[eh.e_shoff + i * 64], 64);
            if (std::strcmp(reinterpret_cast<const char*>(&file[names_at + sh.sh_name]), name) == 0)
                return eh.e_shoff + i * 64;
        }
        throw std::runtime_error(name);
    };
    const std::vector<std::vector<const char*>> sets = {
        {".dynsym"}, {".dynstr"}, {".rela.dyn"}, {".dynsym", ".dynstr", ".rela.dyn"}};
    for (const auto& set : sets) {
        bytes forged = file;
        std::string what;
        for (const char* name : set) {
            put_u64(forged, header_of(name) + kShSize, 1ull << 40);
            what += std::string(name) + " ";
        }
        check_run(forged, what + "of 2^40 bytes", file.size());
    }
}
