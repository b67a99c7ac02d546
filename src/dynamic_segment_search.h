// A library a packer's loader put into anonymous memory, or one whose
// header was wiped and whose file gives none: found through its dynamic
// segment. The search looks at the run of mappings that starts at the
// named address (reservations without access belong to it and are never
// read; an unmapped gap or another file's mapping ends it) for an array of
// dynamic entries that the dynamic-segment reader (dynamic_layout.h) would
// take, read as a memory image of the run whose base is its start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "process_maps.h"
#include "wiped_image.h"

// Bytes of readable memory one run of the tool may scan, over all its
// searches: a 100 MB library many times over.
inline constexpr uint64_t kMaxScannedBytes = uint64_t{512} << 20;

// The mappings of the run that starts at m, among those after it in the
// maps file's order: true while next belongs to it.
bool continues_run(const process_mapping& first, const process_mapping& last, const process_mapping& next);

// Looks in the run (its mappings in order, run[0] the named one) for the first array, in address
// order, of 16-byte entries at an 8-byte boundary ending in DT_NULL within
// 4,096 entries: of the arrays that end at one DT_NULL, the earliest start
// whose entries hold no tag twice (DT_NEEDED aside) and whose address-valued
// entries all lie inside the run (run-time) or inside [0, its length)
// (link-time), taken when the reader finds DT_SYMTAB, DT_STRTAB, DT_STRSZ,
// DT_SYMENT of 24 and a hash table there, a symbol 0 of zeros and an empty
// string 0. Each page is read at most once, and *budget (bytes of readable
// memory) is charged for it. On success *out holds headers made for the
// run: one PT_LOAD over all of it at address 0, and the PT_DYNAMIC found,
// for the machine of the process's executable.
bool find_dynamic_segment(int mem_fd, const std::string& proc_dir, const std::vector<process_mapping>& run,
                          uint64_t* budget, stand_in_headers* out);
