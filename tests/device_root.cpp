/*
 * Sets up and drives the scratch root. The constructor makes /sdcard and puts the device binary in
 * as /soscan, mirror and add_dev_full add files, and both run methods go through run_in_root. Once
 * with_proc has succeeded, run_in_root wraps each command in an unshare that bind-mounts /proc
 * first. Each result's sandbox is the root's /sdcard.
 */
#include "device_root.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace {

const char* const kQemu = "/usr/bin/qemu-aarch64-static";

// A hard link where the file systems allow it, else a copy.
void put_program(const std::string& from, const std::string& to)
{
    std::filesystem::create_directories(std::filesystem::path(to).parent_path());
    // link fails across file systems, so the copy is the fallback; chmod then makes the result
    // executable either way.
    if (link(from.c_str(), to.c_str()) != 0) std::filesystem::copy_file(from, to);
    chmod(to.c_str(), 0755);
}

}  // namespace

device_root::device_root(const std::string& program)
{
    mkdir(file("/sdcard").c_str(), 0755);
    put_program(program, file("/soscan"));
}

void device_root::mirror(const std::string& host_path) const
{
    // file() only prepends root.path, so a relative path would be glued onto the root's name
    // without a slash.
    if (host_path.empty() || host_path[0] != '/') throw std::runtime_error("not absolute: " + host_path);
    std::filesystem::create_directories(std::filesystem::path(file(host_path)).parent_path());
    std::filesystem::copy_file(host_path, file(host_path), std::filesystem::copy_options::overwrite_existing);
}

bool device_root::add_dev_full() const
{
    mkdir(file("/dev").c_str(), 0755);
    // Major 1, minor 7 is Linux's /dev/full; mknod fails without privilege, giving false.
    return mknod(file("/dev/full").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
}

bool device_root::with_proc()
{
    mkdir(file("/proc").c_str(), 0555);
    // A trial mount in a throwaway namespace; "sh" fills $0, so $1 is root.path. Its status
    // decides proc_.
    proc_ = run_child({"/usr/bin/unshare", "-m", "/bin/sh", "-c", "mount --bind /proc \"$1/proc\"", "sh", root.path},
                      "")
                .status == 0;
    return proc_;
}

run_result device_root::run_in_root(std::vector<std::string> argv, const std::string& input) const
{
    if (proc_)
        argv.insert(argv.begin(), {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                                   "mount --bind /proc \"$0/proc\" && exec \"$@\"", root.path});
    run_result r = run_child(argv, input);
    r.sandbox = root.path + "/sdcard";
    return r;
}

run_result device_root::run_aarch64(const std::string& input, const std::vector<std::string>& qemu_options) const
{
    // qemu goes into the root once; later runs find it executable and skip the copy.
    if (access(file("/qemu-aarch64").c_str(), X_OK) != 0) put_program(kQemu, file("/qemu-aarch64"));
    std::vector<std::string> argv = {SECCOMP_LAUNCH, "-", root.path, "/qemu-aarch64"};
    argv.insert(argv.end(), qemu_options.begin(), qemu_options.end());
    argv.push_back("/soscan");
    return run_in_root(argv, input);
}

run_result device_root::run_x86_64(const std::string& input, const std::string& allowlist,
                                   const std::string& program) const
{
    return run_in_root({SECCOMP_LAUNCH, allowlist, root.path, program}, input);
}
