// Builds ELF64 little-endian images byte by byte, for tests: a valid image
// first, then single fields changed with the put_* helpers.
#pragma once

#include <elf.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

using bytes = std::vector<uint8_t>;

void put_u8(bytes& image, uint64_t pos, uint8_t value);
void put_u16(bytes& image, uint64_t pos, uint16_t value);
void put_u32(bytes& image, uint64_t pos, uint32_t value);
void put_u64(bytes& image, uint64_t pos, uint64_t value);
uint64_t get_u64(const bytes& image, uint64_t pos);
void append_u16(bytes& out, uint16_t value);
void append_u32(bytes& out, uint32_t value);
void append_u64(bytes& out, uint64_t value);

// A string table: NUL first, then each added name and its NUL.
struct string_table {
    bytes data{0};
    uint32_t add(const std::string& name);
};

// One Elf64_Sym, 24 bytes.
bytes symbol_entry(uint32_t name, uint8_t bind, uint8_t type, uint16_t shndx, uint64_t value,
                   uint64_t size);
// One Elf64_Rel (16 bytes) or Elf64_Rela (24 bytes).
bytes rel_entry(uint64_t offset, uint32_t symbol, uint32_t type);
bytes rela_entry(uint64_t offset, uint32_t symbol, uint32_t type, int64_t addend);

// Android's packed relocations: "APS2", then each value as signed LEB128.
// The values are the stream as the format lays it out (count, first
// r_offset, then each group's header and members); the tests spell them out.
bytes sleb128(int64_t value);
bytes aps2_stream(std::initializer_list<int64_t> values);
inline int64_t aps2_info(uint32_t symbol, uint32_t type)
{
    return static_cast<int64_t>((static_cast<uint64_t>(symbol) << 32) | type);
}

struct section_spec {
    std::string name;
    uint32_t type = SHT_PROGBITS;
    uint64_t flags = 0;
    uint64_t addr = 0;
    bytes data;
    uint64_t entsize = 0;
    uint32_t link = 0;
};

// Field offsets inside an Elf64_Shdr and an Elf64_Ehdr.
enum : uint64_t {
    kShName = 0, kShType = 4, kShAddr = 16, kShOffset = 24, kShSize = 32, kShEntsize = 56,
    kEhClass = 4, kEhMachine = 18, kEhShoff = 40, kEhShentsize = 58, kEhShnum = 60,
    kEhShstrndx = 62,
};

class elf_builder {
public:
    uint16_t machine = EM_AARCH64;
    uint16_t type = ET_DYN;
    bool headers_first = false;  // section table right after the ELF header

    // Returns the index the section will have (the null section is 0).
    size_t add(section_spec section);
    // Lays out the header, every section's data in order, the section-name
    // table (the last section) and the section header table.
    bytes build();

    // Valid after build().
    uint64_t data_offset(size_t index) const { return offsets_.at(index); }
    uint64_t header_pos(size_t index) const { return shoff_ + index * sizeof(Elf64_Shdr); }
    size_t section_count() const { return sections_.size() + 2; }

private:
    std::vector<section_spec> sections_;
    std::vector<uint64_t> offsets_;
    uint64_t shoff_ = 0;
};

// A small but complete shared object: .text with code, .dynsym, .dynstr,
// .rela.dyn and .data, shaped like a linker's output (addresses differ from
// file offsets).
struct sample_library {
    elf_builder builder;
    bytes image;
    size_t text = 0, dynsym = 0, dynstr = 0, rela = 0, data = 0;
    uint64_t text_addr = 0;
    static sample_library make();
};

bytes read_file(const std::string& path);
// Size of the file at path (a sparse one too, without reading it).
uint64_t file_size(const std::string& path);
void write_file(const std::string& path, const bytes& content);
void write_file(const std::string& path, const std::string& content);
std::string read_text(const std::string& path);
