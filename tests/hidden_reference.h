// The third report a run over tests/fixtures/entry_points.c's library must
// give, worked out independently of the code under test: tags, symbols,
// relocations and segments from binutils' readelf, the targets of the
// arrays from the linker's own .symtab (the constructors are local), and
// instruction texts from Capstone's cstool.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "elf_builder.h"

// Builds the fixture with clang and lld for AArch64 (extra: linker flags
// such as "-Wl,--pack-dyn-relocs=relr") into path; false when clang or the
// AArch64 target is not at hand.
bool build_entry_points(const std::string& path, const std::string& extra);
// The same for the host (x86-64), for a process to load.
bool build_host_entry_points(const std::string& path);

struct hidden_expectation {
    std::string linked;   // the linker's output: its symbols, tags, relocations
    bytes image;          // the bytes the tool reads
    // A link-time address to the position the tool reads it at (0: none).
    std::function<uint64_t(uint64_t)> position;
    std::string typed;  // the path as typed, for the header
    std::string notes;  // the console's "提示: " lines on where offsets lie
    std::string machine = "ARM64";  // the header's 架构
    // The file whose .symtab the tool reads, for the local functions;
    // empty: none (a file without sections, a memory image). And the ELF
    // its .gnu_debugdata decompresses to (xz -d), empty for none.
    std::string symtab_file = {};
    std::string debugdata_file = {};
};

// The last section alone, "===== 本地函数符号 =====" to the end: the
// functions readelf lists in the two tables e names.
std::string expected_local_section(const hidden_expectation& e);

// Builds tests/fixtures/local_functions.cpp with clang and lld for AArch64
// into path; false when clang or the AArch64 target is not at hand.
bool build_local_functions(const std::string& path);

// The whole third report.
std::string expected_hidden_report(const hidden_expectation& e);

// A link-time address to its file offset through readelf's PT_LOAD segments.
std::function<uint64_t(uint64_t)> file_positions(const std::string& path);
// The same for a memory image: the address less the lowest PT_LOAD address
// rounded down to 4 KiB, within its p_memsz.
std::function<uint64_t(uint64_t)> image_positions(const std::string& path);
