// End-to-end tests of the device binary itself, under qemu's user mode,
// chrooted into a scratch root whose /sdcard takes the reports of the
// unmodified binary.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "demangle_table.h"
#include "demangled_name.h"
#include "device_root.h"
#include "hex_lines.h"
#include "reference_reports.h"
#include "test_support.h"
#include "zip_builder.h"

namespace {

const std::string kDevice = SOSCAN_DEVICE_BINARY;
const std::string kSample = std::string(SOSCAN_FIXTURES) + "/libsample_arm64.so";

// The aarch64 binary chrooted into a scratch root (device_root.h), with
// reports there that hold an earlier run's text.
struct device_sandbox {
    device_root box{kDevice};
    std::string normal = box.file("/sdcard/vadrek.txt");
    std::string error = box.file("/sdcard/vadrelerror.txt");
    explicit device_sandbox(const std::string& earlier = "")
    {
        write_file(normal, earlier);
        write_file(error, earlier);
    }
    // Runs on inputs mirrored into the root at their own paths.
    run_result run(const std::string& input, const std::vector<std::string>& inputs = {}) const
    {
        for (const std::string& path : inputs) box.mirror(path);
        return box.run_aarch64(input);
    }
};

}  // namespace

TEST(Device, BinariesAreStaticMuslExecutables)
{
    for (const std::string& binary : {kDevice, std::string(SOSCAN_DEVICE_BINARY_X86_64)}) {
        SCOPED_TRACE(binary);
        std::string kind = command_output("file -b '" + binary + "'");
        EXPECT_NE(kind.find(binary == kDevice ? "ARM aarch64" : "x86-64"), std::string::npos)
            << kind;
        EXPECT_NE(kind.find("statically linked"), std::string::npos) << kind;
        // glibc's start-up code (and its ABI note) is not in there.
        EXPECT_EQ(kind.find("GNU/Linux"), std::string::npos) << kind;
        EXPECT_EQ(command_output("grep -c __libc_start_main '" + binary + "' || true"), "0\n");
    }
}

// Devices with 16 KB pages (Android 15 and later) map only segments aligned
// to at least that.
TEST(Device, EveryLoadSegmentIsAlignedTo16KiB)
{
    for (const std::string& binary : {kDevice, std::string(SOSCAN_DEVICE_BINARY_X86_64)}) {
        SCOPED_TRACE(binary);
        std::istringstream lines(command_output("readelf -lW '" + binary + "'"));
        std::string line;
        int loads = 0;
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string type, field, align;
            fields >> type;
            if (type != "LOAD") continue;
            ++loads;
            while (fields >> field) align = field;  // Align is the last column
            EXPECT_GE(std::stoull(align, nullptr, 16), 16384u) << line;
        }
        EXPECT_GT(loads, 0);
    }
}

// The device binary and the host build give the same bytes, and both agree
// with readelf and cstool.
TEST(Device, ReportsEqualTheHostBuildsOnRealLibraries)
{
    std::vector<std::string> inputs = {kSample};
    // Debian's arm64 Capstone, installed for the static link: a real library
    // of some size.
    const std::string debian_lib = "/usr/lib/aarch64-linux-gnu/libcapstone.so.4";
    struct stat st;
    if (stat(debian_lib.c_str(), &st) == 0) inputs.push_back(debian_lib);
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input);
        device_sandbox device(std::string(100000, 'x'));  // a large earlier report
        run_result r = device.run(input + "\n", {input});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, kExpectedPrompt + kExpectedWarning + reference_shift_hint(input) + expected_done(r));
        EXPECT_EQ(r.err, "");

        temp_dir host;
        run_result h = run_soscan(input + "\n", host.path);
        ASSERT_EQ(h.status, 0) << h.err;
        std::string normal = read_text(device.normal);
        EXPECT_EQ(normal, read_text(host.file("vadrek.txt")));
        EXPECT_EQ(read_text(device.error), read_text(host.file("vadrelerror.txt")));
        if (input == kSample) {
            reference_reports expected = make_reference_reports(input, input);
            EXPECT_EQ(normal, expected.normal);
            EXPECT_EQ(read_text(device.error), expected.error);
        }
    }
}

TEST(Device, NoWarningInsideUserStorage)
{
    // The library copied into the root's /sdcard.
    device_sandbox device;
    write_file(device.box.file("/sdcard/lib.so"), read_file(kSample));
    run_result r = device.run("/sdcard/lib.so\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kExpectedPrompt + reference_shift_hint(kSample) + expected_done(r));
    EXPECT_EQ(read_text(device.normal).rfind(expected_header("/sdcard/lib.so", "ARM64"), 0), 0u);
}

TEST(Device, NonElfInputLeavesEarlierReports)
{
    device_sandbox device("earlier run\n");
    temp_dir dir;
    write_file(dir.file("notes.txt"), std::string(100, 'n'));
    run_result r = device.run(dir.file("notes.txt") + "\n", {dir.file("notes.txt")});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, kExpectedPrompt + kExpectedWarning);
    // Nothing set an error number: the same reason text as the host build's.
    EXPECT_EQ(r.err, "错误: 不是ELF文件 (原因: Success)\n");
    EXPECT_EQ(read_text(device.normal), "earlier run\n");
    EXPECT_EQ(read_text(device.error), "earlier run\n");
}

TEST(Device, EmptyInput)
{
    device_sandbox device("earlier run\n");
    run_result r = device.run("");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, kExpectedPrompt);
    EXPECT_EQ(r.err.rfind("错误: 输入失败 (原因: ", 0), 0u) << r.err;
    EXPECT_EQ(read_text(device.normal), "earlier run\n");
}

// A library inside an APK, stored and deflated: the same bytes as the host
// build's for the same typed path.
TEST(Device, LibraryInsideAnArchive)
{
    temp_dir dir;
    const bytes lib = read_file(kSample);
    write_file(dir.file("app.apk"), build_zip({{"classes.dex", {'d'}, 8},
                                               {"lib/arm64-v8a/libsample.so", lib, 0, 4096},
                                               {"lib/arm64-v8a/libpacked.so", lib, 8}})
                                        .data);
    for (const std::string entry : {"libsample.so", "libpacked.so"}) {
        SCOPED_TRACE(entry);
        const std::string typed = dir.file("app.apk") + "!/lib/arm64-v8a/" + entry;
        device_sandbox device;
        run_result r = device.run(typed + "\n", {dir.file("app.apk")});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, kExpectedPrompt + kExpectedWarning + reference_shift_hint(kSample) + expected_done(r));
        temp_dir host;
        run_result h = run_soscan(typed + "\n", host.path);
        ASSERT_EQ(h.status, 0) << h.err;
        EXPECT_EQ(read_text(device.normal), read_text(host.file("vadrek.txt")));
        EXPECT_EQ(read_text(device.error), read_text(host.file("vadrelerror.txt")));
    }
}

// The device binaries' demangler (libiberty's, built from Debian's source
// by the device toolchain) gives the host build's bytes: the table of hard
// names through demangle_filter, built beside each device binary, against
// demangled_name of this build and the table's c++filt texts. The aarch64
// one runs under qemu's user mode, the x86_64 one as it is.
TEST(Device, DemanglerGivesTheHostBuildsBytes)
{
    std::string input, expected;
    for (const demangle_case& c : demangle_cases()) {
        input += as_hex(c.name) + "\n";
        std::string host;
        const bool readable = demangled_name(c.name.data(), c.name.size(), &host);
        ASSERT_EQ(readable, c.readable) << c.name.substr(0, 80);
        ASSERT_EQ(host, c.expected) << c.name.substr(0, 80);
        expected += readable ? "1 " + as_hex(host) + "\n" : "0\n";
    }
    for (const std::string& binary : {kDevice, std::string(SOSCAN_DEVICE_BINARY_X86_64)}) {
        SCOPED_TRACE(binary);
        const std::string filter = (std::filesystem::path(binary).parent_path() / "demangle_filter").string();
        ASSERT_EQ(access(filter.c_str(), X_OK), 0) << "scripts/build-device.sh builds it beside the binary";
        std::vector<std::string> argv = {filter};
        if (binary == kDevice) argv.insert(argv.begin(), "/usr/bin/qemu-aarch64-static");
        const run_result r = run_child(argv, input);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, expected);
    }
}
