// What an image's own headers say, read out of a process's memory: its ELF
// header and program header table (ELF64 or ELF32, through the one
// program-header reader), the checks its program headers pass wherever they
// were read, and its DT_SONAME through its dynamic segment. Every read is
// counted against the look-up's bound.
#pragma once

#include <elf.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What the image search knows of an image from its headers: its class, its
// program headers (ELF32's widened to ELF64's), and where its segments lie.
struct image_headers {
    bool elf64 = true;
    std::vector<Elf64_Phdr> phdrs;
    uint64_t base = 0;  // lowest PT_LOAD p_vaddr, rounded down to 4 KiB
    uint64_t span = 0;  // highest PT_LOAD end less base
};

// What the image search reads of a process: its memory by address.
class process_memory {
public:
    virtual ~process_memory() = default;
    // All len bytes at address, or false.
    virtual bool read(uint64_t address, void* out, size_t len) = 0;
};

// A look-up reads at most this many bytes of the process's memory, however
// many mappings and headers it has: a real process needs a few MiB.
inline constexpr uint64_t kLookupMemoryBytes = uint64_t{256} << 20;

// Every read of the process's memory that the look-up makes: counted, and
// refused once the look-up has asked for kLookupMemoryBytes.
class counted_memory {
public:
    explicit counted_memory(process_memory& memory) : memory_(memory) {}
    bool read(uint64_t address, void* out, size_t len)
    {
        if (cut || len > kLookupMemoryBytes - bytes) {
            cut = true;
            return false;
        }
        ++reads;
        bytes += len;
        return memory_.read(address, out, len);
    }
    uint64_t reads = 0, bytes = 0;
    bool cut = false;

private:
    process_memory& memory_;
};

// Whether the bytes at start are a usable ELF header: its class's program
// header table, where memory holds it, with a PT_LOAD whose end does not
// wrap (loads_usable). A page mapped PROT_NONE is read all the same: its
// mapping's protection says nothing of what it holds.
bool usable_headers(counted_memory& memory, uint64_t start, image_headers* out);

// The program headers' own checks an image must pass, wherever they were
// read: a PT_LOAD whose end does not wrap; base and span set.
bool loads_usable(image_headers* out);

// DT_SONAME of the image [start, start + extent) whose headers these are,
// read through its own dynamic segment (its entries in one read); empty
// when it names none that ends inside the image.
std::string image_soname(counted_memory& memory, const image_headers& headers, uint64_t start, uint64_t extent);
