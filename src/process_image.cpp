#include "process_image.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "dynamic_segment.h"
#include "dynamic_segment_search.h"
#include "file_read.h"
#include "header_restore.h"
#include "so_input.h"

namespace {

// At most this many dynamic entries are looked at for DT_SONAME, all read
// at once, and a name is at most this long.
constexpr uint64_t kMaxDynamicEntries = 4096;
constexpr size_t kMaxSoname = 256;
// Where a protector replaced an image's header page with anonymous memory,
// the page it replaced.
constexpr uint64_t kHeaderPage = 0x1000;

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

// The program header table that the ELF header of an image at start names,
// where memory holds it.
template <typename Ehdr, typename Phdr>
bool read_program_headers(counted_memory& memory, uint64_t start, const unsigned char* header, image_headers* out)
{
    Ehdr eh;
    std::memcpy(&eh, header, sizeof eh);
    if (eh.e_phentsize != sizeof(Phdr) || eh.e_phnum == 0 ||
        uint64_t{eh.e_phnum} * sizeof(Phdr) > kMaxProgramHeaderBytes || eh.e_phoff > kLargestPosition - start)
        return false;
    std::vector<Phdr> phdrs(eh.e_phnum);
    if (!memory.read(start + eh.e_phoff, phdrs.data(), phdrs.size() * sizeof(Phdr)))
        return false;
    out->phdrs.clear();
    for (const Phdr& p : phdrs) {
        Elf64_Phdr w;
        w.p_type = p.p_type;
        w.p_flags = p.p_flags;
        w.p_offset = p.p_offset;
        w.p_vaddr = p.p_vaddr;
        w.p_paddr = p.p_paddr;
        w.p_filesz = p.p_filesz;
        w.p_memsz = p.p_memsz;
        w.p_align = p.p_align;
        out->phdrs.push_back(w);
    }
    return true;
}

bool loads_usable(image_headers* out);

// Whether the mapping's first bytes are a usable ELF header: its class's
// program header table, where memory holds it, with a PT_LOAD whose end
// does not wrap. A page mapped PROT_NONE is read all the same: its
// mapping's protection says nothing of what it holds.
bool usable_headers(counted_memory& memory, const process_mapping& m, image_headers* out)
{
    // Both classes' headers in one read: ELF32's is the shorter.
    unsigned char header[sizeof(Elf64_Ehdr)];
    if (m.start > kLargestPosition || !memory.read(m.start, header, sizeof header) ||
        std::memcmp(header, ELFMAG, SELFMAG) != 0)
        return false;
    out->elf64 = header[EI_CLASS] == ELFCLASS64;
    if (out->elf64 ? !read_program_headers<Elf64_Ehdr, Elf64_Phdr>(memory, m.start, header, out)
                   : header[EI_CLASS] != ELFCLASS32 ||
                         !read_program_headers<Elf32_Ehdr, Elf32_Phdr>(memory, m.start, header, out))
        return false;
    return loads_usable(out);
}

// The program headers' own checks an image must pass, wherever they were
// read: a PT_LOAD whose end does not wrap; base and span set.
bool loads_usable(image_headers* out)
{
    bool any_load = false;
    uint64_t high = 0;
    for (const Elf64_Phdr& ph : out->phdrs) {
        if (ph.p_type != PT_LOAD)
            continue;
        if (ph.p_memsz > UINT64_MAX - ph.p_vaddr)
            return false;
        any_load = true;
        high = ph.p_vaddr + ph.p_memsz > high ? ph.p_vaddr + ph.p_memsz : high;
    }
    if (!any_load)
        return false;
    out->base = image_base(out->phdrs);
    out->span = high - out->base;
    return out->span != 0;
}

bool anonymous(const process_mapping& m) { return m.path.empty() || m.path.compare(0, 6, "[anon:") == 0; }

// Where an image's first mapping is: its start, and the file it maps (its
// path, the file offset of the image's first byte) when it maps one whose
// name the maps file gives.
struct image_origin {
    uint64_t start = 0;
    const std::string* path = nullptr;  // nullptr when anonymous
    uint64_t file_offset = 0;
};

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

// An image while the mappings after its first are being matched to it.
struct growing_image {
    process_image image;
    image_headers headers;
    image_origin origin;
    uint64_t last_end = 0;  // the end of the last mapping found to be the image's
    process_mapping first;   // of an image whose headers stand in for wiped ones
    bool first_holds_elf = false;  // the file holds them at first's own offset
    bool disagrees = false;  // a mapping of its file lies where no PT_LOAD of them puts it
    bool sealed = false;     // its first mapping is its segments' only in part: no mapping joins it
};

template <typename Dyn>
std::string soname_in(counted_memory& memory, const process_image& image, uint64_t base, uint64_t at,
                      uint64_t size)
{
    // Pointers of the segment may be link-time or run-time addresses
    // (glibc's loader relocates DT_STRTAB).
    auto position = [&](uint64_t address) {
        if (address >= image.start && address - image.start < image.extent)
            return address - image.start;
        return address - base;
    };
    if (at >= image.extent)
        return "";
    uint64_t entries = size / sizeof(Dyn);
    if (entries > kMaxDynamicEntries)
        entries = kMaxDynamicEntries;
    if (entries > (image.extent - at) / sizeof(Dyn))
        entries = (image.extent - at) / sizeof(Dyn);
    std::vector<Dyn> dynamic(static_cast<size_t>(entries));
    if (entries == 0 || !memory.read(image.start + at, dynamic.data(), dynamic.size() * sizeof(Dyn)))
        return "";
    bool have_name = false, have_table = false;
    uint64_t name = 0, table = 0;
    for (const Dyn& d : dynamic) {
        if (d.d_tag == DT_NULL)
            break;
        if (d.d_tag == DT_SONAME) {
            have_name = true;
            name = d.d_un.d_val;
        } else if (d.d_tag == DT_STRTAB) {
            have_table = true;
            table = d.d_un.d_ptr;
        }
    }
    if (!have_name || !have_table)
        return "";
    const uint64_t table_at = position(table);
    if (name > UINT64_MAX - table_at || table_at + name >= image.extent)
        return "";
    const uint64_t pos = table_at + name;
    const size_t want = image.extent - pos < kMaxSoname ? static_cast<size_t>(image.extent - pos) : kMaxSoname;
    char text[kMaxSoname];
    if (!memory.read(image.start + pos, text, want))
        return "";
    const size_t length = strnlen(text, want);
    return length < want ? std::string(text, length) : "";
}

// DT_SONAME of the image, read through its own dynamic segment.
std::string soname_of(counted_memory& memory, const growing_image& g)
{
    for (const Elf64_Phdr& ph : g.headers.phdrs) {
        if (ph.p_type != PT_DYNAMIC)
            continue;
        const uint64_t base = g.headers.base;
        const uint64_t at = ph.p_vaddr - base;
        return g.headers.elf64 ? soname_in<Elf64_Dyn>(memory, g.image, base, at, ph.p_memsz)
                               : soname_in<Elf32_Dyn>(memory, g.image, base, at, ph.p_memsz);
    }
    return "";
}

// The image search: fed the mappings in the maps file's order, it hands out
// each image once its last mapping is known, and each mapping in no image
// that starts with no usable header.
class image_search {
public:
    using image_visitor = std::function<void(const process_image&)>;
    using soname_wanted = std::function<bool(const process_image&)>;
    // A mapping that starts no image; file_holds_elf when its file holds an
    // ELF header at its offset.
    using headerless_visitor = std::function<void(const process_mapping&, bool file_holds_elf)>;

    image_search(process_memory& memory, soname_wanted wanted, image_visitor on_image, headerless_visitor on_headerless,
                 header_restorer restore = nullptr)
        : memory_(memory), wanted_(std::move(wanted)), on_image_(std::move(on_image)),
          on_headerless_(std::move(on_headerless)), restore_(std::move(restore))
    {
    }

    void add(const process_mapping& m)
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
                restore_site site;
                site.mapping = &m;
                site.start = m.start;
                site.file_offset = m.offset;
                start(m, std::move(headers), site, std::move(stand_in));
            }
            return;
        }
        if (memory_.cut)
            return;
        previous_free_ = anonymous(m);
        headerless(m, last_restore_ != restore_result::nothing);
    }

    // The image being matched, if any, handed out.
    void finish()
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
            image.soname = soname_of(memory_, growing_);
        on_image_(image);
    }

    const counted_memory& memory() const { return memory_; }

private:
    // The headers of an image that would start at m, a mapping in no image
    // found so far: those memory holds there, or, where a protector wiped
    // those, the ones the file behind it gives (header_restore.h, into
    // *stand_in) when they put the mapping where their lowest PT_LOAD lies;
    // the rest of the mappings of the file must agree as the image grows.
    // Here, and only here, a mapping is found to start no image for want
    // of a usable header.
    bool headers_at(const process_mapping& m, image_headers* out, stand_in_headers* stand_in)
    {
        last_restore_ = restore_result::nothing;
        if (usable_headers(memory_, m, out))
            return true;
        restore_site site;
        site.mapping = &m;
        site.start = m.start;
        site.file_offset = m.offset;
        return restored_at(site, out, stand_in, &last_restore_);
    }

    // The file's headers for an image at site, where they put its mapping
    // where it lies.
    bool restored_at(const restore_site& site, image_headers* out, stand_in_headers* stand_in,
                     restore_result* result = nullptr)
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
        image_origin origin;
        origin.start = site.start;
        origin.path = &m.path;
        origin.file_offset = site.file_offset;
        if (loads_usable(out) && segments_put(*out, origin, m))
            return true;
        *stand_in = stand_in_headers();
        return false;
    }

    // Whether an image's own headers at m put the whole of m, as one run of
    // its file.
    static bool one_run(const image_headers& headers, const process_mapping& m)
    {
        image_origin origin;
        origin.start = m.start;
        origin.path = &m.path;
        origin.file_offset = m.offset;
        return end_of_one_run(headers, origin, m) == m.end - m.start;
    }

    // m, right after anonymous memory in no image, as the mapping one page
    // into an image whose header page a protector replaced with anonymous
    // memory (mmap MAP_FIXED|MAP_ANONYMOUS over it): the file's headers put
    // m there, m continuing the first segment (the image then starts a page
    // before m in the file) or mapping a later one from the file's first
    // page (a small library's data page, as loaders map it).
    bool header_page_replaced(const process_mapping& m, image_headers* out, stand_in_headers* stand_in,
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

    // Of the mappings before it that start with no usable header, so many
    // are kept to tell whether a header is the file's first page that a
    // library's later segment maps again.
    static constexpr size_t kRecentHeaderless = 16;

    void headerless(const process_mapping& m, bool file_holds_elf)
    {
        on_headerless_(m, file_holds_elf);
        if (mapping_of_file(m)) {
            recent_headerless_[next_headerless_ % kRecentHeaderless] = m;
            ++next_headerless_;
        }
    }

    // The image at site, whose first mapping after its start is m (its very
    // first, but where anonymous memory replaced its header page); stand_in
    // empty where memory holds its headers.
    void start(const process_mapping& m, image_headers headers, const restore_site& site, stand_in_headers stand_in)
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

    // A header that a library's later segment maps again (its data page,
    // from the file's first page), in a library whose own first page holds
    // no usable header: its own segments, for the image starting at a
    // headerless mapping of the same file before it, put it where it is.
    // It is that library's page, no image of its own.
    bool inside_headerless_image(const image_headers& headers, const process_mapping& m) const
    {
        if (!m.name_known || anonymous(m) || m.no_access)
            return false;
        const size_t kept = next_headerless_ < kRecentHeaderless ? next_headerless_ : kRecentHeaderless;
        for (size_t i = 0; i < kept; ++i) {
            const process_mapping& h = recent_headerless_[i];
            image_origin origin;
            origin.start = h.start;
            origin.path = &h.path;
            origin.file_offset = h.offset;
            if (h.start < m.start && segments_put(headers, origin, m))
                return true;
        }
        return false;
    }

    counted_memory memory_;
    soname_wanted wanted_;
    image_visitor on_image_;
    headerless_visitor on_headerless_;
    header_restorer restore_;
    growing_image growing_;
    bool open_ = false;
    // The mapping before the one being added, and whether it started no
    // image and lay in none.
    uint64_t previous_start_ = 0, previous_end_ = 0;
    bool previous_free_ = false;
    restore_result last_restore_ = restore_result::nothing;  // what the file at the last mapping gave
    process_mapping recent_headerless_[kRecentHeaderless];
    size_t next_headerless_ = 0;
};

// maps and mem of the process, open; errno set and false when either does
// not open.
struct process_files {
    int maps = -1, mem = -1;
    ~process_files()
    {
        if (maps >= 0)
            close(maps);
        if (mem >= 0)
            close(mem);
    }
    bool open_both(const process_path& path)
    {
        maps = open((path.proc_dir + "/maps").c_str(), O_RDONLY | O_CLOEXEC);
        if (maps < 0)
            return false;
        mem = open((path.proc_dir + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
        return mem >= 0;
    }
    mapping_source maps_source() const
    {
        return [fd = maps](const mapping_visitor& visit) { each_mapping_in_file(fd, visit); };
    }
};

// A process's memory, read through its /proc/PID/mem.
class mem_file : public process_memory {
public:
    explicit mem_file(int fd) : fd_(fd) {}
    bool read(uint64_t address, void* out, size_t len) override
    {
        return address <= kLargestPosition && len <= kLargestPosition - address &&
               pread_fully(fd_, address, out, len) == static_cast<int64_t>(len);
    }

private:
    int fd_;
};

std::string hex(uint64_t v)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(v));
    return text;
}

bool under(const std::string& path, const char* dir)
{
    const size_t n = std::strlen(dir);
    return path.compare(0, n, dir) == 0 && path.size() > n && path[n] == '/';
}

}  // namespace

process_lookup find_images(const mapping_source& maps, process_memory& memory, const std::string& name,
                           const header_restorer& restore)
{
    process_lookup found;
    uint64_t address = 0;
    const bool by_address = parse_typed_address(name, &address);
    // Only a name that the file's name does not give is looked for among
    // the sonames; an address needs none.
    auto wanted = [&](const process_image& image) { return !by_address && image.file_name != name; };
    auto on_image = [&](const process_image& image) {
        if (by_address ? image.start == address : image.file_name == name || image.soname == name) {
            ++found.match_count;
            if (found.matches.size() < kKeptMatches)
                found.matches.push_back(image);
        }
    };
    auto on_headerless = [&](const process_mapping& m, bool file_holds_elf) {
        found.headerless_at_address |= by_address && m.start == address;
        if (by_address && m.start < address && address < m.end)
            found.headerless_holding = m.start;
        if (by_address)
            return;
        const bool named = mapping_base_name(m) == name;
        if (named && m.offset == 0 && found.wiped.size() < kKeptMatches)
            found.wiped.push_back(m.start);
        else if (!named && file_holds_elf && found.wiped_unnamed.size() < kKeptMatches)
            found.wiped_unnamed.push_back(m.start);
    };
    image_search search(memory, wanted, on_image, on_headerless, restore);
    maps([&](const process_mapping& m) { search.add(m); });
    search.finish();
    found.cut = search.memory().cut;
    found.memory_reads = search.memory().reads;
    found.memory_bytes = search.memory().bytes;
    return found;
}

std::vector<process_image> list_images(const mapping_source& maps, process_memory& memory, bool* cut,
                                       const header_restorer& restore)
{
    std::vector<process_image> images;
    image_search search(
        memory, [](const process_image&) { return true; },
        [&](const process_image& image) { images.push_back(image); }, [](const process_mapping&, bool) {}, restore);
    maps([&](const process_mapping& m) { search.add(m); });
    search.finish();
    if (cut != nullptr)
        *cut = search.memory().cut;
    return images;
}

namespace {

// A run searched for a dynamic segment holds at most this many mappings.
constexpr size_t kMaxRunMappings = 4096;

// The files read for headers in one look-up: kMaxRestores at most, and
// whether one went unread for that.
struct restore_tally {
    size_t left = kMaxRestores;
    bool cut = false;
};

// The file behind each site that wanted says may be an image's.
header_restorer restorer(const process_path& path, std::function<bool(const restore_site&)> wanted,
                         restore_tally* tally)
{
    return [&path, wanted, tally](const restore_site& site, stand_in_headers* out) {
        if (!wanted(site))
            return restore_result::nothing;
        const restore_result result =
            restore_headers(path.proc_dir, *site.mapping, site.file_offset, &tally->left, out);
        tally->cut |= result == restore_result::bound_reached;
        return result;
    };
}

bool site_of_file(const restore_site& site) { return mapping_of_file(*site.mapping); }

// The runs of mappings that start at each of starts, read from the maps
// file again from its beginning.
std::vector<std::vector<process_mapping>> runs_at(int maps_fd, const std::vector<uint64_t>& starts)
{
    std::vector<std::vector<process_mapping>> runs(starts.size());
    std::vector<bool> closed(starts.size(), false);
    if (lseek(maps_fd, 0, SEEK_SET) != 0)
        return runs;
    each_mapping_in_file(maps_fd, [&](const process_mapping& m) {
        for (size_t i = 0; i < starts.size(); ++i) {
            std::vector<process_mapping>& run = runs[i];
            if (closed[i] || (run.empty() && m.start != starts[i]))
                continue;
            if (run.empty() || (run.size() < kMaxRunMappings && continues_run(run.front(), run.back(), m)))
                run.push_back(m);
            else
                closed[i] = true;
        }
    });
    return runs;
}

}  // namespace

process_lookup find_process_images(const process_path& path)
{
    process_files files;
    if (!files.open_both(path)) {
        process_lookup failed;
        failed.error = errno;
        return failed;
    }
    mem_file memory(files.mem);
    uint64_t address = 0;
    const bool by_address = parse_typed_address(path.name, &address);
    // Files behind wiped mappings are read where the name could name the
    // image by the file's name or its address; by DT_SONAME, which only the
    // headers tell, only once nothing else answers to the name.
    restore_tally tally;
    process_lookup found = find_images(files.maps_source(), memory, path.name,
                                       restorer(path,
                                                [&](const restore_site& site) {
                                                    return by_address ? site.start == address
                                                                      : mapping_base_name(*site.mapping) == path.name;
                                                },
                                                &tally));
    if (found.match_count == 0 && !by_address && !found.cut && lseek(files.maps, 0, SEEK_SET) == 0) {
        tally = restore_tally();
        found = find_images(files.maps_source(), memory, path.name, restorer(path, site_of_file, &tally));
    }
    found.restores_cut = tally.cut;
    // No file gives headers: the image found through its dynamic segment,
    // in the run of mappings at the named address or at a wiped mapping of
    // the name. An address inside a mapping names the image that starts
    // there, and only that one.
    std::vector<uint64_t> starts;
    bool exact = false;
    if (found.match_count == 0 && by_address && (found.headerless_at_address || found.headerless_holding != 0)) {
        exact = !found.headerless_at_address;
        starts.push_back(exact ? found.headerless_holding : address);
    } else if (found.match_count == 0) {
        starts = found.wiped;
    }
    uint64_t budget = kMaxScannedBytes;
    const std::vector<std::vector<process_mapping>> runs = starts.empty() ? std::vector<std::vector<process_mapping>>()
                                                                          : runs_at(files.maps, starts);
    for (size_t i = 0; i < runs.size(); ++i) {
        stand_in_headers headers;
        if (!find_dynamic_segment(files.mem, runs[i], &budget, &headers))
            continue;
        if (exact && headers.start != address) {
            found.image_elsewhere = headers.start;
            continue;
        }
        process_image image;
        image.start = headers.start;
        const uint64_t room = kLargestPosition - image.start;
        image.extent = headers.extent < room ? headers.extent : room;
        if (mapping_of_file(runs[i][0])) {
            image.path = runs[i][0].path;
            image.file_name = mapping_base_name(runs[i][0]);
        }
        image.wiped = true;
        image.stand_in = std::move(headers);
        ++found.match_count;
        if (found.matches.size() < kKeptMatches)
            found.matches.push_back(std::move(image));
        found.wiped.erase(std::remove(found.wiped.begin(), found.wiped.end(), starts[i]), found.wiped.end());
    }
    found.mem_fd = files.mem;
    files.mem = -1;
    return found;
}

bool list_process_images(const process_path& path, std::vector<process_image>* images, bool* cut, bool* restores_cut)
{
    images->clear();
    process_files files;
    if (!files.open_both(path))
        return false;
    mem_file memory(files.mem);
    restore_tally tally;
    *images = list_images(files.maps_source(), memory, cut, restorer(path, site_of_file, &tally));
    if (restores_cut != nullptr)
        *restores_cut = tally.cut;
    return true;
}

std::string process_image_name(const process_image& image, const std::vector<process_image>& images)
{
    for (const std::string* name : {&image.file_name, &image.soname}) {
        if (name->empty())
            continue;
        size_t named = 0;
        for (const process_image& other : images)
            named += other.file_name == *name || other.soname == *name;
        if (named == 1)
            return *name;
    }
    return hex(image.start);
}

bool process_image_of_system(const process_image& image)
{
    if (image.path.empty())
        return false;
    if (image.path == "[vdso]")
        return true;
    for (const char* dir : {"/system", "/apex", "/vendor", "/product", "/system_ext"})
        if (under(image.path, dir))
            return true;
    return false;
}

std::vector<const process_image*> process_images_to_list(const std::vector<process_image>& images, size_t limit)
{
    // The user looks for the app's own libraries among the hundreds of the
    // system's that every app process maps.
    std::vector<const process_image*> shown;
    for (bool system : {false, true})
        for (const process_image& image : images)
            if (process_image_of_system(image) == system && shown.size() < limit)
                shown.push_back(&image);
    return shown;
}
