// The device build, the packaging and run.sh --device leave the machine's
// packages alone: where a command they need is missing they stop before
// building anything, name it with the Debian package that brings it and
// the one command that installs it, and call neither sudo, nor apt-get,
// nor dpkg. Each case runs a copy of scripts/ with one command hidden from
// PATH, and stand-ins for sudo, apt-get and dpkg that note any call.
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

const std::string kSource = SOSCAN_SOURCE_DIR;

struct missing_tool_case {
    std::vector<std::string> command;  // relative to the tree's root
    std::string hidden;                // the command PATH lacks
    std::string package;               // the Debian package that brings it
    std::string what;                  // how the script names its step
};

// A PATH directory with every command of /usr/bin and /bin but HIDDEN, and
// with sudo, apt-get and dpkg standing in, each noting its call in CALLS.
void make_path(const std::string& bin, const std::string& hidden, const std::string& calls)
{
    std::filesystem::create_directories(bin);
    for (const char* dir : {"/usr/bin", "/bin"}) {
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            const std::string link = bin + "/" + name;
            if (name == hidden || std::filesystem::exists(std::filesystem::symlink_status(link))) continue;
            std::filesystem::create_symlink(entry.path(), link);
        }
    }
    for (const char* stand_in : {"sudo", "apt-get", "apt", "dpkg"}) {
        const std::string file = bin + "/" + stand_in;
        std::filesystem::remove(file);
        write_file(file, "#!/bin/sh\necho \"" + std::string(stand_in) + " $*\" >> '" + calls + "'\nexit 1\n");
        chmod(file.c_str(), 0755);
    }
}

}  // namespace

TEST(BuildScripts, NameAMissingCommandAndInstallNothing)
{
    const std::vector<missing_tool_case> cases = {
        {{"scripts/build-device.sh"}, "cmake", "cmake", "building the device binary"},
        {{"scripts/build-device.sh", "x86_64"}, "pkg-config", "pkg-config", "building the device binary"},
        // No Zig in the tree's .toolchain/ yet: npm fetches it.
        {{"scripts/build-device.sh"}, "npm", "npm", "building the device binary"},
        {{"scripts/package.sh"}, "dpkg-deb", "dpkg", "packaging"},
        {{"scripts/package.sh"}, "sha256sum", "coreutils", "packaging"},
        {{"scripts/run.sh", "--device"}, "qemu-aarch64-static", "qemu-user-static", "running the device binary"},
    };
    for (const missing_tool_case& c : cases) {
        SCOPED_TRACE(c.command[0] + " without " + c.hidden);
        temp_dir tree;
        std::filesystem::copy(kSource + "/scripts", tree.file("scripts"));
        const std::string calls = tree.file("calls.log");
        make_path(tree.file("bin"), c.hidden, calls);
        // (env replaces PATH, where a second PATH in the environment might not.)
        std::vector<std::string> argv = {"/usr/bin/env", "PATH=" + tree.file("bin"), "SOURCE_DATE_EPOCH=1700000000",
                                         "/bin/bash", tree.file(c.command[0])};
        argv.insert(argv.end(), c.command.begin() + 1, c.command.end());
        run_result r = run_child(argv, "");
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(c.what + " needs what this machine lacks (nothing was installed):\n"), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("\n  " + c.hidden + " (Debian package " + c.package + ")\n"), std::string::npos) << r.err;
        // One command line that installs it (with whatever else is missing).
        const std::string install = "install it with:\n  apt-get install --no-install-recommends ";
        const size_t at = r.err.find(install);
        ASSERT_NE(at, std::string::npos) << r.err;
        const std::string packages = " " + r.err.substr(at + install.size(), r.err.find('\n', at + install.size()) -
                                                                                   at - install.size()) + " ";
        EXPECT_NE(packages.find(" " + c.package + " "), std::string::npos) << packages;
        EXPECT_FALSE(std::filesystem::exists(calls)) << read_text(calls);
        // Stopped before anything was fetched or built.
        for (const char* made : {".toolchain", "build-device", "build-device-x86_64", "dist", "run"})
            EXPECT_FALSE(std::filesystem::exists(tree.file(made))) << made;
    }
}

// Another package install holding dpkg's lock: the install says that it
// waits for it, and asks apt to wait, instead of failing with apt's line.
TEST(BuildScripts, InstallWaitsForDpkgsLockAndSaysSo)
{
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held" : "free");
        temp_dir tree;
        std::filesystem::copy(kSource + "/scripts", tree.file("scripts"));
        const std::string calls = tree.file("calls.log");
        make_path(tree.file("bin"), "", calls);
        const std::string lock = tree.file("lock-frontend");
        write_file(lock, std::string());
        struct stat st;
        ASSERT_EQ(stat(lock.c_str(), &st), 0);
        // /proc/locks as the kernel writes it: MAJOR:MINOR:INODE of the file.
        write_file(tree.file("locks"), "1: POSIX  ADVISORY  WRITE 4242 08:01:" +
                                           std::to_string(held ? st.st_ino : st.st_ino + 1) + " 0 EOF\n");
        // A package no machine has, so that there is something to install.
        run_result r = run_child({"/usr/bin/env", "PATH=" + tree.file("bin"), "SOSCAN_DPKG_LOCK=" + lock,
                                  "SOSCAN_PROC_LOCKS=" + tree.file("locks"), "/bin/bash",
                                  tree.file("scripts/install-deps.sh"), "soscan-no-such-package"},
                                 "");
        const std::string waiting = "Waiting for another package installation to finish (dpkg's lock is held)...\n";
        EXPECT_EQ(r.out.find(waiting) != std::string::npos, held) << r.out;
        const std::string log = read_text(calls);
        EXPECT_NE(log.find("apt-get -o DPkg::Lock::Timeout=3600 update"), std::string::npos) << log;
    }
}
