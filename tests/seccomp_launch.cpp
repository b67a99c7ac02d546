// Runs a program the way an Android app process runs: under a seccomp filter
// that lets through exactly the system calls of an allowlist and traps every
// other one with SIGSYS, as the app sandbox does. Tests only.
//
//   seccomp_launch ALLOWLIST ROOT PROGRAM [ARGS...]
//
// ALLOWLIST names one system call a line ('#' starts a comment); "-" runs the
// program without a filter (for timing it against a filtered run). ROOT, unless
// it is "-", becomes the root directory first, so that a program with fixed
// absolute paths (the device binary's /sdcard/...) writes into a scratch
// directory; PROGRAM is then a path inside ROOT.
#include <fcntl.h>
#include <sched.h>
#include <seccomp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: seccomp_launch ALLOWLIST ROOT PROGRAM [ARGS...]\n");
    return 2;
}

bool write_text(const char* path, const std::string& text)
{
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

// chroot needs root; without it, a user namespace of our own gives it.
bool enter_root(const char* root)
{
    if (chroot(root) != 0) {
        if (errno != EPERM) return false;
        uid_t uid = getuid();
        gid_t gid = getgid();
        if (unshare(CLONE_NEWUSER) != 0) return false;
        write_text("/proc/self/setgroups", "deny");
        if (!write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return false;
        if (chroot(root) != 0) return false;
    }
    return chdir("/") == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) return usage();
    const bool filtered = std::strcmp(argv[1], "-") != 0;
    std::ifstream list;
    if (filtered) list.open(argv[1]);
    if (filtered && !list) {
        std::fprintf(stderr, "seccomp_launch: cannot read %s\n", argv[1]);
        return 2;
    }
    if (std::strcmp(argv[2], "-") != 0 && !enter_root(argv[2])) {
        std::perror("seccomp_launch: cannot enter the root directory");
        return 2;
    }

    if (!filtered) {
        execv(argv[3], argv + 3);
        std::perror("seccomp_launch: execv");
        return 127;
    }
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_TRAP);
    if (filter == nullptr) {
        std::fprintf(stderr, "seccomp_launch: seccomp_init failed\n");
        return 2;
    }
    std::string line;
    int allowed = 0;
    while (std::getline(list, line)) {
        if (line.empty() || line[0] == '#') continue;
        int nr = seccomp_syscall_resolve_name(line.c_str());
        // A name this libseccomp does not know stays forbidden: the filter
        // can only be stricter than the list, never looser.
        if (nr == __NR_SCMP_ERROR) continue;
        if (seccomp_rule_add(filter, SCMP_ACT_ALLOW, nr, 0) == 0) ++allowed;
    }
    if (allowed == 0 || seccomp_load(filter) != 0) {
        std::fprintf(stderr, "seccomp_launch: no filter loaded\n");
        return 2;
    }
    seccomp_release(filter);
    execv(argv[3], argv + 3);
    std::perror("seccomp_launch: execv");
    return 127;
}
