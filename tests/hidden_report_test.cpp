// The third report (vadrekhidden.txt) of a small library built here in
// each relocation form and read in each input form, against what readelf
// and cstool say; its creation and closing with the other two.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "hidden_reference.h"
#include "reference_reports.h"
#include "test_support.h"
#include "zip_builder.h"

namespace {

const std::string kFixtures = SOSCAN_FIXTURES;

struct tool_run {
    run_result result;
    std::string normal, error, hidden;
};

tool_run run_on(const std::string& typed)
{
    temp_dir box;
    tool_run run;
    run.result = run_soscan(typed + "\n", box.path);
    run.normal = read_text(box.file("vadrek.txt"));
    run.error = read_text(box.file("vadrelerror.txt"));
    run.hidden = read_text(box.file("vadrekhidden.txt"));
    return run;
}

struct relocation_form {
    const char* name;
    const char* flags;
    const char* section_type;  // the relocation section's type, as readelf -S writes it
    const char* relocation_tool;
};

const relocation_form kForms[] = {
    {"RELA", "", "RELA", "readelf"},
    {"RELR", "-Wl,--pack-dyn-relocs=relr", "RELR", "readelf"},
    {"APS2", "-Wl,--pack-dyn-relocs=android", "LOOS+0x2", "llvm-readelf"},
};

// The console's lines on where offsets lie that a run on path gives: the
// memory-position line alone, for a file read at its own layout.
std::string file_notes(const std::string& path, const relocation_form& form)
{
    return reference_shift_hint(path, form.relocation_tool);
}

}  // namespace

TEST(HiddenReport, EachRelocationFormAsFileWithoutSectionsAndInAnArchive)
{
    temp_dir dir;
    for (const relocation_form& form : kForms) {
        SCOPED_TRACE(form.name);
        const std::string lib = dir.file(std::string("lib") + form.name + ".so");
        if (!build_entry_points(lib, form.flags)) GTEST_SKIP() << "no clang for aarch64";
        ASSERT_NE(command_output("readelf -SW '" + lib + "'").find(std::string(" ") + form.section_type + " "),
                  std::string::npos);
        const bytes image = read_file(lib);
        {
            SCOPED_TRACE("file");
            tool_run run = run_on(lib);
            ASSERT_EQ(run.result.status, 0) << run.result.err;
            EXPECT_EQ(run.hidden, expected_hidden_report({lib, image, file_positions(lib), lib, file_notes(lib, form)}));
            const reference_reports two = make_reference_reports(lib, lib, form.relocation_tool);
            EXPECT_EQ(run.normal, two.normal);
            EXPECT_EQ(run.error, two.error);
        }
        {
            SCOPED_TRACE("without section headers");
            const std::string stripped = lib + ".nosections";
            command_output("llvm-objcopy --strip-sections '" + lib + "' '" + stripped + "'");
            tool_run run = run_on(stripped);
            ASSERT_EQ(run.result.status, 0) << run.result.err;
            // readelf lists no symbols of a file without sections: the
            // records, and so the line on where they lie, are the linked file's.
            EXPECT_EQ(run.hidden, expected_hidden_report({lib, read_file(stripped), file_positions(stripped), stripped,
                                                          file_notes(lib, form)}));
        }
        {
            SCOPED_TRACE("stored in an APK");
            const std::string apk = lib + ".apk";
            const std::string entry = "lib/arm64-v8a/libentry.so";
            write_zip(apk, build_zip({{entry, image, 0}}));
            tool_run run = run_on(apk + "!/" + entry);
            ASSERT_EQ(run.result.status, 0) << run.result.err;
            EXPECT_EQ(run.hidden, expected_hidden_report({lib, image, file_positions(lib), apk + "!/" + entry,
                                                          file_notes(lib, form)}));
        }
    }
}

TEST(HiddenReport, MemoryDumpReadsPositionsInTheImage)
{
    temp_dir dir;
    const std::string lib = dir.file("lib.so");
    if (!build_entry_points(lib, "")) GTEST_SKIP() << "no clang for aarch64";
    const std::string dump = dir.file("dump.so");
    command_output("python3 '" + kFixtures + "/make_memory_dump.py' --zero-section-header '" + lib + "' '" + dump + "'");
    tool_run run = run_on(dump);
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    const std::string notes = "提示: 节头表不可用，已按内存映像读取动态段；偏移为映像中的位置（运行时地址 = 基址 + 偏移）\n";
    EXPECT_EQ(run.hidden, expected_hidden_report({lib, read_file(dump), image_positions(lib), dump, notes}));
}

TEST(HiddenReport, CreatedWithTheOtherTwoAndNotBeforeThem)
{
    temp_dir dir;
    const std::string lib = dir.file("lib.so");
    if (!build_entry_points(lib, "")) GTEST_SKIP() << "no clang for aarch64";
    {
        SCOPED_TRACE("a run that fails before the reports leaves all three as they were");
        temp_dir box;
        for (const char* name : {"vadrek.txt", "vadrelerror.txt", "vadrekhidden.txt"})
            write_file(box.file(name), std::string("earlier"));
        run_result r = run_soscan(dir.file("missing.so") + "\n", box.path);
        EXPECT_NE(r.status, 0);
        for (const char* name : {"vadrek.txt", "vadrelerror.txt", "vadrekhidden.txt"})
            EXPECT_EQ(read_text(box.file(name)), "earlier") << name;
    }
    {
        SCOPED_TRACE("the third report cannot be created");
        temp_dir box;
        ASSERT_EQ(mkdir(box.file("vadrekhidden.txt").c_str(), 0700), 0);
        run_result r = run_soscan(lib + "\n", box.path);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("错误: 无法创建隐藏符号输出文件 (原因: Is a directory)\n"), std::string::npos) << r.err;
        EXPECT_EQ(read_text(box.file("vadrek.txt")), "");
        EXPECT_EQ(read_text(box.file("vadrelerror.txt")), "");
    }
    {
        SCOPED_TRACE("a write error of the third report fails the run");
        temp_dir box;
        ASSERT_EQ(symlink("/dev/full", box.file("vadrekhidden.txt").c_str()), 0);
        run_result r = run_soscan(lib + "\n", box.path);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("错误: 写入隐藏符号输出文件失败 (原因: No space left on device)\n"), std::string::npos)
            << r.err;
        EXPECT_EQ(r.out.find("解析完成"), std::string::npos) << r.out;
    }
}
