// The header restore on real files, with a made-up /proc/PID directory:
// which file it reads (the map_files link first, else the maps path only
// where it is the mapped file by its device and inode, never a path marked
// " (deleted)"), what it charges against its allowance, and the bound on a
// restored program header table. A real process: wiped_image_test.cpp.
#include <elf.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "header_restore.h"
#include "process_support.h"
#include "test_support.h"

namespace {

constexpr uint64_t kStart = 0x7f0000000000, kEnd = kStart + 0x1000;

// An ELF64 header and phnum program headers, the first a PT_LOAD.
bytes library_with(uint16_t phnum)
{
    bytes file(sizeof(Elf64_Ehdr) + size_t{phnum} * sizeof(Elf64_Phdr), 0);
    const Elf64_Ehdr eh = elf64_library_header(EM_AARCH64, phnum);
    std::memcpy(file.data(), &eh, sizeof eh);
    Elf64_Phdr load{};
    load.p_type = PT_LOAD;
    load.p_filesz = load.p_memsz = 0x1000;
    std::memcpy(file.data() + sizeof eh, &load, sizeof load);
    return file;
}

// The maps line's view of path: its device and inode, as stat gives them.
process_mapping mapping_of(const std::string& path, bool deleted = false)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) throw std::runtime_error("stat " + path);
    process_mapping m;
    m.start = kStart;
    m.end = kEnd;
    m.readable = true;
    m.path = path;
    m.deleted = deleted;
    m.identified = true;
    m.device_major = major(st.st_dev);
    m.device_minor = minor(st.st_dev);
    m.inode = st.st_ino;
    return m;
}

std::string map_files_link(const std::string& proc_dir)
{
    return proc_dir + "/map_files/" + hex_address(kStart).substr(2) + "-" + hex_address(kEnd).substr(2);
}

}  // namespace

TEST(HeaderRestore, OnlyTheMappedFile)
{
    temp_dir dir;
    write_file(dir.file("lib.so"), library_with(1));
    write_file(dir.file("other.so"), library_with(1));
    const std::string proc = dir.file("proc");  // no map_files in it: a tool that may not follow them
    std::filesystem::create_directories(proc);
    std::filesystem::create_directories(dir.file("linked/map_files"));
    std::filesystem::create_symlink(dir.file("lib.so"), map_files_link(dir.file("linked")));
    process_mapping moved = mapping_of(dir.file("lib.so"));
    moved.path = dir.file("other.so");  // another file at the mapped path
    process_mapping unidentified = mapping_of(dir.file("lib.so"));
    unidentified.identified = false;
    const struct {
        const char* what;
        std::string proc_dir;
        process_mapping m;
        restore_result result;
        std::string file;
    } cases[] = {
        {"the path, the mapped file", proc, mapping_of(dir.file("lib.so")), restore_result::restored, dir.file("lib.so")},
        {"the path, another file", proc, moved, restore_result::nothing, ""},
        {"the path of a deleted mapping, never opened", proc, mapping_of(dir.file("lib.so"), true),
         restore_result::nothing, ""},
        {"a line without device and inode", proc, unidentified, restore_result::nothing, ""},
        {"map_files, the path the same file", dir.file("linked"), mapping_of(dir.file("lib.so")),
         restore_result::restored, dir.file("lib.so")},
        {"map_files, another file at the path", dir.file("linked"), moved, restore_result::restored,
         map_files_link(dir.file("linked"))},
        {"map_files of a deleted mapping", dir.file("linked"), mapping_of(dir.file("lib.so"), true),
         restore_result::restored, map_files_link(dir.file("linked"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        size_t allowance = 1;
        stand_in_headers out;
        EXPECT_EQ(restore_headers(c.proc_dir, c.m, 0, &allowance, &out), c.result);
        if (c.result != restore_result::restored) continue;
        EXPECT_EQ(out.file, c.file);
        EXPECT_EQ(out.headers.size(), 1u);
        EXPECT_EQ(allowance, 0u);
    }
}

// One of the allowance is charged only where the file holds an ELF header
// at the offset; with none left, such a file is bound_reached.
TEST(HeaderRestore, AllowanceChargedOnlyForElfHeaders)
{
    temp_dir dir;
    bytes file = bytes(0x1000, 'x');
    const bytes lib = library_with(1);
    file.insert(file.end(), lib.begin(), lib.end());
    write_file(dir.file("base.apk"), file);
    const std::string proc = dir.file("proc");
    const process_mapping m = mapping_of(dir.file("base.apk"));
    stand_in_headers out;
    size_t allowance = 0;
    EXPECT_EQ(restore_headers(proc, m, 0, &allowance, &out), restore_result::nothing);
    EXPECT_EQ(restore_headers(proc, m, 0x1000, &allowance, &out), restore_result::bound_reached);
    allowance = 1;
    EXPECT_EQ(restore_headers(proc, m, 0, &allowance, &out), restore_result::nothing);
    EXPECT_EQ(allowance, 1u);
    EXPECT_EQ(restore_headers(proc, m, 0x1000, &allowance, &out), restore_result::restored);
    EXPECT_EQ(allowance, 0u);
    EXPECT_EQ(out.file_offset, 0x1000u);
}

// A restored program header table is held to the 64 KiB that one read from
// memory is: 1,170 entries (65,520 bytes) are taken, 1,171 (65,576) not.
TEST(HeaderRestore, ProgramHeaderTableBound)
{
    static_assert(1170 * sizeof(Elf64_Phdr) <= kMaxProgramHeaderBytes, "last valid");
    static_assert(1171 * sizeof(Elf64_Phdr) > kMaxProgramHeaderBytes, "first invalid");
    for (const uint16_t phnum : {uint16_t{1170}, uint16_t{1171}}) {
        SCOPED_TRACE(phnum);
        temp_dir dir;
        write_file(dir.file("lib.so"), library_with(phnum));
        size_t allowance = 1;
        stand_in_headers out;
        EXPECT_EQ(restore_headers(dir.file("proc"), mapping_of(dir.file("lib.so")), 0, &allowance, &out),
                  phnum == 1170 ? restore_result::restored : restore_result::unusable);
        EXPECT_EQ(allowance, 0u);
    }
}

// The file the reader takes a replaced page's bytes from is the one the
// headers came from, opened again by the name they were read under (the
// path, or the map_files link): while it is that file, by its device and
// inode, and not once another file has been renamed over the path.
TEST(HeaderRestore, OpenedAgainOnlyWhileTheSameFile)
{
    temp_dir dir;
    write_file(dir.file("lib.so"), library_with(1));
    write_file(dir.file("other.so"), library_with(1));
    size_t allowance = 1;
    stand_in_headers out;
    ASSERT_EQ(restore_headers(dir.file("proc"), mapping_of(dir.file("lib.so")), 0, &allowance, &out),
              restore_result::restored);
    const int fd = open_restored_file(out);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
    std::filesystem::rename(dir.file("other.so"), dir.file("lib.so"));
    EXPECT_EQ(open_restored_file(out), -1);
    EXPECT_EQ(errno, ESTALE);
    stand_in_headers inferred;  // made from a dynamic segment: no file
    EXPECT_EQ(open_restored_file(inferred), -1);
}
