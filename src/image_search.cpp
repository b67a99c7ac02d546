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

// Whether m maps the file of image g (not as a PROT_NONE gap): a mapping
// whose place tells one reading of the image from another.
bool of_image_file(const growing_image& g, const process_mapping& m)
{
    return g.origin.path != nullptr && m.name_known && !m.no_access && m.path == *g.origin.path;
}

// Notes the PT_LOADs with file bytes whose first page m, found to be g's,
// holds as a mapping of g's file.
void note_file_loads(growing_image& g, const process_mapping& m)
{
    if (!of_image_file(g, m))
        return;
    const std::vector<Elf64_Phdr>& phdrs = g.headers.phdrs;
    for (size_t i = 0; i < phdrs.size() && i < g.file_loads.size(); ++i) {
        const uint64_t page = (phdrs[i].p_vaddr - g.headers.base) & ~(kHeaderPage - 1);
        if (phdrs[i].p_type == PT_LOAD && phdrs[i].p_filesz != 0 && page >= m.start - g.origin.start &&
            page < m.end - g.origin.start)
            g.file_loads[i] = true;
    }
}

// Whether every PT_LOAD with file bytes of g has its first page mapped from
// g's file (or in the header page anonymous memory replaced).
bool every_file_load(const growing_image& g)
{
    for (size_t i = 0; i < g.headers.phdrs.size(); ++i)
        if (g.headers.phdrs[i].p_type == PT_LOAD && g.headers.phdrs[i].p_filesz != 0 &&
            (i >= g.file_loads.size() || !g.file_loads[i]))
            return false;
    return true;
}

void grow(growing_image& g, const process_mapping& m)
{
    g.last_end = m.end > g.last_end ? m.end : g.last_end;
    note_file_loads(g, m);
}

// Headers from the file are taken only when every mapping of the file
// inside the span lies where they put it: m, which they do not put.
void note_disagreement(growing_image& g, const process_mapping& m)
{
    if (g.image.wiped && m.name_known && !m.no_access && m.path == g.image.path &&
        m.start - g.image.start < g.headers.span)
        g.disagrees = true;
}

}  // namespace

void image_search::add(const process_mapping& m)
{
    const bool after_free = previous_free_ && previous_end_ == m.start && m.start - previous_start_ >= kHeaderPage;
    previous_start_ = m.start;
    previous_end_ = m.end;
    previous_free_ = false;
    if (open_ && matched(m))
        return;
    if (open_) {
        note_disagreement(growing_, m);
        if (rival_open_)
            note_disagreement(rival_, m);
    }
    finish();
    if (memory_.cut)
        return;
    image_headers headers;
    stand_in_headers stand_in;
    const bool own = headers_at(m, &headers, &stand_in);
    const bool one = own && one_run(headers, m);
    restore_site below;
    if (after_free && !memory_.cut && !one && header_page_replaced(m, &headers, &stand_in, &below)) {
        start(m, std::move(headers), below, std::move(stand_in));
        return;
    }
    if (own) {
        if (!inside_headerless_image(headers, m))
            start_own(m, std::move(headers), std::move(stand_in), after_free && one);
        return;
    }
    if (memory_.cut)
        return;
    previous_free_ = anonymous(m);
    headerless(m, last_restore_ != restore_result::nothing);
}

bool image_search::matched(const process_mapping& m)
{
    const bool own = !growing_.sealed && segments_put(growing_.headers, growing_.origin, m);
    const bool rival = rival_open_ && !rival_.sealed && segments_put(rival_.headers, rival_.origin, m);
    if (own)
        grow(growing_, m);
    if (rival)
        grow(rival_, m);
    // A mapping of the file that only one of the readings puts where it
    // lies tells which the image is.
    if (rival_open_ && own != rival && of_image_file(growing_, m)) {
        if (rival)
            take_rival();
        rival_open_ = false;
    }
    return own || rival;
}

void image_search::finish()
{
    if (!open_)
        return;
    open_ = false;
    // Neither reading told by a mapping: the image is the one whose
    // segments' file bytes all lie in mappings of the file, the header
    // page that anonymous memory replaced apart, where the other's do not.
    if (rival_open_) {
        rival_open_ = false;
        if (!rival_.disagrees && every_file_load(rival_) && !every_file_load(growing_))
            take_rival();
    }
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
            stand_in->replaced_bytes = kHeaderPage;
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
    begin(&growing_, m, std::move(headers), site, std::move(stand_in));
    open_ = true;
    rival_open_ = false;
}

void image_search::start_own(const process_mapping& m, image_headers headers, stand_in_headers stand_in,
                             bool may_follow_replaced)
{
    const image_origin below{m.start - kHeaderPage, &m.path, m.offset};
    const bool ambiguous = may_follow_replaced && mapping_of_file(m) && segments_put(headers, below, m);
    start(m, std::move(headers), restore_site{&m, m.start, m.offset}, std::move(stand_in));
    image_headers from_file;
    stand_in_headers restored;
    restore_site site;
    if (ambiguous && !memory_.cut && header_page_replaced(m, &from_file, &restored, &site)) {
        begin(&rival_, m, std::move(from_file), site, std::move(restored));
        rival_open_ = true;
    }
}

void image_search::take_rival()
{
    growing_ = std::move(rival_);
    if (growing_.origin.path != nullptr)
        growing_.origin.path = &growing_.image.path;
}

void image_search::begin(growing_image* g, const process_mapping& m, image_headers headers, const restore_site& site,
                         stand_in_headers stand_in)
{
    *g = growing_image();
    g->headers = std::move(headers);
    g->image.start = site.start;
    g->image.elf64 = g->headers.elf64;
    if (m.name_known && !anonymous(m)) {
        g->image.path = m.path;
        g->image.file_name = mapping_base_name(m);
    }
    g->image.first = m;
    g->image.file_offset = site.file_offset;
    g->origin.start = site.start;
    g->origin.path = mapping_of_file(m) ? &g->image.path : nullptr;
    g->origin.file_offset = site.file_offset;
    g->last_end = m.end;
    // A first mapping that is its segments' only in part (the whole
    // file mapped below the library, as an integrity check maps it) is
    // an image only that far, and no mapping after it is its.
    const uint64_t run_end = end_of_one_run(g->headers, g->origin, m);
    if (run_end < m.end - site.start) {
        g->sealed = true;
        g->last_end = site.start + run_end;
    }
    g->file_loads.assign(g->headers.phdrs.size(), false);
    note_file_loads(*g, m);
    if (!stand_in.headers.empty()) {
        g->image.wiped = true;
        g->first = m;
        g->first_holds_elf = site.start == m.start;
        for (size_t i = 0; i < g->headers.phdrs.size(); ++i)
            if (g->headers.phdrs[i].p_vaddr - g->headers.base < stand_in.replaced_bytes)
                g->file_loads[i] = true;
        g->image.stand_in = std::move(stand_in);
    }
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
