// What the tests of process images share: the ELF headers their made-up
// libraries start with, maps lines as the kernel writes them, and readelf's
// view of where a library's loads lie.
#pragma once

#include <elf.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "elf_builder.h"

// "0x" and the value in lower-case hex, as the tool's NAME and hints write
// addresses.
std::string hex_address(uint64_t value);

// The ELF header of a little-endian shared object with phnum program
// headers right after it; every other field zero.
Elf64_Ehdr elf64_library_header(uint16_t machine, uint16_t phnum);
Elf32_Ehdr elf32_library_header(uint16_t machine, uint16_t phnum);

// One line of /proc/PID/maps, with a device and inode for a file, none for
// anonymous memory (an empty path).
std::string maps_line(uint64_t start, uint64_t end, const char* perms, uint64_t offset, const std::string& path);

// From readelf -lW of a library: its lowest PT_LOAD address rounded down to
// 4 KiB, and the highest end of one.
struct load_extent {
    uint64_t base = UINT64_MAX, end = 0;
    explicit load_extent(const std::string& path);
};

// The test's own dumper: size bytes of a process's memory from start, read
// out of /proc/PID/mem page by page, unreadable pages as zeros.
bytes dump_of(pid_t pid, uint64_t start, uint64_t size);
