#include "zip_archive.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "piece_reader.h"
#include "large_buffer.h"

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

// Deflate cannot expand data by more than about 1032 to 1; a declared size
// beyond that is not what these bytes inflate to.
constexpr uint64_t kMaxDeflateRatio = 1032;

uint16_t u16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t u32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint64_t u64(const unsigned char* p) { return u32(p) | static_cast<uint64_t>(u32(p + 4)) << 32; }

bool inside(uint64_t off, uint64_t len, uint64_t size) { return !(off > size || len > size - off); }

struct central_directory {
    uint64_t offset, size, entries;
};

// The end record is searched for from the end, so that an archive comment
// is allowed; ZIP64 archives give their values in a record of their own.
bool find_central_directory(so_input* archive, central_directory* cd)
{
    const uint64_t file_size = so_input_size(archive);
    if (file_size < kEndSize)
        return false;
    const uint64_t span = file_size < kEndSize + kMaxComment ? file_size : kEndSize + kMaxComment;
    std::unique_ptr<unsigned char[]> tail(new unsigned char[span]);
    const uint64_t tail_start = file_size - span;
    if (!so_read_exact(archive, tail_start, tail.get(), static_cast<size_t>(span)))
        return false;
    // The record whose comment ends exactly at the end of the file wins, so
    // that a comment holding the signature is not taken for the record; one
    // whose comment merely fits (trailing bytes after it) comes second.
    uint64_t found = span;
    for (int exact = 1; exact >= 0 && found == span; --exact) {
        for (uint64_t i = span - kEndSize + 1; i-- > 0;) {
            const unsigned char* end = tail.get() + i;
            if (u32(end) != kEndSignature)
                continue;
            const uint64_t after = span - i - kEndSize;
            if (exact ? u16(end + 20) == after : u16(end + 20) <= after) {
                found = i;
                break;
            }
        }
    }
    if (found == span)
        return false;
    const unsigned char* end = tail.get() + found;
    const uint64_t end_pos = tail_start + found;
    cd->entries = u16(end + 10);
    cd->size = u32(end + 12);
    cd->offset = u32(end + 16);
    if (cd->entries == 0xffff || cd->size == 0xffffffff || cd->offset == 0xffffffff) {
        unsigned char locator[kZip64LocatorSize];
        unsigned char record[kZip64EndSize];
        if (end_pos >= kZip64LocatorSize &&
            so_read_exact(archive, end_pos - kZip64LocatorSize, locator, sizeof locator) &&
            u32(locator) == kZip64LocatorSignature) {
            const uint64_t record_pos = u64(locator + 8);
            if (!inside(record_pos, kZip64EndSize, file_size) ||
                !so_read_exact(archive, record_pos, record, sizeof record) ||
                u32(record) != kZip64EndSignature)
                return false;
            cd->entries = u64(record + 32);
            cd->size = u64(record + 40);
            cd->offset = u64(record + 48);
        }
    }
    return inside(cd->offset, cd->size, file_size);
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

struct central_entry {
    unsigned char fixed[kCentralSize];
    std::string name;
    std::vector<unsigned char> extra;
    uint64_t compressed_size, size, local_offset;
};

// Walks the directory, calling visit(entry) for each entry until it returns
// false. The entry count is bounded by the directory's size, since every
// entry takes at least 46 bytes of it. False on a damaged directory.
template <typename Visit>
bool walk_directory(so_input* archive, Visit visit)
{
    central_directory cd;
    if (!find_central_directory(archive, &cd))
        return false;
    auto reader = std::make_unique<piece_reader>(archive, cd.offset, cd.offset + cd.size);
    central_entry e;
    for (uint64_t i = 0; i < cd.entries; ++i) {
        if (!reader->read(e.fixed, kCentralSize) || u32(e.fixed) != kCentralSignature)
            return false;
        const uint16_t name_size = u16(e.fixed + 28);
        const uint16_t extra_size = u16(e.fixed + 30);
        const uint16_t comment_size = u16(e.fixed + 32);
        e.name.resize(name_size);
        if (!reader->read(&e.name[0], name_size))
            return false;
        e.compressed_size = u32(e.fixed + 20);
        e.size = u32(e.fixed + 24);
        e.local_offset = u32(e.fixed + 42);
        e.extra.resize(extra_size);
        if (!reader->read(e.extra.data(), extra_size))
            return false;
        uint64_t* const values[] = {&e.size, &e.compressed_size, &e.local_offset};
        if (!read_zip64_values(e.extra.data(), extra_size, values))
            return false;
        if (!reader->skip(comment_size))
            return false;
        if (!visit(e))
            return true;
    }
    return true;
}

// The local header repeats what the central directory says of the entry.
// Android's reader refuses an entry whose two headers disagree (another
// name, another method, other sizes or CRC-32), and so does this one: such
// an archive is read differently by different tools. Sizes and CRC-32 are
// only compared when the local header holds them, not when bit 3 says that
// they follow the data. On success *data_offset is where the data starts.
bool local_header_agrees(so_input* archive, const central_entry& c, uint64_t* data_offset)
{
    const uint64_t file_size = so_input_size(archive);
    unsigned char local[kLocalSize];
    if (!inside(c.local_offset, kLocalSize, file_size) ||
        !so_read_exact(archive, c.local_offset, local, sizeof local) || u32(local) != kLocalSignature)
        return false;
    const uint16_t name_size = u16(local + 26);
    const uint16_t extra_size = u16(local + 28);
    const uint64_t variable_at = c.local_offset + kLocalSize;
    const size_t variable_size = size_t{name_size} + extra_size;
    if (!inside(variable_at, variable_size, file_size))
        return false;
    std::unique_ptr<unsigned char[]> variable(new unsigned char[variable_size + 1]);
    if (!so_read_exact(archive, variable_at, variable.get(), variable_size))
        return false;
    if (name_size != c.name.size() || std::memcmp(variable.get(), c.name.data(), name_size) != 0)
        return false;
    if (u16(local + 8) != u16(c.fixed + 10))
        return false;
    constexpr uint16_t kDataDescriptor = 8;
    if (((u16(local + 6) | u16(c.fixed + 8)) & kDataDescriptor) == 0) {
        uint64_t compressed = u32(local + 18);
        uint64_t size = u32(local + 22);
        uint64_t* const values[] = {&size, &compressed};
        if (!read_zip64_values(variable.get() + name_size, extra_size, values))
            return false;
        if (u32(local + 14) != u32(c.fixed + 16) || compressed != c.compressed_size ||
            size != c.size)
            return false;
    }
    *data_offset = variable_at + variable_size;
    return true;
}

}  // namespace

namespace {

// An entry the directory names, checked as far as reading it needs: its
// flags and method, its local header, its data inside the archive.
zip_result resolve(so_input* archive, const central_entry& match, zip_entry* out)
{
    const uint16_t flags = u16(match.fixed + 8);
    const uint16_t method = u16(match.fixed + 10);
    if ((flags & 1) != 0 || (method != 0 && method != 8))
        return zip_result::unsupported;

    uint64_t data_offset;
    if (!local_header_agrees(archive, match, &data_offset) ||
        !inside(data_offset, match.compressed_size, so_input_size(archive)))
        return zip_result::damaged;
    if (method == 0 && match.compressed_size != match.size)
        return zip_result::damaged;

    out->method = method;
    out->crc32 = u32(match.fixed + 16);
    out->compressed_size = match.compressed_size;
    out->size = match.size;
    out->data_offset = data_offset;
    return zip_result::ok;
}

}  // namespace

void zip_find_each(so_input* archive, const std::vector<std::string_view>& names,
                   std::vector<zip_result>* results, std::vector<zip_entry>* entries)
{
    struct sought {
        unsigned found = 0;
        central_entry match;
    };
    std::vector<sought> seen(names.size());
    std::unordered_map<std::string_view, size_t> index;
    for (size_t i = 0; i < names.size(); ++i)
        index.emplace(names[i], i);
    const bool readable = walk_directory(archive, [&](const central_entry& e) {
        const auto it = index.find(std::string_view(e.name));
        if (it == index.end())
            return true;
        // Two entries of the name: tools differ on which one they read, and
        // Android's reader refuses the archive, so the dynamic linker never
        // loads either. The walk goes on to the end to find out.
        sought& s = seen[it->second];
        if (s.found++ == 0)
            s.match = e;
        return true;
    });
    results->assign(names.size(), zip_result::damaged);
    entries->assign(names.size(), zip_entry{});
    if (!readable)
        return;
    for (size_t i = 0; i < names.size(); ++i) {
        const sought& s = seen[index.at(names[i])];
        if (s.found == 0)
            (*results)[i] = zip_result::not_found;
        else if (s.found == 1)
            (*results)[i] = resolve(archive, s.match, &(*entries)[i]);
    }
}

zip_result zip_find(so_input* archive, const char* name, size_t name_size, zip_entry* out)
{
    std::vector<zip_result> results;
    std::vector<zip_entry> entries;
    zip_find_each(archive, {std::string_view(name, name_size)}, &results, &entries);
    *out = entries[0];
    return results[0];
}

bool zip_entry_names(so_input* archive, std::vector<std::string>* names)
{
    names->clear();
    return walk_directory(archive, [&](const central_entry& e) {
        names->push_back(e.name);
        return true;
    });
}

bool zip_inflated_size_plausible(uint64_t size, uint64_t compressed_size)
{
    return (size - (size < 1024 ? size : 1024)) / kMaxDeflateRatio <= compressed_size;
}

zip_result zip_inflate(so_input* archive, const zip_entry& entry, uint64_t memory_budget, unsigned char** out)
{
    *out = nullptr;
    if (entry.size > memory_budget || entry.size > SIZE_MAX - 1)
        return zip_result::no_memory;
    if (!zip_inflated_size_plausible(entry.size, entry.compressed_size))
        return zip_result::inflate_failed;
    // The whole library, touched page by page as it is inflated.
    auto* buffer = static_cast<unsigned char*>(large_buffer_alloc(static_cast<size_t>(entry.size)));
    if (buffer == nullptr)
        return zip_result::no_memory;

    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
        std::free(buffer);
        return zip_result::no_memory;
    }
    // zlib counts in 32-bit pieces: both sides are fed a piece at a time.
    constexpr uint64_t kPiece = uint64_t{1} << 30;
    auto input = std::make_unique<unsigned char[]>(64 * 1024);
    uint64_t read_at = entry.data_offset;
    uint64_t input_left = entry.compressed_size;
    uint64_t written = 0;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        if (z.avail_in == 0 && input_left > 0) {
            const size_t n = input_left < 64 * 1024 ? static_cast<size_t>(input_left) : 64 * 1024;
            if (!so_read_exact(archive, read_at, input.get(), n))
                break;
            read_at += n;
            input_left -= n;
            z.next_in = input.get();
            z.avail_in = static_cast<uInt>(n);
        }
        const uint64_t room = entry.size - written;
        z.next_out = buffer + written;
        z.avail_out = static_cast<uInt>(room < kPiece ? room : kPiece);
        const uInt offered = z.avail_out;
        const uInt fed = z.avail_in;
        rc = inflate(&z, Z_NO_FLUSH);
        written += offered - z.avail_out;
        if (rc == Z_STREAM_END)
            break;
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            break;
        // No progress: the output is full before the stream ends, or the
        // input has run out.
        if (z.avail_out == offered && z.avail_in == fed && (input_left == 0 || offered == 0))
            break;
    }
    inflateEnd(&z);

    bool good = rc == Z_STREAM_END && written == entry.size;
    if (good) {
        uLong crc = crc32(0L, Z_NULL, 0);
        for (uint64_t at = 0; at < written; at += kPiece) {
            const uint64_t n = written - at < kPiece ? written - at : kPiece;
            crc = crc32(crc, buffer + at, static_cast<uInt>(n));
        }
        good = static_cast<uint32_t>(crc) == entry.crc32;
    }
    if (!good) {
        std::free(buffer);
        return zip_result::inflate_failed;
    }
    *out = buffer;
    return zip_result::ok;
}
