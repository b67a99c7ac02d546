// The one program-header reader and the one walker of dynamic entries, on
// bytes laid out by hand: the 64 KiB bound at its last valid and first
// invalid entry count for both classes, ELF32's widening, and where a walk
// stops.
#include <elf.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "dynamic_entries.h"
#include "program_headers.h"

namespace {

// Bytes at positions 0.. of a made-up holder, and every read it was asked.
struct byte_holder {
    // The source reader() answers from, by offset from 0.
    std::vector<unsigned char> bytes;
    // Every request, refused ones too, so a test can show a table was refused before any read.
    std::vector<std::pair<uint64_t, size_t>> asked;
    header_bytes reader()
    {
        // The lambda keeps this, so the holder must outlive the reader.
        return [this](uint64_t position, void* out, size_t len) {
            asked.emplace_back(position, len);
            // len is compared with the room left after position rather than adding them, so a huge
            // value cannot wrap; a read ending past the last byte fails.
            if (position > bytes.size() || len > bytes.size() - position)
                return false;
            std::memcpy(out, bytes.data() + position, len);
            return true;
        };
    }
};

template <typename Ehdr, typename Phdr>
Ehdr header_for(uint16_t count, uint64_t phoff)
{
    // Only the table's position, entry size and count are set; every other field stays zero, and
    // phoff is narrowed to 32 bits for ELF32.
    Ehdr eh{};
    eh.e_phentsize = sizeof(Phdr);
    eh.e_phnum = count;
    eh.e_phoff = static_cast<decltype(eh.e_phoff)>(phoff);
    return eh;
}

TEST(ProgramHeaders, TheBoundAtItsLastValidAndFirstInvalidCount)
{
    // 65536 / 56 = 1170.3 (ELF64), 65536 / 32 = 2048 (ELF32).
    const struct {
        bool elf64;
        uint16_t count;
        bool read;
    } cases[] = {{true, 1170, true}, {true, 1171, false}, {false, 2048, true}, {false, 2049, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.elf64 ? "ELF64 " : "ELF32 ") << c.count);
        byte_holder holder;
        const size_t entry = c.elf64 ? sizeof(Elf64_Phdr) : sizeof(Elf32_Phdr);
        // The holder has room for the whole table at 64, so only the bound can refuse it; ELF32 at
        // 2048 entries is exactly 65,536 bytes and is taken, so the bound is inclusive.
        holder.bytes.assign(64 + size_t{c.count} * entry, 0);
        std::vector<Elf64_Phdr> out;
        const bool read =
            c.elf64 ? read_program_header_table(header_for<Elf64_Ehdr, Elf64_Phdr>(c.count, 64),
                                                kMaxProgramHeaderBytes, holder.reader(), &out)
                    : read_program_header_table(header_for<Elf32_Ehdr, Elf32_Phdr>(c.count, 64),
                                                kMaxProgramHeaderBytes, holder.reader(), &out);
        EXPECT_EQ(read, c.read);
        if (c.read) {
            EXPECT_EQ(out.size(), c.count);
            // The whole table is asked for in one read at e_phoff.
            ASSERT_EQ(holder.asked.size(), 1u);
            EXPECT_EQ(holder.asked[0], std::make_pair(uint64_t{64}, size_t{c.count} * entry));
        } else {
            EXPECT_TRUE(holder.asked.empty());  // refused before anything is read
        }
    }
    // Without the bound, the library's own table may be larger.
    byte_holder holder;
    holder.bytes.assign(64 + 1171 * sizeof(Elf64_Phdr), 0);
    std::vector<Elf64_Phdr> out;
    // UINT64_MAX as the bound lets the 1,171-entry table (65,576 bytes) through.
    EXPECT_TRUE(read_program_header_table(header_for<Elf64_Ehdr, Elf64_Phdr>(1171, 64), UINT64_MAX,
                                          holder.reader(), &out));
}

TEST(ProgramHeaders, RefusedTables)
{
    byte_holder holder;
    holder.bytes.assign(4096, 0);
    std::vector<Elf64_Phdr> out;
    Elf64_Ehdr eh = header_for<Elf64_Ehdr, Elf64_Phdr>(2, 64);
    eh.e_phentsize = sizeof(Elf32_Phdr);  // ELF32's entries under an ELF64 header
    EXPECT_FALSE(read_program_header_table(eh, kMaxProgramHeaderBytes, holder.reader(), &out));
    // A count of zero is refused as well.
    EXPECT_FALSE(read_program_header_table(header_for<Elf64_Ehdr, Elf64_Phdr>(0, 64), kMaxProgramHeaderBytes,
                                           holder.reader(), &out));
    // Neither refusal issued a read.
    EXPECT_TRUE(holder.asked.empty());
    // The holder's own bound: the table's last byte one past what it holds.
    EXPECT_FALSE(read_program_header_table(header_for<Elf64_Ehdr, Elf64_Phdr>(2, 4096 - 2 * 56 + 1),
                                           kMaxProgramHeaderBytes, holder.reader(), &out));
    // At offset 3,984 the 112-byte table ends exactly at 4,096, the holder's size, so it is read;
    // at 3,985 the reader refused the last byte.
    EXPECT_TRUE(read_program_header_table(header_for<Elf64_Ehdr, Elf64_Phdr>(2, 4096 - 2 * 56),
                                          kMaxProgramHeaderBytes, holder.reader(), &out));
}

TEST(ProgramHeaders, Elf32EntriesAreWidened)
{
    Elf32_Phdr narrow[2] = {};
    // Elf32_Phdr keeps p_flags seventh while Elf64_Phdr has it second; distinct values show each
    // field is moved by name.
    narrow[0] = {PT_LOAD, 0x1000, 0x8000, 0x8004, 0x2345, 0x3456, PF_R | PF_X, 0x1000};
    narrow[1] = {PT_DYNAMIC, 0x3000, 0xfffff000, 0, 0x88, 0x88, PF_R | PF_W, 4};
    byte_holder holder;
    // 52 zero bytes fill the ELF32 header, so the table starts at e_phoff 52.
    holder.bytes.assign(52, 0);
    holder.bytes.resize(52 + sizeof narrow);
    std::memcpy(holder.bytes.data() + 52, narrow, sizeof narrow);
    std::vector<Elf64_Phdr> out;
    ASSERT_TRUE(read_program_header_table(header_for<Elf32_Ehdr, Elf32_Phdr>(2, 52), kMaxProgramHeaderBytes,
                                          holder.reader(), &out));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].p_type, uint32_t{PT_LOAD});
    EXPECT_EQ(out[0].p_offset, 0x1000u);
    EXPECT_EQ(out[0].p_vaddr, 0x8000u);
    EXPECT_EQ(out[0].p_paddr, 0x8004u);
    EXPECT_EQ(out[0].p_filesz, 0x2345u);
    EXPECT_EQ(out[0].p_memsz, 0x3456u);
    EXPECT_EQ(out[0].p_flags, uint32_t{PF_R | PF_X});
    EXPECT_EQ(out[0].p_align, 0x1000u);
    EXPECT_EQ(out[1].p_type, uint32_t{PT_DYNAMIC});
    EXPECT_EQ(out[1].p_vaddr, 0xfffff000u);  // zero-extended, not sign-extended
}

// Entries laid out by hand; reads of them counted.
template <typename Dyn>
struct entry_bytes {
    // Entries in host byte order, back to back from offset 0.
    std::vector<unsigned char> bytes;
    // Counts each read, so a test can show a cut entry was never asked for.
    int reads = 0;
    void add(int64_t tag, uint64_t value)
    {
        Dyn d{};
        d.d_tag = static_cast<decltype(d.d_tag)>(tag);
        // d_val and d_ptr share the union, so writing d_val sets either.
        d.d_un.d_val = static_cast<decltype(d.d_un.d_val)>(value);
        const size_t at = bytes.size();
        bytes.resize(at + sizeof d);
        std::memcpy(bytes.data() + at, &d, sizeof d);
    }
    auto reader()
    {
        // Each request is counted and copied straight from bytes; the tests keep their regions
        // inside bytes.
        return [this](uint64_t pos, void* out, size_t len) {
            ++reads;
            std::memcpy(out, bytes.data() + pos, len);
            return true;
        };
    }
};

std::vector<dynamic_entry> walked(uint64_t begin, uint64_t end, walk_direction direction,
                                  entry_bytes<Elf64_Dyn>& e, size_t stop_after = SIZE_MAX)
{
    std::vector<dynamic_entry> seen;
    // The callback refuses once stop_after entries are held; taken must equal the entries
    // accepted, so the refused one is not counted.
    const uint64_t taken = walk_dynamic_entries<Elf64_Dyn>(begin, end, direction, e.reader(),
                                                           [&](const dynamic_entry& d) {
                                                               if (seen.size() == stop_after)
                                                                   return false;
                                                               seen.push_back(d);
                                                               return true;
                                                           });
    EXPECT_EQ(taken, seen.size());
    return seen;
}

TEST(DynamicEntries, WhereAWalkStops)
{
    entry_bytes<Elf64_Dyn> e;
    // Each Elf64_Dyn is 16 bytes: entries sit at 0, 16, 32, 48 (DT_NULL) and 64, and all is 80.
    e.add(DT_SONAME, 1);
    e.add(DT_STRTAB, 0x2000);
    e.add(DT_STRSZ, 0x30);
    e.add(DT_NULL, 0);
    e.add(DT_SYMTAB, 0x4000);  // past DT_NULL: never handed on
    const uint64_t all = e.bytes.size();
    auto tags = [](const std::vector<dynamic_entry>& v) {
        std::vector<int64_t> t;
        for (const dynamic_entry& d : v)
            t.push_back(d.tag);
        return t;
    };
    EXPECT_EQ(tags(walked(0, all, walk_direction::forward, e)), (std::vector<int64_t>{DT_SONAME, DT_STRTAB, DT_STRSZ}));
    // An entry cut by the region's end is not read: 47 bytes hold two whole.
    e.reads = 0;
    // 47 bytes hold the entries at 0 and 16; the one at 32 would end at 48, so it is never read
    // and reads counts two.
    EXPECT_EQ(tags(walked(0, 47, walk_direction::forward, e)), (std::vector<int64_t>{DT_SONAME, DT_STRTAB}));
    EXPECT_EQ(e.reads, 2);
    EXPECT_EQ(tags(walked(0, 48, walk_direction::forward, e)), (std::vector<int64_t>{DT_SONAME, DT_STRTAB, DT_STRSZ}));
    // The callback stops the walk after the first entry.
    EXPECT_EQ(tags(walked(0, all, walk_direction::forward, e, 1)), (std::vector<int64_t>{DT_SONAME}));
    // Back from the entry ending at the region's end, to its start or a DT_NULL.
    EXPECT_EQ(tags(walked(0, 48, walk_direction::backward, e)), (std::vector<int64_t>{DT_STRSZ, DT_STRTAB, DT_SONAME}));
    // Back from 48, the entry at 32 fits; the next would start at 16, before begin 17, so the walk
    // ends.
    EXPECT_EQ(tags(walked(17, 48, walk_direction::backward, e)), (std::vector<int64_t>{DT_STRSZ}));
    // Back from 80: the entry at 64, then DT_NULL at 48 ends the walk.
    EXPECT_EQ(tags(walked(0, all, walk_direction::backward, e)), (std::vector<int64_t>{DT_SYMTAB}));
    EXPECT_TRUE(walked(0, 64, walk_direction::backward, e).empty());  // ends with DT_NULL
    // An end below begin gives an empty region, and nothing is handed on.
    EXPECT_TRUE(walked(48, 40, walk_direction::forward, e).empty());  // no region
}

TEST(DynamicEntries, Elf32TagsSignExtendedValuesZeroExtended)
{
    entry_bytes<Elf32_Dyn> e;
    // 0x80000001 as a 32-bit tag is -2,147,483,647 (-0x7fffffff), which the 64-bit tag must keep,
    // while 0xfffffff0 must stay positive.
    e.add(static_cast<int32_t>(0x80000001u), 0xfffffff0u);
    e.add(DT_NULL, 0);
    std::vector<dynamic_entry> seen;
    walk_dynamic_entries<Elf32_Dyn>(0, e.bytes.size(), walk_direction::forward, e.reader(),
                                    [&](const dynamic_entry& d) {
                                        seen.push_back(d);
                                        return true;
                                    });
    // DT_NULL ends the walk, so only the first entry is handed on.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].tag, int64_t{-0x7fffffff});
    EXPECT_EQ(seen[0].value, uint64_t{0xfffffff0});
}

}  // namespace
