// The documents stay true: the README's report samples and its whole
// session are what the tool writes, its commands do what it says, its first
// command stands near its top, and ARCHITECTURE.md names every file of src/.
#include <dirent.h>

#include <filesystem>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

const std::string kSource = SOSCAN_SOURCE_DIR;

// The fenced block after the marker line "<!-- sample: NAME -->".
std::string sample_block(const std::string& readme, const std::string& name)
{
    const std::string marker = "<!-- sample: " + name + " -->\n```\n";
    const size_t at = readme.find(marker);
    if (at == std::string::npos) return "";
    const size_t begin = at + marker.size();
    return readme.substr(begin, readme.find("```\n", begin) - begin);
}

// The block's pieces between lines "…": the first must begin the report,
// and each must follow the one before it.
void expect_sample_of(const std::string& block, const std::string& report)
{
    ASSERT_FALSE(block.empty());
    std::vector<std::string> pieces(1);
    std::istringstream lines(block);
    for (std::string line; std::getline(lines, line);) {
        if (line == "…")
            pieces.emplace_back();
        else
            pieces.back() += line + "\n";
    }
    size_t at = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (pieces[i].empty()) continue;
        SCOPED_TRACE(pieces[i]);
        const size_t found = report.find(pieces[i], at);
        ASSERT_NE(found, std::string::npos);
        if (i == 0) {
            EXPECT_EQ(found, 0u);
        }
        at = found + pieces[i].size();
    }
}

}  // namespace

TEST(Documentation, ReadmeSamplesAreWhatTheToolWrites)
{
    const std::string readme = read_text(kSource + "/README.md");
    const std::string typed = "/sdcard/Download/libsample_arm64.so";
    const tool_reports reports = reports_as_typed(std::string(SOSCAN_FIXTURES) + "/libsample_arm64.so", typed);
    {
        SCOPED_TRACE("vadrek.txt");
        expect_sample_of(sample_block(readme, "vadrek.txt"), reports.normal);
    }
    {
        SCOPED_TRACE("vadrelerror.txt");
        expect_sample_of(sample_block(readme, "vadrelerror.txt"), reports.error);
    }
    {
        SCOPED_TRACE("vadrekhidden.txt");
        expect_sample_of(sample_block(readme, "vadrekhidden.txt"), reports.hidden);
    }
}

// The whole session the README shows: its first line is the prompt and the
// path typed after it (as the terminal echoes it), the rest is what the
// tool then writes on standard output, byte for byte. The path names a
// fixture under /sdcard/Download/; the test types one that holds
// "/sdcard/", so that no warning is due there either.
TEST(Documentation, ReadmeSessionIsWhatTheToolWrites)
{
    const std::string block = sample_block(read_text(kSource + "/README.md"), "console");
    ASSERT_FALSE(block.empty());
    const std::string first = block.substr(0, block.find('\n'));
    ASSERT_EQ(first.rfind(kExpectedPrompt, 0), 0u) << first;
    const std::string typed = first.substr(kExpectedPrompt.size());
    const std::string folder = "/sdcard/Download/";
    ASSERT_EQ(typed.rfind(folder, 0), 0u) << typed;
    temp_dir dir;
    const std::string copy = dir.path + typed;
    std::filesystem::create_directories(dir.path + folder);
    std::filesystem::copy_file(std::string(SOSCAN_FIXTURES) + "/" + typed.substr(folder.size()), copy);
    const run_result r = run_soscan(copy + "\n", dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(kExpectedPrompt + block.substr(first.size() + 1), r.out);
}

// The README's command that zeroes the section-table fields of a raw dump
// does that, and nothing else, in bash as in a plain sh: a raw dump (the
// checked-in dump with those fields set, as a raw dump keeps them) becomes
// the checked-in dump again, byte for byte.
TEST(Documentation, ReadmeDumpCommandZeroesTheThreeFields)
{
    const std::string block = [] {
        const std::string readme = read_text(kSource + "/README.md");
        const std::string marker = "<!-- command: zero-section-fields -->\n```\n";
        const size_t at = readme.find(marker);
        if (at == std::string::npos) return std::string();
        const size_t begin = at + marker.size();
        return readme.substr(begin, readme.find("```\n", begin) - begin);
    }();
    ASSERT_FALSE(block.empty());
    const bytes dump = read_file(std::string(SOSCAN_FIXTURES) + "/libsample_arm64_memory_dump.so");
    bytes raw = dump;
    ASSERT_EQ(get_u64(raw, kEhShoff), 0u);
    put_u64(raw, kEhShoff, 0x1d48);
    put_u16(raw, kEhShnum, 26);
    put_u16(raw, kEhShstrndx, 25);
    for (const char* shell : {"bash", "sh"}) {
        SCOPED_TRACE(shell);
        temp_dir dir;
        write_file(dir.file("libfoo_dump_raw.so"), raw);
        write_file(dir.file("zero.sh"), "set -e\n" + block);
        command_output("cd '" + dir.path + "' && " + shell + " zero.sh 2>/dev/null");
        EXPECT_TRUE(read_file(dir.file("libfoo_dump.so")) == dump);
        EXPECT_TRUE(read_file(dir.file("libfoo_dump_raw.so")) == raw) << "the command changes the dump, not a copy";
    }
}

TEST(Documentation, ReadmeFirstCommandWithinFortyLines)
{
    std::istringstream lines(read_text(kSource + "/README.md"));
    int n = 0;
    for (std::string line; std::getline(lines, line) && ++n <= 40;)
        if (line == "    bash scripts/run.sh [INPUT]") return;
    ADD_FAILURE() << "the main job's command is not within the README's first 40 lines";
}

// A phone user's steps name this release's files, by CMake's version, and
// say what a user needs to know: which file, storage, the prompt, the
// version, removal, adb.
TEST(Documentation, ReadmeInstallStepsNameThisRelease)
{
    const std::string readme = read_text(kSource + "/README.md");
    const size_t at = readme.find("\n## Install on the phone\n");
    ASSERT_NE(at, std::string::npos);
    const std::string section = readme.substr(at, readme.find("\n## ", at + 1) - at);
    const std::string version = SOSCAN_VERSION;
    for (const std::string& part :
         {"apt install ./soscan_" + version + "_aarch64.deb", "`soscan_" + version + "_x86_64.deb`",
          "adb push soscan-" + version + "-android-arm64 /data/local/tmp/soscan",
          "`soscan-" + version + "-android-x86_64`", std::string("`uname -m`"), std::string("32-bit Termux"),
          std::string("    termux-setup-storage\n"), std::string("cd ~/storage/downloads"),
          std::string("\"A session\""), std::string("`dpkg -s soscan`"), std::string("`apt show soscan`"),
          std::string("`apt remove soscan`"), std::string("stay in `/sdcard/`")})
        EXPECT_NE(section.find(part), std::string::npos) << part;
    // No other version is named anywhere in the README.
    for (const std::string& prefix : {std::string("soscan_"), std::string("soscan-"), std::string("version is ")})
        for (size_t found = readme.find(prefix); found != std::string::npos; found = readme.find(prefix, found + 1)) {
            const size_t begin = found + prefix.size();
            if (begin >= readme.size() || readme[begin] < '0' || readme[begin] > '9') continue;
            std::string named = readme.substr(begin, readme.find_first_not_of("0123456789.", begin) - begin);
            if (named.back() == '.') named.pop_back();  // a sentence's full stop
            EXPECT_EQ(named, version) << readme.substr(found, 40);
        }
}

TEST(Documentation, ArchitectureNamesEveryFileOfSrc)
{
    const std::string map = read_text(kSource + "/ARCHITECTURE.md");
    DIR* dir = opendir((kSource + "/src").c_str());
    ASSERT_NE(dir, nullptr);
    int files = 0;
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        ++files;
        EXPECT_NE(map.find("`src/" + name + "`"), std::string::npos) << name << " is not in ARCHITECTURE.md";
    }
    closedir(dir);
    EXPECT_GT(files, 20);
}
