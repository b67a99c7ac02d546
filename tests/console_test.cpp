#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "reference_reports.h"
#include "test_support.h"

namespace {

const std::string kEarlier = "an earlier run\n";

bool exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// A sandbox with report files of an earlier run in it.
struct sandbox {
    temp_dir dir;
    std::string reports = dir.file("sdcard");
    sandbox()
    {
        mkdir(reports.c_str(), 0755);
        write_file(normal(), kEarlier);
        write_file(error(), kEarlier);
        write_file(hidden(), kEarlier);
    }
    std::string normal() const { return reports + "/vadrek.txt"; }
    std::string error() const { return reports + "/vadrelerror.txt"; }
    std::string hidden() const { return reports + "/vadrekhidden.txt"; }
    bool untouched() const
    {
        return read_text(normal()) == kEarlier && read_text(error()) == kEarlier && read_text(hidden()) == kEarlier;
    }
    // Nothing but the three reports: no temporary file of a run left behind.
    bool only_reports() const
    {
        return names_in(reports) == std::vector<std::string>{"vadrek.txt", "vadrekhidden.txt", "vadrelerror.txt"};
    }
    // The temporary file a report is written to, beside it.
    std::string temp_of(const std::string& name) const { return reports + "/." + name + ".tmp"; }
    run_result run(const std::string& input) const { return run_soscan(input, reports); }
};

}  // namespace

TEST(Console, EmptyInputFailsBeforeAnything)
{
    sandbox sb;
    run_result r = sb.run("");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, kExpectedPrompt);
    EXPECT_TRUE(starts_with(r.err, "错误: 输入失败 (原因: ")) << r.err;
    EXPECT_EQ(r.err.back(), '\n');
    EXPECT_TRUE(sb.untouched());
}

TEST(Console, LoaderFailuresPrintTheirLineAndLeaveEarlierReports)
{
    sandbox sb;
    write_file(sb.dir.file("notes.txt"), std::string(200, 't') + "\n");
    bytes elf32 = sample_library::make().image;
    elf32[EI_CLASS] = ELFCLASS32;
    write_file(sb.dir.file("lib32.so"), elf32);
    const struct {
        const char* what;
        std::string input;
        std::string out;
        std::string err_prefix;
        int err_lines = 1;
    } cases[] = {
        {"empty line", "\n",
         kExpectedPrompt + kExpectedWarning + "提示: 没有输入路径；请输入SO文件的完整路径，例如 /sdcard/Download/libfoo.so\n",
         "错误: 无法打开SO文件 (原因: No such file or directory)\n"},
        {"missing file", "/sdcard/none.so\n", kExpectedPrompt,
         "错误: 无法打开SO文件 (原因: No such file or directory)\n"},
        // Its one library is 32-bit: none to offer.
        {"directory", sb.dir.path + "\n", kExpectedPrompt + kExpectedWarning,
         "错误: 读取ELF头部失败 (原因: Is a directory)\n提示: 这是目录，其中没有库（.so文件）\n", 2},
        {"text file", sb.dir.file("notes.txt") + "\n", kExpectedPrompt + kExpectedWarning, "错误: 不是ELF文件 (原因: "},
        {"32-bit ELF", sb.dir.file("lib32.so") + "\n", kExpectedPrompt + kExpectedWarning, "错误: 仅支持64位SO (原因: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        run_result r = sb.run(c.input);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, c.out);
        EXPECT_TRUE(starts_with(r.err, c.err_prefix)) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.err_lines) << r.err;
        EXPECT_TRUE(sb.untouched());
        EXPECT_TRUE(sb.only_reports());
    }
}

TEST(Console, WarningOnlyForPathsOutsideUserStorage)
{
    sandbox sb;
    const struct {
        const char* path;
        bool warned;
    } cases[] = {
        {"/sdcard/a.so", false},
        {"/storage/emulated/0/a.so", false},
        {"/mnt/sdcard/x/a.so", false},
        {"relative/storage/a.so", false},
        {"/sdcard", true},
        {"/data/local/tmp/a.so", true},
        {"/SDCARD/a.so", true},
        {"/Storage/a.so", true},
        {"sdcard/a.so", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        run_result r = sb.run(std::string(c.path) + "\n");
        EXPECT_EQ(r.out, kExpectedPrompt + (c.warned ? kExpectedWarning : ""));
        EXPECT_EQ(r.status, 255);
    }
}

TEST(Console, SuccessfulRunWritesBothReportsAndTheCompletionLines)
{
    sandbox sb;
    // Outside user storage, with a '%' and non-ASCII bytes in the name.
    std::string path = sb.dir.file("lib%s%n库.so");
    write_file(path, sample_library::make().image);
    run_result r = sb.run(path + "\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, kExpectedPrompt + kExpectedWarning + expected_done(r));
    std::string normal = read_text(sb.normal());
    EXPECT_TRUE(starts_with(normal, expected_header(path, "ARM64"))) << normal;
    EXPECT_TRUE(starts_with(read_text(sb.error()), kExpectedErrorHeader));
    EXPECT_TRUE(sb.only_reports());
}

TEST(Console, MachineNamesInTheReportHeader)
{
    const struct {
        uint16_t machine;
        const char* name;
    } cases[] = {{EM_AARCH64, "ARM64"}, {EM_ARM, "ARM"}, {EM_X86_64, "未知"}, {0, "未知"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sandbox sb;
        elf_builder b;
        b.machine = c.machine;
        b.add({".text", SHT_PROGBITS, SHF_ALLOC, 0x1000, {0xc0, 0x03, 0x5f, 0xd6}, 0, 0});
        write_file(sb.dir.file("x.so"), b.build());
        run_result r = sb.run(sb.dir.file("x.so") + "\n");
        EXPECT_EQ(r.status, 0) << r.err;
        // No .dynsym: the report header alone, and the error report's header alone.
        EXPECT_EQ(read_text(sb.normal()), expected_header(sb.dir.file("x.so"), c.name));
        EXPECT_EQ(read_text(sb.error()), kExpectedErrorHeader);
    }
}

TEST(Console, PathLineRules)
{
    sandbox sb;
    bytes image = sample_library::make().image;

    // A carriage return before the line feed stays part of the name.
    std::string cr_path = sb.dir.file("cr.so\r");
    write_file(cr_path, image);
    run_result r = sb.run(cr_path + "\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(starts_with(read_text(sb.normal()), expected_header(cr_path, "ARM64")));

    // A last line without a line end is the path as it stands.
    std::string plain = sb.dir.file("plain.so");
    write_file(plain, image);
    r = sb.run(plain);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(starts_with(read_text(sb.normal()), expected_header(plain, "ARM64")));

    // A line of 300 bytes: its first 255 bytes are the path.
    std::string dir = sb.dir.file("d");
    mkdir(dir.c_str(), 0755);
    std::string long_path = dir + "/" + std::string(255 - dir.size() - 1, 'x');
    ASSERT_EQ(long_path.size(), 255u);
    write_file(long_path, image);
    r = sb.run(long_path + std::string(45, 'y') + "\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(starts_with(read_text(sb.normal()), expected_header(long_path, "ARM64")));
}

// A line longer than the 255 bytes read gets a hint that it was cut, first
// of what the run says after the warning, whether the path then opens or
// not. A line of 255 bytes or less is read whole, whether a line feed or
// the end of input ends it, and whatever line follows it: only a byte
// after the 255 that is no line feed cuts it.
TEST(Console, CutLineGetsAHint)
{
    sandbox sb;
    const std::string dir = sb.dir.file("d");
    mkdir(dir.c_str(), 0755);
    const std::string missing = dir + "/" + std::string(255 - dir.size() - 1, 'x');
    ASSERT_EQ(missing.size(), 255u);
    const std::string missing_254 = missing.substr(0, 254);
    const std::string failure = "错误: 无法打开SO文件 (原因: No such file or directory)\n";
    const struct {
        const char* what;
        std::string input;
        bool cut;
    } cases[] = {
        {"254 bytes and a line feed, then another line", missing_254 + "\nsecond line\n", false},
        {"254 bytes and a line feed at the end of input", missing_254 + "\n", false},
        {"255 bytes and a line feed", missing + "\n", false},
        {"255 bytes and a line feed, then another line", missing + "\nsecond line\n", false},
        {"255 bytes at the end of input", missing, false},
        {"256 bytes and a line feed", missing + "y\n", true},
        {"256 bytes at the end of input", missing + "y", true},
        {"255 bytes, a carriage return and a line feed", missing + "\r\n", true},
        {"300 bytes", missing + std::string(45, 'y') + "\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        run_result r = sb.run(c.input);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, kExpectedPrompt + kExpectedWarning + (c.cut ? kExpectedCutPathHint : ""));
        EXPECT_EQ(r.err, failure);
        EXPECT_TRUE(sb.untouched());
    }
    // Before the failure line, on one pipe too.
    run_result r = run_soscan(missing + "yy\n", sb.reports, {}, true);
    EXPECT_EQ(r.out, kExpectedPrompt + kExpectedWarning + kExpectedCutPathHint + failure);
}

// A cut line whose first 255 bytes open is read as they stand (the rest of
// the line is never looked at), and the hint still says it was cut: what
// is read may be another library than the one typed, or no library.
TEST(Console, CutLineThatOpensStillGetsTheHint)
{
    sandbox sb;
    const std::string dir = sb.dir.file("d");
    mkdir(dir.c_str(), 0755);
    const std::string library = dir + "/" + std::string(255 - dir.size() - 1, 'l');
    const std::string directory = dir + "/" + std::string(255 - dir.size() - 1, 'd');
    ASSERT_EQ(library.size(), 255u);
    ASSERT_EQ(directory.size(), 255u);
    write_file(library, sample_library::make().image);
    mkdir(directory.c_str(), 0755);
    const struct {
        const char* what;
        std::string input;
        int status;
        std::string out_after_hint, err;
    } cases[] = {
        {"another library", library + "/libwanted.so\n", 0, "", ""},
        {"a directory", directory + "/libwanted.so\n", 255, "",
         "错误: 读取ELF头部失败 (原因: Is a directory)\n提示: 这是目录，其中没有库（.so文件）\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const run_result r = sb.run(c.input);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, kExpectedPrompt + kExpectedWarning + kExpectedCutPathHint + c.out_after_hint +
                             (c.status == 0 ? expected_done(r) : ""));
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_TRUE(starts_with(read_text(sb.normal()), expected_header(library, "ARM64")));
}

// A library for another machine than ARM or ARM64 is read as any other,
// and a hint line names its machine: the previews are ARM decodings of its
// bytes. Its reports are those of the same bytes marked as ARM64 but for
// the machine line.
TEST(Console, OtherMachinesGetAHint)
{
    const struct {
        uint16_t machine;
        std::string hint;
    } cases[] = {
        {EM_AARCH64, ""},
        {EM_ARM, ""},
        {EM_X86_64, expected_machine_hint("x86-64", 62)},
        {EM_386, expected_machine_hint("x86", 3)},
        {EM_RISCV, expected_machine_hint("RISC-V", 243)},
        {0, expected_machine_hint("未指定机器", 0)},
        {0x1234, expected_machine_hint("其他机器", 0x1234)},
    };
    sandbox arm64;
    const std::string arm64_path = arm64.dir.file("lib.so");
    write_file(arm64_path, sample_library::make().image);
    ASSERT_EQ(arm64.run(arm64_path + "\n").status, 0);
    const std::string arm64_header = expected_header(arm64_path, "ARM64");
    ASSERT_EQ(read_text(arm64.normal()).rfind(arm64_header, 0), 0u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.machine);
        sandbox sb;
        const std::string path = sb.dir.file("lib.so");
        bytes image = sample_library::make().image;
        put_u16(image, kEhMachine, c.machine);
        write_file(path, image);
        run_result r = sb.run(path + "\n");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.substr(0, kExpectedPrompt.size() + kExpectedWarning.size() + c.hint.size()),
                  kExpectedPrompt + kExpectedWarning + c.hint);
        // The completion lines, then the count line.
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1 + (c.hint.empty() ? 0 : 1) + 3 + 1) << r.out;
        const std::string machine = c.machine == EM_AARCH64 ? "ARM64" : c.machine == EM_ARM ? "ARM" : "未知";
        const std::string normal = read_text(sb.normal());
        EXPECT_EQ(normal.substr(0, expected_header(path, machine).size()), expected_header(path, machine));
        EXPECT_EQ(normal.substr(expected_header(path, machine).size()),
                  read_text(arm64.normal()).substr(arm64_header.size()));
        EXPECT_EQ(read_text(sb.error()), read_text(arm64.error()));
    }
}

// A real x86_64 library, built by this machine's compiler: the hint names
// the machine readelf names, and the reports are worked out from readelf
// and cstool as for any library.
TEST(Console, HostLibraryIsNamedByItsMachine)
{
    const std::string library = PROCESS_FIXTURE;
    if (library.empty()) GTEST_SKIP() << "no shared library built in a static build";
    sandbox sb;
    run_result r = sb.run(library + "\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string hint = reference_machine_hint(library);
    ASSERT_FALSE(hint.empty()) << "the test library is built for ARM";
    EXPECT_EQ(r.out, kExpectedPrompt + kExpectedWarning + hint + reference_shift_hint(library) + expected_done(r));
    const reference_reports expected = make_reference_reports(library, library);
    EXPECT_EQ(read_text(sb.normal()), expected.normal);
    EXPECT_EQ(read_text(sb.error()), expected.error);
}

TEST(Console, MissingReportDirectory)
{
    temp_dir dir;
    std::string path = dir.file("lib.so");
    write_file(path, sample_library::make().image);
    run_result r = run_soscan(path + "\n", dir.file("no-such-dir"));
    EXPECT_EQ(r.status, 255);
    // The directory is not made; a hint says it is missing, and what
    // redirects it, just before the failure line.
    EXPECT_EQ(r.out, kExpectedPrompt + kExpectedWarning + kExpectedReportDirectoryHint);
    EXPECT_EQ(r.err, "错误: 无法创建正常输出文件 (原因: No such file or directory)\n");
    EXPECT_FALSE(exists(dir.file("no-such-dir")));
    r = run_soscan(path + "\n", dir.file("no-such-dir"), {}, true);
    EXPECT_EQ(r.out, kExpectedPrompt + kExpectedWarning + kExpectedReportDirectoryHint +
                         "错误: 无法创建正常输出文件 (原因: No such file or directory)\n");

    // A directory that exists but may not be written gets no such hint.
    const std::string locked = dir.file("locked");
    mkdir(locked.c_str(), 0555);
    if (access(locked.c_str(), W_OK) != 0) {  // root writes anyway
        r = run_soscan(path + "\n", locked);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out.find(kExpectedReportDirectoryHint), std::string::npos) << r.out;
    }
}

// Full storage must not be announced as a saved report, nor cost the
// earlier run's reports: they stay as they were, and nothing of the failed
// run is left. A write to /dev/full fails with ENOSPC, as on a full storage.
TEST(Console, FailedReportWritesAreReported)
{
    const struct {
        bool normal_full;
        bool error_full;
        std::string err;
    } cases[] = {
        {true, false, "错误: 写入正常输出文件失败 (原因: No space left on device)\n"},
        {false, true, "错误: 写入错误输出文件失败 (原因: No space left on device)\n"},
        {true, true,
         "错误: 写入正常输出文件失败 (原因: No space left on device)\n"
         "错误: 写入错误输出文件失败 (原因: No space left on device)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        sandbox sb;
        std::string path = sb.dir.file("lib.so");
        write_file(path, sample_library::make().image);
        if (c.normal_full) {
            ASSERT_EQ(symlink("/dev/full", sb.temp_of("vadrek.txt").c_str()), 0);
        }
        if (c.error_full) {
            ASSERT_EQ(symlink("/dev/full", sb.temp_of("vadrelerror.txt").c_str()), 0);
        }
        run_result r = sb.run(path + "\n");
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, kExpectedPrompt + kExpectedWarning + kExpectedStorageFullHint + kExpectedReportsKeptHint);
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(sb.untouched());
        EXPECT_TRUE(sb.only_reports());
    }
}

// The earlier reports a full storage keeps are a real run's, byte for byte;
// once there is room again, the next run replaces them.
TEST(Console, FullStorageKeepsTheEarlierRunsReports)
{
    sandbox sb;
    const std::string first = sb.dir.file("first.so");
    write_file(first, sample_library::make().image);
    ASSERT_EQ(sb.run(first + "\n").status, 0);
    const std::string normal = read_text(sb.normal()), error = read_text(sb.error());
    ASSERT_NE(normal.find(first), std::string::npos);

    const std::string second = sb.dir.file("second.so");
    write_file(second, sample_library::make().image);
    ASSERT_EQ(symlink("/dev/full", sb.temp_of("vadrek.txt").c_str()), 0);
    run_result r = sb.run(second + "\n");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(read_text(sb.normal()), normal);
    EXPECT_EQ(read_text(sb.error()), error);
    EXPECT_TRUE(sb.only_reports());

    r = sb.run(second + "\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string replaced = read_text(sb.normal());
    EXPECT_NE(replaced.find(second), std::string::npos);
    EXPECT_EQ(without_path_line(replaced), without_path_line(normal));
    EXPECT_EQ(read_text(sb.error()), error);
    EXPECT_TRUE(sb.only_reports());
}

// A run killed while it wrote leaves its temporary files behind (here with
// more bytes than a report): the next run empties them, and replaces the
// reports with what a run in a clean directory writes, or, failing, removes
// them.
TEST(Console, TemporaryFilesOfAKilledRunAreReplaced)
{
    sandbox clean;
    const std::string path = clean.dir.file("lib.so");
    write_file(path, sample_library::make().image);
    ASSERT_EQ(clean.run(path + "\n").status, 0);
    const std::string junk(300000, 'j');
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "the next run fails too" : "the next run succeeds");
        sandbox sb;
        write_file(sb.temp_of("vadrek.txt"), junk);
        write_file(sb.temp_of("vadrelerror.txt"), junk);
        std::vector<std::string> env;
        if (fails) env.push_back("SOSCAN_CLOSE_FAILS=vadrelerror.txt");
        run_result r = run_soscan(path + "\n", sb.reports, env);
        if (fails) {
            EXPECT_EQ(r.status, 255);
            EXPECT_TRUE(sb.untouched());
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(read_text(sb.normal()), read_text(clean.normal()));
            EXPECT_EQ(read_text(sb.error()), read_text(clean.error()));
        }
        EXPECT_TRUE(sb.only_reports());
    }
}

// A report that cannot be put in place (a directory stands at its path) is
// a lost report. Renamed in order, the ones before it are replaced, so the
// earlier reports are said to be kept only when none was.
TEST(Console, ReportsThatCannotBePutInPlace)
{
    const struct {
        const char* blocked;
        std::string out;
        std::string err;
        bool normal_replaced;
    } cases[] = {
        {"vadrek.txt", kExpectedReportsKeptHint, "错误: 写入正常输出文件失败 (原因: Is a directory)\n", false},
        {"vadrelerror.txt", "", "错误: 写入错误输出文件失败 (原因: Is a directory)\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blocked);
        sandbox sb;
        const std::string blocked = sb.reports + "/" + c.blocked;
        ASSERT_EQ(unlink(blocked.c_str()), 0);
        ASSERT_EQ(mkdir(blocked.c_str(), 0755), 0);
        write_file(blocked + "/inside", kEarlier);
        const std::string path = sb.dir.file("lib.so");
        write_file(path, sample_library::make().image);
        run_result r = sb.run(path + "\n");
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, kExpectedPrompt + kExpectedWarning + c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(read_text(blocked + "/inside"), kEarlier);
        if (!c.normal_replaced) {
            EXPECT_EQ(read_text(sb.error()), kEarlier);
        } else {
            EXPECT_TRUE(starts_with(read_text(sb.normal()), expected_header(path, "ARM64")));
        }
        EXPECT_TRUE(sb.only_reports());
    }
}

// Android's shared storage is a FUSE file system, where a lost write may
// show only when the file is closed: such a report is not announced as
// saved either, and the earlier reports stay. A close that tells a full
// storage (or a used-up quota) says so too.
TEST(Console, FailedReportClosesAreReported)
{
    const struct {
        const char* fails;
        const char* error;
        std::string out;
        std::string err;
    } cases[] = {
        {"vadrek.txt", "5", kExpectedReportsKeptHint, "错误: 写入正常输出文件失败 (原因: Input/output error)\n"},
        {"vadrelerror.txt", "5", kExpectedReportsKeptHint, "错误: 写入错误输出文件失败 (原因: Input/output error)\n"},
        {"vadrek.txt", "28", kExpectedStorageFullHint + kExpectedReportsKeptHint,
         "错误: 写入正常输出文件失败 (原因: No space left on device)\n"},
        {"vadrelerror.txt", "122", kExpectedStorageFullHint + kExpectedReportsKeptHint,
         "错误: 写入错误输出文件失败 (原因: Disk quota exceeded)\n"},
    };
    temp_dir good;
    std::string path = good.file("lib.so");
    write_file(path, sample_library::make().image);
    run_result g = run_soscan(path + "\n", good.path);
    ASSERT_EQ(g.status, 0) << g.err;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fails) + " " + c.error);
        sandbox sb;
        run_result r = run_soscan(path + "\n", sb.reports,
                                  {std::string("SOSCAN_CLOSE_FAILS=") + c.fails,
                                   std::string("SOSCAN_CLOSE_ERROR=") + c.error});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, kExpectedPrompt + kExpectedWarning + c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(sb.untouched());
        EXPECT_TRUE(sb.only_reports());
    }
}

// Standard output and standard error into one pipe (`2>&1 | tee log`): the
// prompt and the warning come before the failure line, as they were made.
TEST(Console, OutputOrderOnOnePipe)
{
    temp_dir dir;
    write_file(dir.file("notes.txt"), std::string(100, 'n'));
    const struct {
        std::string input;
        std::string combined;
    } cases[] = {
        {dir.file("missing.so") + "\n",
         kExpectedPrompt + kExpectedWarning + "错误: 无法打开SO文件 (原因: No such file or directory)\n"},
        {dir.file("notes.txt") + "\n", kExpectedPrompt + kExpectedWarning + "错误: 不是ELF文件 (原因: Success)\n"},
        {"", kExpectedPrompt + "错误: 输入失败 (原因: Success)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        run_result r = run_soscan(c.input, dir.path, {}, true);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, c.combined);
    }
    // A failed report write, after the warning and its hints.
    write_file(dir.file("lib.so"), sample_library::make().image);
    ASSERT_EQ(symlink("/dev/full", dir.file(".vadrek.txt.tmp").c_str()), 0);
    run_result r = run_soscan(dir.file("lib.so") + "\n", dir.path, {}, true);
    EXPECT_EQ(r.out, kExpectedPrompt + kExpectedWarning + kExpectedStorageFullHint + kExpectedReportsKeptHint +
                         "错误: 写入正常输出文件失败 (原因: No space left on device)\n");
}
