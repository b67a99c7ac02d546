// Libraries as they run: an ELF image mapped in a running process, named
// as /proc/PID/maps!/NAME and read out of /proc/PID/mem, position P of the
// library being address start + P. Nothing is injected, nothing stops the
// process, nothing is copied: the image is one more source on a descriptor
// behind the reader (so_input_open), read as a memory image.
#pragma once

#include <elf.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "process_maps.h"
#include "typed_path.h"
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
};

// What the image search knows of an image from its headers: its class, its
// program headers (ELF32's widened to ELF64's), and where its segments lie.
struct image_headers {
    bool elf64 = true;
    std::vector<Elf64_Phdr> phdrs;
    uint64_t base = 0;  // lowest PT_LOAD p_vaddr, rounded down to 4 KiB
    uint64_t span = 0;  // highest PT_LOAD end less base
};

// What the image search reads of a process: its memory by address.
class process_memory {
public:
    virtual ~process_memory() = default;
    // All len bytes at address, or false.
    virtual bool read(uint64_t address, void* out, size_t len) = 0;
};

// Where a wiped image would start: the mapping of its file that stands in
// (the image's first, or, where anonymous memory replaced the header page,
// the one right after that page), the image's start, and the file offset
// of the image's first byte.
struct restore_site {
    const process_mapping* mapping = nullptr;
    uint64_t start = 0;
    uint64_t file_offset = 0;
};
// Headers for an image whose own a protector wiped, from the file behind
// it (header_restore.h); asked only where an image would start but memory
// holds no usable header.
using header_restorer = std::function<restore_result(const restore_site&, stand_in_headers*)>;

// A look-up reads at most this many bytes of the process's memory, however
// many mappings and headers it has: a real process needs a few MiB.
inline constexpr uint64_t kLookupMemoryBytes = uint64_t{256} << 20;
// At most this many files are read for the headers of wiped images in one
// look-up, however many libraries a process maps: charged only where the
// file holds an ELF header at the mapping's offset.
inline constexpr size_t kMaxRestores = 4096;
// Of the images a name names, and of the wiped mappings, at most this many
// are kept: enough to name them in a hint, and a process that maps one
// library thousands of times costs no more.
inline constexpr size_t kKeptMatches = 20;

// What looking for NAME found.
struct process_lookup {
    int error = 0;                        // errno of a failed open of maps or mem; 0 when both opened
    size_t match_count = 0;               // the images NAME names,
    std::vector<process_image> matches;   // the first kKeptMatches of them
    // Mappings of that file name at file offset 0, in no image, whose first
    // bytes are no usable ELF header (kKeptMatches at most).
    std::vector<uint64_t> wiped;
    bool headerless_at_address = false;   // NAME is an address where a mapping without a usable header starts
    uint64_t headerless_holding = 0;      // the start of one that holds that address past its start; 0 for none
    // The start of the image the dynamic segment found there puts elsewhere
    // than at the address, for the hint; 0 for none.
    uint64_t image_elsewhere = 0;
    bool cut = false;                     // the look-up stopped at kLookupMemoryBytes
    bool restores_cut = false;            // files behind wiped mappings went unread past kMaxRestores
    // Mappings in no image whose file holds an ELF header where memory holds
    // none, under another file name than NAME (a library mapped out of an
    // APK, say): wiped images whose names cannot be told (kKeptMatches at
    // most).
    std::vector<uint64_t> wiped_unnamed;
    uint64_t memory_reads = 0;            // reads of the process's memory, and the bytes they asked for
    uint64_t memory_bytes = 0;
    int mem_fd = -1;                      // /proc/PID/mem, open when error is 0; the caller owns it
};

// The mappings of one maps text or file, handed to a visitor in order.
using mapping_source = std::function<void(const mapping_visitor&)>;

// Finds the images NAME names: by file name, by DT_SONAME, or, for
// "0x<hex>" (digits of either case), by start address.
// restore, when given, reads the headers of wiped images.
process_lookup find_images(const mapping_source& maps, process_memory& memory, const std::string& name,
                           const header_restorer& restore = nullptr);
// Every ELF image, in the order of the mappings.
std::vector<process_image> list_images(const mapping_source& maps, process_memory& memory, bool* cut = nullptr,
                                       const header_restorer& restore = nullptr);

// The same on a process: maps read within kMaxMapsBytes, memory through
// /proc/PID/mem, the headers of a wiped image from the file behind it,
// and, where no file gives them, the image that a name names found through
// its dynamic segment (dynamic_segment_search.h).
process_lookup find_process_images(const process_path& path);
// For the hint after a bare maps path, with *cut telling whether the
// look-up stopped at kLookupMemoryBytes. False when maps or mem does not
// open.
// *restores_cut, where given, whether files went unread past kMaxRestores.
bool list_process_images(const process_path& path, std::vector<process_image>* images, bool* cut = nullptr,
                         bool* restores_cut = nullptr);

// The NAME by which path names image among images: its file name or its
// DT_SONAME when that names it alone, else its start address as 0x<hex>.
std::string process_image_name(const process_image& image, const std::vector<process_image>& images);

// An image of the system rather than of the app: one mapped from /system,
// /apex, /vendor, /product or /system_ext, or the kernel's [vdso].
bool process_image_of_system(const process_image& image);

// The images a list of at most limit lines shows, in its order: the app's
// own first, then the system's, each in the order of the maps file.
std::vector<const process_image*> process_images_to_list(const std::vector<process_image>& images, size_t limit);
