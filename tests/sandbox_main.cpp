// The tool as shipped, but with its reports in the directory named by
// SOSCAN_SANDBOX instead of the device's shared storage: for the tests, the
// benchmark and scripts/run.sh on a machine whose /sdcard is not a device's.
//
// SOSCAN_CLOSE_FAILS=NAME makes the close of the report file NAME (of the
// temporary file it is written to) fail with EIO after closing it, as a
// FUSE file system may report a lost write only at close;
// SOSCAN_CLOSE_ERROR=N makes it fail with error number N instead. SOSCAN_SPEED_UPS=XYZ, three digits 0 or 1, turns the read cache,
// the decode cache and the file-order reads off or on.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "soscan.h"

namespace {

const char* close_fails_for = nullptr;
int close_error = EIO;

int failing_close(int fd)
{
    char link[64], target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    std::string path = n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
    int rc = close(fd);
    char* temp = report_temp_path((std::string("/") + close_fails_for).c_str());
    const std::string name = temp != nullptr ? temp : "";
    std::free(temp);
    if (rc == 0 && !name.empty() && path.size() >= name.size() &&
        path.compare(path.size() - name.size(), name.size(), name) == 0) {
        errno = close_error;
        return -1;
    }
    return rc;
}

}  // namespace

int main()
{
    const char* dir = std::getenv("SOSCAN_SANDBOX");
    if (dir == nullptr) {
        std::fputs("SOSCAN_SANDBOX is not set\n", stderr);
        return 2;
    }
    close_fails_for = std::getenv("SOSCAN_CLOSE_FAILS");
    if (const char* e = std::getenv("SOSCAN_CLOSE_ERROR"))
        close_error = std::atoi(e);
    if (const char* t = std::getenv("SOSCAN_SPEED_UPS")) {
        if (std::strlen(t) != 3) {
            std::fputs("SOSCAN_SPEED_UPS needs three digits\n", stderr);
            return 2;
        }
        g_speed_ups = {t[0] == '1', t[1] == '1', t[2] == '1'};
    }
    if (close_fails_for != nullptr) report_close_fd = failing_close;
    std::string normal = std::string(dir) + "/vadrek.txt";
    std::string error = std::string(dir) + "/vadrelerror.txt";
    std::string hidden = std::string(dir) + "/vadrekhidden.txt";
    return run_console(normal.c_str(), error.c_str(), hidden.c_str());
}
