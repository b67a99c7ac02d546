// A library a packer's loader put into anonymous memory, or one whose
// header was wiped and whose file gives none: found through its dynamic
// segment. The search looks at the run of mappings that starts at the
// named address (reservations without access belong to it and are never
// read; an unmapped gap or another file's mapping ends it) for an array of
// dynamic entries that the dynamic-segment reader (dynamic_layout.h) would
// take, read as a memory image whose base is the image's start: the page
// of the run its dynamic segment's pointers put it at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "process_maps.h"
#include "wiped_image.h"

struct so_input;

// Bytes of readable memory one run of the tool may scan, over all its
// searches: a 100 MB library many times over.
inline constexpr uint64_t kMaxScannedBytes = uint64_t{512} << 20;

// The mappings of the run that starts at m, among those after it in the
// maps file's order: true while next belongs to it.
bool continues_run(const process_mapping& first, const process_mapping& last, const process_mapping& next);

// Looks in the run (its mappings in order, run[0] the named one) for the first array, in address
// order, of 16-byte entries at an 8-byte boundary ending in DT_NULL within
// 4,096 entries: of the arrays that end at one DT_NULL, the earliest start
// whose entries hold only tags of ELF's ranges (generic, OS, processor),
// no tag twice (DT_NEEDED aside) and whose address-valued entries all lie
// inside the run (run-time) or inside [0, its length) (link-time), moved on to its first entry of a tag a linker writes (the
// pointers of .init_array and .fini_array before .dynamic are none);
// taken when the reader finds DT_SYMTAB, DT_STRTAB, DT_STRSZ, DT_SYMENT of
// 24 and a hash table there, a symbol 0 of zeros and an empty string 0,
// for an image that starts at a page of run[0] no later than the array:
// with run-time pointers, the highest no later than the lowest table;
// with link-time ones, the lowest at which the tables read so. Each page
// is read at most once by the scan; its bytes and every byte the reader's
// checks read are charged to *budget (bytes of memory), and nothing more
// is read once it runs out. On success *out holds the layout inferred for
// the image, as values (never laid over its bytes): one PT_LOAD over the
// rest of the run from its start at address 0, and the PT_DYNAMIC found,
// for the machine its relocation types tell (relocation_machine.h;
// EM_NONE without one).
bool find_dynamic_segment(int mem_fd, const std::vector<process_mapping>& run, uint64_t* budget,
                          stand_in_headers* out);

// The same search in a file or archive entry whose own headers lead to no
// dynamic segment (a dump whose headers a protector wiped), read as a
// memory image whose base is its start: positions in it are the image's
// offsets, and the image starts at position 0 only. The file is read from
// its end down, since a library's dynamic segment lies in its data
// segment at the end of its image, and of the arrays the reader takes the
// highest is used. The scan reads each byte once through the library's
// reader, keeping its blocks, and it and the checks are held to one
// budget of kMaxScannedBytes; the checks' reads count as the library's
// and keep their blocks too, for the loader. False for a library of
// unknown size or a process image.
bool find_dynamic_segment_in_file(so_input* library, stand_in_headers* out);
// The same held to *budget, less what the scan and the checks cost: the
// bytes they read and those the reader's blocks serve the checks.
bool find_dynamic_segment_in_file(so_input* library, uint64_t* budget, stand_in_headers* out);
