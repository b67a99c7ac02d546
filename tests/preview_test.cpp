/*
 * Tests disassemble_opcodes, which writes an AArch64 and a Thumb decoding of the bytes at a file
 * offset into two caller buffers, against cstool's output for the same bytes and against fixed
 * texts where nothing can be read or decoded. code_image appends hex code to the sample library so
 * the code starts at a chosen file offset and ends the file; preview pre-fills both buffers so
 * anything the call leaves unwritten shows. The cases also pin truncation to the buffer size,
 * untouched bytes past it, no state between calls, a closed handle and size zero.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "cstool.h"
#include "test_support.h"

namespace {

bytes from_hex(const std::string& hex)
{
    bytes out;
    // Takes two hex digits per byte and drops a trailing odd digit, since the loop needs i + 1 <
    // size: "00bf00" gives three bytes, "c0" one.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The sample library with code placed at file offset `at`; the code ends the file.
struct code_image {
    loaded_image li;
    code_image(const std::string& hex, uint64_t at) : li(place(hex, at)) {}
    static bytes place(const std::string& hex, uint64_t at)
    {
        bytes image = sample_library::make().image;
        // resize pads the image with zero bytes up to at, so the code's first byte lands exactly
        // at file offset at and the file ends right after the code.
        if (image.size() > at) throw std::runtime_error("code would overlap the image");
        image.resize(at);
        bytes code = from_hex(hex);
        image.insert(image.end(), code.begin(), code.end());
        return image;
    }
    std::pair<std::string, std::string> preview(uint64_t offset, uint64_t size = 128)
    {
        // The 0x55 fill holds no NUL, so c_str() keeps only the text up to the first terminator
        // the call wrote.
        std::string arm64(size, '\x55'), thumb(size, '\x55');
        disassemble_opcodes(&li.state, offset, arm64.data(), thumb.data(), size);
        return {arm64.c_str(), thumb.c_str()};
    }
};

constexpr uint64_t kAt = 0x1000;

}  // namespace

TEST(Preview, DecodesAsAArch64AndThumbLikeCstool)
{
    const struct {
        const char* what;
        const char* hex;
        uint64_t at;
    } cases[] = {
        {"prologue", "fd7bbfa9", kAt},
        {"no operands", "c0035fd6", kAt},
        {"pc-relative branch", "00000094", kAt},
        {"same branch elsewhere", "00000094", 2 * kAt},
        {"adrp", "10000090", 0x1234},
        {"thumb bl", "00f000f8", kAt},
        {"zeros", "00000000", kAt},
        {"simd", "2000df4c", kAt},
        {"two bytes left", "7047", kAt},
        {"three bytes left", "00bf00", kAt},
        {"one byte left", "c0", kAt},
        {"cut 32-bit thumb", "00f0", kAt},
        {"sixteen bytes, first decoded", "fd7bbfa9fd030091c0035fd61f2003d5", kAt},
        {"more than the window", "1f2003d51f2003d51f2003d51f2003d51f2003d5", kAt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        code_image img(c.hex, c.at);
        ASSERT_EQ(img.li.init_result, 0) << img.li.init_stderr;
        auto [arm64, thumb] = img.preview(c.at);
        // The first 32 hex digits are 16 bytes; cstool gets only those, so the 20-byte case checks
        // that bytes beyond them change nothing.
        std::string window = std::string(c.hex).substr(0, 32);
        EXPECT_EQ(arm64, cstool_preview("arm64", window, c.at));
        EXPECT_EQ(thumb, cstool_preview("thumb", window, c.at));
    }
}

TEST(Preview, KnownTextsAndSeparator)
{
    code_image img("fd7bbfa9c0035fd6", kAt);
    ASSERT_EQ(img.li.init_result, 0);
    EXPECT_EQ(img.preview(kAt).first, "stp    x29, x30, [sp, #-0x10]!");
    EXPECT_EQ(img.preview(kAt + 4).first, "ret");
    // The same bl at two offsets: the target is relative to the file offset.
    code_image a("00000094", 0x1000), b("00000094", 0x2000);
    // A bl with a zero displacement targets its own position, so the printed target equals the
    // file offset the code sits at.
    EXPECT_EQ(a.preview(0x1000).first, "bl    #0x1000");
    EXPECT_EQ(b.preview(0x2000).first, "bl    #0x2000");
}

TEST(Preview, FixedTextsWhereNothingCanBeDecoded)
{
    code_image img("fd7bbfa9", kAt);
    ASSERT_EQ(img.li.init_result, 0);
    // One past the code's last byte, which is also the end of the file.
    const uint64_t end = kAt + 4;
    const struct {
        const char* what;
        uint64_t offset;
        const char* arm64;
        const char* thumb;
    } cases[] = {
        {"at the end of the file", end, "读取失败", "读取失败"},
        {"past the end", end + 1000, "读取失败", "读取失败"},
        {"beyond what the file system can seek", 1ull << 50, "读取失败", "读取失败"},
        {"largest position", (1ull << 63) - 1, "读取失败", "读取失败"},
        {"2^63", 1ull << 63, "偏移无效", "偏移无效"},
        {"2^64 - 1", ~0ull, "偏移无效", "偏移无效"},
        {"last byte", end - 1, "无法解析", "无法解析"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto [arm64, thumb] = img.preview(c.offset);
        EXPECT_EQ(arm64, c.arm64);
        EXPECT_EQ(thumb, c.thumb);
    }
}

TEST(Preview, CutToTheBufferSizeAndNoByteBeyond)
{
    code_image img("fd7bbfa9", kAt);
    ASSERT_EQ(img.li.init_result, 0);
    const std::string full = cstool_preview("arm64", "fd7bbfa9", kAt);
    const std::string fixed = "偏移无效";
    // Each buffer has 8 spare 0x55 bytes after size, to catch a write past it.
    for (uint64_t size : {1, 2, 3, 4, 5, 6, 7, 8, 12, 29, 30, 31, 32, 128}) {
        SCOPED_TRACE(size);
        bytes arm64(size + 8, 0x55), thumb(size + 8, 0x55);
        disassemble_opcodes(&img.li.state, kAt, reinterpret_cast<char*>(arm64.data()),
                            reinterpret_cast<char*>(thumb.data()), size);
        // The text is cut to size - 1 bytes plus its NUL: size 1 gives an empty string, size 5
        // keeps four bytes.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(arm64.data())),
                  full.substr(0, std::min<size_t>(full.size(), size - 1)));
        for (uint64_t i = size; i < size + 8; ++i) EXPECT_EQ(arm64[i], 0x55) << i;

        // Offset 2^63 gives the fixed text; the substr cut is by bytes, so a small size may end
        // inside a multi-byte character.
        disassemble_opcodes(&img.li.state, 1ull << 63, reinterpret_cast<char*>(arm64.data()),
                            reinterpret_cast<char*>(thumb.data()), size);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(thumb.data())),
                  fixed.substr(0, std::min<size_t>(fixed.size(), size - 1)));
        for (uint64_t i = size; i < size + 8; ++i) EXPECT_EQ(thumb[i], 0x55) << i;
    }
}

TEST(Preview, NothingOfAnEarlierTextRemains)
{
    code_image img("c0035fd6", kAt);
    ASSERT_EQ(img.li.init_result, 0);
    char arm64[128], thumb[128];
    std::memset(arm64, 'A', sizeof arm64);
    std::memset(thumb, 'A', sizeof thumb);
    // Only the call's own terminator after "ret" can end the string early; without it the old 'A's
    // would follow.
    arm64[127] = thumb[127] = '\0';
    disassemble_opcodes(&img.li.state, kAt, arm64, thumb, sizeof arm64);
    EXPECT_STREQ(arm64, "ret");
    EXPECT_EQ(std::string(thumb), cstool_preview("thumb", "c0035fd6", kAt));
}

TEST(Preview, ClosedHandleGivesUndecodableForThatModeOnly)
{
    code_image img("fd7bbfa9", kAt);
    ASSERT_EQ(img.li.init_result, 0);
    csh saved = img.li.state.arm64_handle;
    img.li.state.arm64_handle = 0;
    auto [arm64, thumb] = img.preview(kAt);
    // Restored right after the call, so only this preview sees the closed AArch64 handle.
    img.li.state.arm64_handle = saved;
    EXPECT_EQ(arm64, "无法解析");
    EXPECT_EQ(thumb, cstool_preview("thumb", "fd7bbfa9", kAt));
}

// Thumb IT-block state does not carry from one preview to the next: an
// "it eq" previewed first must not make the next add conditional.
TEST(Preview, NoStateCarriesBetweenPreviews)
{
    // Two Thumb halfwords: the "it eq" at kAt, then the add at kAt + 2, previewed on its own
    // afterwards.
    code_image img("08bf8818", kAt);
    ASSERT_EQ(img.li.init_result, 0);
    EXPECT_EQ(img.preview(kAt).second, "it    eq");
    EXPECT_EQ(img.preview(kAt + 2).second, cstool_preview("thumb", "8818", kAt + 2));
    EXPECT_EQ(img.preview(kAt + 2).second, "adds    r0, r1, r2");
}

TEST(Preview, SizeZeroWritesNothing)
{
    code_image img("c0035fd6", kAt);
    ASSERT_EQ(img.li.init_result, 0);
    char arm64 = 'x', thumb = 'y';
    // With size 0 the call may write nothing, not even a terminator, into either single-char
    // buffer.
    disassemble_opcodes(&img.li.state, kAt, &arm64, &thumb, 0);
    EXPECT_EQ(arm64, 'x');
    EXPECT_EQ(thumb, 'y');
}
