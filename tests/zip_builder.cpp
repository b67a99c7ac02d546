/*
 * Lays out ZIP archives in memory field by field. Each member gets a local header and its data,
 * then a central directory entry. With zip64 set, a ZIP64 end record and its locator come next.
 * The classic end record always comes last. Offsets written into the archive count the holes,
 * which are zero runs not held in data. The indices kept in zip_image do not count them, so tests
 * can patch fields by index. write_zip skips the holes when it writes, giving a sparse file whose
 * offsets match the ones computed here.
 */
#include "zip_builder.h"

#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

bytes deflate_raw(const bytes& data)
{
    z_stream z{};
    // Negative window bits make raw deflate with no zlib header or trailer, which is what method 8
    // stores.
    if (deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // deflateBound is large enough for one Z_FINISH call to finish the stream, so any other result
    // is thrown rather than retried.
    bytes out(deflateBound(&z, data.size()));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
    // The buffer is cut from the bound down to what deflate actually wrote.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

uint32_t crc32_of(const bytes& data)
{
    // crc32(0, Z_NULL, 0) yields the initial CRC value to start from.
    return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), data.data(), static_cast<uInt>(data.size())));
}

zip_image build_zip(const std::vector<zip_member>& members, const std::string& comment, bool zip64)
{
    zip_image zip;
    bytes& out = zip.data;
    std::vector<bytes> stored;
    uint64_t holes = 0;  // bytes of holes so far: file offset = index + holes
    std::vector<uint64_t> local_offsets;
    for (const zip_member& m : members) {
        bytes body = m.method == 8 ? deflate_raw(m.data) : m.data;
        if (m.hole_before != 0) {
            zip.holes.push_back({out.size(), m.hole_before});
            holes += m.hole_before;
        }
        uint64_t at = out.size();
        // local_offsets gets the file offset, holes included, for the directory to point at;
        // local_at gets the index into data. For example, a header at index 40 after a hole of
        // 2^32+3 bytes lies at file offset 2^32+43.
        local_offsets.push_back(at + holes);
        zip.local_at.push_back(at);
        // A ZIP64 local header gives both sizes in its own extra field.
        const uint16_t zip64_extra = zip64 ? 20 : 0;
        uint64_t header_end = at + holes + 30 + m.name.size() + zip64_extra;
        uint16_t pad = 0;
        // Alignment uses the file offset where the header ends. With header_end 4100 and align
        // 4096, pad is 4092, so the data starts at 8192.
        if (m.align != 0 && header_end % m.align != 0)
            pad = static_cast<uint16_t>(m.align - header_end % m.align);
        append_u32(out, 0x04034b50);
        append_u16(out, zip64 ? 45 : 20);
        append_u16(out, m.flags);
        append_u16(out, m.method);
        append_u32(out, 0);  // time and date
        append_u32(out, crc32_of(m.data));
        // In ZIP64 mode both 32-bit sizes are 0xffffffff, so a reader must take them from the
        // 16-byte extra block below: uncompressed size first, then compressed.
        append_u32(out, zip64 ? 0xffffffff : static_cast<uint32_t>(body.size()));
        append_u32(out, zip64 ? 0xffffffff : static_cast<uint32_t>(m.data.size()));
        append_u16(out, static_cast<uint16_t>(m.name.size()));
        // The pad is counted in the extra length, so it lies inside the extra field after any
        // ZIP64 block.
        append_u16(out, static_cast<uint16_t>(zip64_extra + pad));
        out.insert(out.end(), m.name.begin(), m.name.end());
        if (zip64) {
            append_u16(out, 0x0001);
            append_u16(out, 16);
            append_u64(out, m.data.size());
            append_u64(out, body.size());
        }
        out.insert(out.end(), pad, 0);
        zip.data_at.push_back(out.size());
        out.insert(out.end(), body.begin(), body.end());
        stored.push_back(body);
    }
    const uint64_t directory_at = out.size() + holes;
    for (size_t i = 0; i < members.size(); ++i) {
        const zip_member& m = members[i];
        zip.central_at.push_back(out.size());
        append_u32(out, 0x02014b50);
        append_u16(out, 0x031e);
        append_u16(out, zip64 ? 45 : 20);
        append_u16(out, m.flags);
        append_u16(out, m.method);
        append_u32(out, 0);
        append_u32(out, crc32_of(m.data));
        append_u32(out, zip64 ? 0xffffffff : static_cast<uint32_t>(stored[i].size()));
        append_u32(out, zip64 ? 0xffffffff : static_cast<uint32_t>(m.data.size()));
        append_u16(out, static_cast<uint16_t>(m.name.size()));
        // 28 bytes is a 4-byte block header plus three 64-bit values: the two sizes and the local
        // header offset.
        append_u16(out, zip64 ? 28 : 0);
        append_u16(out, 0);  // comment
        append_u16(out, 0);  // disk
        append_u16(out, 0);
        append_u32(out, 0);
        append_u32(out, zip64 ? 0xffffffff : static_cast<uint32_t>(local_offsets[i]));
        out.insert(out.end(), m.name.begin(), m.name.end());
        if (zip64) {
            append_u16(out, 0x0001);
            append_u16(out, 24);
            append_u64(out, m.data.size());
            append_u64(out, stored[i].size());
            append_u64(out, local_offsets[i]);
        }
    }
    // The directory holds no hole, so adding holes to both ends leaves only its length.
    const uint64_t directory_size = out.size() + holes - directory_at;
    if (zip64) {
        const uint64_t record_at = out.size() + holes;
        append_u32(out, 0x06064b50);
        // 44 is the record's size after this field, 56 bytes minus the 12 of signature and size.
        // The 20-byte locator follows it.
        append_u64(out, 44);
        append_u16(out, 45);
        append_u16(out, 45);
        append_u32(out, 0);
        append_u32(out, 0);
        append_u64(out, members.size());
        append_u64(out, members.size());
        append_u64(out, directory_size);
        append_u64(out, directory_at);
        append_u32(out, 0x07064b50);
        append_u32(out, 0);
        append_u64(out, record_at);
        append_u32(out, 1);
    }
    zip.end_at = out.size();
    append_u32(out, 0x06054b50);
    append_u16(out, 0);
    append_u16(out, 0);
    // The 0xffff counts and 0xffffffff size and offset send a reader to the ZIP64 record.
    append_u16(out, zip64 ? 0xffff : static_cast<uint16_t>(members.size()));
    append_u16(out, zip64 ? 0xffff : static_cast<uint16_t>(members.size()));
    append_u32(out, zip64 ? 0xffffffff : static_cast<uint32_t>(directory_size));
    append_u32(out, zip64 ? 0xffffffff : static_cast<uint32_t>(directory_at));
    append_u16(out, static_cast<uint16_t>(comment.size()));
    out.insert(out.end(), comment.begin(), comment.end());
    return zip;
}

void put_entry_u32(zip_image& zip, size_t i, uint64_t central_field, uint32_t value)
{
    // Any field other than the three mapped ones throws, since only they have a known local-header
    // counterpart.
    const uint64_t local_field = central_field == kCentralCrc ? kLocalCrc
                                 : central_field == kCentralCompressed ? kLocalCompressed
                                 : central_field == kCentralSize ? kLocalSize
                                                                 : throw std::runtime_error("field");
    put_u32(zip.data, zip.central_at[i] + central_field, value);
    put_u32(zip.data, zip.local_at[i] + local_field, value);
}

void write_zip(const std::string& path, const zip_image& zip)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    uint64_t from = 0, file_at = 0;
    // put writes data[from, to) at file_at and loops on short writes. A hole then only advances
    // file_at, so the skipped range is never written and stays a hole.
    auto put = [&](uint64_t to) {
        for (uint64_t done = from; done < to;) {
            const ssize_t n = pwrite(fd, zip.data.data() + done, to - done,
                                     static_cast<off_t>(file_at + (done - from)));
            if (n <= 0) throw std::runtime_error("cannot write " + path);
            done += static_cast<uint64_t>(n);
        }
        file_at += to - from;
        from = to;
    };
    for (const auto& [at, size] : zip.holes) {
        put(at);
        file_at += size;
    }
    put(zip.data.size());
    close(fd);
}
