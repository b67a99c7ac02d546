// Libraries read out of a running process (/proc/PID/maps!/NAME): the
// reports are those of the test's own dump of the same memory, repaired as
// dump fixers repair it (its sections laid out again at their positions in
// the image, which readelf checks), and the offsets are readelf's st_value
// less the image's base. The process is process_holder, which maps a
// library and waits; every holder is ended by its pid on every path.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "dynamic_image.h"
#include "holder_process.h"
#include "process_image.h"
#include "process_support.h"
#include "reference_reports.h"
#include "so_input.h"
#include "test_support.h"
#include "zip_builder.h"

namespace {

const std::string kFixtures = SOSCAN_FIXTURES;
const std::string kSample = kFixtures + "/libsample_arm64.so";
const std::string kHolder = PROCESS_HOLDER;
const std::string kX86Fixture = PROCESS_FIXTURE;
const std::string kX86FixtureBased = PROCESS_FIXTURE_BASED;
const std::string kExitedHint = "提示: 进程在读取期间已退出，报告只含退出前读到的部分；请在进程运行时重新读取\n";
const std::string kExitedBeforeReportsHint =
    "提示: 进程已退出（或在查找、读取映像期间退出），没有写入报告；请在进程运行时重新读取\n";
const std::string kUnreadableHint = "提示: 映像中有无法读取的页（未映射或已解除映射），其中的表没有读全\n";

// One run of the tool on a typed line, with its reports.
struct tool_run {
    temp_dir dir;
    run_result result;
    explicit tool_run(const std::string& typed, const std::vector<std::string>& prefix = {})
    {
        std::vector<std::string> argv = prefix;
        argv.push_back(soscan_sandbox_program());
        argv.insert(argv.begin(), {"/usr/bin/timeout", "60"});
        result = run_child(argv, typed + "\n", {"SOSCAN_SANDBOX=" + dir.path});
        result.sandbox = dir.path;
    }
    std::string normal() const { return read_text(dir.file("vadrek.txt")); }
    std::string error() const { return read_text(dir.file("vadrelerror.txt")); }
    std::string normal_but_path() const { return without_path_line(normal()); }
};

std::string process_hint(pid_t pid, const std::string& name, uint64_t start)
{
    return "提示: 已从进程 " + std::to_string(pid) + " 的内存读取 " + name + "（基址 " + hex_address(start) +
           "）；偏移为映像中的位置，运行时地址 = 基址 + 偏移\n";
}

// The reports of the process's image equal those of the test's dump of it,
// repaired; each function's offset is readelf's st_value less the base.
void expect_reports_of_the_dump(const holder_process& h, const std::string& name, const std::string& original,
                                uint64_t start = 0)
{
    if (start == 0) start = h.start();
    tool_run run(h.maps() + "!/" + name);
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(run.result.out, kExpectedPrompt + kExpectedWarning + reference_machine_hint(original) +
                                  process_hint(h.pid, name, start) + expected_done(run.result));
    EXPECT_EQ(run.result.err, "");

    const load_extent extent(original);
    temp_dir dir;
    write_file(dir.file("dump.so"), dump_of(h.pid, start, extent.end - extent.base));
    command_output("python3 '" + kFixtures + "/repair_memory_dump.py' '" + dir.file("dump.so") + "' '" + original +
                   "' '" + dir.file("twin.so") + "'");
    tool_run twin(dir.file("twin.so"));
    ASSERT_EQ(twin.result.status, 0) << twin.result.err;
    EXPECT_EQ(run.normal_but_path(), twin.normal_but_path());
    EXPECT_EQ(run.error(), twin.error());
    EXPECT_NE(run.normal().find("函数名: "), std::string::npos);

    std::istringstream symbols(command_output("readelf --dyn-syms -W '" + original + "' | grep ' FUNC    GLOBAL ' | "
                                              "grep -v ' UND '"));
    size_t checked = 0;
    for (std::string line; std::getline(symbols, line);) {
        std::istringstream f(line);
        std::string num, value, size, type, bind, vis, ndx, symbol;
        f >> num >> value >> size >> type >> bind >> vis >> ndx >> symbol;
        symbol = symbol.substr(0, symbol.find('@'));
        const std::string record =
            "函数名: " + symbol + "\n  偏移: " + hex_address(std::stoull(value, nullptr, 16) - extent.base) + "\n";
        EXPECT_NE(run.normal().find(record), std::string::npos) << record;
        ++checked;
    }
    EXPECT_GE(checked, 3u);
}

bool have_holder() { return !kHolder.empty(); }

// Whether the process has exited and waits to be reaped, from its state in
// /proc/PID/stat (after the name in parentheses, which may hold either).
bool is_zombie(pid_t pid)
{
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    const size_t name_end = stat.rfind(')');
    return name_end != std::string::npos && stat.compare(name_end, 3, ") Z") == 0;
}

}  // namespace

// glibc's loader maps and relocates the library: some pointers of its
// .dynamic hold run-time addresses, the others link-time ones.
TEST(Process, LibraryLoadedByGlibc)
{
    if (!have_holder()) GTEST_SKIP() << "no holder in a static build";
    holder_process h(kHolder, {"dlopen", kX86Fixture});
    expect_reports_of_the_dump(h, std::filesystem::path(kX86Fixture).filename(), kX86Fixture);
}

// The same linked at image base 0x200000 (readelf -lW: the lowest PT_LOAD
// at 0x200000): a run-time pointer less the image's start is the link-time
// address less that base.
TEST(Process, LibraryLoadedByGlibcAtAnImageBase)
{
    if (!have_holder()) GTEST_SKIP() << "no holder in a static build";
    ASSERT_EQ(load_extent(kX86FixtureBased).base, 0x200000u);
    holder_process h(kHolder, {"dlopen", kX86FixtureBased});
    expect_reports_of_the_dump(h, std::filesystem::path(kX86FixtureBased).filename(), kX86FixtureBased);
}

// A dump of the library glibc loaded, its section table fields zeroed as
// dump fixers tell users to: its .dynamic holds run-time pointers, told
// from the dump by the one page-aligned start at which they all land in it
// and name tables that pass the checks. It reads as the process does, at
// either image base.
TEST(Process, ZeroedDumpOfALibraryGlibcLoaded)
{
    if (!have_holder()) GTEST_SKIP() << "no holder in a static build";
    for (const std::string& library : {kX86Fixture, kX86FixtureBased}) {
        SCOPED_TRACE(library);
        holder_process h(kHolder, {"dlopen", library});
        const std::string name = std::filesystem::path(library).filename();
        tool_run process(h.maps() + "!/" + name);
        ASSERT_EQ(process.result.status, 0) << process.result.err;
        const load_extent extent(library);
        bytes dump = dump_of(h.pid, h.start(), extent.end - extent.base);
        put_u64(dump, 40, 0);  // e_shoff
        put_u32(dump, 60, 0);  // e_shnum, e_shstrndx
        temp_dir dir;
        write_file(dir.file("dump.so"), dump);
        tool_run run(dir.file("dump.so"));
        ASSERT_EQ(run.result.status, 0) << run.result.err;
        EXPECT_EQ(run.result.out, kExpectedPrompt + kExpectedWarning + reference_machine_hint(library) +
                                      kExpectedImageHint + expected_done(run.result));
        EXPECT_EQ(run.normal_but_path(), process.normal_but_path());
        EXPECT_EQ(run.error(), process.error());
        EXPECT_NE(run.normal().find("函数名: fixture_add\n"), std::string::npos);
    }
}

// As Android's linker maps a library: each segment from the file at its
// address, nothing relocated, so .dynamic is the file's; the first page
// also holds the file's stale .dynamic at its file offset, which must not
// be taken.
TEST(Process, SegmentsMappedAsAndroidsLinkerMapsThem)
{
    if (!have_holder()) GTEST_SKIP() << "no holder in a static build";
    holder_process h(kHolder, {"map", kSample});
    expect_reports_of_the_dump(h, "libsample_arm64.so", kSample);
    tool_run run(h.maps() + "!/libsample_arm64.so");
    EXPECT_NE(run.normal().find("  在当前SO中的引用位置偏移: 0x1fb0\n"), std::string::npos);
}

// A library an APK stores page-aligned is mapped straight out of the APK:
// maps names the APK, and the image is named by its DT_SONAME.
TEST(Process, LibraryMappedOutOfAnApkByItsSoname)
{
    if (!have_holder()) GTEST_SKIP() << "no holder in a static build";
    temp_dir dir;
    const zip_image apk = build_zip({{"classes.dex", {'d'}, 8}, {"lib/arm64-v8a/libx.so", read_file(kSample), 0, 4096}});
    write_file(dir.file("base.apk"), apk.data);
    holder_process h(kHolder, {"map", dir.file("base.apk"), std::to_string(apk.data_at[1])});
    expect_reports_of_the_dump(h, "libsample_arm64.so", kSample);
}

// A library whose file was deleted after it was mapped (maps says
// "(deleted)"), and an anonymous copy, named by its start address.
TEST(Process, DeletedFileAndAnonymousCopy)
{
    if (!have_holder()) GTEST_SKIP() << "no holder in a static build";
    {
        SCOPED_TRACE("deleted");
        temp_dir dir;
        write_file(dir.file("libgone.so"), read_file(kSample));
        holder_process h(kHolder, {"map", dir.file("libgone.so")});
        std::filesystem::remove(dir.file("libgone.so"));
        EXPECT_NE(read_text(h.maps()).find("libgone.so (deleted)"), std::string::npos);
        expect_reports_of_the_dump(h, "libgone.so", kSample);
    }
    {
        SCOPED_TRACE("anonymous");
        holder_process h(kHolder, {"copy", kSample});
        expect_reports_of_the_dump(h, hex_address(h.start()), kSample);
    }
}

// What cannot be read: no such process, no image of that name, two of it
// (a wiped mapping that nothing reads: wiped_image_test.cpp); each one
// failure line, exit 255, no report touched, and a hint where one helps.
TEST(Process, Failures)
{
    if (!have_holder()) GTEST_SKIP() << "no holder in a static build";
    temp_dir dir;
    std::filesystem::create_directories(dir.file("a"));
    std::filesystem::create_directories(dir.file("b"));
    write_file(dir.file("a/libtwin.so"), read_file(kSample));
    write_file(dir.file("b/libtwin.so"), read_file(kSample));
    holder_process twins(kHolder, {"twice", dir.file("a/libtwin.so"), dir.file("b/libtwin.so")});
    ASSERT_EQ(twins.starts.size(), 2u);
    std::sort(twins.starts.begin(), twins.starts.end());  // the hint lists them in the maps file's order
    const std::string none = "错误: 进程中找不到该ELF映像 (原因: No such file or directory)\n";
    const std::string kNoSuchProcess =
        "提示: 没有这个进程（进程号不存在，或进程已退出）；请用 su -c 'pidof 包名' 查看正在运行的进程号\n";
    const struct {
        const char* what;
        std::string typed;
        std::string hint;
        std::string err;
    } cases[] = {
        {"no such process", "/proc/999999999/maps!/libc.so.6", kNoSuchProcess,
         "错误: 无法打开SO文件 (原因: No such file or directory)\n"},
        {"no such process, its maps without a name", "/proc/999999999/maps!/", kNoSuchProcess,
         "错误: 无法打开SO文件 (原因: No such file or directory)\n"},
        {"no image of that name", twins.maps() + "!/libnone.so", "", none},
        {"no image at that address", twins.maps() + "!/" + hex_address(twins.start() + 4096), "", none},
        {"two images of one name", twins.maps() + "!/libtwin.so",
         "提示: 请用起始地址指定其中一个: " + twins.maps() + "!/" + hex_address(twins.starts[0]) + " " + twins.maps() + "!/" +
             hex_address(twins.starts[1]) + "\n",
         "错误: 进程中有多个该名称的ELF映像 (原因: Invalid argument)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tool_run run(c.typed);
        EXPECT_EQ(run.result.status, 255);
        EXPECT_EQ(run.result.out, kExpectedPrompt + kExpectedWarning + c.hint);
        EXPECT_EQ(run.result.err, c.err);
        EXPECT_FALSE(std::filesystem::exists(run.dir.file("vadrek.txt")));
    }
    // Each of the two is read by its address.
    for (uint64_t start : twins.starts) {
        tool_run run(twins.maps() + "!/" + hex_address(start));
        EXPECT_EQ(run.result.status, 0) << run.result.err;
    }
}

// The maps file alone is no ELF file: the failure line, then the paths to
// type for the process's images, each with its start address. Typed with
// "!/" and no name after it, it lists them all the same.
TEST(Process, BareMapsPathListsTheImages)
{
    if (!have_holder()) GTEST_SKIP() << "no holder in a static build";
    temp_dir dir;
    write_file(dir.file("lib\x1b[31mred.so"), read_file(kSample));
    holder_process h(kHolder, {"map", dir.file("lib\x1b[31mred.so")});
    for (const std::string& typed : {h.maps(), h.maps() + "!/"}) {
        SCOPED_TRACE(typed);
        tool_run run(typed);
        EXPECT_EQ(run.result.status, 255);
        EXPECT_EQ(run.result.out, kExpectedPrompt + kExpectedWarning);
        const std::string head = "错误: 不是ELF文件 (原因: Success)\n"
                                 "提示: 这是进程的内存映射表，请用 路径!/名称 指定其中的ELF映像，例如:\n";
        EXPECT_EQ(run.result.err.substr(0, head.size()), head);
        // The holder itself, then our library, escaped as the archive hint
        // escapes names.
        EXPECT_NE(run.result.err.find("  " + h.maps() + "!/process_holder（基址 0x"), std::string::npos)
            << run.result.err;
        EXPECT_NE(
            run.result.err.find("  " + h.maps() + "!/lib\\x1b[31mred.so（基址 " + hex_address(h.start()) + "）\n"),
            std::string::npos)
            << run.result.err;
        size_t lines = 0;
        for (char c : run.result.err) lines += c == '\n';
        EXPECT_LE(lines, 22u);
    }
}

// Another user's process (another app, on a phone) cannot be read without
// root: the system's reason, and a hint.
TEST(Process, AnotherUsersProcessNeedsRoot)
{
    if (!have_holder()) GTEST_SKIP() << "no holder in a static build";
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hold a process another user may not read";
    holder_process h(kHolder, {"map", kSample});
    temp_dir reports;
    ASSERT_EQ(chmod(reports.path.c_str(), 0777), 0);
    const std::string copy = reports.file("soscan_sandbox");
    write_file(copy, read_file(soscan_sandbox_program()));
    ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
    for (const std::string& typed : {h.maps() + "!/libsample_arm64.so", h.maps()}) {
        SCOPED_TRACE(typed);
        run_result r = run_child({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", copy},
                                 typed + "\n", {"SOSCAN_SANDBOX=" + reports.path});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, kExpectedPrompt + kExpectedWarning +
                             "提示: 读取其他应用的内存需要root权限（请在 su 下运行本工具）\n");
        EXPECT_EQ(r.err, "错误: 无法打开SO文件 (原因: Permission denied)\n");
    }
}

// A process that exits while it is read, at whatever moment: a complete
// run, or a failure line with exit 255 after the hint that the process
// exited, never a crash, a hang, or reports announced as saved that were
// read only in part.
TEST(Process, ProcessThatExitsDuringTheRun)
{
    if (!have_holder()) GTEST_SKIP() << "no holder in a static build";
    // From before the tool starts to well into its run.
    for (int ms : {0, 10, 30, 60, 100, 200}) {
        SCOPED_TRACE(ms);
        holder_process h(kHolder, {"exit-soon", kSample, "0", std::to_string(ms)});
        tool_run run(h.maps() + "!/libsample_arm64.so");
        EXPECT_EQ(run.result.signal, 0);
        const bool done = run.result.out.find("解析完成") != std::string::npos;
        if (run.result.status == 0) {
            EXPECT_TRUE(done) << run.result.out;
            EXPECT_EQ(run.normal().find("读取失败"), std::string::npos);
        } else {
            EXPECT_EQ(run.result.status, 255) << run.result.err;
            EXPECT_FALSE(done) << run.result.out;
            EXPECT_EQ(std::count(run.result.err.begin(), run.result.err.end(), '\n'), 1) << run.result.err;
            // The holder is not reaped before the run ends: whenever it
            // fails, the run failed for its exit, before the reports were
            // created or after.
            const bool partial = run.result.err.find("读取不完整") != std::string::npos;
            EXPECT_NE(run.result.out.find(partial ? kExitedHint : kExitedBeforeReportsHint), std::string::npos)
                << run.result.out << run.result.err;
        }
    }
}

// A process that has exited but is not reaped yet: its maps file opens and
// reads as empty, its memory does not open (ESRCH). The opener's failures
// say that it exited, in place of what it found (no image, no list), and
// leave the reports of an earlier run as they were.
TEST(Process, ProcessGoneWhileTheOpenerReadsIt)
{
    if (!have_holder()) GTEST_SKIP() << "no holder in a static build";
    holder_process h(kHolder, {"exit-soon", kSample, "0", "0"});
    for (int waited = 0; !is_zombie(h.pid); ++waited) {
        ASSERT_LT(waited, 1000) << "the holder did not exit";
        usleep(10000);
    }
    const std::string none = "错误: 无法打开SO文件 (原因: No such process)\n";
    const std::string not_elf = "错误: 不是ELF文件 (原因: Success)\n";
    const struct {
        std::string typed, err;
    } cases[] = {
        {h.maps() + "!/libsample_arm64.so", none},
        {h.maps() + "!/" + hex_address(h.start()), none},
        {h.maps(), not_elf},
        {h.maps() + "!/", not_elf},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        temp_dir dir;
        write_file(dir.file("vadrek.txt"), "an earlier run\n");
        const run_result r = run_child({"/usr/bin/timeout", "60", soscan_sandbox_program()}, c.typed + "\n",
                                       {"SOSCAN_SANDBOX=" + dir.path});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, kExpectedPrompt + kExpectedWarning + kExitedBeforeReportsHint);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(read_text(dir.file("vadrek.txt")), "an earlier run\n");
    }
}

// Memory opened while the process ran reads as empty once it has exited
// (the opener's look-up then finds nothing); while it runs, a read fails
// where nothing is mapped and delivers the bytes where something is.
TEST(Process, MemoryOfAnExitedProcessReadsEmpty)
{
    if (!have_holder()) GTEST_SKIP() << "no holder in a static build";
    holder_process h(kHolder, {"map", kSample});
    const int mem = open(("/proc/" + std::to_string(h.pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(mem, 0);
    EXPECT_FALSE(process_memory_gone(mem, 0));
    EXPECT_FALSE(process_memory_gone(mem, h.start()));
    kill(h.pid, SIGKILL);
    bool exited = false;
    for (int waited = 0; waited < 1000 && !(exited = is_zombie(h.pid)); ++waited) usleep(10000);
    EXPECT_TRUE(exited);
    EXPECT_TRUE(process_memory_gone(mem, 0));
    EXPECT_TRUE(process_memory_gone(mem, h.start()));
    close(mem);
}

// The tool on a typed line, started without waiting for it. It lives 60
// seconds at most (an alarm kept across exec), so every wait for it ends;
// the destructor kills it on every path a test leaves by.
struct started_tool {
    pid_t pid = -1;
    int out = -1, err = -1;
    started_tool(const std::string& typed, const std::vector<std::string>& env)
    {
        int in_pipe[2], out_pipe[2], err_pipe[2];
        if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe");
        pid = fork();
        if (pid == 0) {
            dup2(in_pipe[0], 0);
            dup2(out_pipe[1], 1);
            dup2(err_pipe[1], 2);
            for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
            for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
            alarm(60);
            execl(soscan_sandbox_program(), soscan_sandbox_program(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in_pipe[0]);
        close(out_pipe[1]);
        close(err_pipe[1]);
        out = out_pipe[0];
        err = err_pipe[0];
        // The typed line fits the pipe: this write does not wait for the tool.
        const std::string line = typed + "\n";
        const bool written = write(in_pipe[1], line.data(), line.size()) == static_cast<ssize_t>(line.size());
        close(in_pipe[1]);
        if (!written) {
            end();
            throw std::runtime_error("write");
        }
    }
    // Its exit status, standard output and standard error.
    run_result finish()
    {
        run_result r;
        auto drain = [](int fd) {
            std::string text;
            char chunk[4096];
            for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(n));
            close(fd);
            return text;
        };
        r.out = drain(out);
        r.err = drain(err);
        out = err = -1;
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        return r;
    }
    ~started_tool() { end(); }
    void end()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
        for (int* fd : {&out, &err})
            if (*fd >= 0) {
                close(*fd);
                *fd = -1;
            }
    }
};

// A partial run is a failure: a table that comes back short, or the
// process gone in the middle of the run, gives the hint that says which,
// the failure line and exit 255, and no completion lines. A library of
// 3,000 functions (about 70 KiB of .dynsym) is held twice: with one page
// of its .dynsym unmapped, and as the tool's listing stands still in the
// middle (its normal report a FIFO the test stops reading, the listing
// on the plain path that writes each record as it reads it), when the
// process exits.
TEST(Process, PartialRunsFail)
{
    if (!have_holder()) GTEST_SKIP() << "no holder in a static build";
    dyn_contents contents;
    for (int i = 0; i < 3000; ++i) {
        contents.code.insert(contents.code.end(), {0xc0, 0x03, 0x5f, 0xd6});  // ret
        contents.symbols.push_back({"f" + std::to_string(i), STB_GLOBAL, STT_FUNC, 7,
                                    kDynBase + kDynTextOffset + 4 * static_cast<uint64_t>(i), 4});
    }
    const dyn_image lib = build_dynamic_image(contents);
    temp_dir dir;
    write_file(dir.file("libmany.so"), lib.image);
    auto count_of = [](const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    {
        SCOPED_TRACE("whole");
        holder_process h(kHolder, {"map", dir.file("libmany.so")});
        tool_run run(h.maps() + "!/libmany.so");
        ASSERT_EQ(run.result.status, 0) << run.result.err;
        EXPECT_EQ(count_of(run.normal(), "函数名: f"), 3000u);
    }
    {
        SCOPED_TRACE("a page of .dynsym unmapped");
        const uint64_t page = ((lib.symtab_offset + 0xfff) & ~uint64_t{0xfff}) + 0x4000;
        ASSERT_LT(page + 0x1000, lib.symtab_offset + 3001 * 24);
        holder_process h(kHolder, {"hole", dir.file("libmany.so"), hex_address(page)});
        tool_run run(h.maps() + "!/libmany.so");
        EXPECT_EQ(run.result.status, 255);
        EXPECT_EQ(run.result.out, kExpectedPrompt + kExpectedWarning + kUnreadableHint);
        EXPECT_EQ(run.result.err, "错误: 读取不完整，报告缺少部分内容 (原因: Input/output error)\n");
        // The functions whose entries lie before the page, and no more.
        EXPECT_EQ(count_of(run.normal(), "函数名: f"), (page - lib.symtab_offset) / 24 - 1);
    }
    {
        // The previews whose bytes lie in an unreadable page of a process
        // that is still there read "读取失败", as past the end of a file,
        // and no others: those after the page, read in one span with it,
        // are read again alone. Every table was read whole: complete.
        SCOPED_TRACE("a page of code unmapped");
        holder_process h(kHolder, {"hole", dir.file("libmany.so"), "0x1000"});
        tool_run run(h.maps() + "!/libmany.so");
        ASSERT_EQ(run.result.status, 0) << run.result.err;
        // The code at 0x200 + 4i: i from 896 to 1919 in the page.
        EXPECT_EQ(count_of(run.normal(), "  ARM (64)操作码: 读取失败\n  Thumb操作码: 读取失败\n"), 1024u);
        EXPECT_EQ(count_of(run.normal(), "  ARM (64)操作码: ret\n"), 3000u - 1024u);
    }
    {
        SCOPED_TRACE("the process exits in the middle of the listing");
        holder_process h(kHolder, {"map", dir.file("libmany.so")});
        temp_dir reports;
        // At the temporary file the normal report is written to.
        ASSERT_EQ(mkfifo(reports.file(".vadrek.txt.tmp").c_str(), 0600), 0);
        started_tool tool(h.maps() + "!/libmany.so", {"SOSCAN_SANDBOX=" + reports.path, "SOSCAN_SPEED_UPS=000"});
        // Opened without waiting for the tool (a tool that fails before it
        // opens its report would leave a blocking open waiting for ever);
        // the reads below wait again once the pipe has filled.
        const int fifo = open(reports.file(".vadrek.txt.tmp").c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(fifo, 0);
        // Once the pipe is full the tool stands still at its next write,
        // with most of .dynsym still to read.
        const int capacity = fcntl(fifo, F_GETPIPE_SZ);
        for (int waited = 0, held = 0; held < capacity; ++waited) {
            ASSERT_LT(waited, 6000) << "the tool never filled its report's pipe";
            ASSERT_EQ(ioctl(fifo, FIONREAD, &held), 0);
            if (held < capacity) usleep(10000);
        }
        ASSERT_EQ(fcntl(fifo, F_SETFL, fcntl(fifo, F_GETFL) & ~O_NONBLOCK), 0);
        h.end();
        std::string normal;
        char chunk[65536];
        for (ssize_t n; (n = read(fifo, chunk, sizeof chunk)) > 0;) normal.append(chunk, static_cast<size_t>(n));
        close(fifo);
        const run_result r = tool.finish();
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, kExpectedPrompt + kExpectedWarning + kExitedHint);
        EXPECT_EQ(r.err, "错误: 读取不完整，报告缺少部分内容 (原因: No such process)\n");
        const size_t listed = count_of(normal, "函数名: f");
        EXPECT_GT(listed, 0u);
        EXPECT_LT(listed, 3000u);
    }
}

// A hole inside the image's extent where only code lies: every function's
// preview there reads "读取失败", as past the end of a file, and the rest
// of the run goes on to complete: the process is still there, and every
// table was read whole.
TEST(Process, HoleInsideTheImage)
{
    if (!have_holder()) GTEST_SKIP() << "no holder in a static build";
    const std::string packed = kFixtures + "/libsample_packed_arm64.so";
    // readelf -lW: the code segment at 0x1634, in the page at 0x1000.
    holder_process h(kHolder, {"hole", packed, "0x1000"});
    tool_run run(h.maps() + "!/libsample_packed_arm64.so");
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    const std::string normal = run.normal();
    EXPECT_NE(normal.find("函数名: "), std::string::npos);
    size_t records = 0, unread = 0;
    for (size_t at = normal.find("  偏移: 0x1"); at != std::string::npos; at = normal.find("  偏移: 0x1", at + 1)) {
        ++records;
        const size_t arm = normal.find("  ARM (64)操作码: ", at);
        unread += normal.compare(arm, std::strlen("  ARM (64)操作码: 读取失败\n"), "  ARM (64)操作码: 读取失败\n") == 0;
    }
    EXPECT_GE(records, 3u);
    EXPECT_EQ(unread, records);
}

// Tens of thousands of mappings: the maps file is read whole within its
// bound, and the image after them is found.
TEST(Process, ManyMappings)
{
    if (!have_holder()) GTEST_SKIP() << "no holder in a static build";
    holder_process h(kHolder, {"crowd", kSample, "40000"});
    size_t lines = 0;
    for (char c : read_text(h.maps())) lines += c == '\n';
    EXPECT_GT(lines, 40000u);
    tool_run run(h.maps() + "!/libsample_arm64.so");
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_NE(run.normal().find("函数名: sample_add\n"), std::string::npos);
}

namespace {

// An ELF32 library's first page: its header and one PT_LOAD.
bytes elf32_library()
{
    bytes out(4096, 0);
    const Elf32_Ehdr eh = elf32_library_header(EM_ARM, 1);
    Elf32_Phdr ph{};
    ph.p_type = PT_LOAD;
    ph.p_flags = PF_R;
    ph.p_filesz = ph.p_memsz = 4096;
    ph.p_align = 4096;
    std::memcpy(out.data(), &eh, sizeof eh);
    std::memcpy(out.data() + sizeof eh, &ph, sizeof ph);
    return out;
}

bool maps_has_a_mapping_at(const std::string& maps, uint64_t start)
{
    std::ostringstream s;
    s << std::hex << start << '-';
    return maps.compare(0, s.str().size(), s.str()) == 0 || maps.find("\n" + s.str()) != std::string::npos;
}

}  // namespace

// One process, its images back to back in one reservation, each right
// where the one before ends: two libraries out of one APK (the first, one
// writable page, ending on the page boundary the second starts at); a
// 4 KiB library mapped whole whose headers claim a span over the library
// above it; a library whose header page is PROT_NONE; an ELF32 library.
// Each is found, each ends where its mappings end, none is called wiped.
TEST(Process, ImagesBackToBack)
{
    if (!have_holder()) GTEST_SKIP() << "no holder in a static build";
    temp_dir dir;
    dyn_contents small_contents;
    small_contents.code = {0xc0, 0x03, 0x5f, 0xd6, 0x1f, 0x20, 0x03, 0xd5};  // ret; nop
    small_contents.symbols = {{"libb_entry", STB_GLOBAL, STT_FUNC, 7, kDynBase + kDynTextOffset, 4}};
    const dyn_image lib_b = build_dynamic_image(small_contents);
    ASSERT_LE(lib_b.image.size() + kDynBss, 0x1000u);  // one page, its segment writable
    const zip_image apk = build_zip({{"lib/arm64-v8a/libb.so", lib_b.image, 0, 4096},
                                     {"lib/arm64-v8a/liba.so", read_file(kSample), 0, 4096}});
    write_file(dir.file("base.apk"), apk.data);
    // The 4 KiB library: its PT_LOAD's memory a MiB long.
    dyn_image small = build_dynamic_image(small_contents);
    const uint64_t memsz = 0x100000;
    std::memcpy(&small.image[small.load_phdr + offsetof(Elf64_Phdr, p_memsz)], &memsz, sizeof memsz);
    write_file(dir.file("libsmall.so"), small.image);
    write_file(dir.file("libabove.so"), read_file(kSample));
    write_file(dir.file("libhidden.so"), read_file(kSample));
    write_file(dir.file("libold32.so"), elf32_library());
    holder_process h(kHolder, {"pack", "lib:" + dir.file("base.apk") + "@" + std::to_string(apk.data_at[0]),
                               "lib:" + dir.file("base.apk") + "@" + std::to_string(apk.data_at[1]),
                               "whole:" + dir.file("libsmall.so"), "lib:" + dir.file("libabove.so"),
                               "hidden:" + dir.file("libhidden.so"), "whole:" + dir.file("libold32.so")});
    ASSERT_EQ(h.starts.size(), 6u);
    const uint64_t b = h.starts[0], a = h.starts[1], small_at = h.starts[2], above = h.starts[3],
                   hidden = h.starts[4], old32 = h.starts[5];
    ASSERT_EQ(a, b + 0x1000);
    // The layout as the kernel keeps it: every one starts a mapping.
    const std::string maps = read_text(h.maps());
    for (uint64_t start : h.starts) EXPECT_TRUE(maps_has_a_mapping_at(maps, start)) << hex_address(start) << "\n" << maps;

    {
        SCOPED_TRACE("the first of the APK's libraries, one page");
        tool_run run(h.maps() + "!/" + hex_address(b));
        ASSERT_EQ(run.result.status, 0) << run.result.err;
        EXPECT_NE(run.normal().find("函数名: libb_entry\n  偏移: 0x200\n"), std::string::npos) << run.normal();
    }
    {
        SCOPED_TRACE("the second, right after it");
        expect_reports_of_the_dump(h, hex_address(a), kSample, a);
    }
    {
        SCOPED_TRACE("the library above the small one");
        expect_reports_of_the_dump(h, "libabove.so", kSample, above);
    }
    {
        SCOPED_TRACE("a PROT_NONE header page");
        expect_reports_of_the_dump(h, "libhidden.so", kSample, hidden);
    }
    {
        SCOPED_TRACE("the small one ends with its one page");
        process_path path;
        ASSERT_TRUE(parse_process_image_path((h.maps() + "!/libsmall.so").c_str(), &path));
        process_lookup found = find_process_images(path);
        if (found.mem_fd >= 0) close(found.mem_fd);
        ASSERT_EQ(found.match_count, 1u);
        EXPECT_EQ(found.matches[0].start, small_at);
        EXPECT_EQ(found.matches[0].extent, 0x1000u);
    }
    {
        SCOPED_TRACE("ELF32: the file's own failure line, no wiped header");
        tool_run run(h.maps() + "!/libold32.so");
        tool_run file(dir.file("libold32.so"));
        EXPECT_EQ(run.result.status, 255);
        EXPECT_EQ(run.result.out, kExpectedPrompt + kExpectedWarning);
        EXPECT_EQ(run.result.err, file.result.err);
        EXPECT_EQ(run.result.err.rfind("错误: 仅支持64位SO (原因: ", 0), 0u) << run.result.err;
    }
    {
        SCOPED_TRACE("the bare maps path lists every one");
        tool_run run(h.maps());
        for (const std::string& name : {hex_address(b), hex_address(a)})
            EXPECT_NE(run.result.err.find("  " + h.maps() + "!/" + name + "（基址 " + name + "）\n"),
                      std::string::npos)
                << run.result.err;
        const std::pair<std::string, uint64_t> named[] = {
            {"libsmall.so", small_at}, {"libabove.so", above}, {"libhidden.so", hidden}, {"libold32.so", old32}};
        for (const auto& [name, start] : named)
            EXPECT_NE(run.result.err.find("  " + h.maps() + "!/" + name + "（基址 " + hex_address(start) + "）\n"),
                      std::string::npos)
                << run.result.err;
    }
}

// A small library whose own file an integrity check maps whole right below
// it (the file two pages, its segments four): the whole mapping is an image
// only as far as its first page, and the library's own mappings are the
// library's. The name names both, and the hint offers the library's start;
// typed, it reads the library.
TEST(Process, WholeFileMappedBelowItsLibrary)
{
    if (!have_holder()) GTEST_SKIP() << "no holder in a static build";
    const std::string sysv = kFixtures + "/libsample_sysv_arm64.so";
    temp_dir dir;
    write_file(dir.file("libsmall.so"), read_file(sysv));
    holder_process h(kHolder, {"pack", "whole:" + dir.file("libsmall.so"), "lib:" + dir.file("libsmall.so")});
    ASSERT_EQ(h.starts.size(), 2u);
    tool_run run(h.maps() + "!/libsmall.so");
    EXPECT_EQ(run.result.status, 255);
    EXPECT_EQ(run.result.out, kExpectedPrompt + kExpectedWarning + "提示: 请用起始地址指定其中一个: " + h.maps() + "!/" +
                                  hex_address(h.starts[0]) + " " + h.maps() + "!/" + hex_address(h.starts[1]) + "\n");
    expect_reports_of_the_dump(h, hex_address(h.starts[1]), sysv, h.starts[1]);
}

// A failed look-up in a process of 1,000 copies of a library whose dynamic
// segment holds 4,096 entries and no DT_NULL: each copy's tables are read
// once, so the look-up costs reads in proportion to the mappings, not to
// their entries. The bare maps path lists the first 300 images and says
// how many more there are.
TEST(Process, FailedLookUpCostsAFewReadsAMapping)
{
    if (!have_holder()) GTEST_SKIP() << "no holder in a static build";
    temp_dir dir;
    const uint64_t entries = 4096, dynamic_at = 0x1000, dynamic_size = entries * sizeof(Elf64_Dyn);
    bytes file(dynamic_at + dynamic_size, 0);
    const Elf64_Ehdr eh = elf64_library_header(EM_AARCH64, 2);
    Elf64_Phdr phdrs[2] = {};
    phdrs[0].p_type = PT_LOAD;
    phdrs[0].p_flags = PF_R;
    phdrs[0].p_filesz = phdrs[0].p_memsz = file.size();
    phdrs[0].p_align = 0x1000;
    phdrs[1].p_type = PT_DYNAMIC;
    phdrs[1].p_offset = phdrs[1].p_vaddr = dynamic_at;
    phdrs[1].p_filesz = phdrs[1].p_memsz = dynamic_size;
    std::memcpy(file.data(), &eh, sizeof eh);
    std::memcpy(file.data() + sizeof eh, phdrs, sizeof phdrs);
    for (uint64_t i = 0; i < entries; ++i) {
        const Elf64_Dyn d = {DT_DEBUG, {i}};
        std::memcpy(file.data() + dynamic_at + i * sizeof d, &d, sizeof d);
    }
    write_file(dir.file("libcost.so"), file);
    const uint64_t copies = 1000;
    holder_process h(kHolder, {"many", dir.file("libcost.so"), std::to_string(copies)});
    size_t mappings = 0;
    for (char c : read_text(h.maps())) mappings += c == '\n';
    ASSERT_GT(mappings, copies);

    process_path path;
    ASSERT_TRUE(parse_process_image_path((h.maps() + "!/nothing.so").c_str(), &path));
    process_lookup found = find_process_images(path);
    if (found.mem_fd >= 0) close(found.mem_fd);
    EXPECT_EQ(found.match_count, 0u);
    EXPECT_FALSE(found.cut);
    // A header read for each mapping, and for each image its program
    // headers, its dynamic segment and its name.
    EXPECT_LE(found.memory_reads, 4 * mappings);
    EXPECT_GE(found.memory_reads, 3 * copies);
    EXPECT_LE(found.memory_bytes, copies * (sizeof eh + sizeof phdrs + dynamic_size) + (mappings - copies) * 0x20000);

    tool_run run(h.maps() + "!/nothing.so");
    EXPECT_EQ(run.result.status, 255);
    EXPECT_EQ(run.result.err, "错误: 进程中找不到该ELF映像 (原因: No such file or directory)\n");

    std::vector<process_image> images;
    ASSERT_TRUE(list_process_images(path, &images));
    ASSERT_GT(images.size(), 300u);
    tool_run bare(h.maps());
    size_t lines = 0;
    for (char c : bare.result.err) lines += c == '\n';
    EXPECT_EQ(lines, 2 + 300 + 1u);
    const std::string left_out = "  （另有 " + std::to_string(images.size() - 300) + " 个ELF映像未列出）\n";
    EXPECT_NE(bare.result.err.find(left_out), std::string::npos)
        << bare.result.err.substr(bare.result.err.size() - 200);
}

// glibc's loader relocates DT_STRTAB to its run-time address: a library it
// loaded is still named by its DT_SONAME, under a file name of its own.
TEST(Process, GlibcLoadedLibraryNamedByItsSoname)
{
    if (!have_holder()) GTEST_SKIP() << "no holder in a static build";
    temp_dir dir;
    write_file(dir.file("librenamed.so"), read_file(kX86Fixture));
    holder_process h(kHolder, {"dlopen", dir.file("librenamed.so")});
    expect_reports_of_the_dump(h, "libsoscan_process_fixture.so", dir.file("librenamed.so"));
}

// Two dlmopen copies of one library share their file name and DT_SONAME:
// the bare maps path offers each by its address, never by the name.
TEST(Process, DlmopenCopiesListedByAddress)
{
    if (!have_holder()) GTEST_SKIP() << "no holder in a static build";
    holder_process h(kHolder, {"dlmopen", kX86Fixture});
    ASSERT_EQ(h.starts.size(), 2u);
    tool_run run(h.maps());
    for (uint64_t start : h.starts)
        EXPECT_NE(run.result.err.find("  " + h.maps() + "!/" + hex_address(start) + "（基址 " + hex_address(start) + "）\n"),
                  std::string::npos)
            << run.result.err;
    EXPECT_EQ(run.result.err.find("!/libsoscan_process_fixture.so（"), std::string::npos) << run.result.err;
}

// As memory editors show addresses (upper case), and as paths are pasted
// (quoted, a space after).
TEST(Process, TypedAddressesAndQuotes)
{
    if (!have_holder()) GTEST_SKIP() << "no holder in a static build";
    holder_process h(kHolder, {"map", kSample});
    std::string upper = hex_address(h.start()).substr(2);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    {
        tool_run run(h.maps() + "!/0x" + upper);
        EXPECT_EQ(run.result.status, 0) << run.result.err;
    }
    // Quoted or with a space after, the line is read without them, and a
    // hint names the path read.
    const std::string typed = h.maps() + "!/libsample_arm64.so";
    const std::string bare = h.maps() + "!/";
    const struct {
        std::string typed, read_as;
        int status;
        std::string err_head;
    } cases[] = {
        {"\"" + typed + "\"", typed, 0, ""},
        {"'" + typed + "'", typed, 0, ""},
        {typed + " ", typed, 0, ""},
        // The maps file typed with "!/" and no name opens as the bare one.
        {"'" + bare + "'", bare, 255, "错误: 不是ELF文件 (原因: Success)\n"},
        {bare + " ", bare, 255, "错误: 不是ELF文件 (原因: Success)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        tool_run run(c.typed);
        EXPECT_EQ(run.result.status, c.status) << run.result.err;
        const std::string head =
            kExpectedPrompt + kExpectedWarning + "提示: 输入的路径按原样无法打开，已读取 " + c.read_as + "\n";
        EXPECT_EQ(run.result.out.substr(0, head.size()), head);
        EXPECT_EQ(run.result.err.substr(0, c.err_head.size()), c.err_head);
        if (c.status == 0) {
            EXPECT_EQ(run.result.err, "");
        }
    }
}
