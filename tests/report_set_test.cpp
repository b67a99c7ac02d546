#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "report_set.h"
#include "test_support.h"

namespace {

// Bytes no text report holds, so that a report kept is seen to be kept
// whole, byte for byte.
const std::string kEarlierNormal = std::string("earlier normal\0\xff\n", 17) + std::string(70000, 'n');
const std::string kEarlierError = std::string("earlier error\0\x80\n", 16);
const std::string kEarlierHidden = std::string("earlier hidden\0\xfe\n", 17);

const char kCreateNormal[] = "create normal";
const char kCreateError[] = "create error";
const char kWriteNormal[] = "write normal";
const char kWriteError[] = "write error";
const char kCreateHidden[] = "create hidden";
const char kWriteHidden[] = "write hidden";

// A directory with the earlier run's three reports in it.
struct report_dir {
    temp_dir dir;
    std::string normal = dir.file("vadrek.txt");
    std::string error = dir.file("vadrelerror.txt");
    std::string hidden = dir.file("vadrekhidden.txt");
    report_dir()
    {
        write_file(normal, kEarlierNormal);
        write_file(error, kEarlierError);
        write_file(hidden, kEarlierHidden);
    }
    report_kind kinds[report_count] = {{normal.c_str(), kCreateNormal, kWriteNormal},
                                       {error.c_str(), kCreateError, kWriteError},
                                       {hidden.c_str(), kCreateHidden, kWriteHidden}};
    bool kept() const
    {
        return read_text(normal) == kEarlierNormal && read_text(error) == kEarlierError &&
               read_text(hidden) == kEarlierHidden;
    }
    std::vector<std::string> names() const { return names_in(dir.path); }
};

const std::vector<std::string> kOnlyReports = {"vadrek.txt", "vadrekhidden.txt", "vadrelerror.txt"};

// The close seam: the close of one descriptor fails with a chosen error
// after closing it, as a FUSE file system tells a lost write.
int failing_fd = -1;
int failing_error = 0;
int close_failing_one(int fd)
{
    const int rc = close(fd);
    if (fd != failing_fd)
        return rc;
    errno = failing_error;
    return -1;
}

struct close_seam {
    close_seam(int fd, int error)
    {
        failing_fd = fd;
        failing_error = error;
        report_close_fd = close_failing_one;
    }
    ~close_seam() { report_close_fd = ::close; }
};

}  // namespace

TEST(ReportSet, TemporaryFileLiesBesideItsReport)
{
    const struct {
        const char* path;
        const char* temp;
    } cases[] = {
        {"/sdcard/vadrek.txt", "/sdcard/.vadrek.txt.tmp"},
        {"/sdcard/vadrekhidden.txt", "/sdcard/.vadrekhidden.txt.tmp"},
        {"vadrek.txt", ".vadrek.txt.tmp"},
        {"/r", "/.r.tmp"},
        {"a/b.c/d", "a/b.c/.d.tmp"},
        {"run/sdcard/x y", "run/sdcard/.x y.tmp"},
    };
    for (const auto& c : cases) {
        char* temp = report_temp_path(c.path);
        ASSERT_NE(temp, nullptr);
        EXPECT_STREQ(temp, c.temp);
        std::free(temp);
    }
}

// A run whose every report closed whole replaces the earlier reports with
// what it wrote, and leaves nothing else; the new files get the mode a
// file the tool creates has always had (0666 less the umask).
TEST(ReportSet, SavedReportsReplaceTheEarlierOnes)
{
    for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
        SCOPED_TRACE(mask);
        report_dir rd;
        report_set set{};
        failure why;
        const mode_t before = umask(mask);
        const bool created = report_set_create(&set, rd.kinds, &why);
        umask(before);
        ASSERT_TRUE(created) << why.error;
        EXPECT_TRUE(rd.kept()) << "nothing is replaced before the save";
        report_put(set.stream[report_normal], "new normal\n");
        report_put(set.stream[report_error], std::string(100000, 'e'));
        report_put(set.stream[report_hidden], "new hidden\n");
        failure lost[report_count];
        bool replaced = true;
        EXPECT_TRUE(report_set_save(&set, lost, &replaced));
        EXPECT_TRUE(replaced);
        for (size_t i = 0; i < report_count; ++i) {
            EXPECT_EQ(lost[i].text, nullptr);
            EXPECT_EQ(set.stream[i], nullptr);
            EXPECT_EQ(set.temp_path[i], nullptr);
        }
        report_set_discard(&set);
        EXPECT_EQ(read_text(rd.normal), "new normal\n");
        EXPECT_EQ(read_text(rd.error), std::string(100000, 'e'));
        EXPECT_EQ(read_text(rd.hidden), "new hidden\n");
        EXPECT_EQ(rd.names(), kOnlyReports);
        struct stat st;
        ASSERT_EQ(stat(rd.normal.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
    }
}

// A report that lost bytes at its close (storage full, a quota used up, an
// I/O error): nothing is put in place, each loss is told with its report's
// text, and the discard leaves the earlier reports whole and nothing else.
TEST(ReportSet, LostBytesKeepTheEarlierReports)
{
    const struct {
        size_t fails;
        int error;
    } cases[] = {
        {report_normal, ENOSPC},
        {report_error, ENOSPC},
        {report_normal, EDQUOT},
        {report_error, EIO},
        {report_hidden, ENOSPC},
        {report_hidden, EIO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.fails) + " " + std::to_string(c.error));
        report_dir rd;
        report_set set{};
        failure why;
        ASSERT_TRUE(report_set_create(&set, rd.kinds, &why));
        report_put(set.stream[report_normal], "lost\n");
        report_put(set.stream[report_error], "lost too\n");
        failure lost[report_count];
        bool replaced = true;
        {
            close_seam seam(set.stream[c.fails]->fd, c.error);
            EXPECT_FALSE(report_set_save(&set, lost, &replaced));
        }
        EXPECT_FALSE(replaced);
        for (size_t i = 0; i < report_count; ++i) {
            const bool failed = i == c.fails;
            EXPECT_EQ(lost[i].text, failed ? rd.kinds[i].write_failed : nullptr);
            EXPECT_EQ(lost[i].error, failed ? c.error : 0);
            EXPECT_EQ(set.stream[i], nullptr) << "every report is closed";
        }
        EXPECT_EQ(storage_full(c.error), c.error != EIO);
        EXPECT_TRUE(rd.kept());
        report_set_discard(&set);
        EXPECT_TRUE(rd.kept());
        EXPECT_EQ(rd.names(), kOnlyReports);
    }
}

// A temporary file an earlier, killed run left (longer than what this run
// writes) is emptied by the open: the report holds this run's bytes alone.
TEST(ReportSet, TemporaryFileOfAKilledRunIsEmptied)
{
    report_dir rd;
    write_file(rd.dir.file(".vadrek.txt.tmp"), std::string(200000, 'k'));
    report_set set{};
    failure why;
    ASSERT_TRUE(report_set_create(&set, rd.kinds, &why));
    report_put(set.stream[report_normal], "short\n");
    failure lost[report_count];
    bool replaced = false;
    EXPECT_TRUE(report_set_save(&set, lost, &replaced));
    report_set_discard(&set);
    EXPECT_EQ(read_text(rd.normal), "short\n");
    EXPECT_EQ(read_text(rd.error), "");
    EXPECT_EQ(read_text(rd.hidden), "");
    EXPECT_EQ(rd.names(), kOnlyReports);
}

// A later report that cannot be made removes the earlier ones' temporary
// files with it; the failure is that report's, with the open's reason.
TEST(ReportSet, AReportThatCannotBeMadeTakesTheOthersWithIt)
{
    const struct {
        const char* what;
        size_t missing;
        const char* text;
    } cases[] = {
        {"the first", report_normal, kCreateNormal},
        {"the second", report_error, kCreateError},
        {"the third", report_hidden, kCreateHidden},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        report_dir rd;
        const std::string elsewhere = rd.dir.file("missing/report.txt");
        rd.kinds[c.missing].path = elsewhere.c_str();
        report_set set{};
        failure why;
        EXPECT_FALSE(report_set_create(&set, rd.kinds, &why));
        EXPECT_EQ(why.text, c.text);
        EXPECT_EQ(why.error, ENOENT);
        for (size_t i = 0; i < report_count; ++i) {
            EXPECT_EQ(set.stream[i], nullptr);
            EXPECT_EQ(set.temp_path[i], nullptr);
        }
        report_set_discard(&set);
        EXPECT_TRUE(rd.kept());
        EXPECT_EQ(rd.names(), kOnlyReports);
    }
}

// A report that exists but may not be written is refused when the reports
// are made, as emptying it was, before any work is spent on it.
TEST(ReportSet, UnwritableReportIsRefusedWhenMade)
{
    if (geteuid() == 0) GTEST_SKIP() << "root writes a read-only file anyway";
    report_dir rd;
    ASSERT_EQ(chmod(rd.error.c_str(), 0444), 0);
    report_set set{};
    failure why;
    EXPECT_FALSE(report_set_create(&set, rd.kinds, &why));
    EXPECT_EQ(why.text, kCreateError);
    EXPECT_EQ(why.error, EACCES);
    report_set_discard(&set);
    EXPECT_TRUE(rd.kept());
    EXPECT_EQ(rd.names(), kOnlyReports);
}

// The teardown discards whatever a run holds, on every path: a set never
// made, one discarded already, one whose streams are still open.
TEST(ReportSet, DiscardOnEveryPath)
{
    report_set zeroed{};
    report_set_discard(&zeroed);
    report_set_discard(&zeroed);

    report_dir rd;
    report_set set{};
    failure why;
    ASSERT_TRUE(report_set_create(&set, rd.kinds, &why));
    report_put(set.stream[report_normal], "never saved\n");
    errno = 0;
    report_set_discard(&set);
    EXPECT_EQ(errno, 0) << "the discard leaves errno alone";
    report_set_discard(&set);
    EXPECT_TRUE(rd.kept());
    EXPECT_EQ(rd.names(), kOnlyReports);
}
