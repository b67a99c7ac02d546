// The device binaries inside Android's app sandbox, where any system call
// outside the seccomp allowlist kills the process with SIGSYS.
// - aarch64: every system call of a run, traced by qemu's user mode, must be
//   on the arm64 list (qemu applies no filter itself, so this is an audit).
// - x86_64: the binary runs under a real filter that allows exactly the
//   x86_64 list, and must behave as the host build does.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "device_root.h"
#include "holder_process.h"
#include "reference_reports.h"
#include "test_support.h"
#include "zip_builder.h"

namespace {

const std::string kFixtures = SOSCAN_FIXTURES;
const std::string kSample = kFixtures + "/libsample_arm64.so";
// Read through its dynamic segment: no section headers at all.
const std::string kStripped = kFixtures + "/libsample_packed_arm64_nosections.so";
const std::string kStrippedOriginal = kFixtures + "/libsample_packed_arm64.so";
// A memory dump without section headers, read as an image; with its
// section table fields kept (written in the test), it fails with a hint.
const std::string kDump = kFixtures + "/libsample_arm64_memory_dump.so";
const std::string& kDynamicHint = kExpectedDynamicViewsHint;
const std::string& kImageHint = kExpectedImageHint;
const std::string kArm64List = kFixtures + "/android/app-seccomp-arm64.txt";
const std::string kX86List = kFixtures + "/android/app-seccomp-x86_64.txt";
const std::string kDebianCapstone = "/usr/lib/aarch64-linux-gnu/libcapstone.so.4";

std::set<std::string> read_allowlist(const std::string& path)
{
    std::set<std::string> names;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#') names.insert(line);
    return names;
}

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// System call names in a log of qemu's -strace, one line a call:
// "PID name(args) = result". A call qemu cannot name is kept as
// "Unknown syscall N", which is on no list.
std::set<std::string> traced_calls(const std::string& log)
{
    std::set<std::string> calls;
    std::istringstream in(log);
    std::string line;
    const std::regex call(R"(^\d+ ([a-z_0-9]+)\()");
    const std::regex unknown(R"(Unknown syscall \d+)");
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_search(line, m, unknown))
            calls.insert(m.str(0));
        else if (std::regex_search(line, m, call))
            calls.insert(m.str(1));
    }
    return calls;
}

struct traced_run {
    run_result result;
    std::set<std::string> calls;
};

// One run of the aarch64 binary under qemu, chrooted into a scratch root
// (see device_root.h); the inputs are mirrored into it at their own paths.
// prepare may change the root first.
template <typename Prepare>
traced_run trace_device(const std::string& input, const std::vector<std::string>& inputs, Prepare prepare)
{
    device_root box(SOSCAN_DEVICE_BINARY);
    for (const std::string& path : inputs) box.mirror(path);
    prepare(box);
    traced_run run;
    run.result = box.run_aarch64(input, {"-strace", "-D", "/strace.log"});
    run.calls = traced_calls(read_text(box.file("/strace.log")));
    return run;
}

std::string join(const std::set<std::string>& names)
{
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : " ") + n;
    return out;
}

}  // namespace

TEST(AndroidSandbox, AArch64BinaryCallsOnlyAllowedSystemCalls)
{
    const std::set<std::string> allowed = read_allowlist(kArm64List);
    ASSERT_GT(allowed.size(), 100u);
    temp_dir inputs;
    write_file(inputs.file("notes.txt"), std::string(100, 'n'));
    bytes elf32 = read_file(kSample);
    elf32[EI_CLASS] = ELFCLASS32;
    write_file(inputs.file("elf32.so"), elf32);
    bytes cut = read_file(kSample);
    cut.resize(cut.size() - 100);  // the section table reaches past the end
    write_file(inputs.file("cut.so"), cut);
    bytes raw_dump = read_file(kDump);
    std::memcpy(&raw_dump[40], &read_file(kSample)[40], 8);   // e_shoff
    std::memcpy(&raw_dump[60], &read_file(kSample)[60], 4);   // e_shnum, e_shstrndx
    write_file(inputs.file("raw_dump.so"), raw_dump);
    write_file(inputs.file("app.apk"), build_zip({{"stored.so", read_file(kSample), 0, 4096},
                                                  {"deflated.so", read_file(kSample), 8}})
                                           .data);
    // An app bundle: the library stored in a stored split APK.
    write_file(inputs.file("app.apks"),
               build_zip({{"split_config.arm64_v8a.apk",
                           build_zip({{"lib/arm64-v8a/libsample.so", read_file(kSample), 0, 4096}}).data, 0}})
                   .data);

    auto nothing = [](const device_root&) {};
    struct scenario {
        std::string what;
        std::string input;
        int status;
        std::function<void(const device_root&)> prepare;
    };
    std::vector<scenario> scenarios = {
        {"a complete run", kSample + "\n", 0, nothing},
        {"a library without section headers", kStripped + "\n", 0, nothing},
        {"a memory dump read as an image", kDump + "\n", 0, nothing},
        {"a raw memory dump", inputs.file("raw_dump.so") + "\n", 255, nothing},
        {"no input", "", 255, nothing},
        {"no such file", inputs.file("missing.so") + "\n", 255, nothing},
        {"a directory", inputs.path + "\n", 255, nothing},
        {"not ELF", inputs.file("notes.txt") + "\n", 255, nothing},
        {"32-bit", inputs.file("elf32.so") + "\n", 255, nothing},
        {"section table cut", inputs.file("cut.so") + "\n", 255, nothing},
        {"a stored archive entry", inputs.file("app.apk") + "!/stored.so\n", 0, nothing},
        {"a deflated archive entry", inputs.file("app.apk") + "!/deflated.so\n", 0, nothing},
        {"no such archive entry", inputs.file("app.apk") + "!/missing.so\n", 255, nothing},
        {"an archive named without its entry", inputs.file("app.apk") + "\n", 255, nothing},
        {"a library in a split APK of a bundle",
         inputs.file("app.apks") + "!/split_config.arm64_v8a.apk!/lib/arm64-v8a/libsample.so\n", 0, nothing},
        {"a bundle named without its entry", inputs.file("app.apks") + "\n", 255, nothing},
        // The root has no /sdcard at all: inside it nothing else can be
        // opened in its place.
        {"report cannot be created", kSample + "\n", 255,
         [](const device_root& r) { std::filesystem::remove_all(r.file("/sdcard")); }},
    };
    // The full device: every write fails with ENOSPC. Making it needs root.
    {
        device_root probe(SOSCAN_DEVICE_BINARY);
        if (probe.add_dev_full())
            scenarios.push_back({"report write fails", kSample + "\n", 255, [](const device_root& r) {
                                     r.add_dev_full();
                                     std::filesystem::create_symlink("/dev/full", r.file("/sdcard/.vadrek.txt.tmp"));
                                 }});
        else
            std::printf("not traced: a failing report write (no /dev/full can be made here)\n");
    }
    if (exists(kDebianCapstone))
        scenarios.push_back({"a real library", kDebianCapstone + "\n", 0, nothing});
    std::vector<std::string> mirrored = {kSample, kStripped, kDump, inputs.file("raw_dump.so"),
                                         inputs.file("notes.txt"), inputs.file("elf32.so"), inputs.file("cut.so"),
                                         inputs.file("app.apk"), inputs.file("app.apks")};
    if (exists(kDebianCapstone)) mirrored.push_back(kDebianCapstone);

    std::set<std::string> all;
    for (const scenario& s : scenarios) {
        SCOPED_TRACE(s.what);
        traced_run run = trace_device(s.input, mirrored, s.prepare);
        EXPECT_EQ(run.result.status, s.status) << run.result.err;
        EXPECT_FALSE(run.calls.empty()) << "no trace";
        for (const std::string& c : run.calls) {
            EXPECT_TRUE(allowed.count(c)) << c << " is outside Android's arm64 app allowlist";
            all.insert(c);
        }
    }
    std::printf("system calls traced: %s\n", join(all).c_str());
}

struct x86_sandbox {
    device_root box{SOSCAN_DEVICE_BINARY_X86_64};
    temp_dir& root = box.root;
    run_result run(const std::string& input, const std::string& program = "/soscan") const
    {
        return box.run_x86_64(input, kX86List, program);
    }
};

// The shipped x86_64 binary under the real filter, chrooted into a scratch
// directory so that its /sdcard is the test's own.
TEST(AndroidSandbox, X86_64BinaryRunsUnderTheRealFilter)
{
    std::vector<std::string> inputs = {kSample, kStripped, kDump};
    if (exists(kDebianCapstone)) inputs.push_back(kDebianCapstone);
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input);
        x86_sandbox box;
        std::filesystem::copy_file(input, box.root.file("sdcard/lib.so"));
        run_result r = box.run("/sdcard/lib.so\n");
        EXPECT_EQ(r.signal, 0) << "killed by signal " << r.signal;
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string hint = input == kStripped ? kDynamicHint : input == kDump ? kImageHint : "";
        const std::string shift = input == kStripped ? reference_shift_hint(kStrippedOriginal, "llvm-readelf")
                                  : input == kDump   ? ""
                                                     : reference_shift_hint(input);
        EXPECT_EQ(r.out, kExpectedPrompt + hint + shift + expected_done(r));
        EXPECT_EQ(r.err, "");

        // The host build on the same file: the same bytes, but for the path
        // in the header line, which is the path each of them was given.
        temp_dir host;
        run_result h = run_soscan(box.root.file("sdcard/lib.so") + "\n", host.path);
        ASSERT_EQ(h.status, 0) << h.err;
        std::string host_normal = read_text(host.file("vadrek.txt"));
        const std::string header_path = "文件: " + box.root.file("sdcard/lib.so") + "\n";
        size_t at = host_normal.find(header_path);
        ASSERT_NE(at, std::string::npos);
        host_normal.replace(at, header_path.size(), "文件: /sdcard/lib.so\n");
        EXPECT_EQ(read_text(box.root.file("sdcard/vadrek.txt")), host_normal);
        EXPECT_EQ(read_text(box.root.file("sdcard/vadrelerror.txt")),
                  read_text(host.file("vadrelerror.txt")));
    }
}

namespace {

std::string process_hint(pid_t pid, const std::string& name, uint64_t start)
{
    char base[32];
    std::snprintf(base, sizeof base, "0x%lx", static_cast<unsigned long>(start));
    return "提示: 已从进程 " + std::to_string(pid) + " 的内存读取 " + name + "（基址 " + base +
           "）；偏移为映像中的位置，运行时地址 = 基址 + 偏移\n";
}

// The host build's reports on the same typed line, in a directory of its own.
tool_reports host_reports(const std::string& typed)
{
    temp_dir host;
    run_result h = run_soscan(typed + "\n", host.path);
    EXPECT_EQ(h.status, 0) << h.err;
    return {read_text(host.file("vadrek.txt")), read_text(host.file("vadrelerror.txt")), {}};
}

// The holders the device binaries read: the sample as Android's linker
// maps a library, the same with its headers wiped (the root does not hold
// the file, so they come from /proc/PID/map_files), and a wiped anonymous
// copy found through its dynamic segment, named by its address.
struct live_case {
    const char* what;
    std::vector<std::string> holder;
    bool by_address;
    std::string wiped_hint_start;  // of the second hint line; empty for none
};

std::vector<live_case> live_cases()
{
    return {{"mapped", {"map", kSample}, false, ""},
            {"wiped, headers from map_files", {"wipe-all", kSample}, false,
             "提示: 该映像在内存中的ELF头已被抹去，ELF头和程序头表取自 /proc/"},
            {"wiped anonymous copy", {"copy-wipe", kSample}, true,
             "提示: 该映像在内存中的ELF头已被抹去，已按在 0x"}};
}

std::string live_name(const live_case& c, const holder_process& h)
{
    if (!c.by_address) return "libsample_arm64.so";
    char base[32];
    std::snprintf(base, sizeof base, "0x%lx", static_cast<unsigned long>(h.start()));
    return base;
}

void expect_live_out(const live_case& c, const holder_process& h, const run_result& r)
{
    // One found through its dynamic segment is of the machine its
    // relocation types tell, ARM64, whatever the holder runs: no machine
    // line.
    const std::string head = kExpectedPrompt + kExpectedWarning + process_hint(h.pid, live_name(c, h), h.start());
    EXPECT_EQ(r.out.substr(0, head.size()), head);
    const std::string rest = r.out.substr(std::min(head.size(), r.out.size()));
    if (c.wiped_hint_start.empty())
        EXPECT_EQ(rest, expected_done(r));
    else
        EXPECT_EQ(rest.rfind(c.wiped_hint_start, 0), 0u) << rest;
    const std::string done = expected_done(r);
    EXPECT_EQ(rest.substr(rest.size() - std::min(rest.size(), done.size())), done);
}

}  // namespace

// A live process read by the shipped x86_64 binary under the real filter:
// the holder maps the sample as Android's linker maps a library, and the
// binary reads it out of /proc/PID/mem (the root sees the machine's /proc).
TEST(AndroidSandbox, X86_64BinaryReadsALiveProcessUnderTheRealFilter)
{
    for (const live_case& c : live_cases()) {
        SCOPED_TRACE(c.what);
        holder_process h(PROCESS_HOLDER, c.holder);
        x86_sandbox box;
        if (!box.box.with_proc()) {
            std::printf("not run: a live process (no mount namespace for /proc can be made here)\n");
            return;
        }
        const std::string typed = h.maps() + "!/" + live_name(c, h);
        run_result r = box.run(typed + "\n");
        EXPECT_EQ(r.signal, 0) << "killed by signal " << r.signal;
        EXPECT_EQ(r.status, 0) << r.err;
        expect_live_out(c, h, r);
        const tool_reports host = host_reports(typed);
        EXPECT_EQ(read_text(box.root.file("sdcard/vadrek.txt")), host.normal);
        EXPECT_EQ(read_text(box.root.file("sdcard/vadrelerror.txt")), host.error);
    }
}

// The aarch64 binary, traced under qemu, reads another process's memory
// (qemu passes /proc/PID of other processes through) with the system
// calls of Android's allowlist only.
TEST(AndroidSandbox, AArch64BinaryReadsAnotherProcessWithinTheAllowlist)
{
    const std::set<std::string> allowed = read_allowlist(kArm64List);
    for (const live_case& c : live_cases()) {
        SCOPED_TRACE(c.what);
        holder_process h(PROCESS_HOLDER, c.holder);
        device_root box(SOSCAN_DEVICE_BINARY);
        if (!box.with_proc()) {
            std::printf("not run: a live process (no mount namespace for /proc can be made here)\n");
            return;
        }
        const std::string typed = h.maps() + "!/" + live_name(c, h);
        run_result r = box.run_aarch64(typed + "\n", {"-strace", "-D", "/strace.log"});
        EXPECT_EQ(r.status, 0) << r.err;
        expect_live_out(c, h, r);
        const std::set<std::string> calls = traced_calls(read_text(box.file("/strace.log")));
        EXPECT_FALSE(calls.empty());
        for (const std::string& call : calls)
            EXPECT_TRUE(allowed.count(call)) << call << " is outside Android's arm64 app allowlist";
        const tool_reports host = host_reports(typed);
        EXPECT_EQ(read_text(box.file("/sdcard/vadrek.txt")), host.normal);
        EXPECT_EQ(read_text(box.file("/sdcard/vadrelerror.txt")), host.error);
    }
}

TEST(AndroidSandbox, X86_64BinaryReadsArchivesUnderTheRealFilter)
{
    x86_sandbox box;
    write_file(box.root.file("sdcard/app.apk"), build_zip({{"a.so", read_file(kSample), 0, 4096},
                                                           {"b.so", read_file(kSample), 8}})
                                                    .data);
    write_file(box.root.file("sdcard/app.apks"),
               build_zip({{"base.apk", build_zip({{"classes.dex", {'d'}, 8}}).data, 0},
                          {"split_config.arm64_v8a.apk", read_file(box.root.file("sdcard/app.apk")), 0}})
                   .data);
    for (const std::string path : {"app.apk!/a.so", "app.apk!/b.so", "app.apks!/split_config.arm64_v8a.apk!/a.so",
                                   "app.apks!/split_config.arm64_v8a.apk!/b.so"}) {
        SCOPED_TRACE(path);
        run_result r = box.run("/sdcard/" + path + "\n");
        EXPECT_EQ(r.signal, 0) << "killed by signal " << r.signal;
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, kExpectedPrompt + reference_shift_hint(kSample) + expected_done(r));
        EXPECT_NE(read_text(box.root.file("sdcard/vadrek.txt")).find("函数名: sample_add\n"),
                  std::string::npos);
    }
}

TEST(AndroidSandbox, X86_64BinaryFailsCleanlyUnderTheRealFilter)
{
    x86_sandbox box;
    write_file(box.root.file("sdcard/notes.txt"), std::string(100, 'n'));
    run_result r = box.run("/sdcard/notes.txt\n");
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err.rfind("错误: 不是ELF文件 (原因: ", 0), 0u) << r.err;

    r = box.run("");
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err.rfind("错误: 输入失败 (原因: ", 0), 0u) << r.err;
}

// The filter bites: glibc's static start-up code makes calls outside the
// list (set_robust_list, rseq) and dies before main.
TEST(AndroidSandbox, FilterKillsAStaticGlibcProgram)
{
    x86_sandbox box;
    std::filesystem::copy_file(STATIC_GLIBC_HELLO, box.root.file("hello"));
    run_result r = box.run("", "/hello");
    EXPECT_EQ(r.signal, SIGSYS) << "status " << r.status << ", out: " << r.out;
    EXPECT_EQ(r.out, "");

    // Without the filter the same program runs.
    run_result plain = run_child({STATIC_GLIBC_HELLO}, "");
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.out, "hello\n");
}
