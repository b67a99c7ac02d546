// The look-up of a process's images: the image search run over the maps
// with the header restore where memory holds no headers (a second pass,
// reading every mapped file's headers, only when nothing answers to a
// name), and, where no file gives any, the dynamic-segment search over the
// runs of mappings the pass gathered. Libraries as they run: an ELF image mapped
// in a running process, named as /proc/PID/maps!/NAME and read out of
// /proc/PID/mem, position P of the library being address start + P.
// Nothing is injected, nothing stops the process, nothing is copied: the
// image is one more source on a descriptor behind the reader
// (so_input_open), read as a memory image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "image_search.h"
#include "process_maps.h"
#include "typed_path.h"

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
