// Scratch directories, child processes and a loaded record, for tests.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "elf_builder.h"
#include "soscan.h"

// True when the tests' file-size limit is in force (see test_support.cpp).
bool test_file_size_limited();

struct temp_dir {
    std::string path;
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    std::string file(const std::string& name) const { return path + "/" + name; }
};

// The names in a directory, dot files too (but "." and ".."), sorted.
std::vector<std::string> names_in(const std::string& dir);

struct run_result {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or -1 when the child did not exit normally
    int signal = 0;   // the signal that ended the child, 0 when it exited
    std::string sandbox;  // run_soscan's: the directory its reports are in
};

// Runs argv[0] with the given bytes as standard input and extra environment
// entries ("NAME=value"). With one_pipe, standard output and standard error
// are one pipe, read into out, in the order the bytes were written.
run_result run_child(const std::vector<std::string>& argv, const std::string& input,
                     const std::vector<std::string>& env = {}, bool one_pipe = false);
// The test build of the tool: the program run_soscan runs.
const char* soscan_sandbox_program();
// Runs the test build of the tool with its reports in sandbox.
run_result run_soscan(const std::string& input, const std::string& sandbox,
                      const std::vector<std::string>& env = {}, bool one_pipe = false);
// The test build of the tool on path, with what it took: its peak resident
// memory in KiB and its processor time, as the kernel counts them for a
// child (independent of the tool's own counting).
struct measured_run {
    run_result result;
    long peak_kib = 0;
    double seconds = 0;
};
measured_run run_soscan_measured(const std::string& path, const std::string& sandbox);
// What this thread has read so far, as the kernel counts it (its rchar and
// syscr): the bytes delivered and the calls that read them, whatever the
// tool's own counters say. Read by another thread, so that reading the
// count adds nothing to it.
struct read_counts {
    uint64_t bytes = 0, calls = 0;
};
read_counts thread_reads();
// The reports of the test build on the plain file so_path, with the
// header's path replaced by typed: what a run on typed (an archive entry
// holding the same bytes, say) must give.
struct tool_reports {
    std::string normal, error, hidden;
};
tool_reports reports_as_typed(const std::string& so_path, const std::string& typed);
// A normal report without its "文件:" line, which names the path typed.
std::string without_path_line(const std::string& normal_report);
// Standard output of a shell command; the test fails when it does not exit 0.
std::string command_output(const std::string& command);

// The record loaded from an image written into a scratch directory; torn
// down on destruction. init_result and init_stderr tell how loading went.
struct loaded_image {
    temp_dir dir;
    elf_parser_state state{};
    int init_result = -1;
    std::string init_stderr;
    // What the whole run read from the file (set by run_listings): the work
    // a damaged file may cost is asserted on these, never on wall time.
    uint64_t file_reads = 0;
    uint64_t file_bytes_asked = 0;
    explicit loaded_image(const bytes& image);
    ~loaded_image();
    std::string so_path() const { return dir.file("lib.so"); }
    std::string normal_path() const { return dir.file("vadrek.txt"); }
    std::string error_path() const { return dir.file("vadrelerror.txt"); }
    std::string hidden_path() const { return dir.file("vadrekhidden.txt"); }
    // Does what the console does after a load: the report header, the
    // listings, the third report, the reports put in place, the teardown.
    void run_listings();
    std::string normal_report();
    std::string error_report();
    std::string hidden_report();

private:
    bool destroyed_ = false;
};

// The report texts that the tests expect are spelled out here once more, on
// purpose: a typo in the program's constants must show as a failure.
std::string expected_header(const std::string& path, const std::string& machine);
std::string expected_function(const std::string& name, uint64_t offset, const std::string& arm64,
                              const std::string& thumb, int64_t size);
std::string expected_uncomputable(const std::string& name, int64_t size);
std::string expected_external(const std::string& name, uint64_t offset, const std::string& arm64,
                              const std::string& thumb, uint32_t type);
extern const std::string kExpectedPrompt;
extern const std::string kExpectedWarning;
extern const std::string kExpectedDone;  // the three completion lines
// The line after them: what the reports hold, as counted by the caller.
// hidden: the records of the third report's six sections, in its order.
std::string expected_count_line(uint64_t functions, uint64_t uncomputable, uint64_t relocations,
                                const std::array<uint64_t, 6>& hidden = {});
// The records of each of the six sections of a third report's text.
std::array<uint64_t, 6> hidden_section_records(const std::string& hidden_report);
// The completion lines and the count line of the reports in reports_dir,
// their records counted line by line: "函数名: " in either report, and for
// a relocation record its offset line (its first line may follow the
// banner's last on one line).
std::string expected_done(const std::string& reports_dir);
// The same for the reports of a run_soscan run.
std::string expected_done(const run_result& r);
extern const char* const kExpectedErrorHeader;
extern const char* const kExpectedFunctionHeading;
extern const char* const kExpectedBanner;
extern const char* const kExpectedNoRelocations;
// The hint lines, each with its line feed.
extern const std::string kExpectedDynamicViewsHint;
extern const std::string kExpectedImageHint;
// An address inside a headerless mapping whose image starts at path's address.
std::string expected_image_elsewhere_hint(const std::string& path);
// The failure line of a process image whose dynamic segment is empty or unread.
std::string expected_dynamic_unread_failure(const std::string& reason);
extern const std::string kExpectedDumpHint;
extern const std::string kExpectedStorageHint;
extern const std::string kExpectedReadOnlyStorageHint;
extern const std::string kExpectedPathHint;
extern const std::string kExpectedArchiveHint;  // its first line; the names follow
std::string expected_tables_hint(const std::string& count);
// The hint for a library of another machine (name as the hint gives it,
// e_machine's number).
std::string expected_machine_hint(const std::string& name, unsigned number);
extern const std::string kExpectedCutPathHint;
extern const std::string kExpectedReportDirectoryHint;
extern const std::string kExpectedStorageFullHint;
extern const std::string kExpectedReportsKeptHint;
extern const std::string kExpectedArchiveInnerHint;     // its first line; the archives follow
extern const std::string kExpectedArchiveNoLibraryHint;
extern const std::string kExpectedArchiveTooDeepHint;
