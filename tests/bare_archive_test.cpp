// An archive typed without its entry, at any level of "!/": the hint lists
// whole paths, and every one of them, typed back as it stands, leads on: a
// library opens and is read, an archive lists its own.
#include <sstream>

#include <gtest/gtest.h>

#include "archive_hint.h"
#include "test_support.h"
#include "zip_builder.h"

namespace {

const std::string kSample = std::string(SOSCAN_FIXTURES) + "/libsample_arm64.so";
const std::string kNotElf = "错误: 不是ELF文件 (原因: Success)\n";
const std::string kDamaged = "错误: APK文件格式错误 (原因: Invalid argument)\n";

bytes sample() { return read_file(kSample); }
bytes manifest() { return bytes(200, 'm'); }

// An APK of a given ABI's libraries, stored and page-aligned as Android
// packs them.
bytes apk_with(const std::vector<std::string>& libraries)
{
    std::vector<zip_member> members = {{"AndroidManifest.xml", manifest(), 8}};
    for (const std::string& l : libraries) members.push_back({l, sample(), 0, 4096});
    return build_zip(members).data;
}

// What a hint lists, relative to the typed path: libraries, then archives
// to type, or the one line that says there is nothing (or nothing more).
struct listing {
    std::vector<std::string> libraries, archives;
    std::string only_line;
    std::string err(const std::string& typed) const
    {
        std::string out = kNotElf;
        if (!only_line.empty()) return out + only_line;
        if (!libraries.empty()) out += kExpectedArchiveHint;
        for (const std::string& l : libraries) out += "  " + typed + "!/" + l + "\n";
        if (!archives.empty()) out += kExpectedArchiveInnerHint;
        for (const std::string& a : archives) out += "  " + typed + "!/" + a + "\n";
        return out;
    }
};

// Types every path a hint lists, as it stands: a library must give the
// sample's reports, an archive a hint of its own, whose paths are typed in
// turn. Returns how many libraries were opened.
int expect_every_listed_line_leads_on(const std::string& err, int depth = 0)
{
    int opened = 0;
    std::istringstream lines(err);
    const std::string libraries_head = kExpectedArchiveHint.substr(0, kExpectedArchiveHint.size() - 1);
    const std::string archives_head = kExpectedArchiveInnerHint.substr(0, kExpectedArchiveInnerHint.size() - 1);
    enum { none, libraries, archives } in = none;
    for (std::string line; std::getline(lines, line);) {
        if (line == libraries_head) {
            in = libraries;
            continue;
        }
        if (line == archives_head) {
            in = archives;
            continue;
        }
        if (line.rfind("  ", 0) != 0) {
            in = none;
            continue;
        }
        const std::string typed = line.substr(2);
        SCOPED_TRACE(typed);
        EXPECT_NE(in, none) << "a listed line under no hint";
        temp_dir dir;
        const run_result r = run_soscan(typed + "\n", dir.path);
        if (in == libraries) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(read_text(dir.file("vadrek.txt")), reports_as_typed(kSample, typed).normal);
            ++opened;
        } else if (in == archives) {
            EXPECT_EQ(r.status, 255);
            EXPECT_EQ(r.err.rfind(kNotElf + "提示: ", 0), 0u) << r.err;
            EXPECT_LT(depth, 4) << "archives that list archives without end";
            if (depth < 4) opened += expect_every_listed_line_leads_on(r.err, depth + 1);
        }
    }
    return opened;
}

}  // namespace

TEST(BareArchive, EveryListedLineTypedBackOpens)
{
    temp_dir dir;
    // A bundle: a stored split of arm64-v8a, a deflated split too large to
    // look into, splits of 32-bit ABIs (whose libraries always fail as
    // 32-bit: neither they nor a split of theirs too large to look into is
    // offered), an inner ZIP.
    const bytes arm64 = apk_with({"lib/arm64-v8a/libsample.so", "lib/armeabi-v7a/libsample.so"});
    const bytes large =
        build_zip({{"lib/arm64-v8a/libbig.so", sample(), 0, 4096}, {"assets/pad", bytes(kHintInflateEach, 0), 0}}).data;
    const bytes armv7 = apk_with({"lib/armeabi-v7a/libsample.so"});
    const bytes x86 = apk_with({"lib/x86/libsample.so"});
    std::vector<zip_member> armv7_large_members = {{"lib/armeabi-v7a/libbig.so", sample(), 0},
                                                   {"assets/pad", bytes(kHintInflateEach, 0), 0}};
    const bytes armv7_large = build_zip(armv7_large_members).data;
    const bytes inner_zip = build_zip({{"libplugin.so", sample(), 8}}).data;
    write_file(dir.file("app.apks"), build_zip({{"base.apk", apk_with({}), 0},
                                                {"split_config.arm64_v8a.apk", arm64, 0},
                                                {"split_config.armeabi_v7a.apk", armv7, 0},
                                                {"split_config.x86.apk", x86, 8},
                                                {"split_config.large.apk", large, 8},
                                                {"base-armeabi.apk", armv7_large, 8},
                                                {"extra.zip", inner_zip, 8}})
                                         .data);
    // An archive with no library, one with no library but an archive
    // that holds one deeper down, and nests four deep.
    write_file(dir.file("empty.apk"),
               build_zip({{"AndroidManifest.xml", manifest(), 8}, {"classes.dex", {'d'}, 8}}).data);
    const bytes inner = build_zip({{"app.apk", apk_with({"lib/arm64-v8a/libsample.so"}), 0}}).data;
    write_file(dir.file("deep.zip"), build_zip({{"readme.txt", {'r'}, 8}, {"inner.zip", inner, 8}}).data);
    const bytes fifth = build_zip({{"lib.so", sample(), 0}}).data;
    const bytes fourth = build_zip({{"lib.so", sample(), 0}, {"fifth.zip", fifth, 0}}).data;
    const bytes third = build_zip({{"lib.so", sample(), 0}, {"d.zip", fourth, 0}}).data;
    const bytes second = build_zip({{"c.zip", third, 8}}).data;
    write_file(dir.file("a.zip"), build_zip({{"b.zip", second, 0}}).data);
    // An inner archive that holds a library and an archive with one more.
    const bytes nested = apk_with({"lib/arm64-v8a/libsample.so"});
    const bytes mid = build_zip({{"libmid.so", sample(), 0}, {"nested.apk", nested, 0}}).data;
    write_file(dir.file("bundle.apks"), build_zip({{"mid.zip", mid, 8}}).data);
    // A name given twice: Android's reader refuses the archive, at the top
    // and inside a bundle alike.
    const std::string lib = "lib/arm64-v8a/libsample.so";
    const bytes twice = build_zip({{lib, sample(), 0}, {lib, sample(), 0}}).data;
    write_file(dir.file("twice.apk"), twice);
    write_file(dir.file("holds-twice.apks"), build_zip({{"twice.apk", twice, 0}}).data);

    const struct {
        const char* what;
        std::string typed;
        listing listed;
        std::string err;  // in place of listed's, when it fails otherwise
        int opened;       // libraries reached by typing back
    } cases[] = {
        {"a bundle, bare",
         dir.file("app.apks"),
         {{"split_config.arm64_v8a.apk!/lib/arm64-v8a/libsample.so", "extra.zip!/libplugin.so"},
          {"split_config.large.apk"},
          ""},
         "",
         3},
        {"a split of a bundle, stored",
         dir.file("app.apks!/split_config.arm64_v8a.apk"),
         {{"lib/arm64-v8a/libsample.so"}, {}, ""},
         "",
         1},
        {"a split of a bundle, too large for the bare bundle's hint",
         dir.file("app.apks!/split_config.large.apk"),
         {{"lib/arm64-v8a/libbig.so"}, {}, ""},
         "",
         1},
        {"a ZIP in a bundle, deflated", dir.file("app.apks!/extra.zip"), {{"libplugin.so"}, {}, ""}, "", 1},
        {"a split of 32-bit libraries only", dir.file("app.apks!/split_config.x86.apk"),
         {{}, {}, kExpectedArchiveNoLibraryHint}, "", 0},
        {"no library at all", dir.file("empty.apk"), {{}, {}, kExpectedArchiveNoLibraryHint}, "", 0},
        {"no library, but an archive with one deeper down", dir.file("deep.zip"), {{}, {"inner.zip"}, ""}, "", 1},
        {"the archive inside it", dir.file("deep.zip!/inner.zip"),
         {{"app.apk!/lib/arm64-v8a/libsample.so"}, {}, ""}, "", 1},
        // mid.zip's own library is listed, and mid.zip is offered too, for
        // the library of the archive inside it.
        {"an inner archive with a library and an archive", dir.file("bundle.apks"),
         {{"mid.zip!/libmid.so"}, {"mid.zip"}, ""}, "", 3},
        {"the inner archive, typed", dir.file("bundle.apks!/mid.zip"),
         {{"libmid.so", "nested.apk!/lib/arm64-v8a/libsample.so"}, {}, ""}, "", 2},
        // c.zip is offered while d.zip's libraries, the fourth archive's
        // entries, can be typed; d.zip, two archives deep, is not, since
        // fifth.zip's would be a fifth's.
        {"no library, but an archive that holds one", dir.file("a.zip"), {{}, {"b.zip"}, ""}, "", 3},
        {"one archive deep", dir.file("a.zip!/b.zip"), {{"c.zip!/lib.so"}, {"c.zip"}, ""}, "", 3},
        {"two archives deep", dir.file("a.zip!/b.zip!/c.zip"), {{"lib.so", "d.zip!/lib.so"}, {}, ""}, "", 2},
        // a, b, c opened: d's libraries are the fourth archive's entries,
        // and fifth.zip's would be a fifth's, so it is not offered.
        {"three archives deep", dir.file("a.zip!/b.zip!/c.zip!/d.zip"), {{"lib.so"}, {}, ""}, "", 1},
        {"four archives deep", dir.file("a.zip!/b.zip!/c.zip!/d.zip!/fifth.zip"),
         {{}, {}, kExpectedArchiveTooDeepHint}, "", 0},
        {"damaged, bare", dir.file("twice.apk"), {}, kDamaged, 0},
        {"damaged, inside a bundle", dir.file("holds-twice.apks!/twice.apk"), {}, kDamaged, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir out;
        write_file(out.file("vadrek.txt"), "an earlier run\n");
        const run_result r = run_soscan(c.typed + "\n", out.path);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, c.err.empty() ? c.listed.err(c.typed) : c.err);
        EXPECT_EQ(read_text(out.file("vadrek.txt")), "an earlier run\n");
        EXPECT_EQ(expect_every_listed_line_leads_on(r.err), c.opened);
    }
}

// The device's own ABI comes first, at every level; the rest keep their
// order in the directory.
TEST(BareArchive, OwnAbiFirstInWholePaths)
{
#if defined(__x86_64__)
    const std::string own = "x86_64";
#elif defined(__aarch64__)
    const std::string own = "arm64-v8a";
#else
    GTEST_SKIP() << "no Android ABI for this host";
#endif
    temp_dir dir;
    const bytes apk = build_zip({{"lib/riscv64/liba.so", {'x'}, 0},
                                 {"lib/" + own + "/libb.so", {'x'}, 0},
                                 {"lib/riscv64/libc.so", {'x'}, 0}})
                          .data;
    write_file(dir.file("app.apks"), build_zip({{"app.apk", apk, 8}}).data);
    for (const std::string& typed : {dir.file("app.apks"), dir.file("app.apks!/app.apk")}) {
        SCOPED_TRACE(typed);
        const std::string prefix = typed == dir.file("app.apks") ? typed + "!/app.apk!/" : typed + "!/";
        const run_result r = run_soscan(typed + "\n", dir.path);
        EXPECT_EQ(r.err, kNotElf + kExpectedArchiveHint + "  " + prefix + "lib/" + own + "/libb.so\n  " + prefix +
                             "lib/riscv64/liba.so\n  " + prefix + "lib/riscv64/libc.so\n");
    }
}
