#include "array_layout.h"

#include <elf.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "dynamic_segment.h"
#include "packed_relocations.h"

namespace {

constexpr uint64_t kPage = 4096;
// A data segment lies at most this far above its bytes in a file.
constexpr uint64_t kMaxShift = uint64_t{1} << 20;
// How far past the array .got's first word is looked for.
constexpr uint64_t kGotLook = 512;
// The shifts GNU ld's data segments are laid at: the largest page size of
// the target (4 KiB on x86-64, 64 KiB on AArch64), or a few pages.
constexpr uint64_t kShifts[] = {0x1000, 0x2000, 0x3000, 0x4000, 0x10000, 0x20000};
// Places read from the start of each relocation table.
constexpr unsigned kPlacesPerTable = 8;
// The relative relocations of the two machines (AArch64's numbers start
// at 257, so neither stands for another type of the other machine).
constexpr uint32_t kRelativeTypes[] = {R_X86_64_RELATIVE, R_AARCH64_RELATIVE};

std::optional<uint64_t> word_at(so_input* in, uint64_t at)
{
    uint64_t v;
    if (!so_input_holds(in, at, sizeof v) || !so_read_exact(in, at, &v, sizeof v))
        return std::nullopt;
    return v;
}

// What the array says of its neighbours.
struct neighbours {
    std::vector<uint64_t> data;    // addresses in the data segment: arrays, DT_PLTGOT, places
    std::vector<uint64_t> arrays;  // of them, the arrays of initializers and finalizers
    std::vector<uint64_t> tables;  // addresses of tables and code, which lie below the data
    std::vector<std::pair<uint64_t, uint64_t>> relative;  // relative places of RELA, and their addends
    std::optional<uint64_t> pltgot;
};

// The entries of the array up to DT_NULL, by tag (the last of a tag wins).
struct array_tags {
    std::vector<std::pair<int64_t, uint64_t>> entries;
    std::optional<uint64_t> of(int64_t tag) const
    {
        std::optional<uint64_t> v;
        for (const auto& e : entries)
            if (e.first == tag)
                v = e.second;
        return v;
    }
};

// A tag of one of ELF's ranges (generic up to DT_RELRENT, OS, processor),
// DT_NULL aside.
bool tag_of_elf(int64_t tag)
{
    return (tag > DT_NULL && tag <= kDtRelr + 1) || (tag >= 0x6000000d && tag <= 0x7fffffff);
}

// The entries before the array found that belong to it: the search takes
// an array from the first entry whose addresses all lie in the file, and a
// file's data addresses may lie past its end.
uint64_t entries_before(so_input* in, uint64_t at)
{
    constexpr uint64_t kMaxBefore = 64;
    uint64_t count = 0;
    for (; count < kMaxBefore && at >= (count + 1) * sizeof(Elf64_Dyn); ++count) {
        Elf64_Dyn d;
        if (!so_read_exact(in, at - (count + 1) * sizeof d, &d, sizeof d) || !tag_of_elf(d.d_tag))
            break;
    }
    return count;
}

array_tags read_tags(so_input* in, uint64_t at, uint64_t size)
{
    array_tags tags;
    const uint64_t before = at - array_start(in, at);
    std::vector<Elf64_Dyn> entries(static_cast<size_t>((before + size) / sizeof(Elf64_Dyn)));
    if (entries.empty() || !so_read_exact(in, at - before, entries.data(), entries.size() * sizeof(Elf64_Dyn)))
        return tags;
    for (const Elf64_Dyn& d : entries) {
        if (d.d_tag == DT_NULL)
            break;
        tags.entries.emplace_back(d.d_tag, d.d_un.d_val);
    }
    return tags;
}

// The first places of a plain table at address table (its positions are
// its addresses in both layouts: it lies with the symbol table), of
// entries entry bytes long; RELA's relative ones with their addends.
void plain_places(so_input* in, uint64_t table, uint64_t bytes, uint64_t entry, uint64_t first, neighbours* out)
{
    if (table > UINT64_MAX - bytes)
        return;  // no table ends past 2^64
    for (uint64_t i = first; i - first < kPlacesPerTable && i < bytes / entry; ++i) {
        Elf64_Rela r{};
        if (!so_input_holds(in, table + i * entry, entry) || !so_read_exact(in, table + i * entry, &r, entry))
            return;
        out->data.push_back(r.r_offset);
        const uint32_t type = static_cast<uint32_t>(ELF64_R_TYPE(r.r_info));
        if (entry == sizeof(Elf64_Rela) && std::find(std::begin(kRelativeTypes), std::end(kRelativeTypes), type) !=
                                               std::end(kRelativeTypes))
            out->relative.emplace_back(r.r_offset, static_cast<uint64_t>(r.r_addend));
    }
}

void packed_places(so_input* in, uint64_t table, uint64_t bytes, bool rela, neighbours* out)
{
    if (!so_input_holds(in, table, bytes))
        return;
    packed_relocations packed(in, table, bytes, rela);
    uint64_t offset, info;
    for (unsigned i = 0; i < kPlacesPerTable && packed.next(&offset, &info); ++i)
        out->data.push_back(offset);
}

void relocation_places(so_input* in, const array_tags& t, neighbours* out)
{
    const struct {
        int64_t table, size;
        uint64_t entry;
    } plain[] = {{DT_RELA, DT_RELASZ, sizeof(Elf64_Rela)},
                 {DT_REL, DT_RELSZ, sizeof(Elf64_Rel)},
                 {DT_JMPREL, DT_PLTRELSZ, t.of(DT_PLTREL) == uint64_t{DT_REL} ? sizeof(Elf64_Rel) : sizeof(Elf64_Rela)}};
    for (const auto& p : plain)
        if (t.of(p.table) && t.of(p.size))
            plain_places(in, *t.of(p.table), *t.of(p.size), p.entry, 0, out);
    // Past the relative ones a linker sorts first: the places of symbols,
    // .got's among them.
    for (const auto& c : {std::pair<int64_t, int>{DT_RELACOUNT, 0}, std::pair<int64_t, int>{DT_RELCOUNT, 1}}) {
        const auto& p = plain[c.second];
        if (t.of(p.table) && t.of(p.size) && t.of(c.first) && *t.of(c.first) >= kPlacesPerTable)
            plain_places(in, *t.of(p.table), *t.of(p.size), p.entry, *t.of(c.first), out);
    }
    for (const auto& p : {std::pair<int64_t, int64_t>{kDtAndroidRela, kDtAndroidRelaSz},
                          std::pair<int64_t, int64_t>{kDtAndroidRel, kDtAndroidRelSz}})
        if (t.of(p.first) && t.of(p.second))
            packed_places(in, *t.of(p.first), *t.of(p.second), p.first == kDtAndroidRela, out);
    // A RELR table starts with an address: its first place.
    for (const int64_t relr : {kDtRelr, kDtAndroidRelr}) {
        const std::optional<uint64_t> table = t.of(relr);
        const std::optional<uint64_t> first = table ? word_at(in, *table) : std::nullopt;
        if (first && (*first & 1) == 0)
            out->data.push_back(*first);
    }
}

neighbours neighbours_of(so_input* in, const array_tags& t)
{
    neighbours n;
    for (const int64_t tag : {DT_INIT_ARRAY, DT_FINI_ARRAY, DT_PREINIT_ARRAY})
        if (t.of(tag)) {
            n.data.push_back(*t.of(tag));
            n.arrays.push_back(*t.of(tag));
        }
    n.pltgot = t.of(DT_PLTGOT);
    if (n.pltgot)
        n.data.push_back(*n.pltgot);
    for (const int64_t tag : {int64_t{DT_HASH}, int64_t{DT_STRTAB}, int64_t{DT_SYMTAB}, int64_t{DT_RELA},
                              int64_t{DT_REL}, int64_t{DT_JMPREL}, int64_t{DT_INIT}, int64_t{DT_FINI},
                              int64_t{DT_GNU_HASH}, int64_t{DT_VERSYM}, int64_t{DT_VERDEF}, int64_t{DT_VERNEED},
                              kDtRelr, kDtAndroidRela, kDtAndroidRel, kDtAndroidRelr})
        if (t.of(tag))
            n.tables.push_back(*t.of(tag));
    relocation_places(in, t, &n);
    return n;
}

// The shift the word GNU ld writes for _DYNAMIC gives: 0 where it names
// the array's position, the shift where it names it a whole number of
// pages higher; nothing where neither word does.
std::optional<uint64_t> dynamic_word_shift(so_input* in, uint64_t at, uint64_t size, const neighbours& n)
{
    for (uint64_t p = at + size; p < at + size + kGotLook; p += 8) {
        const std::optional<uint64_t> v = word_at(in, p);
        if (!v)
            break;
        if (*v == 0)
            continue;
        if (*v == at)
            return 0;
        if (*v > at && *v - at <= kMaxShift && (*v - at) % kPage == 0)
            return *v - at;
        break;  // another word first: no .got of GNU ld's there
    }
    if (!n.pltgot)
        return std::nullopt;
    if (word_at(in, *n.pltgot) == at)
        return 0;
    for (const uint64_t shift : kShifts)
        if (*n.pltgot >= shift && word_at(in, *n.pltgot - shift) == at + shift)
            return shift;
    return std::nullopt;
}

// The shift of the array's own segment that the places right after it
// give: .got follows .dynamic in the layouts of both linkers, its first
// entries within kGotSlack bytes of the array's end. 0 where a place lies
// there at its address; else the least whole number of pages one lies
// further; nothing where none does.
std::optional<uint64_t> adjacent_shift(const neighbours& n, uint64_t end)
{
    constexpr uint64_t kGotSlack = 0x20;
    std::optional<uint64_t> shift;
    for (const uint64_t a : n.data) {
        if (a < end)
            continue;
        const uint64_t pages = (a - end) & ~(kPage - 1);
        if (a - end - pages >= kGotSlack || pages > kMaxShift)
            continue;
        if (!shift || pages < *shift)
            shift = pages;
    }
    return shift;
}

// A word of the file at position at is one whose 8 bytes it holds.
bool holds_word(uint64_t at, uint64_t file_size) { return at <= file_size && sizeof(uint64_t) <= file_size - at; }

// Every neighbour at its address, inside the file; the arrays below the array.
bool image_agrees(const neighbours& n, uint64_t at, uint64_t file_size)
{
    for (const uint64_t a : n.data)
        if (!holds_word(a, file_size))
            return false;
    return std::all_of(n.arrays.begin(), n.arrays.end(), [at](uint64_t a) { return a < at; });
}

// GNU ld's file layout with its data segment shift above its bytes: every
// neighbour in the file at its address less shift, the arrays below the
// array, the tables below the data segment's bytes, and the relative places
// holding 0 or their addends (a file's places hold nothing applied).
bool file_agrees(so_input* in, const neighbours& n, uint64_t at, uint64_t shift, uint64_t file_size,
                 uint64_t* boundary)
{
    uint64_t low = at;
    for (const uint64_t a : n.data) {
        if (a < shift || !holds_word(a - shift, file_size))
            return false;
        low = std::min(low, a - shift);
    }
    for (const uint64_t a : n.arrays)
        if (a - shift >= at)
            return false;
    for (const uint64_t t : n.tables)
        if (t >= low)
            return false;
    for (const auto& r : n.relative) {
        const std::optional<uint64_t> v = word_at(in, r.first - shift);
        if (!v || (*v != 0 && *v != r.second))
            return false;
    }
    *boundary = low;
    return true;
}

}  // namespace

uint64_t array_start(so_input* in, uint64_t at) { return at - entries_before(in, at) * sizeof(Elf64_Dyn); }

array_layout array_layout_of(so_input* in, uint64_t at, uint64_t size)
{
    const uint64_t file_size = so_input_size(in);
    const neighbours n = neighbours_of(in, read_tags(in, at, size));
    array_layout layout;
    const std::optional<uint64_t> shift = dynamic_word_shift(in, at, size, n);
    if (shift && *shift != 0) {
        if (file_agrees(in, n, at, *shift, file_size, &layout.boundary)) {
            layout.how = array_layout::kind::file;
            layout.shift = *shift;
        }
        return layout;
    }
    // Without GNU ld's word, a file's layout places nothing: lld puts each
    // segment a page further than the one before.
    const std::optional<uint64_t> adjacent = adjacent_shift(n, at + size);
    if (adjacent && *adjacent != 0)
        return layout;
    if (image_agrees(n, at, file_size))
        layout.how = array_layout::kind::image;
    return layout;
}
