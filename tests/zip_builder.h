// Builds ZIP archives byte by byte, for tests: local headers, data, the
// central directory and the end record, with the offsets of each kept so
// that one field can be broken per case.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "elf_builder.h"

struct zip_member {
    std::string name;
    bytes data;
    uint16_t method = 0;   // 0 stored, 8 deflated (compressed here with zlib)
    uint64_t align = 0;    // pad the local header's extra field so the data starts at a multiple
    uint16_t flags = 0;
    uint64_t hole_before = 0;  // zero bytes before the local header, not held in data (see write_zip)
};

struct zip_image {
    bytes data;
    std::vector<uint64_t> local_at;    // each member's local header
    std::vector<uint64_t> central_at;  // each member's central directory entry
    std::vector<uint64_t> data_at;     // each member's data
    uint64_t end_at = 0;               // the end record (PK\5\6)
    // Holes of zero bytes that the file has and data does not: {index in
    // data where one starts, its size}. Offsets inside the archive count
    // them; the indices above do not.
    std::vector<std::pair<uint64_t, uint64_t>> holes;
};

// Writes the archive to path, its holes as holes of a sparse file.
void write_zip(const std::string& path, const zip_image& zip);

// zip64 writes every size and offset through ZIP64 records and extra fields.
zip_image build_zip(const std::vector<zip_member>& members, const std::string& comment = "",
                    bool zip64 = false);

// Raw deflate (no zlib header), as ZIP's method 8 stores it.
bytes deflate_raw(const bytes& data);
uint32_t crc32_of(const bytes& data);

// Field offsets inside a local header and a central directory entry.
enum : uint64_t {
    kLocalFlags = 6, kLocalMethod = 8, kLocalCrc = 14, kLocalCompressed = 18, kLocalSize = 22,
    kLocalNameSize = 26, kLocalExtraSize = 28,
    kCentralFlags = 8, kCentralMethod = 10, kCentralCrc = 16, kCentralCompressed = 20,
    kCentralSize = 24, kCentralLocalOffset = 42,
    kEndEntries = 10, kEndDirectorySize = 12, kEndDirectoryOffset = 16,
};

// Sets a 32-bit field of member i in both its headers, so that they still
// agree: field is a central directory offset (kCentralCrc, kCentralCompressed
// or kCentralSize).
void put_entry_u32(zip_image& zip, size_t i, uint64_t central_field, uint32_t value);
