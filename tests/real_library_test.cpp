#include <gtest/gtest.h>

#include "reference_reports.h"
#include "test_support.h"

namespace {
const std::string kSample = std::string(SOSCAN_FIXTURES) + "/libsample_arm64.so";
const std::string kPacked = std::string(SOSCAN_FIXTURES) + "/libsample_packed_arm64.so";
}

// The whole of both reports over a linker-made AArch64 library, against
// readelf and cstool.
TEST(RealLibrary, ReportsMatchReadelfAndCstool)
{
    temp_dir dir;
    run_result r = run_soscan(kSample + "\n", dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    reference_reports expected = make_reference_reports(kSample, kSample);
    EXPECT_EQ(read_text(dir.file("vadrek.txt")), expected.normal);
    EXPECT_EQ(read_text(dir.file("vadrelerror.txt")), expected.error);
}

// A few values checked by hand against `readelf --dyn-syms -r -W` and
// `cstool arm64`, so that the reference itself is held to something.
TEST(RealLibrary, HandCheckedRecords)
{
    temp_dir dir;
    run_result r = run_soscan(kSample + "\n", dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string normal = read_text(dir.file("vadrek.txt"));
    std::string error = read_text(dir.file("vadrelerror.txt"));
    // sample_ret at 0x8a0 (readelf): bytes 40 05 80 d2, which objdump shows as
    // "mov x0, #0x2a" and `cstool arm64 400580d2 8a0` as "movz x0, #0x2a".
    EXPECT_NE(normal.find("函数名: sample_ret\n  偏移: 0x8a0\n"), std::string::npos);
    EXPECT_NE(normal.find("  ARM (64)操作码: movz    x0, #0x2a\n"), std::string::npos) << normal;
    EXPECT_NE(error.find(expected_uncomputable("puts", 0)), std::string::npos);
    EXPECT_NE(error.find(expected_uncomputable("malloc", 0)), std::string::npos);
    EXPECT_EQ(error.find("sample_weak"), std::string::npos);
    EXPECT_EQ(normal.find("sample_weak"), std::string::npos);
    EXPECT_EQ(normal.find("函数名: sample_counter"), std::string::npos);
    // R_AARCH64_ABS64 against puts (257) and GLOB_DAT against sample_counter (1025).
    EXPECT_NE(normal.find("外部符号: puts\n"), std::string::npos);
    EXPECT_NE(normal.find("  重定位类型: 257\n\n"), std::string::npos);
    EXPECT_NE(normal.find("外部符号: sample_counter\n"), std::string::npos);
    EXPECT_NE(normal.find("  重定位类型: 1025\n\n"), std::string::npos);
    // .rela.plt is not listed: JUMP_SLOT is type 1026.
    EXPECT_EQ(normal.find("  重定位类型: 1026\n"), std::string::npos);
    EXPECT_NE(normal.find("\nBY:DORVANEK\nQQ:0000000000外部符号: "), std::string::npos);
}

// The same code linked by lld with Android's packed relocations and RELR:
// the relocations come from llvm-readelf, which decodes the packed table
// (binutils' readelf lists none of it).
TEST(RealLibrary, PackedRelocationsMatchLlvmReadelf)
{
    temp_dir dir;
    run_result r = run_soscan(kPacked + "\n", dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    reference_reports expected = make_reference_reports(kPacked, kPacked, "llvm-readelf");
    std::string normal = read_text(dir.file("vadrek.txt"));
    EXPECT_EQ(normal, expected.normal);
    EXPECT_EQ(read_text(dir.file("vadrelerror.txt")), expected.error);
    // Checked by hand against `llvm-readelf -r`: four entries, all named, so
    // four records; puts is R_AARCH64_ABS64 (257).
    size_t records = 0;
    for (size_t at = normal.find("外部符号: "); at != std::string::npos; at = normal.find("外部符号: ", at + 1))
        ++records;
    EXPECT_EQ(records, 4u);
    EXPECT_NE(normal.find("外部符号: puts\n"), std::string::npos);
    EXPECT_NE(normal.find("外部符号: sample_counter\n"), std::string::npos);
}
