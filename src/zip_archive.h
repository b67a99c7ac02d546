// Entries of a ZIP archive (an APK, an AAR), found through the central
// directory, with Android's rules for which archives are read at all. The
// archive is read through an so_input, whatever holds it. Every offset and
// size is checked against the archive's size before use. Inflating an entry
// the directory found is zip_inflate.h's job.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "so_input.h"

struct zip_entry {
    uint16_t method;         // 0 stored, 8 deflated
    uint32_t crc32;
    uint64_t compressed_size;
    uint64_t size;           // uncompressed
    uint64_t data_offset;    // of the entry's bytes in the archive
};

enum class zip_result {
    ok,
    not_found,     // no entry of that name
    not_archive,   // no end record: no ZIP file at all
    damaged,       // an end record that leads nowhere, a header or data outside the file, sizes that do not fit
    unsupported,   // a method other than stored or deflated, or an encrypted entry
    inflate_failed,
    no_memory,
    too_costly,    // a walk that would read more than its allowance
};

// What a look-up of one name found.
struct zip_lookup {
    zip_result result;
    zip_entry entry;  // when result is ok
};

// Finds the entry named exactly name (name_size bytes). An archive that
// names any entry twice is damaged, as is one with a name that holds a NUL
// or a local header at or after the central directory, and an entry whose
// local header disagrees with its directory entry or whose data runs into
// the directory.
zip_result zip_find(so_input* archive, const char* name, size_t name_size, zip_entry* out);

// zip_find for several names in one walk of the directory: element i is
// what zip_find would give for names[i].
std::vector<zip_lookup> zip_find_each(so_input* archive, const std::vector<std::string_view>& names);

// The names of all entries, in directory order. False when the file is not
// a readable ZIP archive (a name given twice among them).
bool zip_entry_names(so_input* archive, std::vector<std::string>* names);

// The same names handed to visit one at a time, none kept. With an
// allowance, the bytes the walk reads (the search for the end record, then
// the directory) are taken from *allowance before each is read, and a walk
// that would exceed it stops with too_costly.
zip_result zip_visit_names(so_input* archive, uint64_t* allowance,
                           const std::function<void(const std::string&)>& visit);
