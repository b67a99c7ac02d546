// The image search: which mappings of a process make up each ELF image.
// Fed the mappings in the maps file's order, it matches each to the
// segments of the image being grown (segments_put) or starts an image at
// it from headers (its own in memory, or a wiped one's restored from its
// file), and hands out each image once its last mapping is known.
#pragma once

#include <elf.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "header_restore.h"
#include "image_headers.h"
#include "process_maps.h"
#include "wiped_image.h"

// An ELF image in the process. It starts at a mapping that begins with a
// usable ELF header (ELF64 or ELF32, a program header table of its class's
// entries, at most 64 KiB of them as Android's linker allows, holding a
// PT_LOAD) where no image found before it put one of its own segments, or
// a page before a mapping of its file where anonymous memory replaced its
// header page. It runs over the mappings after it that its PT_LOADs
// explain (its file's pages where a segment maps them, each mapping one run
// of the file; anonymous memory over a segment, and PROT_NONE gaps), and
// ends where they end, within its highest p_vaddr + p_memsz less its lowest
// p_vaddr rounded down to 4 KiB. A first mapping that holds later pages of
// its file where no segment puts them (the whole file mapped) is its image
// only as far as they begin.
struct process_image {
    uint64_t start = 0;
    uint64_t extent = 0;
    bool elf64 = true;      // false for an ELF32 image: read as the file's failure line says
    std::string path;       // the mapped file's path (" (deleted)" removed); empty when anonymous
    std::string file_name;  // its base name; empty when anonymous
    std::string soname;     // DT_SONAME, when the image names one and it was looked at
    // Its own headers were wiped in memory: these stand in for them, read
    // from the file behind it (header_restore.h) or made from the dynamic
    // segment found (dynamic_segment_search.h).
    bool wiped = false;
    stand_in_headers stand_in;
    // The mapping the image starts in (which file, by device and inode),
    // and the offset in that file of the image's first byte: where the
    // tables memory never holds (.symtab) are read, once the file is
    // verified to be that one.
    process_mapping first;
    uint64_t file_offset = 0;
};

// Where an image's first mapping is: its start, and the file it maps (its
// path, the file offset of the image's first byte) when it maps one whose
// name the maps file gives.
struct image_origin {
    uint64_t start = 0;
    const std::string* path = nullptr;  // nullptr when anonymous
    uint64_t file_offset = 0;
};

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
    // Per program header: a PT_LOAD whose first page a mapping of its file
    // (or the header page anonymous memory replaced) was found to hold.
    std::vector<bool> file_loads;
};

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

    // The next mapping, in the maps file's order.
    void add(const process_mapping& m);

    // The image being matched, if any, handed out.
    void finish();

    const counted_memory& memory() const { return memory_; }

    // The first mapping of the image being matched where finishing it may
    // yet hand that mapping out as headerless (headers from its file, which
    // a later mapping of the file may disagree with); nullptr otherwise.
    const process_mapping* pending_headerless() const
    {
        if (open_ && growing_.image.wiped)
            return &growing_.first;
        return open_ && rival_open_ && rival_.image.wiped ? &rival_.first : nullptr;
    }

private:
    // The headers of an image that would start at m, a mapping in no image
    // found so far: those memory holds there, or, where a protector wiped
    // those, the ones the file behind it gives (header_restore.h, into
    // *stand_in) when they put the mapping where their lowest PT_LOAD lies;
    // the rest of the mappings of the file must agree as the image grows.
    // Here, and only here, a mapping is found to start no image for want
    // of a usable header.
    bool headers_at(const process_mapping& m, image_headers* out, stand_in_headers* stand_in);

    // The file's headers for an image at site, where they put its mapping
    // where it lies.
    bool restored_at(const restore_site& site, image_headers* out, stand_in_headers* stand_in,
                     restore_result* result = nullptr);

    // Whether an image's own headers at m put the whole of m, as one run of
    // its file.
    static bool one_run(const image_headers& headers, const process_mapping& m);

    // m, right after anonymous memory in no image, as the mapping one page
    // into an image whose header page a protector replaced with anonymous
    // memory (mmap MAP_FIXED|MAP_ANONYMOUS over it): the file's headers put
    // m there, m continuing the first segment (the image then starts a page
    // before m in the file) or mapping a later one from the file's first
    // page (a small library's data page, as loaders map it).
    bool header_page_replaced(const process_mapping& m, image_headers* out, stand_in_headers* stand_in,
                              restore_site* site);

    // Of the mappings before it that start with no usable header, so many
    // are kept to tell whether a header is the file's first page that a
    // library's later segment maps again.
    static constexpr size_t kRecentHeaderless = 16;

    void headerless(const process_mapping& m, bool file_holds_elf);

    // The image at site, whose first mapping after its start is m (its very
    // first, but where anonymous memory replaced its header page); stand_in
    // empty where memory holds its headers.
    void start(const process_mapping& m, image_headers headers, const restore_site& site, stand_in_headers stand_in);
    // The image m's own headers start at m, one run of its file. Right
    // after anonymous memory (may_follow_replaced), a small library whose
    // later segment maps the file's first page, header and all, reads as
    // well one page on, its header page replaced: the file's headers for
    // that reading are matched too, as the rival, until a mapping or the
    // image's end tells them apart.
    void start_own(const process_mapping& m, image_headers headers, stand_in_headers stand_in,
                   bool may_follow_replaced);
    void begin(growing_image* g, const process_mapping& m, image_headers headers, const restore_site& site,
               stand_in_headers stand_in);
    // Whether m is the image's being matched, or its rival's: grown by the
    // readings that put it; one that only the other puts, of their file,
    // drops it.
    bool matched(const process_mapping& m);
    // The rival, as the image being matched.
    void take_rival();

    // A header that a library's later segment maps again (its data page,
    // from the file's first page), in a library whose own first page holds
    // no usable header: its own segments, for the image starting at a
    // headerless mapping of the same file before it, put it where it is.
    // It is that library's page, no image of its own.
    bool inside_headerless_image(const image_headers& headers, const process_mapping& m) const;

    counted_memory memory_;
    soname_wanted wanted_;
    image_visitor on_image_;
    headerless_visitor on_headerless_;
    header_restorer restore_;
    growing_image growing_;
    bool open_ = false;
    growing_image rival_;  // the image read as one whose header page was replaced, while open
    bool rival_open_ = false;
    // The mapping before the one being added, and whether it started no
    // image and lay in none.
    uint64_t previous_start_ = 0, previous_end_ = 0;
    bool previous_free_ = false;
    restore_result last_restore_ = restore_result::nothing;  // what the file at the last mapping gave
    process_mapping recent_headerless_[kRecentHeaderless];
    size_t next_headerless_ = 0;
};
