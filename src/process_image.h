// Libraries as they run: an ELF image mapped in a running process, named
// as /proc/PID/maps!/NAME and read out of /proc/PID/mem, position P of the
// library being address start + P. Nothing is injected, nothing stops the
// process, nothing is copied: the image is one more source on a descriptor
// behind the reader (so_input_open), read as a memory image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "typed_path.h"

// An ELF image in the process: a mapping that starts with an ELF64 header
// whose program header table (56-byte entries, read where it lies in
// memory) holds a PT_LOAD. It extends from the mapping's start for its
// highest p_vaddr + p_memsz less its lowest p_vaddr rounded down to 4 KiB.
struct process_image {
    uint64_t start = 0;
    uint64_t extent = 0;
    std::string file_name;  // the mapped file's base name (" (deleted)" removed); empty when anonymous
    std::string soname;     // DT_SONAME, when the image names one
};

// What looking for NAME found.
struct process_lookup {
    int error = 0;                        // errno of a failed open of maps or mem; 0 when both opened
    size_t match_count = 0;               // the images NAME names,
    std::vector<process_image> matches;   // the first 20 of them
    std::vector<uint64_t> wiped;          // mappings of that name at file offset 0 without an ELF header (20 at most)
    int mem_fd = -1;                      // /proc/PID/mem, open when error is 0; the caller owns it
};

// Finds the images NAME names: by file name, by DT_SONAME, or, for
// "0x<hex>", by start address. The maps file is read within a bound, and
// every count is bounded; an image's extent sizes nothing.
process_lookup find_process_images(const process_path& path);

// Every ELF image of the process, in the order of its maps file: for the
// hint after a bare maps path. False when maps or mem does not open.
bool list_process_images(const process_path& path, std::vector<process_image>* images);

// The NAME by which path names image among images: its file name or its
// DT_SONAME when that names it alone, else its start address as 0x<hex>.
std::string process_image_name(const process_image& image, const std::vector<process_image>& images);
