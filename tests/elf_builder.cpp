/*
 * Serializes ELF64 little-endian test images. The byte helpers write fixed-width integers low byte
 * first, and the entry builders compose symbol and relocation records from them.
 * elf_builder::build lays out the header, each added section's data, a generated .shstrtab and the
 * section header table. It records each section's file offset and the table position in the
 * builder, so data_offset and header_pos answer only after it has run. sample_library::make
 * assembles a small AArch64 shared object through these pieces, and the file helpers and
 * SLEB128/APS2 encoders serve tests that feed bytes to the tool.
 */
#include "elf_builder.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

// Each put_* writes little-endian through at(), so a position past the end throws
// std::out_of_range instead of growing the image; put_u16(img, 4, 0x1234) sets img[4]=0x34 and
// img[5]=0x12.
void put_u8(bytes& image, uint64_t pos, uint8_t value) { image.at(pos) = value; }
void put_u16(bytes& image, uint64_t pos, uint16_t value)
{
    for (int i = 0; i < 2; ++i) image.at(pos + i) = static_cast<uint8_t>(value >> (8 * i));
}
void put_u32(bytes& image, uint64_t pos, uint32_t value)
{
    for (int i = 0; i < 4; ++i) image.at(pos + i) = static_cast<uint8_t>(value >> (8 * i));
}
void put_u64(bytes& image, uint64_t pos, uint64_t value)
{
    for (int i = 0; i < 8; ++i) image.at(pos + i) = static_cast<uint8_t>(value >> (8 * i));
}
void append_u16(bytes& out, uint16_t value)
{
    // Grows by the field's width first, then writes into the new tail, so the value lands at the
    // old end.
    out.resize(out.size() + 2);
    put_u16(out, out.size() - 2, value);
}
void append_u32(bytes& out, uint32_t value)
{
    out.resize(out.size() + 4);
    put_u32(out, out.size() - 4, value);
}
void append_u64(bytes& out, uint64_t value)
{
    out.resize(out.size() + 8);
    put_u64(out, out.size() - 8, value);
}

uint32_t string_table::add(const std::string& name)
{
    // The returned offset is where the name starts; data begins with one NUL, so the first name
    // lands at 1, and a repeated name is stored again at a new offset.
    auto pos = static_cast<uint32_t>(data.size());
    data.insert(data.end(), name.begin(), name.end());
    data.push_back(0);
    return pos;
}

// Fields go in Elf64_Sym order, st_name, st_info, st_other, st_shndx, st_value, st_size:
// 4+1+1+2+8+8 = 24 bytes.
bytes symbol_entry(uint32_t name, uint8_t bind, uint8_t type, uint16_t shndx, uint64_t value,
                   uint64_t size)
{
    bytes out;
    append_u32(out, name);
    // st_info keeps binding in the high nibble and type in the low one; STB_GLOBAL (1) with
    // STT_FUNC (2) gives 0x12.
    out.push_back(static_cast<uint8_t>((bind << 4) | (type & 0xf)));
    out.push_back(0);
    append_u16(out, shndx);
    append_u64(out, value);
    append_u64(out, size);
    return out;
}

bytes rel_entry(uint64_t offset, uint32_t symbol, uint32_t type)
{
    bytes out;
    append_u64(out, offset);
    // r_info holds the symbol index in the high 32 bits and the type in the low, as ELF64_R_INFO
    // does; symbol 3 with type 5 gives 0x0000000300000005.
    append_u64(out, (static_cast<uint64_t>(symbol) << 32) | type);
    return out;
}

bytes rela_entry(uint64_t offset, uint32_t symbol, uint32_t type, int64_t addend)
{
    bytes out = rel_entry(offset, symbol, type);
    // The addend is stored as its two's-complement bit pattern, so -8 becomes 0xfffffffffffffff8.
    append_u64(out, static_cast<uint64_t>(addend));
    return out;
}

size_t elf_builder::add(section_spec section)
{
    sections_.push_back(std::move(section));
    // Index 0 belongs to the null section, so the count after the push equals the new section's
    // index, and build's .shstrtab comes one after the last added.
    return sections_.size();
}

// alignment must be non-zero; callers here pass 8 or 16.
static void align_to(bytes& out, size_t alignment)
{
    while (out.size() % alignment != 0) out.push_back(0);
}

bytes elf_builder::build()
{
    // The count covers the null section, each added section and the .shstrtab appended below: 5
    // added sections give 7 headers and 448 table bytes.
    const size_t count = section_count();
    // With headers_first the section table follows the ELF header, so that
    // the last section's data ends the file (and a cut file keeps its table).
    const uint64_t table_bytes = count * sizeof(Elf64_Shdr);
    bytes out(sizeof(Elf64_Ehdr) + (headers_first ? table_bytes : 0), 0);
    string_table names;
    std::vector<uint32_t> name_offsets;
    // offsets_[0] is the null section's, so offsets_[i] belongs to section i.
    offsets_.assign(1, 0);
    for (const section_spec& s : sections_) {
        name_offsets.push_back(names.add(s.name));
        // The offset is taken after padding and before the data, so an empty section shares its
        // offset with the next one.
        align_to(out, 16);
        offsets_.push_back(out.size());
        // SHT_NOBITS data takes no file bytes, yet its header below still reports s.data.size() as
        // sh_size.
        if (s.type != SHT_NOBITS) out.insert(out.end(), s.data.begin(), s.data.end());
    }
    uint32_t shstrtab_name = names.add(".shstrtab");
    if (headers_first) {
        // The name table goes first among the data so that the last added
        // section ends the file.
        bytes data(out.begin() + sizeof(Elf64_Ehdr) + table_bytes, out.end());
        // The data written so far is copied aside and cut off, so the names can go in front of it.
        out.resize(sizeof(Elf64_Ehdr) + table_bytes);
        uint64_t names_at = out.size();
        out.insert(out.end(), names.data.begin(), names.data.end());
        align_to(out, 16);
        // names_at is 64 plus a multiple of 64 and the padding rounds to 16, so shift is a
        // multiple of 16 and the moved data keeps its alignment.
        uint64_t shift = out.size() - names_at;
        out.insert(out.end(), data.begin(), data.end());
        for (size_t i = 1; i < offsets_.size(); ++i) offsets_[i] += shift;
        // The .shstrtab offset goes last, where the header for it reads offsets_.back().
        offsets_.push_back(names_at);
        shoff_ = sizeof(Elf64_Ehdr);
    } else {
        align_to(out, 16);
        offsets_.push_back(out.size());
        out.insert(out.end(), names.data.begin(), names.data.end());
        align_to(out, 8);
        // In this layout the 8-aligned section table follows the names and ends the file.
        shoff_ = out.size();
        out.resize(out.size() + table_bytes);
    }

    // at advances one 64-byte header per call, so headers are written in index order: null, each
    // added section, then .shstrtab.
    uint64_t at = shoff_;
    // sh_info is always 0 and sh_addralign always 8, whatever the spec holds.
    auto header = [&out, &at](uint32_t name, uint32_t type, uint64_t flags, uint64_t addr,
                              uint64_t offset, uint64_t size, uint32_t link, uint64_t entsize) {
        put_u32(out, at + 0, name);
        put_u32(out, at + 4, type);
        put_u64(out, at + 8, flags);
        put_u64(out, at + 16, addr);
        put_u64(out, at + 24, offset);
        put_u64(out, at + 32, size);
        put_u32(out, at + 40, link);
        put_u32(out, at + 44, 0);  // sh_info
        put_u64(out, at + 48, 8);  // sh_addralign
        put_u64(out, at + 56, entsize);
        at += sizeof(Elf64_Shdr);
    };
    header(0, SHT_NULL, 0, 0, 0, 0, 0, 0);
    for (size_t i = 0; i < sections_.size(); ++i) {
        const section_spec& s = sections_[i];
        header(name_offsets[i], s.type, s.flags, s.addr, offsets_[i + 1], s.data.size(), s.link,
               s.entsize);
    }
    header(shstrtab_name, SHT_STRTAB, 0, 0, offsets_.back(), names.data.size(), 0, 0);

    // The ELF header is filled last because e_shoff is only known now; e_phoff, e_phnum and
    // e_entry stay 0, so the image has no program headers.
    std::memcpy(out.data(), ELFMAG, SELFMAG);
    out[EI_CLASS] = ELFCLASS64;
    out[EI_DATA] = ELFDATA2LSB;
    out[EI_VERSION] = EV_CURRENT;
    put_u16(out, 16, type);
    put_u16(out, kEhMachine, machine);
    put_u32(out, 20, EV_CURRENT);
    put_u64(out, kEhShoff, shoff_);
    put_u16(out, 52, sizeof(Elf64_Ehdr));
    put_u16(out, kEhShentsize, sizeof(Elf64_Shdr));
    put_u16(out, kEhShnum, static_cast<uint16_t>(count));
    put_u16(out, kEhShstrndx, static_cast<uint16_t>(count - 1));
    return out;
}

sample_library sample_library::make()
{
    sample_library lib;
    // Sections go into lib.builder so the returned library keeps the offsets and header positions
    // build recorded.
    elf_builder& b = lib.builder;
    // Known instructions (texts checked with cstool in the preview tests):
    // AArch64 "stp x29, x30, [sp, #-0x10]!", "mov x29, sp", "ret", "nop".
    bytes code = {0xfd, 0x7b, 0xbf, 0xa9, 0xfd, 0x03, 0x00, 0x91,
                  0xc0, 0x03, 0x5f, 0xd6, 0x1f, 0x20, 0x03, 0xd5};
    string_table dynstr;
    // dynstr starts with a NUL, so first_function is at 1 and last_function follows its 14
    // characters and NUL at 16.
    uint32_t first = dynstr.add("first_function");
    uint32_t last = dynstr.add("last_function");
    uint32_t imported = dynstr.add("imported_function");
    uint32_t variable = dynstr.add("global_variable");

    lib.text_addr = 0x10000;
    // Indices are fixed by the order of adding: 1 .text, 2 .dynsym, 3 .dynstr,
    // 4 .rela.dyn, 5 .data.
    bytes symbols = symbol_entry(0, 0, 0, 0, 0, 0);
    auto append = [](bytes& to, const bytes& from) { to.insert(to.end(), from.begin(), from.end()); };
    // first_function covers the first 12 bytes of code and last_function the final 4, together the
    // 16 bytes of .text.
    append(symbols, symbol_entry(first, STB_GLOBAL, STT_FUNC, 1, lib.text_addr, 12));
    append(symbols, symbol_entry(last, STB_GLOBAL, STT_FUNC, 1, lib.text_addr + 12, 4));
    append(symbols, symbol_entry(imported, STB_GLOBAL, STT_FUNC, SHN_UNDEF, 0, 0));
    append(symbols, symbol_entry(variable, STB_GLOBAL, STT_OBJECT, 5, 0x20000, 8));

    // A RELATIVE relocation at .data's start, then GLOB_DAT against the undefined symbol 3 and
    // ABS64 against symbol 4, all inside the 16 bytes of .data at 0x20000.
    bytes relocations = rela_entry(0x20000, 0, R_AARCH64_RELATIVE, 0x10000);
    append(relocations, rela_entry(0x20008, 3, R_AARCH64_GLOB_DAT, 0));
    append(relocations, rela_entry(0x20000, 4, R_AARCH64_ABS64, 0));

    lib.text = b.add({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, lib.text_addr, code, 0, 0});
    // entsize 24 is one Elf64_Sym or Elf64_Rela; .dynsym links to .dynstr (3) and .rela.dyn to
    // .dynsym (2).
    lib.dynsym = b.add({".dynsym", SHT_DYNSYM, SHF_ALLOC, 0x300, symbols, 24, 3});
    lib.dynstr = b.add({".dynstr", SHT_STRTAB, SHF_ALLOC, 0x400, dynstr.data, 0, 0});
    lib.rela = b.add({".rela.dyn", SHT_RELA, SHF_ALLOC, 0x500, relocations, 24, 2});
    lib.data = b.add({".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 0x20000,
                      bytes(16, 0), 0, 0});
    lib.image = b.build();
    return lib;
}

bytes read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A failed open throws with the path; otherwise the whole stream is read as raw bytes.
    if (!in) throw std::runtime_error("cannot read " + path);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string read_text(const std::string& path)
{
    bytes b = read_file(path);
    return std::string(b.begin(), b.end());
}

void write_file(const std::string& path, const bytes& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()),
              static_cast<std::streamsize>(content.size()));
    // The state is checked after the write, so a failed open or a failed write both throw.
    if (!out) throw std::runtime_error("cannot write " + path);
}

void write_file(const std::string& path, const std::string& content)
{
    write_file(path, bytes(content.begin(), content.end()));
}

bytes sleb128(int64_t value)
{
    bytes out;
    for (;;) {
        // Takes the low seven bits and stops once the rest is all sign bits that bit 6 already
        // shows: 63 gives 0x3f, 64 gives 0xc0 0x00, -1 gives 0x7f.
        uint8_t byte = value & 0x7f;
        value >>= 7;  // arithmetic shift: the sign stays
        bool done = (value == 0 && (byte & 0x40) == 0) || (value == -1 && (byte & 0x40) != 0);
        out.push_back(done ? byte : byte | 0x80);
        if (done) return out;
    }
}

bytes aps2_stream(std::initializer_list<int64_t> values)
{
    bytes out = {'A', 'P', 'S', '2'};
    for (int64_t v : values) {
        bytes b = sleb128(v);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

uint64_t get_u64(const bytes& image, uint64_t pos)
{
    uint64_t v = 0;
    // Reading from the highest byte down rebuilds the little-endian value; at() throws if any of
    // the eight bytes lies past the end.
    for (int i = 7; i >= 0; --i) v = v << 8 | image.at(pos + static_cast<uint64_t>(i));
    return v;
}

uint64_t file_size(const std::string& path)
{
    // std::filesystem::file_size throws filesystem_error when the size cannot be read.
    return static_cast<uint64_t>(std::filesystem::file_size(path));
}
