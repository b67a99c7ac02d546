// The typed line, forgiven: a line pasted or typed by habit (a CRLF paste,
// blanks, quotes, a shell's escaped spaces) is read as meant, with a hint
// that names the path read; a near miss offers paths that, typed back as
// they stand, open; and the slips only a hint can answer get one line each.
// The fixtures: the sample library, a folder of libraries, an APK with two
// ABIs, a bundle of splits, and a process that maps the library.
#include <sys/stat.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "holder_process.h"
#include "process_support.h"
#include "reference_reports.h"
#include "test_support.h"
#include "zip_builder.h"

namespace {

const std::string kSample = std::string(SOSCAN_FIXTURES) + "/libsample_arm64.so";
const std::string kHolder = PROCESS_HOLDER;
const std::string kOpenFailed = "错误: 无法打开SO文件 (原因: No such file or directory)\n";
const std::string kNoEntry = "错误: APK中找不到该文件 (原因: No such file or directory)\n";
const std::string kNotDirectory = "错误: 无法打开SO文件 (原因: Not a directory)\n";
const std::string kOffered = "提示: 要输入的可能是:\n";
const std::string kNearEntries = "提示: 压缩包中没有该条目；其中的库（名称最接近的在前）:\n";
const std::string kDirectoryHead = "提示: 这是目录，请输入其中的库，例如:\n";

std::string read_as_hint(const std::string& path) { return "提示: 输入的路径按原样无法打开，已读取 " + path + "\n"; }

bytes sample() { return read_file(kSample); }

bytes sample_32bit()
{
    bytes b = sample();
    b[EI_CLASS] = ELFCLASS32;
    return b;
}

// The fixtures, each in one scratch directory.
struct typed_fixtures {
    temp_dir dir;
    std::string lib = dir.file("lib.so");
    std::string spaced = dir.file("my libs/lib.so");
    std::string apk = dir.file("app.apk");
    std::string bundle = dir.file("app.apks");
    std::string folder = dir.file("libs");
    typed_fixtures()
    {
        write_file(lib, sample());
        mkdir(dir.file("my libs").c_str(), 0755);
        write_file(spaced, sample());
        const bytes manifest(200, 'm');
        write_file(apk, build_zip({{"AndroidManifest.xml", manifest, 8},
                                   {"lib/arm64-v8a/libfoo.so", sample(), 0, 4096},
                                   {"lib/arm64-v8a/libbar.so", sample(), 0, 4096},
                                   {"lib/armeabi-v7a/libfoo.so", sample_32bit(), 0, 4096}})
                            .data);
        const bytes split = build_zip({{"lib/arm64-v8a/libx.so", sample(), 0, 4096}}).data;
        const bytes base = build_zip({{"AndroidManifest.xml", manifest, 8}}).data;
        write_file(bundle, build_zip({{"base.apk", base, 0}, {"split_config.arm64_v8a.apk", split, 0}}).data);
        mkdir(folder.c_str(), 0755);
        write_file(folder + "/liba.so", sample());
        write_file(folder + "/libb.so", sample());
        write_file(folder + "/notes.txt", std::string("n"));
    }
};

// A run that must read the sample at path: its reports are those of the
// sample typed as path, and it says nothing on standard error.
void expect_sample_read(const run_result& r, const std::string& path, const std::string& sandbox)
{
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_text(sandbox + "/vadrek.txt"), reports_as_typed(kSample, path).normal);
    // The third report opens with the same block, the path read too.
    const std::string file_line = "文件: " + path + "\n";
    const std::string hidden = read_text(sandbox + "/vadrekhidden.txt");
    EXPECT_EQ(hidden.find(file_line), hidden.find('\n') + 1) << hidden.substr(0, 200);
}

// What a typed line leads to: read as a reading of it (read_as), or a
// failure line (err_head) followed by a list whose first path (offered),
// typed back as it stands, reads the sample.
struct typed_case {
    std::string what, typed, read_as, err_head, offered;
};

void expect_case(const typed_case& c)
{
    SCOPED_TRACE(c.what);
    temp_dir sandbox;
    const run_result r = run_soscan(c.typed + "\n", sandbox.path);
    if (!c.read_as.empty()) {
        expect_sample_read(r, c.read_as, sandbox.path);
        EXPECT_EQ(r.out, kExpectedPrompt + kExpectedWarning + read_as_hint(c.read_as) + reference_shift_hint(kSample) +
                             expected_done(r));
        return;
    }
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err.substr(0, c.err_head.size()), c.err_head) << r.err;
    const std::string first = c.err_head + "  " + c.offered + "\n";
    EXPECT_EQ(r.err.substr(0, first.size()), first) << r.err;
    temp_dir again;
    expect_sample_read(run_soscan(c.offered + "\n", again.path), c.offered, again.path);
}

}  // namespace

TEST(TypedLine, SlipsReachTheLibraryInOneStepAtMost)
{
    typed_fixtures f;
    const std::string foo = "lib/arm64-v8a/libfoo.so";
    const typed_case cases[] = {
        // Read as meant.
        {"CRLF paste", f.lib + "\r", f.lib, "", ""},
        {"blanks at both ends", "  \t" + f.lib + " \t", f.lib, "", ""},
        {"double quotes", "\"" + f.lib + "\"", f.lib, "", ""},
        {"single quotes, a space after", "'" + f.lib + "' ", f.lib, "", ""},
        {"quotes around blanks", "\" " + f.lib + " \"", f.lib, "", ""},
        {"escaped space", f.dir.file("my\\ libs/lib.so"), f.spaced, "", ""},
        {"quoted, escaped space", "'" + f.dir.file("my\\ libs/lib.so") + "'\r", f.spaced, "", ""},
        {"entry, a space after", f.apk + "!/" + foo + " ", f.apk + "!/" + foo, "", ""},
        {"entry, CRLF", f.apk + "!/" + foo + "\r", f.apk + "!/" + foo, "", ""},
        // Offered.
        {"no !", f.apk + "/" + foo, "", kNotDirectory + kOffered, f.apk + "!/" + foo},
        {"! without /", f.apk + "!" + foo, "", kOpenFailed + kOffered, f.apk + "!/" + foo},
        {"the shell's \\!", f.apk + "\\!/" + foo, "", kOpenFailed + kOffered, f.apk + "!/" + foo},
        {"\\! and a space after", f.apk + "\\!/" + foo + " ", "", kOpenFailed + kOffered, f.apk + "!/" + foo},
        {"a misspelt entry", f.apk + "!/lib/arm64-v8a/libfo.so", "", kNoEntry + kNearEntries, f.apk + "!/" + foo},
        {"a misspelt other", f.apk + "!/lib/arm64-v8a/libbaz.so", "", kNoEntry + kNearEntries,
         f.apk + "!/lib/arm64-v8a/libbar.so"},
        {"the split left out", f.bundle + "!/lib/arm64-v8a/libx.so", "", kNoEntry + kNearEntries,
         f.bundle + "!/split_config.arm64_v8a.apk!/lib/arm64-v8a/libx.so"},
        {"a folder of entries", f.apk + "!/lib/arm64-v8a/", "", kNoEntry + kExpectedArchiveHint,
         f.apk + "!/" + foo},
        {"the archive with !/", f.apk + "!/", "", kNoEntry + kExpectedArchiveHint, f.apk + "!/" + foo},
        {"a 32-bit entry", f.apk + "!/lib/armeabi-v7a/libfoo.so", "", "错误: 仅支持64位SO (原因: Success)\n" + kOffered,
         f.apk + "!/" + foo},
        {"a directory", f.folder, "", "错误: 读取ELF头部失败 (原因: Is a directory)\n" + kDirectoryHead,
         f.folder + "/liba.so"},
        {"a directory, slash after", f.folder + "/", "", "错误: 读取ELF头部失败 (原因: Is a directory)\n" + kDirectoryHead,
         f.folder + "/liba.so"},
    };
    for (const typed_case& c : cases)
        expect_case(c);
}

// The line as typed is always tried first: names that end in a blank or a
// CR, or hold a quote or a backslash, open as themselves, with no hint.
TEST(TypedLine, TheLineAsTypedComesFirst)
{
    temp_dir dir;
    for (const std::string name : {"lib.so ", "lib.so\r", "'lib.so'", "my\\ lib.so", "lib.so\t"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(name);
        write_file(path, sample());
        // The reading without the odd bytes names another library, which
        // must not be the one read.
        write_file(dir.file("lib.so"), sample_32bit());
        temp_dir sandbox;
        const run_result r = run_soscan(path + "\n", sandbox.path);
        expect_sample_read(r, path, sandbox.path);
        EXPECT_EQ(r.out, kExpectedPrompt + kExpectedWarning + reference_shift_hint(kSample) + expected_done(r));
    }
}

// A directory's list is bounded: 20 libraries shown (then how many more),
// of its first 4096 entries ("." and ".." among them).
TEST(TypedLine, DirectoryListIsBounded)
{
    const struct {
        int libraries, others;
        std::string tail;
    } cases[] = {
        {20, 0, ""},
        {21, 0, "  （另有 1 个库未列出）\n"},
        {1, 4096 - 3, ""},
        {1, 4096 - 2, "  （目录太大，只看了前 4096 项）\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.libraries) + " " + std::to_string(c.others));
        temp_dir dir;
        std::string listed;
        for (int i = 0; i < c.libraries; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "lib%02d.so", i);
            write_file(dir.file(name), std::string("x"));
            if (i < 20) listed += "  " + dir.file(name) + "\n";
        }
        for (int i = 0; i < c.others; ++i) write_file(dir.file("n" + std::to_string(i)), std::string());
        temp_dir sandbox;
        const run_result r = run_soscan(dir.path + "\n", sandbox.path);
        EXPECT_EQ(r.status, 255);
        const std::string head = "错误: 读取ELF头部失败 (原因: Is a directory)\n" + kDirectoryHead;
        if (c.others == 0) {
            EXPECT_EQ(r.err, head + listed + c.tail);
        } else {
            // Which entries the first 4096 are is the file system's order:
            // only the bound's line is certain.
            EXPECT_EQ(r.err.size() >= c.tail.size() && r.err.compare(r.err.size() - c.tail.size(), c.tail.size(),
                                                                     c.tail) == 0,
                      true)
                << r.err;
            EXPECT_EQ(r.err.find("另有"), std::string::npos);
        }
        EXPECT_EQ(r.err.find("目录太大") != std::string::npos, c.tail.find("目录太大") != std::string::npos) << r.err;
    }
}

// What only a hint can answer: one line before the failure line.
TEST(TypedLine, SlipsGetAHintOfTheirOwn)
{
    const std::string nothing = "提示: 没有输入路径；请输入SO文件的完整路径，例如 /sdcard/Download/libfoo.so\n";
    const struct {
        std::string what, typed, hint;
        bool warned;
    } cases[] = {
        {"empty", "", nothing, true},
        {"blanks only", "  \t ", nothing, true},
        {"CR only", "\r", nothing, true},
        {"quotes only", "''", nothing, true},
        {"a process that is gone", "/proc/999999999/maps!/libc.so",
         "提示: 没有这个进程（进程号不存在，或进程已退出）；请用 su -c 'pidof 包名' 查看正在运行的进程号\n", true},
        {"its maps", "/proc/999999999/maps",
         "提示: 没有这个进程（进程号不存在，或进程已退出）；请用 su -c 'pidof 包名' 查看正在运行的进程号\n", true},
        {"a Windows path", "C:\\Users\\me\\libfoo.so",
         "提示: 这像是Windows的路径；手机上的路径用 / 分隔，例如 /sdcard/Download/libfoo.so\n", true},
        {"backslashes", "\\sdcard\\Download\\libfoo.so",
         "提示: 这像是Windows的路径；手机上的路径用 / 分隔，例如 /sdcard/Download/libfoo.so\n", true},
        {"home", "~/libfoo.so",
         "提示: 本工具不展开 ~（它不知道主目录在哪里）；请输入完整路径，例如Termux主目录中的 "
         "/data/data/com.termux/files/home/libfoo.so\n",
         true},
        {"a tab inside", "/sdcard/a\tb.so", "提示: 输入中含有控制字符（如Tab、方向键）: /sdcard/a\\x09b.so\n", false},
        {"an arrow key", "/sdcard/ab\x1b[D.so", "提示: 输入中含有控制字符（如Tab、方向键）: /sdcard/ab\\x1b[D.so\n",
         false},
        {"no slip", "/sdcard/none-such.so", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir sandbox;
        const run_result r = run_soscan(c.typed + "\n", sandbox.path);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, kExpectedPrompt + (c.warned ? kExpectedWarning : "") + c.hint);
        EXPECT_EQ(r.err, kOpenFailed);
    }
}

// A process: the line read as meant, and a near name offered.
TEST(TypedLine, ProcessImageNames)
{
    if (kHolder.empty()) GTEST_SKIP() << "no holder in a static build";
    holder_process h(kHolder, {"map", kSample});
    const std::string typed = h.maps() + "!/libsample_arm64.so";
    for (const std::string& line : {"'" + typed + "'", typed + " ", "\"" + typed + "\"\r"}) {
        SCOPED_TRACE(line);
        temp_dir sandbox;
        const run_result r = run_soscan(line + "\n", sandbox.path);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.find(read_as_hint(typed)), kExpectedPrompt.size() + kExpectedWarning.size()) << r.out;
    }
    for (const std::string near : {"libsample_arm64.s", "libsample_arm64", "libsample-arm64.so"}) {
        SCOPED_TRACE(near);
        temp_dir sandbox;
        const run_result r = run_soscan(h.maps() + "!/" + near + "\n", sandbox.path);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, "错误: 进程中找不到该ELF映像 (原因: No such file or directory)\n"
                         "提示: 进程中名称相近的ELF映像:\n  " +
                             typed + "\n");
        temp_dir again;
        EXPECT_EQ(run_soscan(typed + "\n", again.path).status, 0);
    }
}

// A complete run ends with the count of what the reports hold.
TEST(TypedLine, CountLineEndsACompleteRun)
{
    temp_dir dir;
    const std::string lib = dir.file("lib.so");
    write_file(lib, sample());
    const reference_reports expected = make_reference_reports(kSample, lib);
    auto count = [](const std::string& text, const std::string& what) {
        uint64_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    const uint64_t functions = count(expected.normal, "\n函数名: ");
    const uint64_t uncomputable = count(expected.error, "\n函数名: ");
    const uint64_t relocations = count(expected.normal, "外部符号: ");
    ASSERT_GT(functions, 0u);
    ASSERT_GT(uncomputable, 0u);
    ASSERT_GT(relocations, 0u);
    temp_dir sandbox;
    const run_result r = run_soscan(lib + "\n", sandbox.path);
    ASSERT_EQ(r.status, 0) << r.err;
    // The third report's records, counted in the report the run wrote (what
    // they are is the third report's own tests' to check).
    const std::string line = expected_count_line(functions, uncomputable, relocations,
                                                 hidden_section_records(read_text(sandbox.file("vadrekhidden.txt"))));
    ASSERT_GE(r.out.size(), line.size());
    EXPECT_EQ(r.out.substr(r.out.size() - line.size()), line);
    EXPECT_EQ(r.out.substr(r.out.size() - line.size() - kExpectedDone.size(), kExpectedDone.size()), kExpectedDone);
    // No symbol table at all: every count 0.
    elf_builder b;
    b.add({".text", SHT_PROGBITS, SHF_ALLOC, 0x1000, {0xc0, 0x03, 0x5f, 0xd6}, 0, 0});
    write_file(dir.file("empty.so"), b.build());
    temp_dir empty_box;
    const run_result empty = run_soscan(dir.file("empty.so") + "\n", empty_box.path);
    ASSERT_EQ(empty.status, 0) << empty.err;
    EXPECT_EQ(empty.out, kExpectedPrompt + kExpectedWarning + kExpectedDone + expected_count_line(0, 0, 0));
}

// The nearest names are bounded: 20 of an archive's libraries shown.
TEST(TypedLine, NearEntriesAreBounded)
{
    for (const int libraries : {20, 21}) {
        SCOPED_TRACE(libraries);
        temp_dir dir;
        std::vector<zip_member> members;
        for (int i = 0; i < libraries; ++i) {
            char name[48];
            std::snprintf(name, sizeof name, "lib/arm64-v8a/lib%02d.so", i);
            members.push_back({name, bytes(64, 'x'), 0});
        }
        write_file(dir.file("app.apk"), build_zip(members).data);
        temp_dir sandbox;
        const run_result r = run_soscan(dir.file("app.apk") + "!/lib/arm64-v8a/libzz.so\n", sandbox.path);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err.rfind(kNoEntry + kNearEntries, 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2 + 20) << r.err;
    }
}
