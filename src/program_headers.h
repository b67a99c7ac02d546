// The one reader of an ELF header's program header table, whatever holds
// the bytes: the library through its reader, a process's memory, the file
// behind a mapping. ELF32's entries are widened to ELF64's, so that what is
// read is looked at in one shape everywhere.
#pragma once

#include <elf.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// Android's linker refuses a program header table larger than this, read
// from memory or from a file alike.
inline constexpr uint64_t kMaxProgramHeaderBytes = 65536;

// The len bytes at position (counted as e_phoff counts: from the ELF
// header's first byte) of whatever holds the headers, all of them or false.
// Each holder bounds its own positions.
using header_bytes = std::function<bool(uint64_t position, void* out, size_t len)>;

// The program header table eh names (Elf64_Ehdr or Elf32_Ehdr): entries of
// its class's size, at least one, at most max_bytes of them, read whole
// through read; false otherwise (*out then says nothing).
template <typename Ehdr>
bool read_program_header_table(const Ehdr& eh, uint64_t max_bytes, const header_bytes& read,
                               std::vector<Elf64_Phdr>* out);
