// Libraries inside app bundles, ZIP archives of APKs: SAI's and
// bundletool's .apks, XAPK, APKM. A path names the library through each
// level, ARCHIVE!/SPLIT.apk!/lib/ABI/libx.so, and the reports are those of
// the extracted library but for the "文件:" line.
#include <stdexcept>

#include <gtest/gtest.h>

#include "archive_hint.h"
#include "test_support.h"
#include "zip_builder.h"

namespace {

const std::string kSample = std::string(SOSCAN_FIXTURES) + "/libsample_arm64.so";
const std::string kLib = "lib/arm64-v8a/libsample.so";
const std::string kDamaged = "错误: APK文件格式错误 (原因: Invalid argument)\n";
const std::string kMissing = "错误: APK中找不到该文件 (原因: No such file or directory)\n";

bytes manifest() { return bytes(200, 'm'); }

// A split APK holding the library: stored and page-aligned as Android
// packs native code, or deflated.
bytes split_apk(uint16_t lib_method = 0, uint64_t align = 4096)
{
    return build_zip({{"AndroidManifest.xml", manifest(), 8}, {"resources.arsc", bytes(300, 'r'), 0},
                      {kLib, read_file(kSample), lib_method, align}})
        .data;
}

bytes base_apk() { return build_zip({{"AndroidManifest.xml", manifest(), 8}, {"classes.dex", bytes(500, 'd'), 8}}).data; }

struct bundle_run {
    temp_dir dir;
    run_result result;
    std::string typed;
    bundle_run(const bytes& bundle, const std::string& suffix)
    {
        write_file(dir.file("app.bundle"), bundle);
        typed = dir.file("app.bundle") + suffix;
        result = run_soscan(typed + "\n", dir.path);
    }
    std::string normal() const { return read_text(dir.file("vadrek.txt")); }
    std::string error() const { return read_text(dir.file("vadrelerror.txt")); }
};

void expect_sample_reports(const bundle_run& run)
{
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(run.result.err, "");
    const tool_reports expected = reports_as_typed(kSample, run.typed);
    EXPECT_EQ(run.normal(), expected.normal);
    EXPECT_EQ(run.error(), expected.error);
}

}  // namespace

TEST(Bundle, EachKindOfBundleGivesItsLibrarysReports)
{
    const struct {
        const char* what;
        bytes bundle;
        std::string suffix;
    } cases[] = {
        {"SAI .apks: stored, unaligned",
         build_zip({{"base.apk", base_apk(), 0}, {"split_config.arm64_v8a.apk", split_apk(), 0}}).data,
         "!/split_config.arm64_v8a.apk!/" + kLib},
        {"SAI .apks: the split aligned",
         build_zip({{"base.apk", base_apk(), 0}, {"split_config.arm64_v8a.apk", split_apk(), 0, 4096}}).data,
         "!/split_config.arm64_v8a.apk!/" + kLib},
        {"bundletool .apks",
         build_zip({{"toc.pb", bytes(40, 't'), 8}, {"splits/base-master.apk", base_apk(), 0},
                    {"splits/base-arm64_v8a.apk", split_apk(), 0}})
             .data,
         "!/splits/base-arm64_v8a.apk!/" + kLib},
        {"XAPK",
         build_zip({{"manifest.json", bytes(90, 'j'), 8}, {"com.example.app.apk", base_apk(), 0},
                    {"config.arm64_v8a.apk", split_apk(), 0}})
             .data,
         "!/config.arm64_v8a.apk!/" + kLib},
        {"APKM: deflated APKs",
         build_zip({{"info.json", bytes(90, 'j'), 8}, {"base.apk", base_apk(), 8},
                    {"split_config.arm64_v8a.apk", split_apk(), 8}})
             .data,
         "!/split_config.arm64_v8a.apk!/" + kLib},
        {"a library deflated inside a stored split",
         build_zip({{"base.apk", base_apk(), 0}, {"split_config.arm64_v8a.apk", split_apk(8), 0}}).data,
         "!/split_config.arm64_v8a.apk!/" + kLib},
        {"a library deflated inside a deflated split",
         build_zip({{"split_config.arm64_v8a.apk", split_apk(8), 8}}).data,
         "!/split_config.arm64_v8a.apk!/" + kLib},
        {"a library stored unaligned in a split at an odd offset",
         build_zip({{"x", {'x'}, 0}, {"split.apk", split_apk(0, 0), 0}}).data, "!/split.apk!/" + kLib},
        {"ZIP64 outside, plain inside",
         build_zip({{"split.apk", split_apk(), 0}}, "", true).data, "!/split.apk!/" + kLib},
        {"AAB: one level, as before",
         build_zip({{"base/manifest/AndroidManifest.xml", manifest(), 8},
                    {"base/lib/arm64-v8a/libsample.so", read_file(kSample), 0}})
             .data,
         "!/base/lib/arm64-v8a/libsample.so"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bundle_run run(c.bundle, c.suffix);
        expect_sample_reports(run);
    }
}

// Levels: three archives deep is read; four is the most; a fifth archive
// is refused, however the path goes on.
TEST(Bundle, ThreeLevelsAndTheLimit)
{
    bytes level = build_zip({{kLib, read_file(kSample), 0}}).data;  // the innermost archive
    std::string suffix = "!/" + kLib;
    std::vector<std::pair<bytes, std::string>> nested;  // {archive, suffix}, one level more each time
    nested.push_back({level, suffix});
    for (int i = 2; i <= 5; ++i) {
        const std::string name = "level" + std::to_string(i - 1) + ".apk";
        level = build_zip({{"pad.txt", bytes(static_cast<size_t>(i), 'p'), 0}, {name, level, static_cast<uint16_t>(i % 2 == 0 ? 0 : 8)}}).data;
        suffix = "!/" + name + suffix;
        nested.push_back({level, suffix});
    }
    for (size_t archives = 1; archives <= 5; ++archives) {
        SCOPED_TRACE(std::to_string(archives) + " archives");
        bundle_run run(nested[archives - 1].first, nested[archives - 1].second);
        if (archives <= 4) {
            expect_sample_reports(run);
        } else {
            EXPECT_EQ(run.result.status, 255);
            EXPECT_EQ(run.result.err, kDamaged);
        }
    }
}

// An entry of the whole rest of the path is the library, before any split:
// an entry named "a.apk!/lib.so" wins over the entry lib.so of a.apk.
TEST(Bundle, WholeNameBeforeAnySplit)
{
    const bytes lib = read_file(kSample);
    const bytes inner = build_zip({{"lib.so", {'n', 'o'}, 0}}).data;
    bundle_run run(build_zip({{"a.apk", inner, 0}, {"a.apk!/lib.so", lib, 0}}).data, "!/a.apk!/lib.so");
    expect_sample_reports(run);
}

TEST(Bundle, Failures)
{
    const bytes good = build_zip({{"split.apk", split_apk(), 0}}).data;
    const struct {
        const char* what;
        bytes bundle;
        std::string suffix;
        std::string err;
    } cases[] = {
        {"no such inner archive", good, "!/other.apk!/" + kLib, kMissing},
        {"no such library in the inner archive", good, "!/split.apk!/lib/arm64-v8a/libother.so", kMissing},
        {"an inner entry that is not a ZIP", build_zip({{"split.apk", bytes(5000, 'z'), 0}}).data,
         "!/split.apk!/" + kLib, kDamaged},
        {"an inner archive named twice", build_zip({{"split.apk", split_apk(), 0}, {"split.apk", split_apk(), 0}}).data,
         "!/split.apk!/" + kLib, kDamaged},
        {"an inner archive whose library is named twice",
         build_zip({{"split.apk", build_zip({{kLib, read_file(kSample), 0}, {kLib, read_file(kSample), 0}}).data, 0}}).data,
         "!/split.apk!/" + kLib, kDamaged},
        {"a damaged inner directory",
         [] {
             bytes split = split_apk();
             split[split.size() - 22] = 'X';  // the end record's signature
             return build_zip({{"split.apk", split, 0}}).data;
         }(),
         "!/split.apk!/" + kLib, kDamaged},
        {"an inner archive cut by its entry's size",
         [] {
             zip_image z = build_zip({{"split.apk", split_apk(), 0}});
             put_entry_u32(z, 0, kCentralCompressed, 100);
             put_entry_u32(z, 0, kCentralSize, 100);
             return z.data;
         }(),
         "!/split.apk!/" + kLib, kDamaged},
        {"an inner archive with a bad CRC-32",
         [] {
             zip_image z = build_zip({{"split.apk", split_apk(), 8}});
             put_entry_u32(z, 0, kCentralCrc, 0x12345678);
             return z.data;
         }(),
         "!/split.apk!/" + kLib, "错误: 解压失败 (原因: Invalid argument)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bundle_run run(c.bundle, c.suffix);
        EXPECT_EQ(run.result.status, 255);
        EXPECT_EQ(run.result.err, c.err);
    }
}

// A bundle named without "!/": the hint lists paths that can be typed as
// they stand, one level into its APKs, those of the device's ABI first.
TEST(Bundle, BareBundleHint)
{
    const bytes lib = {'x'};
    const bytes arm64 = build_zip({{"lib/arm64-v8a/libhermes.so", lib, 0}, {"lib/arm64-v8a/libc++_shared.so", lib, 0}}).data;
    const bytes x86 = build_zip({{"lib/x86_64/libhermes.so", lib, 0}}).data;
    const bytes odd = build_zip({{"lib/\x1b[31mred.so", lib, 0}}).data;
    bundle_run run(build_zip({{"base.apk", base_apk(), 0},
                              {"split_config.arm64_v8a.apk", arm64, 0},
                              {"split_config.x86_64.apk", x86, 8},
                              {"assets/plugin.so", lib, 0},
                              {"odd.apk", odd, 0}})
                       .data,
                   "");
    EXPECT_EQ(run.result.status, 255);
#if defined(__x86_64__)
    const std::string own = "  split_config.x86_64.apk!/lib/x86_64/libhermes.so\n";
    const std::string others = "  split_config.arm64_v8a.apk!/lib/arm64-v8a/libhermes.so\n"
                               "  split_config.arm64_v8a.apk!/lib/arm64-v8a/libc++_shared.so\n"
                               "  assets/plugin.so\n"
                               "  odd.apk!/lib/\\x1b[31mred.so\n";
#else
    const std::string own = "  split_config.arm64_v8a.apk!/lib/arm64-v8a/libhermes.so\n"
                            "  split_config.arm64_v8a.apk!/lib/arm64-v8a/libc++_shared.so\n";
    const std::string others = "  split_config.x86_64.apk!/lib/x86_64/libhermes.so\n"
                               "  assets/plugin.so\n"
                               "  odd.apk!/lib/\\x1b[31mred.so\n";
#endif
    EXPECT_EQ(run.result.err, "错误: 不是ELF文件 (原因: Success)\n"
                              "提示: 这是APK/ZIP文件，请用 路径!/条目 指定其中的库，例如:\n" +
                                  own + others);

    // At most 20 paths.
    std::vector<zip_member> many;
    for (int i = 0; i < 30; ++i)
        many.push_back({"split" + std::to_string(i) + ".apk",
                        build_zip({{"lib/arm64-v8a/lib" + std::to_string(i) + ".so", lib, 0}}).data, 0});
    bundle_run full(build_zip(many).data, "");
    size_t lines = 0;
    for (char c : full.result.err) lines += c == '\n';
    EXPECT_EQ(lines, 22u) << full.result.err;
}

// A deflated inner APK is inflated for the hint only up to a size: each at
// most kHintInflateEach bytes inflated, all together at most
// kHintInflateTotal. Beyond that it is named without its libraries.
TEST(Bundle, BareBundleHintInflatesInnerApksOnlyUpToABound)
{
    // An APK of exactly `size` bytes holding one library.
    auto apk_of_size = [](const std::string& lib_name, uint64_t size) {
        const bytes lib = {'x'};
        const uint64_t overhead = build_zip({{lib_name, lib, 0}, {"pad", {}, 0}}).data.size();
        bytes apk = build_zip({{lib_name, lib, 0}, {"pad", bytes(size - overhead, 0), 0}}).data;
        if (apk.size() != size) throw std::runtime_error("APK of the wrong size");
        return apk;
    };
    const std::string lib = "lib/x86/libx.so";  // no device's own ABI here, so the order is the directory's
    const std::string hint = "错误: 不是ELF文件 (原因: Success)\n"
                             "提示: 这是APK/ZIP文件，请用 路径!/条目 指定其中的库，例如:\n";
    {
        SCOPED_TRACE("each");
        bundle_run run(build_zip({{"a.apk", apk_of_size(lib, kHintInflateEach), 8},
                                  {"b.apk", apk_of_size(lib, kHintInflateEach + 1), 8},
                                  {"c.apk", apk_of_size(lib, kHintInflateEach + 1), 0}})
                           .data,
                       "");
        EXPECT_EQ(run.result.err, hint + "  a.apk!/" + lib + "\n  b.apk!/\n  c.apk!/" + lib + "\n");
    }
    {
        SCOPED_TRACE("all together");
        static_assert(kHintInflateTotal % kHintInflateEach == 0, "whole APKs fill the total");
        std::vector<zip_member> members;
        std::string expected = hint;
        const uint64_t fit = kHintInflateTotal / kHintInflateEach;
        const bytes full = apk_of_size(lib, kHintInflateEach);
        for (uint64_t i = 0; i < fit; ++i) {
            members.push_back({"f" + std::to_string(i) + ".apk", full, 8});
            expected += "  f" + std::to_string(i) + ".apk!/" + lib + "\n";
        }
        // The allowance is used up: even a small deflated APK is only
        // named, while a stored one is still read in place.
        members.push_back({"small.apk", apk_of_size(lib, 1000), 8});
        members.push_back({"stored.apk", apk_of_size(lib, 1000), 0});
        expected += "  small.apk!/\n  stored.apk!/" + lib + "\n";
        bundle_run run(build_zip(members).data, "");
        EXPECT_EQ(run.result.err, expected);
    }
}
