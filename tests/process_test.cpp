// Libraries read out of a running process (/proc/PID/maps!/NAME): the
// reports are those of the test's own dump of the same memory, repaired as
// dump fixers repair it (its sections laid out again at their positions in
// the image, which readelf checks), and the offsets are readelf's st_value
// less the image's base. The process is process_holder, which maps a
// library and waits; every holder is ended by its pid on every path.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "holder_process.h"
#include "reference_reports.h"
#include "test_support.h"
#include "zip_builder.h"

namespace {

const std::string kFixtures = SOSCAN_FIXTURES;
const std::string kSample = kFixtures + "/libsample_arm64.so";
const std::string kHolder = PROCESS_HOLDER;
const std::string kX86Fixture = PROCESS_FIXTURE;

std::string hex(uint64_t v)
{
    std::ostringstream s;
    s << "0x" << std::hex << v;
    return s.str();
}

// The lowest PT_LOAD address rounded down to 4 KiB, and the highest end,
// from readelf's program headers of the original.
struct extent_of {
    uint64_t base = UINT64_MAX, end = 0;
    explicit extent_of(const std::string& path)
    {
        std::istringstream lines(command_output("readelf -lW '" + path + "' | grep ' LOAD '"));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream f(line);
            std::string type, offset, vaddr, paddr, filesz, memsz;
            f >> type >> offset >> vaddr >> paddr >> filesz >> memsz;
            const uint64_t v = std::stoull(vaddr, nullptr, 16), m = std::stoull(memsz, nullptr, 16);
            base = v < base ? v : base;
            end = v + m > end ? v + m : end;
        }
        base &= ~uint64_t{0xfff};
    }
};

// The test's own dumper: the image's extent read out of /proc/PID/mem page
// by page, unreadable pages as zeros.
bytes dump_of(pid_t pid, uint64_t start, uint64_t size)
{
    const int fd = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY);
    if (fd < 0) throw std::runtime_error("cannot open the holder's memory");
    bytes image((size + 0xfff) & ~uint64_t{0xfff}, 0);
    for (uint64_t at = 0; at < image.size(); at += 4096)
        if (pread(fd, &image[at], 4096, static_cast<off_t>(start + at)) != 4096) std::memset(&image[at], 0, 4096);
    close(fd);
    image.resize(size);
    return image;
}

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
    }
    std::string normal() const { return read_text(dir.file("vadrek.txt")); }
    std::string error() const { return read_text(dir.file("vadrelerror.txt")); }
    std::string normal_but_path() const { return without_path_line(normal()); }
};

std::string process_hint(pid_t pid, const std::string& name, uint64_t start)
{
    return "提示: 已从进程 " + std::to_string(pid) + " 的内存读取 " + name + "（基址 " + hex(start) +
           "）；偏移为映像中的位置，运行时地址 = 基址 + 偏移\n";
}

// The reports of the process's image equal those of the test's dump of it,
// repaired; each function's offset is readelf's st_value less the base.
void expect_reports_of_the_dump(const holder_process& h, const std::string& name, const std::string& original)
{
    tool_run run(h.maps() + "!/" + name);
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(run.result.out, kExpectedPrompt + kExpectedWarning + reference_machine_hint(original) +
                                  process_hint(h.pid, name, h.start()) + kExpectedDone);
    EXPECT_EQ(run.result.err, "");

    const extent_of extent(original);
    temp_dir dir;
    write_file(dir.file("dump.so"), dump_of(h.pid, h.start(), extent.end - extent.base));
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
            "函数名: " + symbol + "\n  偏移: " + hex(std::stoull(value, nullptr, 16) - extent.base) + "\n";
        EXPECT_NE(run.normal().find(record), std::string::npos) << record;
        ++checked;
    }
    EXPECT_GE(checked, 3u);
}

bool have_holder() { return !kHolder.empty(); }

}  // namespace

// glibc's loader maps and relocates the library: some pointers of its
// .dynamic hold run-time addresses, the others link-time ones.
TEST(Process, LibraryLoadedByGlibc)
{
    if (!have_holder()) GTEST_SKIP() << "no holder in a static build";
    holder_process h(kHolder, {"dlopen", kX86Fixture});
    expect_reports_of_the_dump(h, std::filesystem::path(kX86Fixture).filename(), kX86Fixture);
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
        expect_reports_of_the_dump(h, hex(h.start()), kSample);
    }
}

// What cannot be read: no such process, no image of that name, two of it,
// a mapping whose header was wiped; each one failure line, exit 255, no
// report touched, and a hint where one helps.
TEST(Process, Failures)
{
    if (!have_holder()) GTEST_SKIP() << "no holder in a static build";
    temp_dir dir;
    std::filesystem::create_directories(dir.file("a"));
    std::filesystem::create_directories(dir.file("b"));
    write_file(dir.file("a/libtwin.so"), read_file(kSample));
    write_file(dir.file("b/libtwin.so"), read_file(kSample));
    write_file(dir.file("libwiped.so"), read_file(kSample));
    holder_process twins(kHolder, {"twice", dir.file("a/libtwin.so"), dir.file("b/libtwin.so")});
    holder_process wiped(kHolder, {"wipe", dir.file("libwiped.so")});
    ASSERT_EQ(twins.starts.size(), 2u);
    std::sort(twins.starts.begin(), twins.starts.end());  // the hint lists them in the maps file's order
    const std::string none = "错误: 进程中找不到该ELF映像 (原因: No such file or directory)\n";
    const struct {
        const char* what;
        std::string typed;
        std::string hint;
        std::string err;
    } cases[] = {
        {"no such process", "/proc/999999999/maps!/libc.so.6", "",
         "错误: 无法打开SO文件 (原因: No such file or directory)\n"},
        {"no image of that name", twins.maps() + "!/libnone.so", "", none},
        {"no image at that address", twins.maps() + "!/" + hex(twins.start() + 4096), "", none},
        {"two images of one name", twins.maps() + "!/libtwin.so",
         "提示: 请用起始地址指定其中一个: " + twins.maps() + "!/" + hex(twins.starts[0]) + " " + twins.maps() + "!/" +
             hex(twins.starts[1]) + "\n",
         "错误: 进程中有多个该名称的ELF映像 (原因: Invalid argument)\n"},
        {"a wiped header", wiped.maps() + "!/libwiped.so",
         "提示: 进程中该名称的映射开头没有ELF头（可能已被抹去），不能作为映像读取；输入 /proc/PID/maps "
         "可列出进程中的ELF映像\n",
         none},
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
        tool_run run(twins.maps() + "!/" + hex(start));
        EXPECT_EQ(run.result.status, 0) << run.result.err;
    }
}

// The maps file alone is no ELF file: the failure line, then the paths to
// type for the process's images, each with its start address.
TEST(Process, BareMapsPathListsTheImages)
{
    if (!have_holder()) GTEST_SKIP() << "no holder in a static build";
    temp_dir dir;
    write_file(dir.file("lib\x1b[31mred.so"), read_file(kSample));
    holder_process h(kHolder, {"map", dir.file("lib\x1b[31mred.so")});
    tool_run run(h.maps());
    EXPECT_EQ(run.result.status, 255);
    const std::string head = "错误: 不是ELF文件 (原因: Success)\n"
                             "提示: 这是进程的内存映射表，请用 路径!/名称 指定其中的ELF映像，例如:\n";
    EXPECT_EQ(run.result.err.substr(0, head.size()), head);
    // The holder itself, then our library, escaped as the archive hint
    // escapes names.
    EXPECT_NE(run.result.err.find("  " + h.maps() + "!/process_holder（基址 0x"), std::string::npos) << run.result.err;
    EXPECT_NE(run.result.err.find("  " + h.maps() + "!/lib\\x1b[31mred.so（基址 " + hex(h.start()) + "）\n"),
              std::string::npos)
        << run.result.err;
    size_t lines = 0;
    for (char c : run.result.err) lines += c == '\n';
    EXPECT_LE(lines, 22u);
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

// A process that exits while it is read: a failure line or shorter
// listings, never a crash or a hang.
TEST(Process, ProcessThatExitsDuringTheRun)
{
    if (!have_holder()) GTEST_SKIP() << "no holder in a static build";
    // From before the tool starts to well into its run.
    for (int ms : {0, 10, 30, 60, 100, 200}) {
        SCOPED_TRACE(ms);
        holder_process h(kHolder, {"exit-soon", kSample, "0", std::to_string(ms)});
        tool_run run(h.maps() + "!/libsample_arm64.so");
        EXPECT_EQ(run.result.signal, 0);
        EXPECT_TRUE(run.result.status == 0 || run.result.status == 255) << run.result.status << run.result.err;
    }
}

// A hole inside the image's extent reads as the end of a file: the code
// page of lld's layout unmapped, every function's preview there fails to
// read, and the rest of the run goes on.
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
