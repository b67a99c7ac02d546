// The tool as shipped, but with its reports in the directory named by
// SOSCAN_SANDBOX instead of the device's shared storage. Tests only.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "soscan.h"

int main()
{
    const char* dir = std::getenv("SOSCAN_SANDBOX");
    if (dir == nullptr) {
        std::fputs("SOSCAN_SANDBOX is not set\n", stderr);
        return 2;
    }
    std::string normal = std::string(dir) + "/vadrek.txt";
    std::string error = std::string(dir) + "/vadrelerror.txt";
    return run_console(normal.c_str(), error.c_str());
}
