// The last section of the third report, local functions: from a library's
// .symtab built here with clang and lld (C statics, C++ names that are
// hard to read), in each input form, against what readelf and cstool say;
// a damaged or oversized table says why in one line, the rest unchanged.
#include <gtest/gtest.h>

#include <elf.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "hidden_reference.h"
#include "reference_reports.h"
#include "test_support.h"
#include "zip_builder.h"

namespace {

constexpr const char* kTitle = "===== 本地函数符号 =====\n";

struct tool_run {
    run_result result;
    std::string hidden;
    std::string done;  // the completion lines the reports' records give
};

tool_run run_on(const std::string& typed)
{
    temp_dir box;
    tool_run run;
    run.result = run_soscan(typed + "\n", box.path);
    run.hidden = read_text(box.file("vadrekhidden.txt"));
    run.done = expected_done(box.path);
    return run;
}

// The last section of a third report, and all before it.
std::string local_section(const std::string& hidden)
{
    const size_t at = hidden.find(kTitle);
    return at == std::string::npos ? std::string() : hidden.substr(at);
}
// Without the header's "文件:" line, which names the path read.
std::string before_local_section(const std::string& hidden)
{
    std::string before = hidden.substr(0, hidden.find(kTitle));
    const size_t at = before.find("\n文件: ");
    if (at != std::string::npos) before.erase(at, before.find('\n', at + 1) - at);
    return before;
}

// The console ends with the count line the reports' records give.
void expect_counted(const tool_run& run)
{
    ASSERT_GE(run.result.out.size(), run.done.size());
    EXPECT_EQ(run.result.out.substr(run.result.out.size() - run.done.size()), run.done);
}

hidden_expectation symtab_expectation(const std::string& lib)
{
    hidden_expectation e{lib, read_file(lib), file_positions(lib), lib, ""};
    e.symtab_file = lib;
    return e;
}

// The section header of the library's .symtab, and where it lies.
struct section_at {
    uint64_t position = 0;
    Elf64_Shdr header{};
};
section_at section_of_type(const bytes& image, uint32_t type)
{
    Elf64_Ehdr eh;
    std::memcpy(&eh, image.data(), sizeof eh);
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
        section_at s;
        s.position = eh.e_shoff + i * sizeof(Elf64_Shdr);
        std::memcpy(&s.header, image.data() + s.position, sizeof s.header);
        if (s.header.sh_type == type) return s;
    }
    ADD_FAILURE() << "no section of type " << type;
    return {};
}
void put_section(bytes* image, const section_at& s) { std::memcpy(image->data() + s.position, &s.header, sizeof s.header); }

}  // namespace

TEST(LocalFunctions, SymtabOfCAndCppInEachInputForm)
{
    temp_dir dir;
    const std::string lib = dir.file("liblocal.so");
    if (!build_local_functions(lib)) GTEST_SKIP() << "no clang++ for aarch64";
    const std::string expected = expected_local_section(symtab_expectation(lib));
    // The fixture's hard names are there, and the exported ones are not.
    for (const char* name : {"c_static_helper", "c_hidden_helper", "_ZN12_GLOBAL__N_116anonymous_workerEi",
                             "_ZN12_GLOBAL__N_16thriceIiEET_S1_", "_ZZ14exported_entryENK3$_0clEi"})
        EXPECT_NE(expected.find(std::string("函数名: ") + name + "\n"), std::string::npos) << name;
    EXPECT_EQ(expected.find("函数名: exported_entry\n"), std::string::npos);
    EXPECT_EQ(expected.find("函数名: _ZN4game6taggedB2v23runEi\n"), std::string::npos);
    // One address, two names: by name.
    EXPECT_LT(expected.find("函数名: _ZL15c_static_helperi\n"), expected.find("函数名: c_static_helper\n"));
    const bytes image = read_file(lib);
    const std::string entry = "lib/arm64-v8a/liblocal.so";
    const struct {
        const char* form;
        uint16_t method;
    } archives[] = {{"stored", 0}, {"deflated", 8}};
    {
        SCOPED_TRACE("file");
        const tool_run run = run_on(lib);
        ASSERT_EQ(run.result.status, 0) << run.result.err;
        EXPECT_EQ(local_section(run.hidden), expected);
        expect_counted(run);
    }
    for (const auto& archive : archives) {
        SCOPED_TRACE(archive.form);
        const std::string apk = dir.file(std::string(archive.form) + ".apk");
        write_zip(apk, build_zip({{entry, image, archive.method}}));
        const tool_run run = run_on(apk + "!/" + entry);
        ASSERT_EQ(run.result.status, 0) << run.result.err;
        EXPECT_EQ(local_section(run.hidden), expected);
        expect_counted(run);
    }
}

// Without a .symtab (stripped), or without any section table, there is
// nothing there.
TEST(LocalFunctions, StrippedLibraryHoldsNone)
{
    temp_dir dir;
    const std::string lib = dir.file("liblocal.so");
    if (!build_local_functions(lib)) GTEST_SKIP() << "no clang++ for aarch64";
    for (const char* how : {"--strip-all", "--strip-sections"}) {
        SCOPED_TRACE(how);
        const std::string stripped = dir.file(std::string("stripped") + how);
        command_output(std::string("llvm-objcopy ") + how + " '" + lib + "' '" + stripped + "'");
        ASSERT_EQ(command_output("readelf -SW '" + stripped + "'").find(".symtab"), std::string::npos);
        const tool_run run = run_on(stripped);
        ASSERT_EQ(run.result.status, 0) << run.result.err;
        EXPECT_EQ(local_section(run.hidden), std::string(kTitle) + "（无）\n\n");
        expect_counted(run);
    }
}

// A .symtab whose header the file cannot back: the section says so in one
// line, and every other section is what it was.
TEST(LocalFunctions, DamagedSymtabSaysWhyInOneLine)
{
    temp_dir dir;
    const std::string lib = dir.file("liblocal.so");
    if (!build_local_functions(lib)) GTEST_SKIP() << "no clang++ for aarch64";
    const bytes image = read_file(lib);
    const tool_run whole = run_on(lib);
    ASSERT_EQ(whole.result.status, 0) << whole.result.err;
    Elf64_Ehdr eh;
    std::memcpy(&eh, image.data(), sizeof eh);
    const uint64_t size = image.size();
    const std::string damaged = std::string(kTitle) + "（.symtab 已损坏或超出文件范围，无法读取）\n\n";
    const struct {
        const char* name;
        void (*damage)(Elf64_Shdr* symtab, uint16_t shnum, uint64_t file_size);
        bool listed;
    } cases[] = {
        {"entries of 23 bytes", [](Elf64_Shdr* s, uint16_t, uint64_t) { s->sh_entsize = 23; }, false},
        {"link at the last section", [](Elf64_Shdr* s, uint16_t n, uint64_t) { s->sh_link = n - 1u; }, true},
        {"link past the table", [](Elf64_Shdr* s, uint16_t n, uint64_t) { s->sh_link = n; }, false},
        {"ends at the file's end",
         [](Elf64_Shdr* s, uint16_t, uint64_t f) { s->sh_offset = f - s->sh_size; }, true},
        {"ends a byte past it",
         [](Elf64_Shdr* s, uint16_t, uint64_t f) { s->sh_offset = f - s->sh_size + 1; }, false},
        {"offset far past it", [](Elf64_Shdr* s, uint16_t, uint64_t) { s->sh_offset = UINT64_MAX - 8; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bytes patched = image;
        section_at symtab = section_of_type(patched, SHT_SYMTAB);
        c.damage(&symtab.header, eh.e_shnum, size);
        put_section(&patched, symtab);
        const std::string path = dir.file("damaged.so");
        write_file(path, patched);
        const tool_run run = run_on(path);
        ASSERT_EQ(run.result.status, 0) << run.result.err;
        EXPECT_EQ(before_local_section(run.hidden), before_local_section(whole.hidden));
        if (c.listed)
            EXPECT_NE(local_section(run.hidden), damaged);
        else
            EXPECT_EQ(local_section(run.hidden), damaged);
        expect_counted(run);
    }
}

// The bounds of one table, at their last valid and first invalid value: a
// .symtab of 2^20 entries is listed (and a million and more within the
// run's bounds), one of 2^20 + 1 is refused; so is a string table past
// 16 MiB. The table and its strings are moved to the file's end and
// padded with empty entries and zero bytes, which add no function.
TEST(LocalFunctions, TableBoundsAtTheirLastValidAndFirstInvalidSize)
{
    temp_dir dir;
    const std::string lib = dir.file("liblocal.so");
    if (!build_local_functions(lib)) GTEST_SKIP() << "no clang++ for aarch64";
    const bytes image = read_file(lib);
    const tool_run whole = run_on(lib);
    ASSERT_EQ(whole.result.status, 0) << whole.result.err;
    const std::string refused =
        std::string(kTitle) + "（.symtab 超过 1048576 项或其字符串表超过 16 MiB，未读取）\n\n";
    const uint64_t entry = sizeof(Elf64_Sym);
    const struct {
        const char* name;
        bool strings;    // the string table grown, else the symbol table
        uint64_t bytes;  // its new size
        bool listed;
    } cases[] = {
        {"2^20 entries", false, (uint64_t{1} << 20) * entry, true},
        {"2^20 + 1 entries", false, ((uint64_t{1} << 20) + 1) * entry, false},
        {"16 MiB of strings", true, uint64_t{16} << 20, true},
        {"16 MiB and a byte", true, (uint64_t{16} << 20) + 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bytes grown = image;
        section_at symtab = section_of_type(grown, SHT_SYMTAB);
        Elf64_Ehdr eh;
        std::memcpy(&eh, grown.data(), sizeof eh);
        section_at target = symtab;
        if (c.strings) {
            target.position = eh.e_shoff + symtab.header.sh_link * sizeof(Elf64_Shdr);
            std::memcpy(&target.header, grown.data() + target.position, sizeof target.header);
        }
        grown.resize((grown.size() + 7) & ~size_t{7});
        const uint64_t at = grown.size();
        grown.insert(grown.end(), image.begin() + static_cast<long>(target.header.sh_offset),
                     image.begin() + static_cast<long>(target.header.sh_offset + target.header.sh_size));
        grown.resize(at + c.bytes);
        target.header.sh_offset = at;
        target.header.sh_size = c.bytes;
        put_section(&grown, target);
        const std::string path = dir.file("grown.so");
        write_file(path, grown);
        temp_dir box;
        const measured_run run = run_soscan_measured(path, box.path);
        ASSERT_EQ(run.result.status, 0) << run.result.err;
        const std::string hidden = read_text(box.file("vadrekhidden.txt"));
        EXPECT_EQ(before_local_section(hidden), before_local_section(whole.hidden));
        EXPECT_EQ(local_section(hidden), c.listed ? local_section(whole.hidden) : refused);
    }
}

namespace {

// A library made the MiniDebugInfo way, as Android's build makes its own:
// the debug copy's .symtab kept for the text symbols alone, xz-compressed
// into .gnu_debugdata of the stripped library.
struct mini_debuginfo {
    std::string stripped;  // the stripped library, without .gnu_debugdata
    std::string inner;     // the ELF the stream holds
    std::string with;      // the stripped library with it
};

mini_debuginfo make_mini_debuginfo(const std::string& lib, const temp_dir& dir)
{
    mini_debuginfo m{dir.file("stripped.so"), dir.file("mini_debuginfo"), dir.file("with_debugdata.so")};
    const std::string keep = dir.file("keep_symbols"), debug = dir.file("debug");
    command_output("llvm-nm --format=posix --defined-only '" + lib + "' | awk '$2 ~ /^[Tt]$/ {print $1}' | sort -u > '" +
                   keep + "'");
    command_output("llvm-objcopy --only-keep-debug '" + lib + "' '" + debug + "'");
    command_output("llvm-objcopy -S --remove-section .comment --keep-symbols='" + keep + "' '" + debug + "' '" +
                   m.inner + "'");
    command_output("llvm-objcopy --strip-all '" + lib + "' '" + m.stripped + "'");
    command_output("xz -c '" + m.inner + "' > '" + m.inner + ".xz'");
    command_output("llvm-objcopy --add-section .gnu_debugdata='" + m.inner + ".xz' '" + m.stripped + "' '" + m.with +
                   "'");
    return m;
}

// The library with payload's bytes as its .gnu_debugdata.
std::string with_debugdata(const std::string& lib, const std::string& payload, const std::string& out)
{
    command_output("llvm-objcopy --add-section .gnu_debugdata='" + payload + "' '" + lib + "' '" + out + "'");
    return out;
}

}  // namespace

TEST(LocalFunctions, MiniDebugInfoInEachInputForm)
{
    temp_dir dir;
    const std::string lib = dir.file("liblocal.so");
    if (!build_local_functions(lib)) GTEST_SKIP() << "no clang++ for aarch64";
    const mini_debuginfo m = make_mini_debuginfo(lib, dir);
    ASSERT_EQ(command_output("readelf -SW '" + m.with + "'").find(".symtab"), std::string::npos);
    hidden_expectation e{m.with, read_file(m.with), file_positions(m.with), m.with, ""};
    e.debugdata_file = m.inner;
    const std::string expected = expected_local_section(e);
    EXPECT_NE(expected.find("  来源: .gnu_debugdata\n  还原名: (anonymous namespace)::anonymous_worker(int)\n"),
              std::string::npos)
        << expected;
    const bytes image = read_file(m.with);
    const std::string entry = "lib/arm64-v8a/liblocal.so";
    {
        SCOPED_TRACE("file");
        const tool_run run = run_on(m.with);
        ASSERT_EQ(run.result.status, 0) << run.result.err;
        EXPECT_EQ(local_section(run.hidden), expected);
        expect_counted(run);
        // The other sections are the stripped library's.
        EXPECT_EQ(before_local_section(run.hidden), before_local_section(run_on(m.stripped).hidden));
    }
    for (const uint16_t method : {uint16_t{0}, uint16_t{8}}) {
        SCOPED_TRACE(method);
        const std::string apk = dir.file("app" + std::to_string(method) + ".apk");
        write_zip(apk, build_zip({{entry, image, method}}));
        const tool_run run = run_on(apk + "!/" + entry);
        ASSERT_EQ(run.result.status, 0) << run.result.err;
        EXPECT_EQ(local_section(run.hidden), expected);
        expect_counted(run);
    }
}

// Both tables: each function once, from .symtab, where both name it at
// one address.
TEST(LocalFunctions, BothTablesListEachFunctionOnce)
{
    temp_dir dir;
    const std::string lib = dir.file("liblocal.so");
    if (!build_local_functions(lib)) GTEST_SKIP() << "no clang++ for aarch64";
    const mini_debuginfo m = make_mini_debuginfo(lib, dir);
    const std::string both = with_debugdata(lib, m.inner + ".xz", dir.file("both.so"));
    hidden_expectation e{both, read_file(both), file_positions(both), both, ""};
    e.symtab_file = both;
    e.debugdata_file = m.inner;
    const std::string expected = expected_local_section(e);
    EXPECT_EQ(expected.find(".gnu_debugdata"), std::string::npos) << expected;
    const tool_run run = run_on(both);
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(local_section(run.hidden), expected);
    expect_counted(run);
}

namespace {

// The ELF at path with its header and its .symtab's section header patched.
void patch_inner(const std::string& path, const std::function<void(Elf64_Ehdr* eh, section_at* symtab)>& patch)
{
    bytes image = read_file(path);
    Elf64_Ehdr eh;
    std::memcpy(&eh, image.data(), sizeof eh);
    section_at symtab = section_of_type(image, SHT_SYMTAB);
    patch(&eh, &symtab);
    put_section(&image, symtab);
    std::memcpy(image.data(), &eh, sizeof eh);
    write_file(path, image);
}

}  // namespace

// A .gnu_debugdata that cannot be read says why in one line; the other
// sections are the stripped library's, and a .symtab beside it keeps its
// records. Each bound at its last valid and first invalid value.
TEST(LocalFunctions, BrokenMiniDebugInfoSaysWhyInOneLine)
{
    temp_dir dir;
    const std::string lib = dir.file("liblocal.so");
    if (!build_local_functions(lib)) GTEST_SKIP() << "no clang++ for aarch64";
    const mini_debuginfo m = make_mini_debuginfo(lib, dir);
    const std::string elf32 = dir.file("elf32.o");
    if (std::system(("clang++ --target=armv7a-linux-gnueabi -c -o '" + elf32 + "' '" SOSCAN_FIXTURES
                     "/local_functions.cpp' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no clang++ for arm";
    const uint64_t inner_bytes = read_file(m.inner).size();
    const std::string stripped_before = before_local_section(run_on(m.stripped).hidden);
    const std::string xz = "xz -c --check=crc64 ";
    const struct {
        const char* name;
        std::string payload;  // a shell command that writes the section's bytes to $OUT
        const char* line;     // empty: the stream's records are listed
    } cases[] = {
        {"16 MiB read: no xz", "head -c 16777216 /dev/zero > \"$OUT\"", "（.gnu_debugdata 不是有效的 xz 数据或校验失败）"},
        {"a byte more: not read", "head -c 16777217 /dev/zero > \"$OUT\"",
         "（.gnu_debugdata 超出文件范围或超过 16 MiB，未读取）"},
        {"16 MiB of zeros: no ELF", "head -c 16777216 /dev/zero | " + xz + "> \"$OUT\"",
         "（.gnu_debugdata 解压后不是 ELF 文件）"},
        {"a byte more: a bomb", "head -c 16777217 /dev/zero | " + xz + "> \"$OUT\"",
         "（.gnu_debugdata 解压后超过 16 MiB，已停止解压）"},
        {"cut short", "head -c -12 '" + m.inner + ".xz' > \"$OUT\"", "（.gnu_debugdata 的 xz 数据不完整）"},
        {"a byte flipped", "python3 -c \"import sys; b=bytearray(open(sys.argv[1],'rb').read()); b[len(b)//2]^=0x5a; "
                           "open(sys.argv[2],'wb').write(b)\" '" + m.inner + ".xz' \"$OUT\"",
         "（.gnu_debugdata 不是有效的 xz 数据或校验失败）"},
        {"not xz", "printf 'not an xz stream' > \"$OUT\"", "（.gnu_debugdata 不是有效的 xz 数据或校验失败）"},
        {"dictionary of 64 MiB", "xz -c -9 '" + m.inner + "' > \"$OUT\"",
         "（.gnu_debugdata 解压需要超过 32 MiB 内存，未解压）"},
        {"garbage inside", "head -c 4096 /dev/urandom | " + xz + "> \"$OUT\"", "（.gnu_debugdata 解压后不是 ELF 文件）"},
        {"ELF32 inside", xz + "'" + elf32 + "' > \"$OUT\"", "（.gnu_debugdata 解压后是 32 位 ELF 文件）"},
        {"its .symtab ends at its end", "cp '" + m.inner + ".end' \"$IN\" && " + xz + "\"$IN\" > \"$OUT\"", ""},
        {"a byte past it", "cp '" + m.inner + ".past' \"$IN\" && " + xz + "\"$IN\" > \"$OUT\"",
         "（.gnu_debugdata 中的 .symtab 已损坏或超出其范围，无法读取）"},
        {"section table past it", "cp '" + m.inner + ".shoff' \"$IN\" && " + xz + "\"$IN\" > \"$OUT\"",
         "（.gnu_debugdata 中的 .symtab 已损坏或超出其范围，无法读取）"},
    };
    command_output("cp '" + m.inner + "' '" + m.inner + ".end' && cp '" + m.inner + "' '" + m.inner + ".past' && cp '" +
                   m.inner + "' '" + m.inner + ".shoff'");
    patch_inner(m.inner + ".end", [&](Elf64_Ehdr*, section_at* s) { s->header.sh_offset = inner_bytes - s->header.sh_size; });
    patch_inner(m.inner + ".past",
                [&](Elf64_Ehdr*, section_at* s) { s->header.sh_offset = inner_bytes - s->header.sh_size + 1; });
    patch_inner(m.inner + ".shoff", [&](Elf64_Ehdr* eh, section_at*) { eh->e_shoff = inner_bytes; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string payload = dir.file("payload"), in = dir.file("payload_in");
        command_output("OUT='" + payload + "' IN='" + in + "'; " + c.payload);
        const std::string broken = with_debugdata(m.stripped, payload, dir.file("broken.so"));
        const tool_run run = run_on(broken);
        ASSERT_EQ(run.result.status, 0) << run.result.err;
        EXPECT_EQ(before_local_section(run.hidden), stripped_before);
        if (*c.line != '\0')
            EXPECT_EQ(local_section(run.hidden), std::string(kTitle) + c.line + "\n\n");
        else
            EXPECT_EQ(local_section(run.hidden).find("（.gnu_debugdata"), std::string::npos) << run.hidden;
        expect_counted(run);
    }
    // Beside a .symtab, its records stay and the line follows them.
    const std::string payload = dir.file("cut.xz");
    command_output("head -c -12 '" + m.inner + ".xz' > '" + payload + "'");
    const tool_run run = run_on(with_debugdata(lib, payload, dir.file("symtab_and_cut.so")));
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    const std::string records = local_section(run_on(lib).hidden);
    EXPECT_EQ(local_section(run.hidden), records + "（.gnu_debugdata 的 xz 数据不完整）\n\n");
    expect_counted(run);
}
