#include "dynamic_layout.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

// How positions in the file relate to addresses. A file is laid out as
// its program headers say (p_offset); a memory dump of a loaded library
// holds each segment at its address instead, relative to the image's
// start: the lowest PT_LOAD address, rounded down to 4 KiB.
enum class layout { file, memory_image };

segment_map map_of(const std::vector<Elf64_Phdr>& headers, uint64_t file_size, layout how)
{
    segment_map map;
    map.file_size = file_size;
    const uint64_t base = image_base(headers);
    for (const Elf64_Phdr& ph : headers) {
        if (ph.p_type != PT_LOAD)
            continue;
        if (how == layout::file) {
            map.loads.push_back({ph.p_vaddr, ph.p_offset, ph.p_filesz});
            continue;
        }
        // In an image every byte of p_memsz lies at its address, as far as
        // the dump reaches.
        const uint64_t at = ph.p_vaddr - base;
        const uint64_t in_file = at < file_size ? file_size - at : 0;
        map.loads.push_back({ph.p_vaddr, at, ph.p_memsz < in_file ? ph.p_memsz : in_file});
    }
    return map;
}

// The entries whose values are addresses.
constexpr int kAddressTags[] = {dynamic_tags::hash,         dynamic_tags::gnu_hash, dynamic_tags::symtab,
                                dynamic_tags::strtab,       dynamic_tags::rela,     dynamic_tags::rel,
                                dynamic_tags::jmprel,       dynamic_tags::android_rela, dynamic_tags::android_rel};

// The other entries whose values are addresses, which no choice of layout
// or start looks at: only the third report reads them.
constexpr int kOtherAddressTags[] = {dynamic_tags::relr,       dynamic_tags::android_relr, dynamic_tags::init,
                                     dynamic_tags::fini,       dynamic_tags::init_array,   dynamic_tags::fini_array,
                                     dynamic_tags::preinit_array};

// In a running process the loader may have rewritten pointers of the
// dynamic segment in place (glibc's does for these; Android's linker
// leaves them): one that lies in the image's run-time range, which starts
// at runtime_start, is a run-time address, and becomes its link-time one.
void to_link_time(dynamic_tags* tags, uint64_t runtime_start, uint64_t extent, uint64_t base)
{
    for (int which : kOtherAddressTags) {
        uint64_t& v = tags->value[which];
        if (tags->present[which] && v >= runtime_start && v - runtime_start < extent)
            v = v - runtime_start + base;
    }
    for (int which : kAddressTags) {
        uint64_t& v = tags->value[which];
        if (tags->present[which] && v >= runtime_start && v - runtime_start < extent)
            v = v - runtime_start + base;
    }
}

dynamic_reading read_dynamic(so_input* in, const std::vector<Elf64_Phdr>& headers, layout how)
{
    dynamic_reading r;
    r.map = map_of(headers, so_input_size(in), how);
    r.image = how == layout::memory_image;
    const std::optional<file_region> dynamic = locate_dynamic_segment(headers, r.map);
    if (dynamic)
        r.dynamic = *dynamic;
    r.any = dynamic && read_dynamic_tags(in, r.dynamic, &r.tags);
    if (r.image && in->runtime_start != 0)
        to_link_time(&r.tags, in->runtime_start, so_input_size(in), image_base(headers));
    return r;
}

// A dump of a library that glibc loaded holds run-time pointers in its
// dynamic segment: each is the image's run-time start plus the entry's
// position. That start is a page-aligned address at which every
// address-valued entry lands inside the dump; of the starts that do, the
// one whose tables pass the checks (the string table whole, ending with a
// NUL, and the first symbols named inside it) is the start, when it is
// the only one. Candidates are one a page of the dump, and no more than
// this many are tried.
constexpr uint64_t kMaxRuntimeStarts = uint64_t{1} << 16;

// Cheap checks first, for every candidate: the tables plausible, the
// string table whole and ending with a NUL, and symbol 1 (a section's or a
// named one) not all zero and named inside it: a zeroed page of the dump
// passes the plausibility checks alone.
bool tables_pass_cheap_checks(so_input* in, const dynamic_reading& r)
{
    if (!tables_plausible(in, r))
        return false;
    const uint64_t strtab = r.tags.value[dynamic_tags::strtab];
    const uint64_t strsz = r.tags.value[dynamic_tags::strsz];
    const uint64_t symtab = r.tags.value[dynamic_tags::symtab];
    const uint64_t entry = dynamic_symbol_entry_size(r.tags);
    unsigned char last = 1;
    if (strsz == 0 || r.map.bytes_after(strtab) < strsz ||
        !so_read_exact(in, *r.map.offset_of(strtab) + strsz - 1, &last, 1) || last != 0)
        return false;
    Elf64_Sym first;
    if (entry < sizeof first || r.map.bytes_after(symtab) < entry + sizeof first ||
        !so_read_exact(in, *r.map.offset_of(symtab) + entry, &first, sizeof first))
        return false;
    unsigned char zero[sizeof first] = {};
    return first.st_name < strsz && std::memcmp(&first, zero, sizeof first) != 0;
}

// Then, for the few that pass them: the symbols the hash tables count, up
// to the first 16 after the null one, are named inside the string table,
// and one at least is named.
bool first_symbols_named(so_input* in, const dynamic_reading& r)
{
    const uint64_t strsz = r.tags.value[dynamic_tags::strsz];
    const uint64_t symtab = r.tags.value[dynamic_tags::symtab];
    const uint64_t entry = dynamic_symbol_entry_size(r.tags);
    const uint64_t count = dynamic_symbol_entries(in, r.map, r.tags);
    if (count < 2)
        return false;
    const uint64_t checked = std::min<uint64_t>(count, 17);
    bool named = false;
    for (uint64_t i = 1; i < checked; ++i) {
        Elf64_Sym symbol;
        if (!so_read_exact(in, *r.map.offset_of(symtab) + i * entry, &symbol, sizeof symbol) ||
            symbol.st_name >= strsz)
            return false;
        named = named || symbol.st_name != 0;
    }
    return named;
}

// At most this many candidates go on to the symbol count, which walks a
// hash table: more than that many passing the cheap checks cannot be told
// apart anyway.
constexpr int kMaxCountedStarts = 16;

// The image reading with its run-time pointers made link-time, when the
// start they were made against can be told: nothing when no start, or
// more than one, passes.
std::optional<dynamic_reading> rebased(so_input* in, const dynamic_reading& image, uint64_t base)
{
    const uint64_t size = so_input_size(in);
    if (!image.any || size == UINT64_MAX || size == 0)
        return std::nullopt;
    uint64_t lowest = UINT64_MAX, highest = 0;
    for (int which : kAddressTags)
        if (image.tags.present[which]) {
            lowest = std::min(lowest, image.tags.value[which]);
            highest = std::max(highest, image.tags.value[which]);
        }
    // Every entry at or past the start, and less than the dump's size past it.
    if (lowest == UINT64_MAX || highest - lowest >= size)
        return std::nullopt;
    const uint64_t first = highest - (size - 1) > highest ? 0 : highest - (size - 1);
    uint64_t start = (first + kImagePage - 1) & ~(kImagePage - 1);
    if (start < first)
        return std::nullopt;  // rounded past 2^64
    std::optional<dynamic_reading> found;
    int counted = 0;
    for (uint64_t tried = 0; start <= lowest && tried < kMaxRuntimeStarts; ++tried) {
        // At the image's own base the pointers are link-time already: that
        // reading was tried.
        if (start != base) {
            dynamic_reading r = image;
            to_link_time(&r.tags, start, size, base);
            if (tables_pass_cheap_checks(in, r)) {
                if (++counted > kMaxCountedStarts)
                    return std::nullopt;
                if (first_symbols_named(in, r)) {
                    if (found)
                        return std::nullopt;  // two starts fit: neither can be told
                    found = std::move(r);
                }
            }
        }
        if (start > UINT64_MAX - kImagePage)
            break;
        start += kImagePage;
    }
    return found;
}

}  // namespace

bool tables_look_named(so_input* in, const dynamic_reading& r)
{
    return tables_pass_cheap_checks(in, r) && first_symbols_named(in, r);
}

// The string table starts with its empty name, and symbol 0 is 24 zero
// bytes.
bool tables_plausible(so_input* in, const dynamic_reading& r)
{
    if (!names_both_tables(r))
        return false;
    const uint64_t strtab = r.tags.value[dynamic_tags::strtab];
    const uint64_t symtab = r.tags.value[dynamic_tags::symtab];
    const std::optional<uint64_t> strings_at = r.map.offset_of(strtab);
    const std::optional<uint64_t> symbols_at = r.map.offset_of(symtab);
    unsigned char first_name = 1;
    unsigned char null_symbol[sizeof(Elf64_Sym)];
    if (!strings_at || r.map.bytes_after(strtab) < 1 || !so_read_exact(in, *strings_at, &first_name, 1) ||
        first_name != 0)
        return false;
    if (!symbols_at || r.map.bytes_after(symtab) < sizeof null_symbol ||
        !so_read_exact(in, *symbols_at, null_symbol, sizeof null_symbol))
        return false;
    return std::all_of(std::begin(null_symbol), std::end(null_symbol), [](unsigned char b) { return b == 0; });
}

bool names_both_tables(const dynamic_reading& r)
{
    return r.any && r.tags.present[dynamic_tags::symtab] && r.tags.present[dynamic_tags::strtab];
}

bool tables_unplaced(const dynamic_reading& r)
{
    return names_both_tables(r) && (r.map.bytes_after(r.tags.value[dynamic_tags::symtab]) == 0 ||
                                     r.map.bytes_after(r.tags.value[dynamic_tags::strtab]) == 0);
}

dynamic_reading read_views_source(so_input* in, const std::vector<Elf64_Phdr>& program_headers)
{
    // A running process holds nothing but the image: its layout is taken
    // unconditionally (a stale .dynamic at its file offset would otherwise
    // put every place a page off).
    if (in->runtime_start != 0)
        return read_dynamic(in, program_headers, layout::memory_image);
    dynamic_reading as_file = read_dynamic(in, program_headers, layout::file);
    dynamic_reading as_image = read_dynamic(in, program_headers, layout::memory_image);
    const bool file_plausible = tables_plausible(in, as_file);
    bool image_plausible = tables_plausible(in, as_image);
    // A dump of a library glibc loaded: its run-time pointers told from the
    // dump, where its link-time ones make sense of no layout (the file's
    // may: a stale .dynamic in a page of the dump).
    if (!image_plausible) {
        std::optional<dynamic_reading> runtime = rebased(in, as_image, image_base(program_headers));
        if (runtime) {
            as_image = std::move(*runtime);
            image_plausible = true;
        }
    }
    const bool same_place = as_file.dynamic.begin == as_image.dynamic.begin;
    if (image_plausible && (!file_plausible || !same_place))
        return as_image;
    return as_file;
}
