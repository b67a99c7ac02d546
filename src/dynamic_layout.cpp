#include "dynamic_layout.h"

#include <algorithm>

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

// In a running process the loader may have rewritten pointers of the
// dynamic segment in place (glibc's does for these; Android's linker
// leaves them): one that lies in the image's run-time range, which starts
// at runtime_start, is a run-time address, and becomes its link-time one.
void to_link_time(dynamic_tags* tags, uint64_t runtime_start, uint64_t extent, uint64_t base)
{
    for (int which : {dynamic_tags::hash, dynamic_tags::gnu_hash, dynamic_tags::symtab, dynamic_tags::strtab,
                      dynamic_tags::rela, dynamic_tags::rel, dynamic_tags::jmprel, dynamic_tags::android_rela,
                      dynamic_tags::android_rel}) {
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

// Whether the tables the entries name look like a dynamic linker's under
// this layout: the string table starts with its empty name, and symbol 0
// is 24 zero bytes.
bool plausible(so_input* in, const dynamic_reading& r)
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

}  // namespace

bool names_both_tables(const dynamic_reading& r)
{
    return r.any && r.tags.present[dynamic_tags::symtab] && r.tags.present[dynamic_tags::strtab];
}

bool read_views_source(so_input* in, const Elf64_Ehdr& eh, dynamic_reading* reading)
{
    std::vector<Elf64_Phdr> program_headers;
    if (!read_program_headers(in, eh, &program_headers))
        return false;
    // A running process holds nothing but the image: its layout is taken
    // unconditionally (a stale .dynamic at its file offset would otherwise
    // put every place a page off).
    if (in->runtime_start != 0) {
        *reading = read_dynamic(in, program_headers, layout::memory_image);
        return true;
    }
    dynamic_reading as_file = read_dynamic(in, program_headers, layout::file);
    dynamic_reading as_image = read_dynamic(in, program_headers, layout::memory_image);
    const bool file_plausible = plausible(in, as_file);
    const bool image_plausible = plausible(in, as_image);
    const bool same_place = as_file.dynamic.begin == as_image.dynamic.begin;
    if (image_plausible && (!file_plausible || !same_place))
        *reading = std::move(as_image);
    else
        *reading = std::move(as_file);
    return true;
}
