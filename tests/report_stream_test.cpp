/*
 * Tests the report stream on files it opens in a scratch directory: its numbers against printf's
 * conversions, long output against the text put, and its errors through /dev/full and a close that
 * fails. report_close closes through the report_close_fd pointer, which one test points at a
 * failing close and sets back to ::close before its last part. Flush and close return an error
 * number, and the tests check that errno stays zero across them. The last test pins the byte
 * counts of fixed texts.
 */
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "report_stream.h"
#include "test_support.h"
#include "texts.h"

// printf's conversions are the reference for the report's numbers.
TEST(ReportStream, NumbersMatchPrintfConversions)
{
    // Zero, one digit, a hex letter, the 32- and 64-bit limits and INT64_MIN, whose negation
    // overflows, so a sign handled by negating would go wrong there.
    const uint64_t hex_values[] = {0, 1, 10, 0xa0, 0x7fffffff, 0x123456789abcdef0ull, UINT64_MAX};
    const int64_t dec_values[] = {0, 7, -1, 1025, INT32_MAX, INT64_MAX, INT64_MIN};
    temp_dir dir;
    report_stream* rs = report_open(dir.file("r").c_str());
    ASSERT_NE(rs, nullptr);
    std::string expected;
    char buf[64];
    for (uint64_t v : hex_values) {
        report_put_hex(rs, v);
        report_put(rs, ",");
        std::snprintf(buf, sizeof buf, "%" PRIx64 ",", v);
        expected += buf;
    }
    for (int64_t v : dec_values) {
        report_put_dec(rs, v);
        report_put(rs, ",");
        std::snprintf(buf, sizeof buf, "%" PRId64 ",", v);
        expected += buf;
    }
    // A format-like string and a multibyte UTF-8 character must pass through as raw bytes, never
    // read as a format.
    report_put_cstr(rs, "%s%n\xe4\xb8\xad");
    expected += "%s%n\xe4\xb8\xad";
    report_close(rs);
    EXPECT_EQ(read_text(dir.file("r")), expected);
}

TEST(ReportStream, LongOutputCrossesTheBufferWhole)
{
    temp_dir dir;
    report_stream* rs = report_open(dir.file("r").c_str());
    ASSERT_NE(rs, nullptr);
    std::string expected;
    // 50000 lines, several hundred kilobytes, cross the stream's buffer many times; the flush then
    // returns 0 because every write succeeded.
    for (int i = 0; i < 50000; ++i) {
        std::string piece = "line " + std::to_string(i) + "\n";
        report_put(rs, piece);
        expected += piece;
    }
    EXPECT_EQ(report_flush(rs), 0);
    report_close(rs);
    EXPECT_EQ(read_text(dir.file("r")), expected);
}

TEST(ReportStream, CreatesEmptiesAndRefusesAMissingDirectory)
{
    temp_dir dir;
    write_file(dir.file("r"), std::string("old contents"));
    // An existing file is truncated by the open, so the old contents are gone even though nothing
    // was written.
    report_stream* rs = report_open(dir.file("r").c_str());
    ASSERT_NE(rs, nullptr);
    report_close(rs);
    EXPECT_EQ(read_text(dir.file("r")), "");

    errno = 0;
    // A path under a missing directory gives null, with errno left by the failed open.
    EXPECT_EQ(report_open(dir.file("missing/r").c_str()), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

TEST(ReportStream, FlushReportsTheFirstWriteError)
{
    temp_dir dir;
    // Every write to /dev/full fails with ENOSPC; the symlink gives report_open a path that
    // reaches it.
    ASSERT_EQ(symlink("/dev/full", dir.file("full").c_str()), 0);
    report_stream* rs = report_open(dir.file("full").c_str());
    ASSERT_NE(rs, nullptr);
    report_put(rs, "some text");
    errno = 0;
    EXPECT_EQ(report_flush(rs), ENOSPC);
    EXPECT_EQ(errno, 0) << "flush must leave errno alone";
    // The first error is kept: a later flush still returns ENOSPC after more text is put.
    report_put(rs, "more");
    EXPECT_EQ(report_flush(rs), ENOSPC);
    report_close(rs);
}

namespace {
int close_then_fail(int fd)
{
    // The descriptor is closed first so it does not leak; then EIO is reported, as a file system
    // that loses a write only at close would.
    close(fd);
    errno = EIO;
    return -1;
}
}  // namespace

// A close that fails is a lost report; the first error is the one told.
TEST(ReportStream, CloseReportsACloseFailureAfterTheWrites)
{
    temp_dir dir;
    report_close_fd = close_then_fail;
    report_stream* rs = report_open(dir.file("r").c_str());
    ASSERT_NE(rs, nullptr);
    report_put(rs, "all of it");
    errno = 0;
    // All the bytes reached the file; only the close's failure is returned.
    EXPECT_EQ(report_close(rs), EIO);
    EXPECT_EQ(errno, 0) << "close must leave errno alone";
    EXPECT_EQ(read_text(dir.file("r")), "all of it");

    ASSERT_EQ(symlink("/dev/full", dir.file("full").c_str()), 0);
    rs = report_open(dir.file("full").c_str());
    ASSERT_NE(rs, nullptr);
    report_put(rs, "lost");
    // The write already failed with ENOSPC, so close returns that first error rather than the EIO
    // from close_then_fail.
    EXPECT_EQ(report_close(rs), ENOSPC);
    // The real close is restored so the rest of this test and later tests close normally.
    report_close_fd = ::close;

    rs = report_open(dir.file("r").c_str());
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(report_close(rs), 0);
    // Closing null does nothing and returns 0.
    EXPECT_EQ(report_close(nullptr), 0);
}

// The fixed blocks have fixed byte counts; a wrong character (a half-width
// colon for a full-width one, say) changes the count.
TEST(ReportTexts, FixedBlocksHaveTheirByteCounts)
{
    struct {
        std::string_view text;
        size_t bytes;
    } cases[] = {
        {texts::kReportTitle, 27},
        {texts::kReportType, 19},
        {texts::kErrorReportTitle, 46},
        {texts::kFunctionHeading, 37},
        {texts::kUncomputableStatus, 44},
        {texts::kRelocationBanner, 26},
        {texts::kNoRelocations, 37},
        {texts::kPreviewBadOffset, 12},
        {texts::kPreviewReadFailed, 12},
        {texts::kPreviewUndecodable, 12},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text.size(), c.bytes) << c.text;
    // The banner's first 16 bytes are fixed, and each byte after them must be a decimal digit.
    EXPECT_EQ(texts::kRelocationBanner.substr(0, 16), "\nBY:DORVANEK\nQQ:");
    for (char digit : texts::kRelocationBanner.substr(16)) EXPECT_TRUE(digit >= '0' && digit <= '9');
}
