// Libraries inside ZIP archives (APKs, AARs), named ARCHIVE!/ENTRY: the
// reports equal those of the extracted file but for the "文件:" line.
#include <sys/stat.h>

#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "reference_reports.h"
#include "test_support.h"
#include "zip_builder.h"

namespace {

const std::string kSample = std::string(SOSCAN_FIXTURES) + "/libsample_arm64.so";
const std::string kEntry = "lib/arm64-v8a/libsample.so";
const std::string kNearEntries = "提示: 压缩包中没有该条目；其中的库（名称最接近的在前）:\n" "  {dir}/app.apk!/" + kEntry + "\n";
const std::string kEarlier = "an earlier run\n";

tool_reports plain_reports(const std::string& typed) { return reports_as_typed(kSample, typed); }

std::string count_lines(const std::string& text, const std::string& prefix)
{
    size_t n = 0;
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) ++n;
    return std::to_string(n);
}

// A run in a sandbox whose reports hold an earlier run's text.
struct archive_run {
    temp_dir dir;
    run_result result;
    archive_run(const bytes& archive, const std::string& typed_suffix)
    {
        write_file(dir.file("vadrek.txt"), kEarlier);
        write_file(dir.file("vadrelerror.txt"), kEarlier);
        write_file(dir.file("app.apk"), archive);
        result = run_soscan(dir.file("app.apk") + typed_suffix + "\n", dir.path);
    }
    std::string typed(const std::string& suffix) const { return dir.file("app.apk") + suffix; }
    std::string normal() const { return read_text(dir.file("vadrek.txt")); }
    std::string error() const { return read_text(dir.file("vadrelerror.txt")); }
};

}  // namespace

TEST(Archive, EntriesReportAsTheExtractedLibrary)
{
    const bytes lib = read_file(kSample);
    const bytes other = {'n', 'o', 't', ' ', 'i', 't'};
    const struct {
        const char* what;
        std::vector<zip_member> members;
        std::string comment;
        bool zip64;
        std::string entry;
    } cases[] = {
        {"stored at a 4096-aligned offset",
         {{"AndroidManifest.xml", other, 8}, {kEntry, lib, 0, 4096}}, "", false, kEntry},
        {"deflated", {{"classes.dex", other, 0}, {kEntry, lib, 8}}, "", false, kEntry},
        {"an archive comment", {{kEntry, lib, 0}}, std::string(300, 'c'), false, kEntry},
        {"a comment holding an end signature",
         {{kEntry, lib, 0}}, std::string("PK\x05\x06", 4) + std::string(30, 0), false, kEntry},
        {"a name that is a prefix of others",
         {{kEntry + ".1", other, 0}, {"lib/arm64-v8a/libsample", other, 0}, {kEntry, lib, 8},
          {kEntry + "x", other, 0}},
         "", false, kEntry},
        {"ZIP64 records", {{"a.txt", other, 8}, {kEntry, lib, 0, 16}}, "", true, kEntry},
        {"ZIP64 and deflated", {{kEntry, lib, 8}}, "", true, kEntry},
        {"a name with \"!/\" in it", {{"assets/x!/lib.so", lib, 0}}, "", false, "assets/x!/lib.so"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zip_image zip = build_zip(c.members, c.comment, c.zip64);
        archive_run run(zip.data, "!/" + c.entry);
        EXPECT_EQ(run.result.status, 0) << run.result.err;
        EXPECT_EQ(run.result.out, kExpectedPrompt + kExpectedWarning + reference_shift_hint(kSample) + expected_done(run.result));
        EXPECT_EQ(run.result.err, "");
        tool_reports expected = plain_reports(run.typed("!/" + c.entry));
        EXPECT_EQ(run.normal(), expected.normal);
        EXPECT_EQ(run.error(), expected.error);
        EXPECT_NE(count_lines(run.normal(), "外部符号: "), "0");
    }
}

// An archive written by another tool: Python's zipfile, the way an APK
// packer stores a native library (uncompressed) next to deflated files.
TEST(Archive, ArchiveWrittenByPythonsZipfile)
{
    temp_dir dir;
    const std::string apk = dir.file("app.apk");
    command_output("python3 -c \"import zipfile, sys\n"
                   "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                   "    z.writestr('classes.dex', b'dex' * 1000, zipfile.ZIP_DEFLATED)\n"
                   "    z.write(sys.argv[2], 'lib/arm64-v8a/a.so', zipfile.ZIP_STORED)\n"
                   "    z.write(sys.argv[2], 'lib/arm64-v8a/b.so', zipfile.ZIP_DEFLATED)\n"
                   "    z.comment = b'made by zipfile'\n\" '" +
                   apk + "' '" + kSample + "'");
    for (const std::string entry : {"lib/arm64-v8a/a.so", "lib/arm64-v8a/b.so"}) {
        SCOPED_TRACE(entry);
        temp_dir out;
        const std::string typed = apk + "!/" + entry;
        run_result r = run_soscan(typed + "\n", out.path);
        ASSERT_EQ(r.status, 0) << r.err;
        tool_reports expected = plain_reports(typed);
        EXPECT_EQ(read_text(out.file("vadrek.txt")), expected.normal);
        EXPECT_EQ(read_text(out.file("vadrelerror.txt")), expected.error);
    }
}

// The builder's archives are what a standard reader accepts.
TEST(Archive, BuilderArchivesPassPythonsZipfileTest)
{
    const bytes lib = read_file(kSample);
    for (bool zip64 : {false, true}) {
        temp_dir dir;
        write_file(dir.file("a.zip"),
                   build_zip({{"x.txt", {'x'}, 8}, {kEntry, lib, 0, 4096}}, "note", zip64).data);
        EXPECT_EQ(command_output("python3 -c \"import zipfile, sys; z = zipfile.ZipFile(sys.argv[1]); "
                                 "print(z.testzip(), z.namelist())\" '" + dir.file("a.zip") + "'"),
                  "None ['x.txt', '" + kEntry + "']\n");
    }
}

TEST(Archive, Failures)
{
    const bytes lib = read_file(kSample);
    const std::vector<zip_member> stored = {{"x.txt", {'x'}, 0}, {kEntry, lib, 0}};
    const std::vector<zip_member> deflated = {{kEntry, lib, 8}};
    const std::string damaged = "错误: APK文件格式错误 (原因: Invalid argument)\n";
    const std::string inflate = "错误: 解压失败 (原因: Invalid argument)\n";
    const std::string unsupported = "错误: 不支持的压缩方式 (原因: Operation not supported)\n";
    using edit = std::function<void(zip_image&)>;
    const struct {
        const char* what;
        std::vector<zip_member> members;
        edit change;
        std::string suffix;
        std::string err;
    } cases[] = {
        // Then the archive's libraries to type, the nearest names first
        // ({dir}: where the archive is).
        {"no such entry", stored, [](zip_image&) {}, "!/lib/arm64-v8a/libother.so",
         "错误: APK中找不到该文件 (原因: No such file or directory)\n" + kNearEntries},
        {"entry named by a prefix only", stored, [](zip_image&) {}, "!/lib/arm64-v8a/libsample",
         "错误: APK中找不到该文件 (原因: No such file or directory)\n" + kNearEntries},
        {"no archive", stored, [](zip_image&) {}, "-missing!/" + kEntry,
         "错误: 无法打开SO文件 (原因: No such file or directory)\n"},
        {"no end record", stored, [](zip_image& z) { z.data[z.end_at] = 'X'; }, "!/" + kEntry, damaged},
        {"not an archive at all", stored, [](zip_image& z) { z.data.assign(100, 'z'); }, "!/" + kEntry,
         damaged},
        {"directory outside the file", stored,
         [](zip_image& z) { put_u32(z.data, z.end_at + kEndDirectoryOffset, 0x7fffffff); }, "!/" + kEntry,
         damaged},
        {"directory size past the end", stored,
         [](zip_image& z) { put_u32(z.data, z.end_at + kEndDirectorySize, 0xfffffff0); }, "!/" + kEntry,
         damaged},
        {"more entries than the directory holds", stored,
         [](zip_image& z) { put_u16(z.data, z.end_at + kEndEntries, 60000); }, "!/lib/none.so", damaged},
        {"a directory entry without its signature", stored,
         [](zip_image& z) { z.data[z.central_at[0]] = 'X'; }, "!/" + kEntry, damaged},
        {"local header outside the file", stored,
         [](zip_image& z) { put_u32(z.data, z.central_at[1] + kCentralLocalOffset, 0xfffffff0); },
         "!/" + kEntry, damaged},
        {"local header without its signature", stored,
         [](zip_image& z) { z.data[z.local_at[1]] = 'X'; }, "!/" + kEntry, damaged},
        {"data past the end", stored,
         [](zip_image& z) {
             put_entry_u32(z, 1, kCentralCompressed, 0x7ffffff0);
             put_entry_u32(z, 1, kCentralSize, 0x7ffffff0);
         },
         "!/" + kEntry, damaged},
        {"stored sizes that differ", stored,
         [](zip_image& z) { put_entry_u32(z, 1, kCentralSize, 100); }, "!/" + kEntry, damaged},
        {"bzip2", stored, [](zip_image& z) { put_u16(z.data, z.central_at[1] + kCentralMethod, 12); },
         "!/" + kEntry, unsupported},
        {"encrypted", stored, [](zip_image& z) { put_u16(z.data, z.central_at[1] + kCentralFlags, 1); },
         "!/" + kEntry, unsupported},
        // Each way the inflater can refuse a stream ends in the same line:
        // bad data, a stream that ends early or runs past the declared size,
        // input cut short, a CRC-32 that does not match.
        {"deflated data that is not deflate", deflated,
         [](zip_image& z) {
             for (uint64_t i = 0; i < 64; ++i) z.data[z.data_at[0] + i] = 0xff;
         },
         "!/" + kEntry, inflate},
        {"a CRC-32 that does not match", deflated,
         [](zip_image& z) { put_entry_u32(z, 0, kCentralCrc, crc32_of(read_file(kSample)) ^ 1); }, "!/" + kEntry, inflate},
        {"a declared size one short", deflated,
         [](zip_image& z) { put_entry_u32(z, 0, kCentralSize, static_cast<uint32_t>(read_file(kSample).size() - 1)); },
         "!/" + kEntry, inflate},
        {"a declared size one long", deflated,
         [](zip_image& z) { put_entry_u32(z, 0, kCentralSize, static_cast<uint32_t>(read_file(kSample).size() + 1)); },
         "!/" + kEntry, inflate},
        {"compressed size half of the stream's", deflated,
         [](zip_image& z) {
             uint32_t compressed;
             std::memcpy(&compressed, &z.data[z.central_at[0] + kCentralCompressed], 4);
             put_entry_u32(z, 0, kCentralCompressed, compressed / 2);
         },
         "!/" + kEntry, inflate},
        {"a declared size no deflate stream reaches", deflated,
         [](zip_image& z) { put_entry_u32(z, 0, kCentralSize, 0xfffffff0); }, "!/" + kEntry,
         inflate},
        {"compressed data cut by the end of the file", deflated,
         [](zip_image& z) { put_entry_u32(z, 0, kCentralCompressed, 0xfffffff0); },
         "!/" + kEntry, damaged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zip_image zip = build_zip(c.members);
        c.change(zip);
        archive_run run(zip.data, c.suffix);
        EXPECT_EQ(run.result.status, 255);
        EXPECT_EQ(run.result.out, kExpectedPrompt + kExpectedWarning);
        std::string err = c.err;
        if (const size_t at = err.find("{dir}"); at != std::string::npos) err.replace(at, 5, run.dir.path);
        EXPECT_EQ(run.result.err, err);
        EXPECT_EQ(run.normal(), kEarlier);
        EXPECT_EQ(run.error(), kEarlier);
    }
}

// A forged uncompressed size of 2^40 in a ZIP64 archive: refused before any
// allocation (AddressSanitizer would stop the run on such a request).
TEST(Archive, ForgedSizeIsRefusedBeforeAllocation)
{
    zip_image zip = build_zip({{kEntry, read_file(kSample), 8}}, "", true);
    // The ZIP64 extra field: id, length, then the uncompressed size.
    const uint64_t extra = zip.central_at[0] + 46 + kEntry.size();
    put_u64(zip.data, extra + 4, 1ull << 40);
    put_u64(zip.data, zip.local_at[0] + 30 + kEntry.size() + 4, 1ull << 40);
    archive_run run(zip.data, "!/" + kEntry);
    EXPECT_EQ(run.result.status, 255);
    EXPECT_EQ(run.result.err, "错误: 内存分配失败（解压） (原因: Cannot allocate memory)\n");
    EXPECT_EQ(run.normal(), kEarlier);
}

// An archive named without "!/" is no ELF file; the hint shows how to name
// one of its libraries, with up to 20 of them in directory order.
TEST(Archive, BareArchivePathGetsAHint)
{
    std::vector<zip_member> members = {{"AndroidManifest.xml", {'m'}, 8}};
    for (int i = 0; i < 25; ++i) {
        members.push_back({"lib/arm64-v8a/lib" + std::to_string(i) + ".so", {'x'}, 0});
        members.push_back({"assets/" + std::to_string(i) + ".so.txt", {'y'}, 0});
    }
    archive_run run(build_zip(members).data, "");
    EXPECT_EQ(run.result.status, 255);
    std::string expected = std::string("错误: 不是ELF文件 (原因: Success)\n") +
                           kExpectedArchiveHint;
    for (int i = 0; i < 20; ++i) expected += "  " + run.typed("!/lib/arm64-v8a/lib") + std::to_string(i) + ".so\n";
    EXPECT_EQ(run.result.err, expected);
    EXPECT_EQ(run.normal(), kEarlier);

    // Not every file that is no ELF file gets it.
    temp_dir dir;
    write_file(dir.file("notes.txt"), std::string(100, 'n'));
    run_result r = run_soscan(dir.file("notes.txt") + "\n", dir.path);
    EXPECT_EQ(r.err, "错误: 不是ELF文件 (原因: Success)\n");
}

// A path that opens as a file is that file, even with "!/" in it.
TEST(Archive, PathThatOpensAsAFileIsThatFile)
{
    temp_dir dir;
    mkdir(dir.file("app.apk!").c_str(), 0755);
    write_file(dir.file("app.apk!/lib.so"), read_file(kSample));
    write_file(dir.file("app.apk"), build_zip({{"lib.so", {'x'}, 0}}).data);
    const std::string typed = dir.file("app.apk!/lib.so");
    run_result r = run_soscan(typed + "\n", dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_text(dir.file("vadrek.txt")), plain_reports(typed).normal);
}

// A failure after the entry has opened names the error of its own step,
// exactly as the same bytes as a plain file do; the failed open of the
// whole path (ENOENT) is not that error.
TEST(Archive, FailureLinesAfterTheEntryOpensNameTheirOwnStep)
{
    const struct {
        const char* what;
        bytes contents;
        std::string err;
    } cases[] = {
        {"not ELF", bytes(100, 'n'), "错误: 不是ELF文件 (原因: Success)\n"},
        {"shorter than a header", bytes{0x7f, 'E', 'L', 'F'}, "错误: 读取ELF头部失败 (原因: Success)\n"},
    };
    for (const auto& c : cases) {
        for (uint16_t method : {0, 8}) {
            SCOPED_TRACE(std::string(c.what) + (method == 0 ? ", stored" : ", deflated"));
            temp_dir plain;
            write_file(plain.file("lib.so"), c.contents);
            run_result extracted = run_soscan(plain.file("lib.so") + "\n", plain.path);
            EXPECT_EQ(extracted.err, c.err);
            archive_run run(build_zip({{kEntry, c.contents, method}}).data, "!/" + kEntry);
            EXPECT_EQ(run.result.status, 255);
            EXPECT_EQ(run.result.err, c.err);
        }
    }
}

// A name given twice anywhere in the directory: Android's reader refuses
// the whole archive, so the dynamic linker loads nothing from it, and
// tools disagree on which entry they read.
TEST(Archive, DuplicateEntryNamesAreRefused)
{
    const bytes lib = read_file(kSample);
    const std::string damaged = "错误: APK文件格式错误 (原因: Invalid argument)\n";
    const struct {
        const char* what;
        std::vector<zip_member> members;
        std::string err;  // empty: the library is read
    } cases[] = {
        {"twice, both libraries", {{kEntry, lib, 0}, {kEntry, lib, 8}}, damaged},
        {"twice, far apart",
         {{kEntry, lib, 0}, {"a.txt", {'a'}, 0}, {"b.txt", {'b'}, 8}, {kEntry, {'x'}, 0}}, damaged},
        {"three times", {{kEntry, lib, 0}, {kEntry, lib, 0}, {kEntry, lib, 0}}, damaged},
        {"another entry twice, the library once",
         {{"classes.dex", {'d'}, 8}, {kEntry, lib, 0}, {"classes.dex", {'e'}, 8}}, damaged},
        {"another entry twice, after the library", {{kEntry, lib, 0}, {"a.txt", {'a'}, 0}, {"a.txt", {'a'}, 0}},
         damaged},
        {"names that differ in their last byte", {{kEntry, lib, 0}, {kEntry.substr(0, kEntry.size() - 1) + "x", lib, 0}},
         ""},
        {"a name that is a prefix of the other", {{kEntry + ".bak", lib, 0}, {kEntry, lib, 0}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        archive_run run(build_zip(c.members).data, "!/" + kEntry);
        if (c.err.empty()) {
            EXPECT_EQ(run.result.status, 0) << run.result.err;
            EXPECT_EQ(run.normal(), plain_reports(run.typed("!/" + kEntry)).normal);
        } else {
            EXPECT_EQ(run.result.status, 255);
            EXPECT_EQ(run.result.err, c.err);
            EXPECT_EQ(run.normal(), kEarlier);
            // Nor does its bare path get a hint (no entry of it can be
            // read): it fails as its entries do.
            archive_run bare(build_zip(c.members).data, "");
            EXPECT_EQ(bare.result.err, damaged);
            EXPECT_EQ(bare.normal(), kEarlier);
        }
    }
}

// The local header must say what the central directory says, as Android's
// reader asks: the name and, unless the local header's own bit 3 puts them
// after the data, CRC-32 and sizes. The method is the directory's; the
// local header's is never compared.
TEST(Archive, LocalHeaderMustAgreeWithTheDirectory)
{
    const bytes lib = read_file(kSample);
    const std::string damaged = "错误: APK文件格式错误 (原因: Invalid argument)\n";
    using edit = std::function<void(zip_image&)>;
    const struct {
        const char* what;
        uint16_t method;
        bool zip64;
        edit change;
        bool read;  // the library is read despite the change
    } cases[] = {
        {"as built", 0, false, [](zip_image&) {}, true},
        {"as built, deflated", 8, false, [](zip_image&) {}, true},
        {"as built, ZIP64", 0, true, [](zip_image&) {}, true},
        {"another name of the same length", 0, false,
         [](zip_image& z) { z.data[z.local_at[0] + 30 + kEntry.size() - 1] = 'x'; }, false},
        {"a longer name", 0, false,
         [](zip_image& z) { put_u16(z.data, z.local_at[0] + kLocalNameSize, static_cast<uint16_t>(kEntry.size() + 1)); },
         false},
        {"another method in the local header", 0, false,
         [](zip_image& z) { put_u16(z.data, z.local_at[0] + kLocalMethod, 8); }, true},
        {"deflated, stored in the local header", 8, false,
         [](zip_image& z) { put_u16(z.data, z.local_at[0] + kLocalMethod, 0); }, true},
        {"another CRC-32", 0, false, [](zip_image& z) { z.data[z.local_at[0] + kLocalCrc] ^= 1; }, false},
        {"another compressed size", 8, false, [](zip_image& z) { z.data[z.local_at[0] + kLocalCompressed] ^= 1; },
         false},
        {"another size", 0, false, [](zip_image& z) { z.data[z.local_at[0] + kLocalSize] ^= 1; }, false},
        {"another ZIP64 size", 0, true,
         [](zip_image& z) { z.data[z.local_at[0] + 30 + kEntry.size() + 4] ^= 1; }, false},
        {"another ZIP64 compressed size", 0, true,
         [](zip_image& z) { z.data[z.local_at[0] + 30 + kEntry.size() + 12] ^= 1; }, false},
        {"ZIP64 sizes missing from the local header", 0, true,
         [](zip_image& z) { put_u16(z.data, z.local_at[0] + 30 + kEntry.size(), 0x9999); }, false},
        // Bit 3: CRC-32 and sizes follow the data; the local header holds 0.
        {"a data descriptor, deflated", 8, false,
         [](zip_image& z) {
             for (uint64_t at : {z.local_at[0] + kLocalFlags, z.central_at[0] + kCentralFlags})
                 put_u16(z.data, at, 8);
             for (uint64_t field : {kLocalCrc, kLocalCompressed, kLocalSize}) put_u32(z.data, z.local_at[0] + field, 0);
         },
         true},
        {"a data descriptor in the local header only", 0, false,
         [](zip_image& z) {
             put_u16(z.data, z.local_at[0] + kLocalFlags, 8);
             put_u32(z.data, z.local_at[0] + kLocalCrc, 0);
         },
         true},
        {"a data descriptor in the central directory only, local CRC-32 and sizes 0", 8, false,
         [](zip_image& z) {
             put_u16(z.data, z.central_at[0] + kCentralFlags, 8);
             for (uint64_t field : {kLocalCrc, kLocalCompressed, kLocalSize}) put_u32(z.data, z.local_at[0] + field, 0);
         },
         false},
        {"a data descriptor in the central directory only, local values as built", 8, false,
         [](zip_image& z) { put_u16(z.data, z.central_at[0] + kCentralFlags, 8); }, true},
        {"a data descriptor and another method", 8, false,
         [](zip_image& z) {
             put_u16(z.data, z.local_at[0] + kLocalFlags, 8);
             put_u16(z.data, z.local_at[0] + kLocalMethod, 0);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zip_image zip = build_zip({{kEntry, lib, c.method}}, "", c.zip64);
        c.change(zip);
        archive_run run(zip.data, "!/" + kEntry);
        if (c.read) {
            EXPECT_EQ(run.result.status, 0) << run.result.err;
            EXPECT_EQ(run.normal(), plain_reports(run.typed("!/" + kEntry)).normal);
        } else {
            EXPECT_EQ(run.result.status, 255);
            EXPECT_EQ(run.result.err, damaged);
            EXPECT_EQ(run.normal(), kEarlier);
        }
    }
}

// Python's zipfile writing to a pipe cannot go back to fill in the local
// headers: every entry gets bit 3 and a data descriptor.
TEST(Archive, ArchiveWithDataDescriptorsFromPythonsZipfile)
{
    temp_dir dir;
    const std::string apk = dir.file("app.apk");
    command_output("python3 -c \"import zipfile, sys\n"
                   "with zipfile.ZipFile(sys.stdout.buffer, 'w') as z:\n"
                   "    z.write(sys.argv[1], 'lib/a.so', zipfile.ZIP_DEFLATED)\n"
                   "    z.write(sys.argv[1], 'lib/b.so', zipfile.ZIP_STORED)\n"
                   "\" '" + kSample + "' | cat > '" + apk + "'");
    // The archive really has the bit set in each local header.
    const bytes zip = read_file(apk);
    ASSERT_GT(zip.size(), 8u);
    EXPECT_EQ(zip[kLocalFlags] & 8, 8);
    for (const std::string entry : {"lib/a.so", "lib/b.so"}) {
        SCOPED_TRACE(entry);
        temp_dir out;
        const std::string typed = apk + "!/" + entry;
        run_result r = run_soscan(typed + "\n", out.path);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_text(out.file("vadrek.txt")), plain_reports(typed).normal);
    }
}

// Entry names reach the terminal in the hint: a byte that could steer it
// (C0 and C1 controls, DEL), of a bidirectional formatting character, or
// that is not UTF-8 is shown as \xNN, so that no name can move the cursor,
// forge a line or read backwards; well-formed UTF-8 text is shown as
// stored. (A name holding a NUL refuses the whole archive.)
TEST(Archive, HintShowsControlBytesOfNamesEscaped)
{
    const struct {
        std::string name, shown;
    } cases[] = {
        {"lib/\x1b[2J\x1b[Hclear.so", "lib/\\x1b[2J\\x1b[Hclear.so"},
        {"lib/a\n错误: forged.so", "lib/a\\x0a错误: forged.so"},
        {"lib/\x01\x1f\x20\x7e\x7f.so", "lib/\\x01\\x1f ~\\x7f.so"},
        // Bidirectional formatting characters: no control, but they make a
        // name read otherwise (U+061C, U+200E, U+200F, U+202A to U+202E,
        // U+2066 to U+2069); the characters next to them are text.
        {"lib/\xe2\x80\xaegpj.so", "lib/\\xe2\\x80\\xaegpj.so"},
        {"lib/\xe2\x81\xa6\xe2\x81\xa9\xe2\x80\xaa\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c.so",
         "lib/\\xe2\\x81\\xa6\\xe2\\x81\\xa9\\xe2\\x80\\xaa\\xe2\\x80\\x8e\\xe2\\x80\\x8f\\xd8\\x9c.so"},
        {"lib/\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xe2\x80\x8d\xd8\x9b.so",
         "lib/\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xe2\x80\x8d\xd8\x9b.so"},
        {"lib/arm64-v8a/库.so", "lib/arm64-v8a/库.so"},
        // C1 controls, U+0080 to U+009F; U+009B is CSI. U+00A0 is text.
        {"lib/\xc2\x80\xc2\x9b\xc2\x9f.so", "lib/\\xc2\\x80\\xc2\\x9b\\xc2\\x9f.so"},
        {"lib/\xc2\xa0\xc3\xa9.so", "lib/\xc2\xa0\xc3\xa9.so"},
        // Not UTF-8: stray continuation bytes, leads that never start a
        // character, overlong forms, surrogates, beyond U+10FFFF, cut short.
        {"lib/\x80\xbf\xc0\xaf\xc1\xbf\xf5\xff.so", "lib/\\x80\\xbf\\xc0\\xaf\\xc1\\xbf\\xf5\\xff.so"},
        {"lib/\xe0\x9f\xbf\xe0\xa0\x80.so", "lib/\\xe0\\x9f\\xbf\xe0\xa0\x80.so"},
        {"lib/\xed\xa0\x80\xed\x9f\xbf.so", "lib/\\xed\\xa0\\x80\xed\x9f\xbf.so"},
        {"lib/\xf0\x8f\xbf\xbf\xf0\x90\x80\x80.so", "lib/\\xf0\\x8f\\xbf\\xbf\xf0\x90\x80\x80.so"},
        {"lib/\xf4\x90\x80\x80\xf4\x8f\xbf\xbf.so", "lib/\\xf4\\x90\\x80\\x80\xf4\x8f\xbf\xbf.so"},
        {"lib/\xe4\xb8.so", "lib/\\xe4\\xb8.so"},
        {"lib/\xe4\xb8\xe4\xb8\x80.so", "lib/\\xe4\\xb8\xe4\xb8\x80.so"},
    };
    std::vector<zip_member> members;
    std::string expected = std::string("错误: 不是ELF文件 (原因: Success)\n") +
                           kExpectedArchiveHint;
    temp_dir dir;
    const std::string typed = dir.file("app.apk");
    for (const auto& c : cases) {
        members.push_back({c.name, {'x'}, 0});
        expected += "  " + typed + "!/" + c.shown + "\n";
    }
    write_file(typed, build_zip(members).data);
    const run_result run{run_soscan(typed + "\n", dir.path)};
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err, expected);
}

// Four more things Android's reader refuses: a name that holds a NUL, a
// local header at or after the central directory, and data that runs into
// the directory (each a damaged archive, whichever entry is asked for in
// the first two); a name that is not UTF-8 (GBK, as Windows zippers write
// Chinese names) is read, since its bytes name one entry without doubt.
TEST(Archive, AndroidsFurtherRules)
{
    const bytes lib = read_file(kSample);
    const std::string damaged = "错误: APK文件格式错误 (原因: Invalid argument)\n";
    const std::string gbk = "lib/arm64-v8a/\xd6\xd0.so";  // 中 in GBK
    auto directory_offset = [](const zip_image& z) {
        uint32_t at;
        std::memcpy(&at, &z.data[z.end_at + kEndDirectoryOffset], 4);
        return at;
    };
    using edit = std::function<void(zip_image&)>;
    const struct {
        const char* what;
        std::vector<zip_member> members;
        edit change;
        std::string entry;
        std::string err;  // empty: read as the extracted library
    } cases[] = {
        {"another name holds a NUL", {{std::string("x\0y.txt", 7), {'x'}, 0}, {kEntry, lib, 0}},
         [](zip_image&) {}, kEntry, damaged},
        {"a local header at the directory", {{"x.txt", {'x'}, 0}, {kEntry, lib, 0}},
         [&](zip_image& z) { put_u32(z.data, z.central_at[0] + kCentralLocalOffset, directory_offset(z)); }, kEntry,
         damaged},
        {"a local header after the directory", {{"x.txt", {'x'}, 0}, {kEntry, lib, 0}},
         [&](zip_image& z) { put_u32(z.data, z.central_at[0] + kCentralLocalOffset, directory_offset(z) + 1); },
         kEntry, damaged},
        // The builder writes the directory right after the last entry's
        // data: the data ending at the directory is the last sound place.
        {"data that ends where the directory starts", {{"x.txt", {'x'}, 0}, {kEntry, lib, 0}},
         [](zip_image&) {}, kEntry, ""},
        {"data that runs one byte into the directory", {{"x.txt", {'x'}, 0}, {kEntry, lib, 0}},
         [&](zip_image& z) {
             put_entry_u32(z, 1, kCentralCompressed, static_cast<uint32_t>(lib.size() + 1));
             put_entry_u32(z, 1, kCentralSize, static_cast<uint32_t>(lib.size() + 1));
         },
         kEntry, damaged},
        {"a name that is not UTF-8", {{"x.txt", {'x'}, 0}, {gbk, lib, 0}}, [](zip_image&) {}, gbk, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zip_image zip = build_zip(c.members);
        c.change(zip);
        archive_run run(zip.data, "!/" + c.entry);
        if (c.err.empty()) {
            ASSERT_EQ(run.result.status, 0) << run.result.err;
            EXPECT_EQ(run.normal(), plain_reports(run.typed("!/" + c.entry)).normal);
        } else {
            EXPECT_EQ(run.result.status, 255);
            EXPECT_EQ(run.result.err, c.err);
            EXPECT_EQ(run.normal(), kEarlier);
        }
    }
}
