#include "image_search.h"

#include "so_input.h"

namespace {

// Where a protector replaced an image's header page with anonymous memory,
// the page it replaced.
constexpr uint64_t kHeaderPage = 0x1000;

bool anonymous(const process_mapping& m) { return m.path.empty() || m.path.compare(0, 6, "[anon:") == 0; }


// Where, from origin, the one run of the file that mapping m maps stops
// being where the segments of headers put it: the first page after m's
// start at which a PT_LOAD begins file bytes it takes from another offset
// than m maps there; m's end when none does. An integrity check's mapping
// of the whole library holds its later segments' pages at their file
// offsets, not where the segments put them, so it is the first segment's
// only up to there.
uint64_t end_of_one_run(const image_headers& headers, const image_origin& origin, const process_mapping& m)
{
    const uint64_t at = m.start - origin.start;
    uint64_t end = m.end - origin.start;
    if (origin.path == nullptr || !mapping_of_file(m))
        return end;  // anonymous memory is no run of a file
    for (const Elf64_Phdr& ph : headers.phdrs) {
        if (ph.p_type != PT_LOAD || ph.p_filesz == 0 || ph.p_memsz == 0)
            continue;
        const uint64_t seg = ph.p_vaddr - headers.base;
        const uint64_t page = seg & ~(kHeaderPage - 1);
        if (page > at && page < end && m.offset - at != origin.file_offset + ph.p_offset - seg)
            end = page;
    }
    return end;
}

// Whether the segments of headers, for an image at origin, put mapping m,
// within the span: the image's file's pages where a segment maps them (at
// the offset the segment gives); anonymous memory over a segment (.bss, or
// code a protector copied in place); or a PROT_NONE gap between segments,
// anonymous (Android's linker reserves the whole span so) or the image's
// file at the offset of its first mapping (glibc's loader maps the whole
// span from the first segment, then takes the gaps' access away).
bool segments_put(const image_headers& headers, const image_origin& origin, const process_mapping& m)
{
    if (m.start < origin.start || m.start - origin.start >= headers.span)
        return false;
    const uint64_t at = m.start - origin.start;
    const uint64_t to = m.end - origin.start;
    const bool anon = anonymous(m);
    const bool same_file = origin.path != nullptr && m.name_known && m.path == *origin.path;
    if (m.no_access && (anon || (same_file && m.offset - at == origin.file_offset)))
        return true;
    for (const Elf64_Phdr& ph : headers.phdrs) {
        if (ph.p_type != PT_LOAD)
            continue;
        const uint64_t seg = ph.p_vaddr - headers.base;
        if (anon && at < seg + ph.p_memsz && seg < to)
            return true;
        // The loader maps a segment's file bytes from the page (of whatever
        // size) that holds its first byte: a small library's data page from
        // the file's first page, header and all. The mapping's offset then
        // lies as far from the segment's as its address does.
        const uint64_t file_bytes = ph.p_filesz < ph.p_memsz ? ph.p_filesz : ph.p_memsz;
        if (same_file && at < seg + file_bytes && seg < to &&
            m.offset - at == origin.file_offset + ph.p_offset - seg)
            return end_of_one_run(headers, origin, m) == to;
    }
    return false;
}

}  // namespace

void image_search::add(const process_mapping& m)
{
    const bool after_free = previous_free_ && previous_end_ == m.start;
    const uint64_t free_start = previous_start_;
    previous_start_ = m.start;
    previous_end_ = m.end;
    previous_free_ = false;
    if (open_ && !growing_.sealed && segments_put(growing_.headers, growing_.origin, m)) {
        growing_.last_end = m.end > growing_.last_end ? m.end : growing_.last_end;
        return;
    }
    // Headers from the file are taken only when every mapping of the
    // file inside the span lies where they put it.
    if (open_ && growing_.image.wiped && m.name_known && !m.no_access && m.path == growing_.image.path &&
        m.start - growing_.image.start < growing_.headers.span)
        growing_.disagrees = true;
    finish();
    if (memory_.cut)
        return;
    image_headers headers;
    stand_in_headers stand_in;
    const bool own = headers_at(m, &headers, &stand_in);
    restore_site below;
    if (after_free && m.start - free_start >= kHeaderPage && !memory_.cut && (!own || !one_run(headers, m)) &&
        header_page_replaced(m, &headers, &stand_in, &below)) {
        start(m, std::move(headers), below, std::move(stand_in));
        return;
    }
    if (own) {
        if (!inside_headerless_image(headers, m)) {
            const restore_site site{&m, m.start, m.offset};
            start(m, std::move(headers), site, std::move(stand_in));
        }
        return;
    }
    if (memory_.cut)
        return;
    previous_free_ = anonymous(m);
    headerless(m, last_restore_ != restore_result::nothing);
}

void image_search::finish()
{
    if (!open_)
        return;
    open_ = false;
    if (growing_.disagrees) {
        headerless(growing_.first, growing_.first_holds_elf);
        return;
    }
    process_image& image = growing_.image;
    const uint64_t span = growing_.headers.span;
    image.extent = growing_.last_end - image.start < span ? growing_.last_end - image.start : span;
    // Nothing lies beyond the largest position a read can start at.
    if (image.extent > kLargestPosition - image.start)
        image.extent = kLargestPosition - image.start;
    if (wanted_(image))
        image.soname = image_soname(memory_, growing_.headers, image.start, image.extent);
    on_image_(image);
}

bool image_search::headers_at(const process_mapping& m, image_headers* out, stand_in_headers* stand_in)
{
    last_restore_ = restore_result::nothing;
    if (usable_headers(memory_, m.start, out))
        return true;
    const restore_site site{&m, m.start, m.offset};
    return restored_at(site, out, stand_in, &last_restore_);
}

bool image_search::restored_at(const restore_site& site, image_headers* out, stand_in_headers* stand_in,
                 restore_result* result)
{
    const process_mapping& m = *site.mapping;
    if (memory_.cut || !restore_ || !m.name_known || anonymous(m))
        return false;
    const restore_result got = restore_(site, stand_in);
    if (result != nullptr)
        *result = got;
    if (got != restore_result::restored)
        return false;
    out->elf64 = true;
    out->phdrs = stand_in->headers;
    const image_origin origin{site.start, &m.path, site.file_offset};
    if (loads_usable(out) && segments_put(*out, origin, m))
        return true;
    *stand_in = stand_in_headers();
    return false;
}

bool image_search::one_run(const image_headers& headers, const process_mapping& m)
{
    const image_origin origin{m.start, &m.path, m.offset};
    return end_of_one_run(headers, origin, m) == m.end - m.start;
}

bool image_search::header_page_replaced(const process_mapping& m, image_headers* out, stand_in_headers* stand_in,
                          restore_site* site)
{
    if (!mapping_of_file(m))
        return false;
    site->mapping = &m;
    site->start = m.start - kHeaderPage;
    for (const uint64_t offset : {m.offset - kHeaderPage, m.offset}) {
        if (offset > m.offset)
            continue;
        site->file_offset = offset;
        image_headers headers;
        stand_in_headers from_file;
        if (restored_at(*site, &headers, &from_file)) {
            *out = std::move(headers);
            *stand_in = std::move(from_file);
            return true;
        }
    }
    return false;
}

void image_search::headerless(const process_mapping& m, bool file_holds_elf)
{
    on_headerless_(m, file_holds_elf);
    if (mapping_of_file(m)) {
        recent_headerless_[next_headerless_ % kRecentHeaderless] = m;
        ++next_headerless_;
    }
}

void image_search::start(const process_mapping& m, image_headers headers, const restore_site& site, stand_in_headers stand_in)
{
    growing_ = growing_image();
    growing_.headers = std::move(headers);
    growing_.image.start = site.start;
    growing_.image.elf64 = growing_.headers.elf64;
    if (m.name_known && !anonymous(m)) {
        growing_.image.path = m.path;
        growing_.image.file_name = mapping_base_name(m);
    }
    growing_.origin.start = site.start;
    growing_.origin.path = mapping_of_file(m) ? &growing_.image.path : nullptr;
    growing_.origin.file_offset = site.file_offset;
    growing_.last_end = m.end;
    // A first mapping that is its segments' only in part (the whole
    // file mapped below the library, as an integrity check maps it) is
    // an image only that far, and no mapping after it is its.
    const uint64_t run_end = end_of_one_run(growing_.headers, growing_.origin, m);
    if (run_end < m.end - site.start) {
        growing_.sealed = true;
        growing_.last_end = site.start + run_end;
    }
    if (!stand_in.headers.empty()) {
        growing_.image.wiped = true;
        growing_.image.stand_in = std::move(stand_in);
        growing_.first = m;
        growing_.first_holds_elf = site.start == m.start;
    }
    open_ = true;
}

bool image_search::inside_headerless_image(const image_headers& headers, const process_mapping& m) const
{
    if (!m.name_known || anonymous(m) || m.no_access)
        return false;
    const size_t kept = next_headerless_ < kRecentHeaderless ? next_headerless_ : kRecentHeaderless;
    for (size_t i = 0; i < kept; ++i) {
        const process_mapping& h = recent_headerless_[i];
        const image_origin origin{h.start, &h.path, h.offset};
        if (h.start < m.start && segments_put(headers, origin, m))
            return true;
    }
    return false;
}
