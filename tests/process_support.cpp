/*
 * Builds the inputs and measurements the process tests share: made-up ELF headers, kernel-style
 * maps lines, readelf's load span of a library, and a page-by-page copy of another process's
 * memory. No helper keeps state between calls.
 */
#include "process_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "test_support.h"

// Lower-case hex after "0x", with no padding: 4096 gives "0x1000".
std::string hex_address(uint64_t value)
{
    std::ostringstream s;
    s << "0x" << std::hex << value;
    return s.str();
}

namespace {

template <typename Ehdr, typename Phdr>
Ehdr library_header(unsigned char elf_class, uint16_t machine, uint16_t phnum)
{
    Ehdr eh{};
    std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = elf_class;
    eh.e_ident[EI_DATA] = ELFDATA2LSB;
    eh.e_ident[EI_VERSION] = EV_CURRENT;
    eh.e_type = ET_DYN;
    eh.e_machine = machine;
    eh.e_version = EV_CURRENT;
    // The program headers follow the header directly, so their offset equals the header's size: 64
    // bytes for ELF64, 52 for ELF32.
    eh.e_phoff = sizeof eh;
    eh.e_ehsize = sizeof eh;
    eh.e_phentsize = sizeof(Phdr);
    eh.e_phnum = phnum;
    return eh;
}

}  // namespace

Elf64_Ehdr elf64_library_header(uint16_t machine, uint16_t phnum)
{
    return library_header<Elf64_Ehdr, Elf64_Phdr>(ELFCLASS64, machine, phnum);
}

Elf32_Ehdr elf32_library_header(uint16_t machine, uint16_t phnum)
{
    return library_header<Elf32_Ehdr, Elf32_Phdr>(ELFCLASS32, machine, phnum);
}

std::string maps_line(uint64_t start, uint64_t end, const char* perms, uint64_t offset, const std::string& path)
{
    char head[128];
    std::snprintf(head, sizeof head, "%lx-%lx %s %08lx %s", static_cast<unsigned long>(start),
                  static_cast<unsigned long>(end), perms, static_cast<unsigned long>(offset),
                  path.empty() ? "00:00 0 " : "fd:01 4242                       ");
    return head + path + "\n";
}

load_extent::load_extent(const std::string& path)
{
    std::istringstream lines(command_output("readelf -lW '" + path + "' | grep ' LOAD '"));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream f(line);
        std::string type, offset, vaddr, paddr, filesz, memsz;
        f >> type >> offset >> vaddr >> paddr >> filesz >> memsz;
        // readelf prints these fields in hex. Each LOAD widens the span: vaddr 0x200000 with memsz
        // 0x1834 gives end 0x201834.
        const uint64_t v = std::stoull(vaddr, nullptr, 16), m = std::stoull(memsz, nullptr, 16);
        base = v < base ? v : base;
        end = v + m > end ? v + m : end;
    }
    base &= ~uint64_t{0xfff};
}

bytes dump_of(pid_t pid, uint64_t start, uint64_t size)
{
    const int fd = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY);
    if (fd < 0) throw std::runtime_error("cannot open the holder's memory");
    // The buffer is whole pages, so every pread asks for 4096 bytes, and a page that reads short
    // or fails stays zero. The tail is then cut back to size: 0x1234 bytes reads two pages.
    bytes image((size + 0xfff) & ~uint64_t{0xfff}, 0);
    for (uint64_t at = 0; at < image.size(); at += 4096)
        if (pread(fd, &image[at], 4096, static_cast<off_t>(start + at)) != 4096) std::memset(&image[at], 0, 4096);
    close(fd);
    image.resize(size);
    return image;
}
