// The phone users' guide in Chinese (README.zh.md) stays true: the files it
// names are this release's, by CMake's version; every command it shows is
// one that Termux, Android or this tree has; the steps the issue asks for
// are in it; and its search command finds a function's record in a real
// report.
#include <filesystem>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

const std::string kSource = SOSCAN_SOURCE_DIR;
const std::string kGuide = kSource + "/README.zh.md";

// The command lines of the guide: its indented blocks, one a line.
std::vector<std::string> command_lines(const std::string& guide)
{
    std::vector<std::string> out;
    std::istringstream lines(guide);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("    ", 0) == 0 && line.size() > 4) out.push_back(line.substr(4));
    return out;
}

}  // namespace

TEST(Guide, NamesThisReleasesFiles)
{
    const std::string guide = read_text(kGuide);
    const std::string version = SOSCAN_VERSION;
    for (const std::string& name : {"soscan_" + version + "_aarch64.deb", "soscan_" + version + "_x86_64.deb",
                                    "soscan-" + version + "-android-arm64", "soscan-" + version + "-android-x86_64"})
        EXPECT_NE(guide.find(name), std::string::npos) << name;
    // No other version anywhere.
    for (const std::string& prefix : {std::string("soscan_"), std::string("soscan-"), std::string("版本是 ")})
        for (size_t found = guide.find(prefix); found != std::string::npos; found = guide.find(prefix, found + 1)) {
            const size_t begin = found + prefix.size();
            if (begin >= guide.size() || guide[begin] < '0' || guide[begin] > '9') continue;
            std::string named = guide.substr(begin, guide.find_first_not_of("0123456789.", begin) - begin);
            if (named.back() == '.') named.pop_back();
            EXPECT_EQ(named, version) << guide.substr(found, 40);
        }
}

// Every command shown is one a phone user has (Termux's, Android's, or
// soscan itself), or a developer's of this tree (its scripts exist); a
// misspelt one (termux-setup-storge) fails here.
TEST(Guide, ShowsOnlyCommandsThatExist)
{
    const std::set<std::string> phone = {"uname", "termux-setup-storage", "cd", "sha256sum", "apt", "rm",
                                         "dpkg", "pkg", "soscan", "pm", "su", "less", "grep", "adb"};
    const std::vector<std::string> commands = command_lines(read_text(kGuide));
    ASSERT_GE(commands.size(), 10u);
    for (const std::string& line : commands) {
        SCOPED_TRACE(line);
        const std::string first = line.substr(0, line.find(' '));
        if (first == "bash") {
            const std::string script = line.substr(5, line.find(' ', 5) - 5);
            EXPECT_TRUE(std::filesystem::exists(kSource + "/" + script)) << script;
        } else if (line.find("运行时地址") != 0) {
            EXPECT_EQ(phone.count(first), 1u) << first;
        }
    }
    // What the issue asks the guide to say, each in a command or in words.
    const std::string guide = read_text(kGuide);
    for (const char* part :
         {"uname -m", "bash scripts/package.sh", "adb push dist/", "Download/", "termux-setup-storage",
          "apt install ./soscan_", "升级", "apt remove soscan", "dpkg -s soscan", "pkg install man", "pm path ",
          "su -c soscan", "/proc/12345/maps!/", "less /sdcard/vadrek.txt", "grep -A4 '^函数名: NAME$' /sdcard/vadrek.txt",
          "~/storage/shared/", "运行时地址 = 基址 + 偏移"})
        EXPECT_NE(guide.find(part), std::string::npos) << part;
}

// The guide's search, run over a report the tool wrote for the sample
// library: the record of the function named, its four lines after.
TEST(Guide, SearchFindsAFunctionsRecord)
{
    std::string search;
    for (const std::string& line : command_lines(read_text(kGuide)))
        if (line.rfind("grep -A4 '^函数名: NAME$'", 0) == 0) search = line;
    ASSERT_FALSE(search.empty());
    temp_dir dir;
    const run_result r = run_soscan(std::string(SOSCAN_FIXTURES) + "/libsample_arm64.so\n", dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    search.replace(search.find("NAME"), 4, "sample_add");
    search.replace(search.find("/sdcard/"), 8, dir.path + "/");
    const std::string found = command_output(search);
    std::istringstream lines(found);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    ASSERT_EQ(got.size(), 5u) << found;
    EXPECT_EQ(got[0], "函数名: sample_add");
    EXPECT_EQ(got[1].rfind("  偏移: 0x", 0), 0u);
    EXPECT_EQ(got[4].rfind("  大小: ", 0), 0u);
}
