// The release that scripts/package.sh writes into dist/, as a phone user
// meets it: the Termux packages (their control fields, their files, the
// binary inside and what it reports, the man page, the licences), the adb
// binaries, the licences beside them and their checksums, a notice for
// every library the link put into the binaries, and the same bytes again
// from a fresh build elsewhere.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "device_root.h"
#include "reference_reports.h"
#include "test_support.h"

namespace {

const std::string kDist = SOSCAN_DIST_DIR;
const std::string kSourceDir = SOSCAN_SOURCE_DIR;
const std::string kVersion = SOSCAN_VERSION;  // CMake's project version
const std::string kSample = std::string(SOSCAN_FIXTURES) + "/libsample_arm64.so";
const std::string kX86List = std::string(SOSCAN_FIXTURES) + "/android/app-seccomp-x86_64.txt";
const std::string kPrefix = "./data/data/com.termux/files/usr/";

struct release_arch {
    std::string termux;   // Termux's architecture name
    std::string android;  // the name in the adb binary's file name
    std::string built;    // the device binary the build made
};
const std::vector<release_arch> kArchs = {
    {"aarch64", "arm64", SOSCAN_DEVICE_BINARY},
    {"x86_64", "x86_64", SOSCAN_DEVICE_BINARY_X86_64},
};

// The notice of each component the device binaries may hold: its file in
// share/doc/soscan/ and in dist/, its first line, the licence files of the
// source the build used (relative to .toolchain/), and the link inputs that
// are of it.
struct notice {
    std::string file, title;
    std::vector<std::string> texts;
    std::vector<std::string> linked;
};
const std::vector<notice> kNotices = {
    {"LICENSE.capstone",
     "Capstone 4.0.2 (Debian's source package capstone 4.0.2-5)",
     {"src/capstone-4.0.2-5/LICENSE.TXT", "src/capstone-4.0.2-5/LICENSE_LLVM.TXT"},
     {"libcapstone.a"}},
    {"LICENSE.libdeflate",
     "libdeflate 1.14 (Debian's source package libdeflate 1.14-1)",
     {"src/libdeflate-1.14-1/COPYING"},
     {"libdeflate.a"}},
    {"LICENSE.libiberty",
     "libiberty 20230104's C++ demangler, cp-demangle.c (Debian's source package libiberty 20230104-1)",
     {"src/libiberty-20230104-1/libiberty/cp-demangle.c#1-29", "src/libiberty-20230104-1/include/COPYING"},
     {"libiberty.a"}},
    {"LICENSE.liblzma",
     "liblzma of XZ Utils 5.4.1 (Debian's source package xz-utils 5.4.1-1+deb12u2)",
     {"src/xz-utils-5.4.1-1+deb12u2/COPYING"},
     {"liblzma.a"}},
    {"LICENSE.musl",
     "musl 1.2.4 (as Zig 0.11.0 ships it)",
     {"zig-0.11.0/lib/libc/musl/COPYRIGHT"},
     {"libc.a", "crt1.o", "rcrt1.o", "Scrt1.o", "crti.o", "crtn.o"}},
    {"LICENSE.libc++",
     "libc++ of LLVM 16.0.1 (as Zig 0.11.0 ships it)",
     {"zig-0.11.0/lib/libcxx/LICENSE.TXT"},
     {"libc++.a"}},
    {"LICENSE.libc++abi",
     "libc++abi of LLVM 16.0.1 (as Zig 0.11.0 ships it)",
     {"zig-0.11.0/lib/libcxxabi/LICENSE.TXT"},
     {"libc++abi.a"}},
    {"LICENSE.libunwind",
     "libunwind of LLVM 16.0.1 (as Zig 0.11.0 ships it)",
     {"zig-0.11.0/lib/libunwind/LICENSE.TXT"},
     {"libunwind.a"}},
    {"LICENSE.compiler_rt", "compiler_rt of Zig 0.11.0", {"zig-0.11.0/LICENSE"}, {"libcompiler_rt.a"}},
};

// Lines FIRST to LAST of TEXT, each with its newline.
std::string lines_of(const std::string& text, size_t first, size_t last)
{
    std::istringstream in(text);
    std::string out;
    size_t number = 0;
    for (std::string line; std::getline(in, line);)
        if (++number >= first && number <= last) out += line + "\n";
    return out;
}

// The notice as it must read: its title, then each licence file whole under
// a line with its path (FILE#FIRST-LAST: those lines of the file, where a
// source file states its licence).
std::string expected_notice(const notice& n)
{
    const std::string toolchain = std::filesystem::canonical(kSourceDir + "/.toolchain").string();
    std::string text = n.title + "\n";
    for (const std::string& file : n.texts) {
        text += "\n===== " + file + " =====\n\n";
        const size_t hash = file.find('#');
        if (hash == std::string::npos) {
            text += read_text(toolchain + "/" + file);
            continue;
        }
        const size_t dash = file.find('-', hash);
        text += lines_of(read_text(toolchain + "/" + file.substr(0, hash)), std::stoul(file.substr(hash + 1)),
                         std::stoul(file.substr(dash + 1)));
    }
    return text;
}

// soscan's licence and the notices, as share/doc/soscan/ and dist/ hold them.
std::vector<std::string> licence_files()
{
    std::vector<std::string> files = {"LICENSE"};
    for (const notice& n : kNotices) files.push_back(n.file);
    return files;
}

std::string deb_name(const release_arch& arch) { return "soscan_" + kVersion + "_" + arch.termux + ".deb"; }
std::string binary_name(const release_arch& arch) { return "soscan-" + kVersion + "-android-" + arch.android; }
std::string quoted(const std::string& path) { return "'" + path + "'"; }

// One member of a package's data, as `dpkg-deb -c` lists it.
struct member {
    std::string mode, owner;
    uint64_t size = 0;
};

std::map<std::string, member> data_members(const std::string& deb)
{
    std::map<std::string, member> members;
    std::istringstream lines(command_output("dpkg-deb -c " + quoted(deb)));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        member m;
        std::string date, time, path;
        fields >> m.mode >> m.owner >> m.size >> date >> time >> path;
        EXPECT_FALSE(path.empty()) << line;
        EXPECT_TRUE(members.emplace(path, m).second) << "listed twice: " << path;
    }
    return members;
}

// The control fields in their order, each with its value (continuation
// lines joined with '\n').
std::vector<std::pair<std::string, std::string>> control_fields(const std::string& deb)
{
    std::vector<std::pair<std::string, std::string>> fields;
    std::istringstream lines(command_output("dpkg-deb -f " + quoted(deb)));
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line[0] == ' ' && !fields.empty()) {
            fields.back().second += "\n" + line;
            continue;
        }
        size_t colon = line.find(": ");
        EXPECT_NE(colon, std::string::npos) << line;
        if (colon == std::string::npos) continue;
        fields.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    }
    return fields;
}

// The package's files unpacked into a scratch directory.
struct unpacked {
    temp_dir dir;
    explicit unpacked(const std::string& deb) { command_output("dpkg-deb -x " + quoted(deb) + " " + dir.path); }
    std::string file(const std::string& inside) const { return dir.path + "/" + kPrefix.substr(2) + inside; }
};

// The members of an ar archive (a .deb), one line each: name, time, owner,
// group and mode, as their 60-byte headers hold them.
std::string ar_members(const bytes& archive)
{
    const std::string magic = "!<arch>\n";
    if (archive.size() < magic.size() || std::string(archive.begin(), archive.begin() + 8) != magic)
        return "not an ar archive";
    std::string out;
    size_t at = magic.size();
    auto field = [&](size_t from, size_t len) {
        std::string f(archive.begin() + at + from, archive.begin() + at + from + len);
        f.erase(f.find_last_not_of(' ') + 1);
        return f;
    };
    while (at < archive.size()) {
        if (archive.size() - at < 60) return out + "truncated header";
        out += field(0, 16) + " " + field(16, 12) + " " + field(28, 6) + " " + field(34, 6) + " " + field(40, 8) + "\n";
        uint64_t size = std::stoull(field(48, 10));
        if (size > archive.size() - at - 60) return out + "truncated member";
        at += 60 + size + (size & 1);
    }
    return out;
}

// The time the release bears: the commit's, unless SOURCE_DATE_EPOCH gave
// another, as it does for scripts/package.sh.
std::string release_time()
{
    if (const char* given = std::getenv("SOURCE_DATE_EPOCH"); given != nullptr && *given != '\0') return given;
    std::string t = command_output("git -C " + quoted(kSourceDir) + " log -1 --format=%ct");
    return t.substr(0, t.find('\n'));
}

}  // namespace

TEST(Package, DistHoldsTheReleaseFilesAndTheirChecksums)
{
    std::set<std::string> expected = {"SHA256SUMS"};
    for (const release_arch& arch : kArchs) expected.insert({deb_name(arch), binary_name(arch)});
    for (const std::string& file : licence_files()) expected.insert(file);
    std::set<std::string> present;
    for (const auto& entry : std::filesystem::directory_iterator(kDist))
        present.insert(entry.path().filename().string());
    EXPECT_EQ(present, expected);

    // sha256sum -c accepts it, and it names each of the others once.
    run_result check = run_child({"/bin/sh", "-c", "cd \"$1\" && sha256sum --strict -c SHA256SUMS", "sh", kDist}, "");
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    std::istringstream lines(read_text(kDist + "/SHA256SUMS"));
    std::string line;
    std::set<std::string> covered;
    while (std::getline(lines, line)) {
        ASSERT_GT(line.size(), 66u) << line;
        EXPECT_EQ(line.substr(64, 2), "  ") << line;
        covered.insert(line.substr(66));
    }
    expected.erase("SHA256SUMS");
    EXPECT_EQ(covered, expected);
    EXPECT_NE(check.out.find(binary_name(kArchs[0]) + ": OK"), std::string::npos) << check.out;
}

TEST(Package, ControlFields)
{
    for (const release_arch& arch : kArchs) {
        SCOPED_TRACE(arch.termux);
        const std::string deb = kDist + "/" + deb_name(arch);
        auto fields = control_fields(deb);
        std::vector<std::string> names;
        for (const auto& field : fields) names.push_back(field.first);
        // No Depends, nor anything else: the binary is static.
        EXPECT_EQ(names, (std::vector<std::string>{"Package", "Architecture", "Installed-Size", "Maintainer",
                                                   "Version", "Description"}));
        std::map<std::string, std::string> value(fields.begin(), fields.end());
        EXPECT_EQ(value["Package"], "soscan");
        EXPECT_EQ(value["Architecture"], arch.termux);
        EXPECT_EQ(value["Version"], kVersion);
        EXPECT_FALSE(value["Maintainer"].empty());
        // A one-line summary, then a paragraph.
        const std::string& description = value["Description"];
        size_t first_break = description.find('\n');
        ASSERT_NE(first_break, std::string::npos) << description;
        EXPECT_GT(first_break, 10u);
        EXPECT_GT(description.size() - first_break, 100u);

        // Installed-Size as dpkg counts it: KiB rounded up for each file, one
        // for each directory.
        uint64_t kib = 0;
        for (const auto& [path, m] : data_members(deb)) kib += m.mode[0] == '-' ? (m.size + 1023) / 1024 : 1;
        EXPECT_EQ(value["Installed-Size"], std::to_string(kib));
    }
}

TEST(Package, FilesUnderTermuxPrefixOwnedByRoot)
{
    std::vector<std::string> dirs = {"./", "./data/", "./data/data/", "./data/data/com.termux/",
                                     "./data/data/com.termux/files/"};
    for (const char* dir :
         {"", "bin/", "share/", "share/doc/", "share/doc/soscan/", "share/man/", "share/man/man1/"})
        dirs.push_back(kPrefix + dir);
    for (const release_arch& arch : kArchs) {
        SCOPED_TRACE(arch.termux);
        const std::string deb = kDist + "/" + deb_name(arch);
        std::map<std::string, std::string> expected = {
            {kPrefix + "bin/soscan", "-rwxr-xr-x"},
            {kPrefix + "share/doc/soscan/README.md", "-rw-r--r--"},
            {kPrefix + "share/doc/soscan/README.zh.md", "-rw-r--r--"},
            {kPrefix + "share/man/man1/soscan.1.gz", "-rw-r--r--"},
        };
        for (const std::string& file : licence_files()) expected[kPrefix + "share/doc/soscan/" + file] = "-rw-r--r--";
        for (const std::string& dir : dirs) expected[dir] = "drwxr-xr-x";
        std::map<std::string, std::string> listed;
        for (const auto& [path, m] : data_members(deb)) {
            listed[path] = m.mode;
            EXPECT_EQ(m.owner, "root/root") << path;
        }
        EXPECT_EQ(listed, expected);

        // Every file of the data and of the control part, and every member
        // of the package itself, bears the release's time.
        const std::string epoch = release_time();
        const std::string expected_time = command_output("date -u -d @" + epoch + " '+%Y-%m-%d %H:%M:%S'");
        for (const char* part : {"--fsys-tarfile", "--ctrl-tarfile"})
            EXPECT_EQ(command_output("dpkg-deb " + std::string(part) + " " + quoted(deb) +
                                     " | tar -t --utc --full-time -v | awk '{print $4 \" \" $5}' | sort -u"),
                      expected_time)
                << part << " (a dist/ older than the commit? scripts/package.sh makes it anew)";
        EXPECT_EQ(ar_members(read_file(deb)),
                  "debian-binary " + epoch + " 0 0 100644\ncontrol.tar.xz " + epoch + " 0 0 100644\n"
                  "data.tar.xz " + epoch + " 0 0 100644\n");
    }
}

// The packaged binary is the one the build made, and so is the adb one;
// the README and the Chinese guide are the project's.
TEST(Package, PackagedFilesAreTheBuiltOnes)
{
    for (const release_arch& arch : kArchs) {
        SCOPED_TRACE(arch.termux);
        unpacked files(kDist + "/" + deb_name(arch));
        const bytes built = read_file(arch.built);
        EXPECT_TRUE(read_file(files.file("bin/soscan")) == built);
        EXPECT_TRUE(read_file(kDist + "/" + binary_name(arch)) == built);
        struct stat st;
        ASSERT_EQ(stat((kDist + "/" + binary_name(arch)).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0755u);
        EXPECT_EQ(read_text(files.file("share/doc/soscan/README.md")), read_text(kSourceDir + "/README.md"));
        EXPECT_EQ(read_text(files.file("share/doc/soscan/README.zh.md")), read_text(kSourceDir + "/README.zh.md"));
    }
}

// soscan's own licence, and each component's licence text as the source the
// build used holds it, with its name and version: the same in both packages
// and in dist/, where a user who took only a binary finds them.
TEST(Package, LicencesAreTheSourcesOwn)
{
    const std::string licence = read_text(kSourceDir + "/LICENSE");
    EXPECT_EQ(licence.substr(0, licence.find("\n\nPermission")),
              "MIT License\n\nCopyright (c) 2026 the soscan developers");
    for (const release_arch& arch : kArchs) {
        SCOPED_TRACE(arch.termux);
        unpacked files(kDist + "/" + deb_name(arch));
        EXPECT_EQ(read_text(files.file("share/doc/soscan/LICENSE")), licence);
        for (const notice& n : kNotices) {
            SCOPED_TRACE(n.file);
            EXPECT_EQ(read_text(files.file("share/doc/soscan/" + n.file)), expected_notice(n));
        }
    }
    EXPECT_EQ(read_text(kDist + "/LICENSE"), licence);
    for (const notice& n : kNotices) EXPECT_EQ(read_text(kDist + "/" + n.file), expected_notice(n)) << n.file;
}

// The inputs of a device binary's link as the linker was handed them: the
// binary's own link command (CMake's link.txt, run in its build directory)
// again, with Zig's -v, into OUT, which then holds the linked binary.
std::vector<std::string> link_inputs(const std::string& build, const std::string& out)
{
    std::string link = read_text(build + "/CMakeFiles/soscan.dir/link.txt");
    link.erase(link.find_last_not_of(" \n") + 1);
    const size_t at = link.find(" -o soscan ");
    if (at == std::string::npos) {
        ADD_FAILURE() << "no \" -o soscan \" in " << link;
        return {};
    }
    link.replace(at, 11, " -o " + quoted(out) + " ");
    run_result r = run_child({"/bin/sh", "-c", "cd " + quoted(build) + " && " + link + " -v"}, "", {}, true);
    EXPECT_EQ(r.status, 0) << r.out;
    const size_t line = r.out.find("ld.lld ");
    if (line == std::string::npos) {
        ADD_FAILURE() << "no linker command in " << r.out;
        return {};
    }
    std::istringstream words(r.out.substr(line, r.out.find('\n', line) - line));
    std::vector<std::string> inputs;
    for (std::string word; words >> word;) {
        const bool archive_or_object = word.size() > 2 && word[0] != '-' &&
                                       (word.compare(word.size() - 2, 2, ".a") == 0 ||
                                        word.compare(word.size() - 2, 2, ".o") == 0);
        if (archive_or_object || word.compare(0, 2, "-l") == 0) inputs.push_back(word);
    }
    return inputs;
}

// Every input of the link of each device binary is soscan's own (built in
// its build directory: LICENSE covers it) or of a component whose notice
// the package holds. The list is the linker's own, of a link that gives
// the very bytes shipped.
TEST(Package, EveryLinkedLibraryHasANotice)
{
    for (const release_arch& arch : kArchs) {
        SCOPED_TRACE(arch.termux);
        const std::string build = std::filesystem::path(arch.built).parent_path().string();
        temp_dir out;
        const std::vector<std::string> inputs = link_inputs(build, out.file("soscan"));
        EXPECT_TRUE(read_file(out.file("soscan")) == read_file(arch.built)) << "the link run again differs";
        const std::map<std::string, member> packaged = data_members(kDist + "/" + deb_name(arch));
        std::set<std::string> components;
        for (const std::string& input : inputs) {
            SCOPED_TRACE(input);
            if (input[0] != '/' || input.compare(0, build.size() + 1, build + "/") == 0) {
                EXPECT_EQ(packaged.count(kPrefix + "share/doc/soscan/LICENSE"), 1u);
                continue;
            }
            const std::string name = std::filesystem::path(input).filename().string();
            auto of = std::find_if(kNotices.begin(), kNotices.end(), [&](const notice& n) {
                return std::find(n.linked.begin(), n.linked.end(), name) != n.linked.end();
            });
            ASSERT_NE(of, kNotices.end()) << "linked, and of no component with a notice";
            EXPECT_EQ(packaged.count(kPrefix + "share/doc/soscan/" + of->file), 1u) << of->file;
            components.insert(of->file);
        }
        // The list is read right: the libraries every such binary holds are on it.
        for (const char* held : {"LICENSE.capstone", "LICENSE.libdeflate", "LICENSE.libiberty", "LICENSE.liblzma",
                                 "LICENSE.musl", "LICENSE.libc++"})
            EXPECT_EQ(components.count(held), 1u) << held;
    }
}

// apt hands a local package to dpkg: here Debian's dpkg, into a scratch
// root with a database of its own (the architecture forced, as this machine
// is neither), installs the files and removes them again.
TEST(Package, InstallsAndRemovesWithDpkg)
{
    for (const release_arch& arch : kArchs) {
        SCOPED_TRACE(arch.termux);
        temp_dir root;
        std::filesystem::create_directories(root.file("var/lib/dpkg/info"));
        std::filesystem::create_directories(root.file("var/lib/dpkg/updates"));
        write_file(root.file("var/lib/dpkg/status"), std::string());
        auto dpkg = [&](std::vector<std::string> args) {
            args.insert(args.begin(), {"/usr/bin/dpkg", "--root=" + root.path, "--log=/dev/null",
                                       "--force-architecture"});
            return run_child(args, "", {}, true);
        };
        run_result installed = dpkg({"-i", kDist + "/" + deb_name(arch)});
        ASSERT_EQ(installed.status, 0) << installed.out;
        const std::string usr = root.file(kPrefix.substr(2));
        EXPECT_TRUE(read_file(usr + "bin/soscan") == read_file(arch.built));
        EXPECT_EQ(read_text(usr + "share/doc/soscan/README.md"), read_text(kSourceDir + "/README.md"));
        EXPECT_EQ(read_text(usr + "share/doc/soscan/README.zh.md"), read_text(kSourceDir + "/README.zh.md"));
        EXPECT_EQ(read_text(usr + "share/doc/soscan/LICENSE"), read_text(kSourceDir + "/LICENSE"));
        struct stat st;
        EXPECT_EQ(stat((usr + "share/man/man1/soscan.1.gz").c_str(), &st), 0);
        // Installed ("ii"), of that architecture and version.
        run_result listed = dpkg({"-l", "soscan"});
        std::istringstream last(listed.out.substr(listed.out.rfind("\nii ") + 1));
        std::string state, name, version;
        last >> state >> name >> version;
        EXPECT_EQ(state + " " + name + " " + version, "ii soscan:" + arch.termux + " " + kVersion) << listed.out;

        run_result removed = dpkg({"-r", "soscan"});
        EXPECT_EQ(removed.status, 0) << removed.out;
        EXPECT_FALSE(std::filesystem::exists(usr + "bin/soscan"));
        EXPECT_FALSE(std::filesystem::exists(usr + "share/doc/soscan"));
        EXPECT_FALSE(std::filesystem::exists(usr + "share/man/man1/soscan.1.gz"));
    }
}

// Installed files run as the user's: the sample's reports as readelf and
// cstool give them, aarch64 under qemu, x86_64 as it is under Android's
// filter.
TEST(Package, PackagedBinariesGiveTheReferenceReports)
{
    {
        unpacked files(kDist + "/" + deb_name(kArchs[0]));
        device_root box(files.file("bin/soscan"));
        box.mirror(kSample);
        run_result r = box.run_aarch64(kSample + "\n");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, kExpectedPrompt + kExpectedWarning + reference_shift_hint(kSample) + expected_done(r));
        EXPECT_EQ(r.err, "");
        reference_reports expected = make_reference_reports(kSample, kSample);
        EXPECT_EQ(read_text(box.file("/sdcard/vadrek.txt")), expected.normal);
        EXPECT_EQ(read_text(box.file("/sdcard/vadrelerror.txt")), expected.error);
    }
    {
        unpacked files(kDist + "/" + deb_name(kArchs[1]));
        device_root box(files.file("bin/soscan"));
        std::filesystem::copy_file(kSample, box.file("/sdcard/lib.so"));
        run_result r = box.run_x86_64("/sdcard/lib.so\n", kX86List);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, kExpectedPrompt + reference_shift_hint(kSample) + expected_done(r));
        EXPECT_EQ(r.err, "");
        reference_reports expected = make_reference_reports(kSample, "/sdcard/lib.so");
        EXPECT_EQ(read_text(box.file("/sdcard/vadrek.txt")), expected.normal);
        EXPECT_EQ(read_text(box.file("/sdcard/vadrelerror.txt")), expected.error);
    }
}

// groff with every warning on, and mandoc, which is Termux's man.
TEST(Package, ManPageRendersWithoutWarnings)
{
    for (const release_arch& arch : kArchs) {
        SCOPED_TRACE(arch.termux);
        unpacked files(kDist + "/" + deb_name(arch));
        const std::string page = files.dir.file("soscan.1");
        command_output("gzip -dc " + quoted(files.file("share/man/man1/soscan.1.gz")) + " > " + quoted(page));
        // (-P-cbou: plain text, no overstriking, for the checks below.)
        run_result groff = run_child({"/usr/bin/groff", "-k", "-man", "-ww", "-Tutf8", "-P-cbou", page}, "");
        EXPECT_EQ(groff.status, 0);
        EXPECT_EQ(groff.err, "");
        run_result mandoc = run_child({"/usr/bin/mandoc", "-Tlint", "-Wwarning", page}, "");
        EXPECT_EQ(mandoc.status, 0) << mandoc.out << mandoc.err;
        EXPECT_EQ(mandoc.out + mandoc.err, "");

        // The version, the commit's date, and what a user comes to it for.
        const std::string date = command_output("date -u -d @" + release_time() + " +%Y-%m-%d");
        EXPECT_NE(read_text(page).find(".TH SOSCAN 1 \"" + date.substr(0, 10) + "\" \"soscan " + kVersion + "\""),
                  std::string::npos);
        // (Words as a reader sees them: runs of spaces and line breaks as one.)
        std::string text;
        for (char c : groff.out) {
            const bool space = c == ' ' || c == '\n';
            if (!space || (!text.empty() && text.back() != ' ')) text += space ? ' ' : c;
        }
        for (const std::string& part :
             {std::string("NAME"), std::string("SYNOPSIS"), std::string("DESCRIPTION"), std::string("EXIT STATUS"),
              std::string("/sdcard/vadrek.txt"), std::string("/sdcard/vadrelerror.txt"),
              std::string("!/lib/arm64-v8a/"), std::string("/proc/12345/maps!/"), std::string("提示:"),
              std::string("255"), std::string("termux-setup-storage"), std::string("su -c"),
              // How to install, which version is installed, how to remove.
              std::string("uname -m"), std::string("32-bit Termux"), std::string("~/storage/downloads"),
              "apt install ./" + deb_name(kArchs[0]), deb_name(kArchs[1]), "adb push " + binary_name(kArchs[0]),
              binary_name(kArchs[1]), std::string("dpkg -s soscan"), std::string("apt show soscan"),
              std::string("apt remove soscan"), std::string("share/doc/soscan/LICENSE")})
            EXPECT_NE(text.find(part), std::string::npos) << part;
    }
}

// The same commit packaged again from a copy of the tree at another path,
// with build directories of its own from the same toolchain: the same bytes,
// every file.
TEST(Package, RepackagingElsewhereIsByteIdentical)
{
    temp_dir copy;
    const std::string tree = copy.file("soscan");
    std::istringstream names(command_output("git -C " + quoted(kSourceDir) +
                                            " ls-files --cached --others --exclude-standard"));
    std::string name;
    while (std::getline(names, name)) {
        const std::filesystem::path from = kSourceDir + "/" + name;
        if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(from))) continue;
        std::filesystem::create_directories(std::filesystem::path(tree + "/" + name).parent_path());
        std::filesystem::copy_file(from, tree + "/" + name);
        std::filesystem::permissions(tree + "/" + name, std::filesystem::status(from).permissions());
    }
    std::filesystem::create_directory_symlink(std::filesystem::canonical(kSourceDir + "/.toolchain"),
                                              tree + "/.toolchain");
    // Not a checkout: the release's time is given, as a release builder would.
    run_result r = run_child({"/bin/bash", tree + "/scripts/package.sh"}, "",
                             {"SOURCE_DATE_EPOCH=" + release_time()}, true);
    ASSERT_EQ(r.status, 0) << r.out;
    for (const auto& entry : std::filesystem::directory_iterator(kDist)) {
        const std::string file = entry.path().filename().string();
        SCOPED_TRACE(file);
        EXPECT_TRUE(read_file(tree + "/dist/" + file) == read_file(entry.path().string()));
    }
    EXPECT_EQ(command_output("ls " + quoted(tree + "/dist")), command_output("ls " + quoted(kDist)));
}
