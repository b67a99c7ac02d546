// A scratch root directory for runs of the device binaries. The binary runs
// chrooted there, so its fixed paths (/sdcard/vadrek.txt, ...) are the
// root's own whatever the machine has: no test can reach the machine's
// /sdcard, even when a test removes the root's one on purpose. The aarch64
// binary runs under qemu's user mode, which is a static program and runs
// inside the root too.
#pragma once

#include <string>
#include <vector>

#include "test_support.h"

struct device_root {
    temp_dir root;
    // program: the device binary, copied in as /soscan.
    explicit device_root(const std::string& program);
    // The root's path of an absolute path inside it.
    std::string file(const std::string& inside) const { return root.path + inside; }
    // Copies a file of the machine into the root at the same absolute path,
    // so that the path typed names the same bytes inside and outside.
    void mirror(const std::string& host_path) const;
    // Makes /dev/full inside the root (a device node: needs root); false
    // when it cannot be made.
    bool add_dev_full() const;
    // Runs /soscan under qemu-aarch64 with extra qemu options (paths in
    // them are inside the root), or, for an x86_64 binary, runs it under
    // the seccomp filter of allowlist (an absolute path of the machine).
    run_result run_aarch64(const std::string& input, const std::vector<std::string>& qemu_options = {}) const;
    run_result run_x86_64(const std::string& input, const std::string& allowlist,
                          const std::string& program = "/soscan") const;
    // From now on, runs see the machine's /proc inside the root (a bind
    // mount in a mount namespace of each run's own, so nothing outside
    // changes): for reading a running process. False when no such
    // namespace can be made here (it needs root).
    bool with_proc();

private:
    bool proc_ = false;
    run_result run_in_root(std::vector<std::string> argv, const std::string& input) const;
};
