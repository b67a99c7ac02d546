#include "zip_archive.h"

#include <cstring>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "piece_reader.h"

namespace {

constexpr uint32_t kEndSignature = 0x06054b50;        // PK\5\6
constexpr uint32_t kZip64EndSignature = 0x06064b50;   // PK\6\6
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;  // PK\6\7
constexpr uint32_t kCentralSignature = 0x02014b50;    // PK\1\2
constexpr uint32_t kLocalSignature = 0x04034b50;      // PK\3\4
constexpr uint16_t kZip64ExtraId = 0x0001;

constexpr size_t kEndSize = 22;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
constexpr size_t kMaxComment = 0xffff;

uint16_t u16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t u32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint64_t u64(const unsigned char* p) { return u32(p) | static_cast<uint64_t>(u32(p + 4)) << 32; }

bool inside(uint64_t off, uint64_t len, uint64_t size) { return !(off > size || len > size - off); }

// What the search for the end record reads: the record and the longest
// comment before the end of the file.
uint64_t end_search_bytes(uint64_t file_size)
{
    return file_size < kEndSize + kMaxComment ? file_size : kEndSize + kMaxComment;
}

struct central_directory {
    uint64_t offset, size, entries;
};

// The end record, and the two records a ZIP64 archive adds before it.
struct end_record {
    const unsigned char* raw;  // kEndSize bytes
    uint32_t signature() const { return u32(raw); }
    uint16_t entries() const { return u16(raw + 10); }
    uint32_t directory_size() const { return u32(raw + 12); }
    uint32_t directory_offset() const { return u32(raw + 16); }
    uint16_t comment_size() const { return u16(raw + 20); }
};
struct zip64_locator {
    unsigned char raw[kZip64LocatorSize];
    uint32_t signature() const { return u32(raw); }
    uint64_t record_offset() const { return u64(raw + 8); }
};
struct zip64_end_record {
    unsigned char raw[kZip64EndSize];
    uint32_t signature() const { return u32(raw); }
    uint64_t entries() const { return u64(raw + 32); }
    uint64_t directory_size() const { return u64(raw + 40); }
    uint64_t directory_offset() const { return u64(raw + 48); }
};

// The end record is searched for from the end, so that an archive comment
// is allowed (not_archive when there is none: no ZIP file at all); ZIP64
// archives give their values in a record of their own.
// Bytes after the record, and bytes before the first local header, are
// allowed: Android refuses both, but they leave no doubt about which bytes
// an entry holds.
zip_result find_central_directory(so_input* archive, central_directory* cd)
{
    const uint64_t file_size = so_input_size(archive);
    if (file_size < kEndSize)
        return zip_result::not_archive;
    const uint64_t span = end_search_bytes(file_size);
    std::unique_ptr<unsigned char[]> tail(new unsigned char[span]);
    const uint64_t tail_start = file_size - span;
    // Kept in the reader's blocks: a file that turns out to be no archive
    // is read from its end next, by the search for a wiped dump.
    if (!so_read_exact_kept(archive, tail_start, tail.get(), static_cast<size_t>(span)))
        return zip_result::damaged;
    // The record whose comment ends exactly at the end of the file wins, so
    // that a comment holding the signature is not taken for the record; one
    // whose comment merely fits (trailing bytes after it) comes second.
    uint64_t found = span;
    for (int exact = 1; exact >= 0 && found == span; --exact) {
        for (uint64_t i = span - kEndSize + 1; i-- > 0;) {
            const end_record end{tail.get() + i};
            if (end.signature() != kEndSignature)
                continue;
            const uint64_t after = span - i - kEndSize;
            if (exact ? end.comment_size() == after : end.comment_size() <= after) {
                found = i;
                break;
            }
        }
    }
    if (found == span)
        return zip_result::not_archive;
    const end_record end{tail.get() + found};
    const uint64_t end_pos = tail_start + found;
    cd->entries = end.entries();
    cd->size = end.directory_size();
    cd->offset = end.directory_offset();
    if (cd->entries == 0xffff || cd->size == 0xffffffff || cd->offset == 0xffffffff) {
        zip64_locator locator;
        zip64_end_record record;
        if (end_pos >= kZip64LocatorSize &&
            so_read_exact(archive, end_pos - kZip64LocatorSize, locator.raw, kZip64LocatorSize) &&
            locator.signature() == kZip64LocatorSignature) {
            const uint64_t record_pos = locator.record_offset();
            if (!inside(record_pos, kZip64EndSize, file_size) ||
                !so_read_exact(archive, record_pos, record.raw, kZip64EndSize) ||
                record.signature() != kZip64EndSignature)
                return zip_result::damaged;
            cd->entries = record.entries();
            cd->size = record.directory_size();
            cd->offset = record.directory_offset();
        }
    }
    return inside(cd->offset, cd->size, file_size) ? zip_result::ok : zip_result::damaged;
}

// The ZIP64 extra field holds, in this order, the 64-bit values of those
// fields whose 32-bit value is all ones. A block is taken only when its
// claimed length ends inside the extra field. False when a value that the
// fields ask for is missing.
template <size_t N>
bool read_zip64_values(const unsigned char* extra, size_t extra_size, uint64_t* const (&values)[N])
{
    for (size_t at = 0; at + 4 <= extra_size;) {
        const uint16_t id = u16(extra + at);
        const uint16_t len = u16(extra + at + 2);
        if (len > extra_size - at - 4)
            break;
        if (id == kZip64ExtraId) {
            const unsigned char* field = extra + at + 4;
            size_t left = len;
            for (uint64_t* value : values) {
                if (*value != 0xffffffff)
                    continue;
                if (left < 8)
                    return false;
                *value = u64(field);
                field += 8;
                left -= 8;
            }
        }
        at += 4 + static_cast<size_t>(len);
    }
    return true;
}

// The fixed part of a central directory entry, read through named fields.
struct central_header {
    unsigned char raw[kCentralSize];
    uint32_t signature() const { return u32(raw); }
    uint16_t flags() const { return u16(raw + 8); }
    uint16_t method() const { return u16(raw + 10); }
    uint32_t crc32() const { return u32(raw + 16); }
    uint32_t compressed_size() const { return u32(raw + 20); }
    uint32_t size() const { return u32(raw + 24); }
    uint16_t name_size() const { return u16(raw + 28); }
    uint16_t extra_size() const { return u16(raw + 30); }
    uint16_t comment_size() const { return u16(raw + 32); }
    uint32_t local_offset() const { return u32(raw + 42); }
};

// The fixed part of a local header.
struct local_header {
    unsigned char raw[kLocalSize];
    uint32_t signature() const { return u32(raw); }
    uint16_t flags() const { return u16(raw + 6); }
    uint32_t crc32() const { return u32(raw + 14); }
    uint32_t compressed_size() const { return u32(raw + 18); }
    uint32_t size() const { return u32(raw + 22); }
    uint16_t name_size() const { return u16(raw + 26); }
    uint16_t extra_size() const { return u16(raw + 28); }
};

constexpr uint16_t kEncrypted = 1;
// Bit 3: CRC-32 and sizes follow the data instead of standing in the
// local header.
constexpr uint16_t kDataDescriptor = 8;

struct central_entry {
    central_header fixed;
    std::string name;
    std::vector<unsigned char> extra;
    uint64_t compressed_size, size, local_offset;
};

// Reads the next entry of the directory into e, its ZIP64 values in place.
bool read_central_entry(piece_reader* reader, central_entry* e)
{
    if (!reader->read(e->fixed.raw, kCentralSize) || e->fixed.signature() != kCentralSignature)
        return false;
    e->name.resize(e->fixed.name_size());
    if (!reader->read(&e->name[0], e->name.size()))
        return false;
    e->compressed_size = e->fixed.compressed_size();
    e->size = e->fixed.size();
    e->local_offset = e->fixed.local_offset();
    e->extra.resize(e->fixed.extra_size());
    if (!reader->read(e->extra.data(), e->extra.size()))
        return false;
    uint64_t* const values[] = {&e->size, &e->compressed_size, &e->local_offset};
    return read_zip64_values(e->extra.data(), e->extra.size(), values) && reader->skip(e->fixed.comment_size());
}

// Android's reader refuses an archive with a name that holds a NUL (tools
// that stop at it read another name than the directory gives), and one
// whose local header lies at or after the central directory (the two
// overlap); both leave doubt about which bytes an entry holds. Names that
// are not UTF-8, which Android refuses too, are read: their bytes name one
// entry without doubt, and Windows zippers write Chinese names so (GBK).
bool entry_before_directory(const central_entry& e, const central_directory& cd)
{
    return e.name.find('\0') == std::string::npos && e.local_offset < cd.offset;
}

// Walks the whole directory, calling visit(entry, directory) for each
// entry. The entry count is bounded by the directory's size, since every
// entry takes at least 46 bytes of it. With an allowance, the bytes the walk
// will read are taken from it first, and a walk that would read more is
// refused (too_costly) before the directory is read. damaged for a
// directory that cannot be read, and for one that names an entry twice:
// Android's reader refuses such an archive whichever entry is asked for,
// so the dynamic linker loads nothing from it, and tools disagree on which
// of the two they read. One set of the names seen keeps that check to one
// pass.
template <typename Visit>
zip_result walk_directory(so_input* archive, uint64_t* allowance, Visit visit)
{
    if (allowance != nullptr) {
        const uint64_t search = end_search_bytes(so_input_size(archive));
        if (search > *allowance)
            return zip_result::too_costly;
        *allowance -= search;
    }
    central_directory cd;
    const zip_result found = find_central_directory(archive, &cd);
    if (found != zip_result::ok)
        return found;
    if (allowance != nullptr) {
        if (cd.size > *allowance)
            return zip_result::too_costly;
        *allowance -= cd.size;
    }
    piece_reader reader(archive, cd.offset, cd.offset + cd.size);
    std::unordered_set<std::string> seen;
    central_entry e;
    for (uint64_t i = 0; i < cd.entries; ++i) {
        if (!read_central_entry(&reader, &e) || !entry_before_directory(e, cd) || !seen.insert(e.name).second)
            return zip_result::damaged;
        visit(e, cd);
    }
    return zip_result::ok;
}

// Where the entry's data starts, after its local header, and whether that
// header agrees with the directory as Android's reader requires: the same
// name and, unless the local header's own bit 3 puts them after the data,
// the same CRC-32 and sizes. The method is the directory's alone; the
// local header's is never compared.
bool locate_data(so_input* archive, const central_entry& c, uint64_t* data_offset)
{
    const uint64_t file_size = so_input_size(archive);
    local_header local;
    if (!inside(c.local_offset, kLocalSize, file_size) ||
        !so_read_exact(archive, c.local_offset, local.raw, kLocalSize) || local.signature() != kLocalSignature)
        return false;
    const uint16_t name_size = local.name_size();
    const uint16_t extra_size = local.extra_size();
    const uint64_t variable_at = c.local_offset + kLocalSize;
    const size_t variable_size = size_t{name_size} + extra_size;
    if (!inside(variable_at, variable_size, file_size))
        return false;
    std::unique_ptr<unsigned char[]> variable(new unsigned char[variable_size + 1]);
    if (!so_read_exact(archive, variable_at, variable.get(), variable_size))
        return false;
    if (name_size != c.name.size() || std::memcmp(variable.get(), c.name.data(), name_size) != 0)
        return false;
    if ((local.flags() & kDataDescriptor) == 0) {
        uint64_t compressed = local.compressed_size();
        uint64_t size = local.size();
        uint64_t* const values[] = {&size, &compressed};
        if (!read_zip64_values(variable.get() + name_size, extra_size, values))
            return false;
        if (local.crc32() != c.fixed.crc32() || compressed != c.compressed_size || size != c.size)
            return false;
    }
    *data_offset = variable_at + variable_size;
    return true;
}

// The entry the directory names, as reading it needs: refused when it is
// encrypted or of another method (unsupported), when its local header
// disagrees or its data does not end before the central directory
// (damaged: as Android's reader, since data that runs into the directory
// is read as two things at once).
zip_result entry_of(so_input* archive, const central_entry& match, const central_directory& cd, zip_entry* out)
{
    const uint16_t method = match.fixed.method();
    if ((match.fixed.flags() & kEncrypted) != 0 || (method != 0 && method != 8))
        return zip_result::unsupported;

    uint64_t data_offset;
    if (!locate_data(archive, match, &data_offset) || !inside(data_offset, match.compressed_size, cd.offset))
        return zip_result::damaged;
    if (method == 0 && match.compressed_size != match.size)
        return zip_result::damaged;

    out->method = method;
    out->crc32 = match.fixed.crc32();
    out->compressed_size = match.compressed_size;
    out->size = match.size;
    out->data_offset = data_offset;
    return zip_result::ok;
}

}  // namespace

std::vector<zip_lookup> zip_find_each(so_input* archive, const std::vector<std::string_view>& names)
{
    std::unordered_map<std::string_view, const central_entry*> index;
    for (std::string_view name : names)
        index.emplace(name, nullptr);
    // Names are unique once the walk succeeds, so each sought one is kept
    // at most once.
    std::vector<central_entry> matches;
    matches.reserve(names.size());
    central_directory directory{};
    const zip_result walked = walk_directory(archive, nullptr, [&](const central_entry& e, const central_directory& cd) {
        directory = cd;
        if (index.count(std::string_view(e.name)) != 0)
            matches.push_back(e);
    });
    std::vector<zip_lookup> out(names.size(), zip_lookup{walked, zip_entry{}});
    if (walked != zip_result::ok)
        return out;
    for (const central_entry& m : matches)
        index[std::string_view(m.name)] = &m;
    for (size_t i = 0; i < names.size(); ++i) {
        const central_entry* m = index.at(names[i]);
        out[i].result = m == nullptr ? zip_result::not_found : entry_of(archive, *m, directory, &out[i].entry);
    }
    return out;
}

zip_result zip_find(so_input* archive, const char* name, size_t name_size, zip_entry* out)
{
    const zip_lookup found = zip_find_each(archive, {std::string_view(name, name_size)})[0];
    *out = found.entry;
    return found.result;
}

zip_result zip_visit_names(so_input* archive, uint64_t* allowance, const std::function<void(const std::string&)>& visit)
{
    return walk_directory(archive, allowance, [&](const central_entry& e, const central_directory&) { visit(e.name); });
}

bool zip_entry_names(so_input* archive, std::vector<std::string>* names)
{
    names->clear();
    return zip_visit_names(archive, nullptr, [&](const std::string& name) { names->push_back(name); }) ==
           zip_result::ok;
}
