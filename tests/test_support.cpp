/*
 * Helpers shared by the tests, in three groups. Child-process runners start the tool with stdin
 * taken from a file and its output sent to files or to one merged pipe, optionally through a
 * Python wrapper that measures the run. loaded_image drives the same listing steps in-process, in
 * the order the tool uses: write the image, elf_parser_init, then run_listings to write, save and
 * destroy, and finally read the report files back. The expected_* functions and constants assemble
 * the exact report texts that tests compare against. A static initializer also caps the file size
 * for the whole test process.
 */
#include "test_support.h"

#include "pointer_map.h"
#include "position_hints.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

// The parent's environment, copied into each child before the extra variables are appended.
extern char** environ;

namespace {

// A fault that removes a stop rule makes a run write an endless report (one
// such run once filled a disk). No test writes a file anywhere near this
// size, so such a fault ends at once with SIGXFSZ in whatever process
// writes, the test's or a child's, which inherit the limit. A test that
// means to write a larger (sparse) file lifts it for that write.
constexpr rlim_t kFileSizeLimit = rlim_t{256} << 20;

// Runs during static initialization. It only ever lowers the limit, to 256 MiB when it is
// unlimited or higher, and never raises it. The result records whether the cap is in place.
const bool file_size_limited = [] {
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > kFileSizeLimit) limit.rlim_cur = kFileSizeLimit;
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}();

}  // namespace

bool test_file_size_limited() { return file_size_limited; }

temp_dir::temp_dir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "soscan-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs the string's writable buffer.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

temp_dir::~temp_dir()
{
    std::error_code ignored;
    // Uses the error_code overload so a failed cleanup cannot throw from the destructor.
    std::filesystem::remove_all(path, ignored);
}

// stdin always comes from the file "in" in a temporary directory. With one_pipe, stdout and stderr
// share one pipe, so their interleaving is kept, and the result is read before waiting. Otherwise
// they go to separate files that are read after the child exits.
run_result run_child(const std::vector<std::string>& argv, const std::string& input,
                     const std::vector<std::string>& env, bool one_pipe)
{
    temp_dir io;
    write_file(io.file("in"), input);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, io.file("in").c_str(), O_RDONLY, 0);
    int pipe_fds[2] = {-1, -1};
    if (one_pipe) {
        if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
        // Both descriptors are dup'ed to the write end, then the original pipe descriptors are
        // closed in the child, so only fds 1 and 2 hold the pipe there.
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, io.file("out").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, io.file("err").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
    env_strings.insert(env_strings.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (std::string& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid;
    // posix_spawn does not search PATH, so argv[0] must be a path to the program.
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    run_result result;
    if (one_pipe) {
        // The parent closes its write end so that read returns 0 once the child side is closed;
        // otherwise the loop would never end.
        close(pipe_fds[1]);
        char buf[4096];
        ssize_t n;
        // The pipe is drained before waitpid, so a child that writes more than the pipe holds
        // cannot block forever. If the spawn failed, the loop is skipped.
        while (rc == 0 && (n = read(pipe_fds[0], buf, sizeof buf)) != 0) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            result.out.append(buf, static_cast<size_t>(n));
        }
        close(pipe_fds[0]);
    }
    // Thrown only after the spawn actions and pipe ends have been released.
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    if (!one_pipe) {
        result.out = read_text(io.file("out"));
        result.err = read_text(io.file("err"));
    }
    // status is -1 for a child that did not exit normally; signal is 0 unless a signal ended it.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    result.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
    return result;
}

std::vector<std::string> names_in(const std::string& dir)
{
    std::vector<std::string> names;
    // directory_iterator gives no set order, so the names are sorted to make results repeatable.
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

const char* soscan_sandbox_program() { return SOSCAN_SANDBOX_EXE; }

measured_run run_soscan_measured(const std::string& path, const std::string& sandbox)
{
    // Runs the program given as arguments with this process's stdin, then prints the children's
    // peak RSS and their user plus system seconds on one line. The program's stderr and exit code
    // are passed through; its stdout is captured and dropped.
    const std::string measure =
        "import resource, subprocess, sys\n"
        "r = subprocess.run(sys.argv[1:], input=sys.stdin.buffer.read(), capture_output=True)\n"
        "u = resource.getrusage(resource.RUSAGE_CHILDREN)\n"
        "sys.stdout.write('%d %.3f\\n' % (u.ru_maxrss, u.ru_utime + u.ru_stime))\n"
        "sys.stderr.buffer.write(r.stderr)\n"
        "sys.exit(r.returncode)\n";
    measured_run m;
    // Memory freed is memory given back: AddressSanitizer's quarantine of
    // freed blocks would otherwise count as held.
    m.result = run_child({"/usr/bin/python3", "-c", measure, soscan_sandbox_program()}, path + "\n",
                         {"SOSCAN_SANDBOX=" + sandbox, "ASAN_OPTIONS=quarantine_size_mb=0"});
    // Reads the measured line into peak_kib and seconds. A line that does not parse leaves those
    // fields as they were.
    std::sscanf(m.result.out.c_str(), "%ld %lf", &m.peak_kib, &m.seconds);
    return m;
}

run_result run_soscan(const std::string& input, const std::string& sandbox,
                      const std::vector<std::string>& env, bool one_pipe)
{
    // The sandbox variable comes first, then the caller's additions. The sandbox is stored in the
    // result so expected_done(run_result) can find the reports.
    std::vector<std::string> all = {"SOSCAN_SANDBOX=" + sandbox};
    all.insert(all.end(), env.begin(), env.end());
    run_result r = run_child({SOSCAN_SANDBOX_EXE}, input, all, one_pipe);
    r.sandbox = sandbox;
    return r;
}

read_counts thread_reads()
{
    // The I/O counters of the calling thread, not of the whole process.
    const std::string path = "/proc/self/task/" + std::to_string(syscall(SYS_gettid)) + "/io";
    read_counts counts;
    // The file is read on another thread so that reading it adds nothing to the counters of the
    // thread being measured.
    std::thread reader([&] {
        std::ifstream io(path);
        std::string key;
        uint64_t v = 0;
        while (io >> key >> v) {
            if (key == "rchar:") counts.bytes = v;
            if (key == "syscr:") counts.calls = v;
        }
    });
    reader.join();
    return counts;
}

// Runs the tool on so_path and returns the three reports, with the path line in the normal and
// hidden reports rewritten to show typed. This lets tests compare runs whose input was typed
// differently; the error report has no such line.
tool_reports reports_as_typed(const std::string& so_path, const std::string& typed)
{
    temp_dir dir;
    run_result r = run_soscan(so_path + "\n", dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    tool_reports out{read_text(dir.file("vadrek.txt")), read_text(dir.file("vadrelerror.txt")),
                     read_text(dir.file("vadrekhidden.txt"))};
    const std::string from = "文件: " + so_path + "\n";
    for (std::string* report : {&out.normal, &out.hidden}) {
        const size_t at = report->find(from);
        EXPECT_NE(at, std::string::npos);
        if (at != std::string::npos) report->replace(at, from.size(), "文件: " + typed + "\n");
    }
    return out;
}

std::string without_path_line(const std::string& normal_report)
{
    const size_t at = normal_report.find("文件: ");
    if (at == std::string::npos) return normal_report;
    return normal_report.substr(0, at) + normal_report.substr(normal_report.find('\n', at) + 1);
}

// Returns the command's stdout. A non-zero exit is reported as a test failure, but the output is
// still returned.
std::string command_output(const std::string& command)
{
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("popen failed: " + command);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    int status = pclose(pipe);
    EXPECT_EQ(status, 0) << command;
    return out;
}

// Writes the image to so_path before init opens it. Init's stderr is kept so a failed init can be
// shown by run_listings.
loaded_image::loaded_image(const bytes& image)
{
    write_file(so_path(), image);
    testing::internal::CaptureStderr();
    init_result = elf_parser_init(&state, so_path().c_str(), normal_path().c_str(),
                                  error_path().c_str(), hidden_path().c_str());
    init_stderr = testing::internal::GetCapturedStderr();
}

loaded_image::~loaded_image()
{
    // run_listings already destroys the state, so the destructor skips the call after it has run.
    if (!destroyed_) elf_parser_destroy(&state);
}

// The same order as the tool: header, pointer map, symbol listing, then the hidden report with
// position hints. ASSERT_EQ returns from this function at once when init failed.
void loaded_image::run_listings()
{
    ASSERT_EQ(init_result, 0) << init_stderr;
    write_report_header(&state, so_path().c_str());
    pointer_map pointers(&state);
    parse_symbols(&state, &pointers);
    write_hidden_report(&state, &pointers, so_path().c_str(), position_hint_lines(state));
    // The read counters are copied before elf_parser_destroy frees the state that holds them.
    file_reads = state.so_file->file_reads;
    file_bytes_asked = state.so_file->file_bytes_asked;
    failure lost[report_count];
    bool replaced = false;
    // Reports reach their files only when report_set_save runs; the report getters read those
    // files afterwards.
    EXPECT_TRUE(report_set_save(&state.reports, lost, &replaced)) << lost[report_normal].error;
    elf_parser_destroy(&state);
    destroyed_ = true;
}

std::string loaded_image::normal_report() { return read_text(normal_path()); }
std::string loaded_image::error_report() { return read_text(error_path()); }
std::string loaded_image::hidden_report() { return read_text(hidden_path()); }

static std::string hex(uint64_t v)
{
    char buf[32];
    // Lowercase hex with a 0x prefix, for example 65536 becomes 0x10000.
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

std::string expected_header(const std::string& path, const std::string& machine)
{
    return "===== SO解析结果 =====\n文件: " + path + "\n架构: " + machine + "\n类型: 共享库\n\n";
}

// Size is signed so that a size of ~0 prints as -1.
std::string expected_function(const std::string& name, uint64_t offset, const std::string& arm64,
                              const std::string& thumb, int64_t size)
{
    return "函数名: " + name + "\n  偏移: " + hex(offset) + "\n  ARM (64)操作码: " + arm64 +
           "\n  Thumb操作码: " + thumb + "\n  大小: " + std::to_string(size) + "字节\n\n";
}

std::string expected_uncomputable(const std::string& name, int64_t size)
{
    return "函数名: " + name + "\n  状态: 内部符号但无法计算偏移\n  大小: " +
           std::to_string(size) + "字节\n\n";
}

std::string expected_external(const std::string& name, uint64_t offset, const std::string& arm64,
                              const std::string& thumb, uint32_t type)
{
    return "外部符号: " + name + "\n  在当前SO中的引用位置偏移: " + hex(offset) +
           "\n  ARM (64)操作码: " + arm64 + "\n  Thumb操作码: " + thumb + "\n  重定位类型: " +
           std::to_string(type) + "\n\n";
}

const std::string kExpectedPrompt = "请输入SO文件路径（例如: /sdcard/a.so）: ";
const std::string kExpectedWarning = "警告: 路径可能不可访问（非用户目录）\n";
const std::string kExpectedDone =
    "解析完成：\n  正常符号已保存至 /sdcard/vadrek.txt\n"
    "  无法计算偏移的符号已保存至 /sdcard/vadrelerror.txt\n";
// The six hidden counts are printed in the fixed order of the names array, each after a separator.
std::string expected_count_line(uint64_t functions, uint64_t uncomputable, uint64_t relocations,
                                const std::array<uint64_t, 6>& hidden)
{
    std::string line = "报告内容: 函数 " + std::to_string(functions) + " 个，无法计算偏移的函数 " +
                       std::to_string(uncomputable) + " 个，重定位 " + std::to_string(relocations) + " 个";
    const char* const sections[] = {"初始化函数", "JNI本地方法", "PLT导入槽", "弱函数", "导出变量", "本地函数"};
    for (size_t i = 0; i < hidden.size(); ++i)
        line += std::string("，") + sections[i] + " " + std::to_string(hidden[i]) + " 个";
    return line + "\n";
}

// Counts records per hidden section. A line equal to a title switches the section; lines before
// the first title are ignored. An indented line continues a record, and a line starting with the
// parenthesis character is a note, so neither counts as a record.
std::array<uint64_t, 6> hidden_section_records(const std::string& hidden_report)
{
    const char* const titles[] = {"===== 初始化函数 =====", "===== JNI本地方法 =====", "===== PLT导入槽 =====",
                                  "===== 弱函数 =====",     "===== 导出变量 =====",     "===== 本地函数符号 ====="};
    std::array<uint64_t, 6> records{};
    int section = -1;
    for (size_t at = 0; at < hidden_report.size();) {
        size_t end = hidden_report.find('\n', at);
        if (end == std::string::npos) end = hidden_report.size();
        const std::string line = hidden_report.substr(at, end - at);
        at = end + 1;
        bool title = false;
        for (int i = 0; i < 6; ++i)
            if (line == titles[i]) section = i, title = true;
        // A record's first line is "KEY: VALUE" at column 0; "（无）" and
        // a line on why a table was not read are in parentheses.
        if (!title && section >= 0 && !line.empty() && line[0] != ' ' && line.rfind("（", 0) != 0)
            ++records[static_cast<size_t>(section)];
    }
    return records;
}

namespace {

// at always sits at the start of a line. The last line is checked even when it has no trailing
// newline.
uint64_t lines_starting(const std::string& text, const std::string& start)
{
    uint64_t n = 0;
    for (size_t at = 0; at < text.size();) {
        if (text.compare(at, start.size(), start) == 0) ++n;
        const size_t end = text.find('\n', at);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return n;
}

}  // namespace

// Builds the completion message from the reports the run actually wrote: function records in the
// normal and error reports, relocation records counted by their offset line, and the six
// hidden-section counts.
std::string expected_done(const std::string& reports_dir)
{
    const std::string normal = read_text(reports_dir + "/vadrek.txt");
    const std::string error = read_text(reports_dir + "/vadrelerror.txt");
    return kExpectedDone + expected_count_line(lines_starting(normal, "函数名: "), lines_starting(error, "函数名: "),
                                               lines_starting(normal, "  在当前SO中的引用位置偏移: "),
                                               hidden_section_records(read_text(reports_dir + "/vadrekhidden.txt")));
}

// Uses the directory that run_soscan stored in the result.
std::string expected_done(const run_result& r) { return expected_done(r.sandbox); }

// The error header starts every error report, even one with no records, as the listing-condition
// tests check.
const char* const kExpectedErrorHeader = "===== 无法计算偏移的内部符号 =====\n来源文件: 未知\n\n";
const char* const kExpectedFunctionHeading = "===== 内部动态函数符号 =====\n";
const char* const kExpectedBanner = "\nBY:DORVANEK\nQQ:0000000000";
const char* const kExpectedNoRelocations = "未找到外部符号重定位信息\n";

const std::string kExpectedDynamicViewsHint = "提示: 节头表不可用，已从动态段读取符号和重定位\n";
const std::string kExpectedImageHint =
    "提示: 节头表不可用，已按内存映像读取动态段；偏移为映像中的位置（运行时地址 = 基址 + 偏移）\n";
std::string expected_image_elsewhere_hint(const std::string& path)
{
    return "提示: 该地址不是映像的起点；按在其中找到的动态段，映像的起点是 " + path + "\n";
}
std::string expected_dynamic_unread_failure(const std::string& reason)
{
    return "错误: 映像的动态段没有指明符号表和字符串表，或无法读取 (原因: " + reason + ")\n";
}
const std::string kExpectedDumpHint =
    "提示: 这可能是内存转储的SO（节头表不在转储中）；把副本中的e_shoff、e_shnum、e_shstrndx置0，即可从动态段读取\n";
const std::string kExpectedStorageHint =
    "提示: 没有写入共享存储的权限，终端应用需要存储权限（Termux中请运行 termux-setup-storage）\n";
const std::string kExpectedReadOnlyStorageHint =
    "提示: 共享存储当前以只读方式挂载，无法写入报告；请在存储可写时再运行\n";
const std::string kExpectedPathHint = "提示: 去掉路径两端的引号或末尾的空格后可以打开该文件\n";
const std::string kExpectedArchiveHint = "提示: 这是APK/ZIP文件，请用 路径!/条目 指定其中的库，例如:\n";
std::string expected_tables_hint(const std::string& count)
{
    return "提示: 节头表中没有.dynsym或.dynstr，但动态段列出了" + count +
           "个符号（节名可能被改写，或这是内存转储）；把副本中的e_shoff、e_shnum、e_shstrndx置0，即可从动态段读取\n";
}
std::string expected_machine_hint(const std::string& name, unsigned number)
{
    return "提示: 这是" + name + "的库（e_machine " + std::to_string(number) +
           "），不是ARM或ARM64的；报告中的操作码是把它的字节按ARM解码的结果，并非它的指令\n";
}
const std::string kExpectedCutPathHint =
    "提示: 输入超过255字节，路径只取了前255字节；请换用更短的路径，或先建一个指向它的符号链接（ln -s '长路径' ~/短名），再输入链接的完整路径\n";
const std::string kExpectedStorageFullHint = "提示: 存储空间已满（或已用完配额），请清理出空间后再运行\n";
const std::string kExpectedReportsKeptHint =
    "提示: 本次的报告没有完整保存，已删除；之前的报告（如有）保持原样，没有被替换\n";
const std::string kExpectedReportDirectoryHint =
    "提示: 报告目录 /sdcard/ 不存在（本工具不会创建它）；在电脑上请用 bash scripts/run.sh 运行，它把报告写到 run/sdcard/\n";
const std::string kExpectedArchiveInnerHint =
    "提示: 以下APK/ZIP中的库未在此列出（太大，或在更深一层）；输入它的路径可列出其中的库，或在其后加上 !/lib/ABI/库名.so 直接指定:\n";
const std::string kExpectedArchiveNoLibraryHint = "提示: 这是APK/ZIP文件，但其中没有库（.so文件）\n";
const std::string kExpectedArchiveTooDeepHint =
    "提示: 这是APK/ZIP文件，但已套在4层压缩包中，不能再打开其中的条目（最多4层）\n";
