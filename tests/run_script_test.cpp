// scripts/run.sh, the README's main-job command: what it shows of the
// reports is what the tool wrote, for a file and for an archive entry typed
// relative to the caller's directory. It runs the test build of the tool
// (SOSCAN_RUN_PROGRAM) with its reports in a scratch directory
// (SOSCAN_RUN_DIR), never in /sdcard.
#include <sstream>

#include <gtest/gtest.h>

#include "test_support.h"
#include "zip_builder.h"

namespace {

const std::string kSource = SOSCAN_SOURCE_DIR;
const std::string kSample = std::string(SOSCAN_FIXTURES) + "/libsample_arm64.so";

// The report's header and its first three records: its lines up to the
// fourth empty one.
std::string first_records(const std::string& text)
{
    std::istringstream lines(text);
    std::string out;
    int empty = 0;
    for (std::string line; empty < 4 && std::getline(lines, line);) {
        out += line + "\n";
        if (line.empty()) ++empty;
    }
    return out;
}

// What run.sh shows under its heading for report name: the lines up to the
// next heading or the end.
std::string shown_part(const std::string& out, const std::string& name)
{
    const std::string heading = "== /sdcard/" + name + ", first records (the whole report: ";
    const size_t at = out.find(heading);
    if (at == std::string::npos) return "";
    const size_t begin = out.find('\n', at) + 1;
    const size_t next = out.find("\n== /sdcard/", begin);
    return out.substr(begin, next == std::string::npos ? std::string::npos : next + 1 - begin);
}

// run.sh started in cwd with the given arguments.
run_result run_script(const std::string& cwd, const std::string& run_dir, const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"/bin/sh", "-c", "cd \"$1\" && shift && exec bash \"$@\"", "sh", cwd,
                                     kSource + "/scripts/run.sh"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_child(argv, "", {"SOSCAN_RUN_PROGRAM=" + std::string(soscan_sandbox_program()),
                                "SOSCAN_RUN_DIR=" + run_dir, "PATH=/usr/bin:/bin"});
}

size_t count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(RunScript, ShowsTheFirstRecordsOfWhatTheToolWrote)
{
    temp_dir dir;
    write_file(dir.file("app.apk"),
               build_zip({{"AndroidManifest.xml", {'x'}, 8}, {"lib/arm64-v8a/libsample.so", read_file(kSample), 0, 4096}})
                   .data);
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string typed;  // the path the tool is given
    } cases[] = {
        {"the sample, no argument", {}, kSource + "/tests/fixtures/libsample_arm64.so"},
        {"an archive entry, relative to the caller", {"app.apk!/lib/arm64-v8a/libsample.so"},
         dir.file("app.apk") + "!/lib/arm64-v8a/libsample.so"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string run_dir = dir.file(std::string("run-") + (c.args.empty() ? "sample" : "archive"));
        const run_result r = run_script(dir.path, run_dir, c.args);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("(answering: " + c.typed + ";"), std::string::npos) << r.out;
        const tool_reports expected = reports_as_typed(kSample, c.typed);
        const std::string normal = read_text(run_dir + "/sdcard/vadrek.txt");
        const std::string error = read_text(run_dir + "/sdcard/vadrelerror.txt");
        const std::string hidden = read_text(run_dir + "/sdcard/vadrekhidden.txt");
        EXPECT_EQ(normal, expected.normal);
        EXPECT_EQ(error, expected.error);
        EXPECT_EQ(hidden, expected.hidden);
        // A few whole records of each, as the reports hold them.
        const std::string shown_normal = shown_part(r.out, "vadrek.txt");
        const std::string shown_error = shown_part(r.out, "vadrelerror.txt");
        const std::string shown_hidden = shown_part(r.out, "vadrekhidden.txt");
        EXPECT_EQ(shown_normal, first_records(normal) + "\n");  // and the empty line before the next
        EXPECT_EQ(shown_error, first_records(error) + "\n");
        EXPECT_EQ(shown_hidden, first_records(hidden));
        EXPECT_EQ(count_of(shown_normal, "函数名: "), 3u);
        EXPECT_EQ(count_of(shown_error, "函数名: "), 3u);
        EXPECT_EQ(count_of(shown_hidden, "入口: "), 3u);
        EXPECT_NE(r.out.find("(the whole report: " + run_dir + "/sdcard/vadrek.txt)"), std::string::npos);
    }
}

// A run that fails says so and shows no reports.
TEST(RunScript, AFailedRunShowsNoReports)
{
    temp_dir dir;
    const run_result r = run_script(dir.path, dir.file("run"), {"missing.so"});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("错误: 无法打开SO文件 (原因: No such file or directory)"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("== /sdcard/"), std::string::npos) << r.out;
}
