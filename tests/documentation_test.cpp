// The documents stay true: the README's report samples are what the tool
// writes, its first command stands near its top, and ARCHITECTURE.md names
// every file of src/.
#include <dirent.h>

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
}

TEST(Documentation, ReadmeFirstCommandWithinFortyLines)
{
    std::istringstream lines(read_text(kSource + "/README.md"));
    int n = 0;
    for (std::string line; std::getline(lines, line) && ++n <= 40;)
        if (line == "    bash scripts/run.sh [INPUT]") return;
    ADD_FAILURE() << "the main job's command is not within the README's first 40 lines";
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
