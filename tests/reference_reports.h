// The two reports a run over a linker-made shared object must give, worked
// out independently of the code under test: symbols, relocations and load
// segments from binutils' readelf, instruction texts from Capstone's cstool.
// File offsets come from the load segments (p_offset + vaddr - p_vaddr), not
// from the section arithmetic the tool uses; for a linker's output the two
// agree.
#pragma once

#include <string>

struct reference_reports {
    std::string normal;
    std::string error;
};

#include <cstdint>
#include <utility>

#include "elf_builder.h"

// The two preview texts cstool gives for the bytes of file at offset.
std::pair<std::string, std::string> reference_previews(const bytes& file, uint64_t offset);

// report_path is the path as the tool is given it (it goes into the header).
// relocation_tool lists the relocations: binutils' readelf, or llvm-readelf
// for Android's packed tables, which binutils does not decode.
reference_reports make_reference_reports(const std::string& so_path, const std::string& report_path,
                                         const std::string& relocation_tool = "readelf");

// The hint line on where the records of those reports lie in memory
// against their file offsets, with the load segments' base (the lowest
// p_vaddr rounded down to 4 KiB); "" when every record lies at its file
// offset.
std::string reference_shift_hint(const std::string& so_path, const std::string& relocation_tool = "readelf");

// The hint line that names the machine of a library built for another
// machine than ARM or ARM64, from readelf's header; "" for those two.
std::string reference_machine_hint(const std::string& so_path);
