// Libraries inside app bundles, ZIP archives of APKs: SAI's and
// bundletool's .apks, XAPK, APKM. A path names the library through each
// level, ARCHIVE!/SPLIT.apk!/lib/ABI/libx.so, and the reports are those of
// the extracted library but for the "文件:" line.
#include <algorithm>
#include <cstdio>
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
const std::string kNearEntries = "提示: 压缩包中没有该条目；其中的库（名称最接近的在前）:\n" "  {dir}/app.bundle!/split.apk!/" + kLib + "\n";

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
        // Then the bundle's libraries to type, the nearest names first
        // ({dir}: where the bundle is).
        {"no such inner archive", good, "!/other.apk!/" + kLib, kMissing + kNearEntries},
        {"no such library in the inner archive", good, "!/split.apk!/lib/arm64-v8a/libother.so",
         kMissing + kNearEntries},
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
        std::string err = c.err;
        if (const size_t at = err.find("{dir}"); at != std::string::npos) err.replace(at, 5, run.dir.path);
        EXPECT_EQ(run.result.err, err);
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
    const std::string at = "  " + run.typed + "!/";
#if defined(__x86_64__)
    const std::string own = at + "split_config.x86_64.apk!/lib/x86_64/libhermes.so\n";
    const std::string others = at + "split_config.arm64_v8a.apk!/lib/arm64-v8a/libhermes.so\n" + at +
                               "split_config.arm64_v8a.apk!/lib/arm64-v8a/libc++_shared.so\n" + at +
                               "assets/plugin.so\n" + at + "odd.apk!/lib/\\x1b[31mred.so\n";
#else
    const std::string own = at + "split_config.arm64_v8a.apk!/lib/arm64-v8a/libhermes.so\n" + at +
                            "split_config.arm64_v8a.apk!/lib/arm64-v8a/libc++_shared.so\n";
    const std::string others = at + "split_config.x86_64.apk!/lib/x86_64/libhermes.so\n" + at +
                               "assets/plugin.so\n" + at + "odd.apk!/lib/\\x1b[31mred.so\n";
#endif
    EXPECT_EQ(run.result.err, std::string("错误: 不是ELF文件 (原因: Success)\n") +
                              kExpectedArchiveHint +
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
// kHintInflateTotal. Beyond that it is offered, after the libraries, as an
// archive to type, without its libraries.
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
    const std::string lib = "lib/riscv64/libx.so";  // no device's own ABI here, so the order is the directory's
    const std::string hint = std::string("错误: 不是ELF文件 (原因: Success)\n") +
                             kExpectedArchiveHint;
    {
        SCOPED_TRACE("each");
        bundle_run run(build_zip({{"a.apk", apk_of_size(lib, kHintInflateEach), 8},
                                  {"b.apk", apk_of_size(lib, kHintInflateEach + 1), 8},
                                  {"c.apk", apk_of_size(lib, kHintInflateEach + 1), 0}})
                           .data,
                       "");
        const std::string at = "  " + run.typed + "!/";
        EXPECT_EQ(run.result.err, hint + at + "a.apk!/" + lib + "\n" + at + "c.apk!/" + lib + "\n" +
                                      kExpectedArchiveInnerHint + at + "b.apk\n");
    }
    {
        SCOPED_TRACE("all together");
        // Each attempt costs its inflated bytes and the compressed bytes
        // read to inflate them, taken before it is made.
        auto cost_of = [](const bytes& apk) { return apk.size() + deflate_raw(apk).size(); };
        // What the hint lists: libraries, then the APKs only named.
        struct listed {
            std::vector<std::string> libraries, archives;
            std::string hint(const std::string& typed) const
            {
                std::string out = std::string("错误: 不是ELF文件 (原因: Success)\n") + kExpectedArchiveHint;
                for (const std::string& l : libraries) out += "  " + typed + "!/" + l + "\n";
                if (!archives.empty()) out += kExpectedArchiveInnerHint;
                for (const std::string& a : archives) out += "  " + typed + "!/" + a + "\n";
                return out;
            }
        };
        std::vector<zip_member> members;
        listed expected;
        const bytes full = apk_of_size(lib, kHintInflateEach);
        const uint64_t fit = kHintInflateTotal / cost_of(full);
        ASSERT_GE(fit, 1u);
        for (uint64_t i = 0; i < fit; ++i) {
            members.push_back({"f" + std::to_string(i) + ".apk", full, 8});
            expected.libraries.push_back("f" + std::to_string(i) + ".apk!/" + lib);
        }
        const uint64_t left = kHintInflateTotal - fit * cost_of(full);
        // The largest APK whose cost is at most what is left: looked into;
        // one byte larger it costs more, and is only named.
        uint64_t low = 1000, high = left;
        ASSERT_LE(cost_of(apk_of_size(lib, low)), left);
        while (high - low > 1) {
            const uint64_t mid = low + (high - low) / 2;
            (cost_of(apk_of_size(lib, mid)) <= left ? low : high) = mid;
        }
        ASSERT_GT(cost_of(apk_of_size(lib, low + 1)), left);
        std::vector<zip_member> over = members;
        listed expected_over = expected;
        members.push_back({"edge.apk", apk_of_size(lib, low), 8});
        expected.libraries.push_back("edge.apk!/" + lib);
        over.push_back({"edge.apk", apk_of_size(lib, low + 1), 8});
        expected_over.archives.push_back("edge.apk");
        // The allowance is used up: even a small deflated APK is only
        // named, while a stored one is still read in place.
        for (auto* m : {&members, &over}) {
            m->push_back({"small.apk", apk_of_size(lib, 1000), 8});
            m->push_back({"stored.apk", apk_of_size(lib, 1000), 0});
        }
        expected.archives.push_back("small.apk");
        expected.libraries.push_back("stored.apk!/" + lib);
        // An APK that is not tried costs nothing: what is left still
        // inflates the small one.
        expected_over.libraries.push_back("small.apk!/" + lib);
        expected_over.libraries.push_back("stored.apk!/" + lib);
        bundle_run run(build_zip(members).data, "");
        EXPECT_EQ(run.result.err, expected.hint(run.typed));
        bundle_run run_over(build_zip(over).data, "");
        EXPECT_EQ(run_over.result.err, expected_over.hint(run_over.typed));
    }
}

namespace {

// A bundle of n inner APK entries whose local headers all end at one
// offset, so that every entry's data is the same bytes: each local header's
// extra field holds the headers after it. A small file that asks for n
// times the work of one inner APK.
bytes shared_data_bundle(size_t n, const bytes& data, uint16_t method, uint32_t crc, uint32_t size)
{
    const size_t name_size = 9;  // "a0000.apk"
    auto name_of = [](size_t i) {
        char name[16];
        std::snprintf(name, sizeof name, "a%04zu.apk", i);
        return std::string(name);
    };
    const uint64_t header = 30 + name_size;
    const uint64_t data_at = n * header;
    if (data_at - header > 0xffff) throw std::runtime_error("too many headers to share one data offset");
    bytes out;
    for (size_t i = 0; i < n; ++i) {
        bytes h(30, 0);
        put_u32(h, 0, 0x04034b50);
        put_u16(h, 4, 20);
        put_u16(h, 8, method);
        put_u32(h, 14, crc);
        put_u32(h, 18, static_cast<uint32_t>(data.size()));
        put_u32(h, 22, size);
        put_u16(h, 26, static_cast<uint16_t>(name_size));
        put_u16(h, 28, static_cast<uint16_t>(data_at - (i * header + header)));
        out.insert(out.end(), h.begin(), h.end());
        const std::string name = name_of(i);
        out.insert(out.end(), name.begin(), name.end());
    }
    out.insert(out.end(), data.begin(), data.end());
    const uint64_t directory_at = out.size();
    for (size_t i = 0; i < n; ++i) {
        bytes c(46, 0);
        put_u32(c, 0, 0x02014b50);
        put_u16(c, 4, 20);
        put_u16(c, 6, 20);
        put_u16(c, 10, method);
        put_u32(c, 16, crc);
        put_u32(c, 20, static_cast<uint32_t>(data.size()));
        put_u32(c, 24, size);
        put_u16(c, 28, static_cast<uint16_t>(name_size));
        put_u32(c, 42, static_cast<uint32_t>(i * header));
        out.insert(out.end(), c.begin(), c.end());
        const std::string name = name_of(i);
        out.insert(out.end(), name.begin(), name.end());
    }
    bytes end(22, 0);
    put_u32(end, 0, 0x06054b50);
    put_u16(end, 8, static_cast<uint16_t>(n));
    put_u16(end, 10, static_cast<uint16_t>(n));
    put_u32(end, 12, static_cast<uint32_t>(out.size() - directory_at));
    put_u32(end, 16, static_cast<uint32_t>(directory_at));
    out.insert(out.end(), end.begin(), end.end());
    return out;
}

}  // namespace

// A bundle typed bare costs bounded work whatever it holds: inflations that
// fail are charged like those that succeed, the directories of inner APKs
// (stored or not) are read within an allowance of their own, and only the
// names the hint can show are kept. Peak memory and processor time are the
// kernel's, against a run on a small bundle; the unbounded reading took
// minutes and gigabytes on these files.
TEST(Bundle, BareBundleHintWorkIsBounded)
{
    temp_dir dir;
    const std::string small = dir.file("small.apks");
    write_file(small, build_zip({{"split.apk", split_apk(), 0}}).data);
    const measured_run baseline = run_soscan_measured(small, dir.path);
    ASSERT_EQ(baseline.result.status, 255) << baseline.result.err;
    const std::string hint = std::string("错误: 不是ELF文件 (原因: Success)\n") +
                             kExpectedArchiveHint;
    const size_t n = 1395;
    {
        SCOPED_TRACE("deflated inner APKs of 16 MiB that all fail their CRC-32");
        const bytes zeros(kHintInflateEach, 0);
        const std::string path = dir.file("failing.apks");
        write_file(path, shared_data_bundle(n, deflate_raw(zeros), 8, crc32_of(zeros) ^ 1,
                                            static_cast<uint32_t>(zeros.size())));
        const measured_run run = run_soscan_measured(path, dir.path);
        // Each attempt costs 16 MiB and the stream's bytes: the first three
        // are tried (and fail, so list nothing), then the allowance is short
        // and the rest are named only, up to 20.
        std::string expected = std::string("错误: 不是ELF文件 (原因: Success)\n") + kExpectedArchiveInnerHint;
        for (size_t i = 3; i < 23; ++i) {
            char line[32];
            std::snprintf(line, sizeof line, "!/a%04zu.apk\n", i);
            expected += "  " + path + line;
        }
        EXPECT_EQ(run.result.err, expected);
        EXPECT_LE(run.seconds, baseline.seconds + 3.0);
        EXPECT_LE(run.peak_kib, baseline.peak_kib + 64 * 1024 + 16 * 1024);
    }
    {
        SCOPED_TRACE("stored inner APKs that are one APK of 4096 libraries");
        std::vector<zip_member> libraries;
        for (int i = 0; i < 4096; ++i) {
            char name[40];
            std::snprintf(name, sizeof name, "lib/arm64-v8a/lib%04d.so", i);
            libraries.push_back({name, {}, 0});
        }
        const bytes inner = build_zip(libraries).data;
        const std::string path = dir.file("stored.apks");
        write_file(path, shared_data_bundle(n, inner, 0, crc32_of(inner), static_cast<uint32_t>(inner.size())));
        const measured_run run = run_soscan_measured(path, dir.path);
        std::string expected = hint;
        for (int i = 0; i < 20; ++i) {
            char line[64];
            std::snprintf(line, sizeof line, "!/a0000.apk!/lib/arm64-v8a/lib%04d.so\n", i);
            expected += "  " + path + line;
        }
#if defined(__aarch64__)
        EXPECT_EQ(run.result.err.substr(0, expected.size()), expected);
#else
        // The libraries are of another ABI than the device's, so the walk
        // goes on until the directories' allowance is spent: each inner APK
        // costs the search for its end record and its directory (whose size
        // the end record gives), and those beyond are offered as archives.
        const uint64_t directory = inner[inner.size() - 10] | inner[inner.size() - 9] << 8 |
                                   inner[inner.size() - 8] << 16 | uint64_t{inner[inner.size() - 7]} << 24;
        const uint64_t each = std::min<uint64_t>(inner.size(), 22 + 0xffff) + directory;
        const size_t first = static_cast<size_t>(kHintDirectoryTotal / each);
        expected += kExpectedArchiveInnerHint;
        for (size_t i = first; i < first + 20; ++i) {
            char line[32];
            std::snprintf(line, sizeof line, "!/a%04zu.apk\n", i);
            expected += "  " + path + line;
        }
        EXPECT_EQ(run.result.err, expected);
#endif
        EXPECT_LE(run.seconds, baseline.seconds + 3.0);
        EXPECT_LE(run.peak_kib, baseline.peak_kib + 64 * 1024);
    }
}
