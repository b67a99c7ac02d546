#include "process_image.h"

#include <elf.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <unistd.h>

#include "dynamic_segment.h"
#include "file_read.h"
#include "so_input.h"

namespace {

// The maps file is read up to this many bytes: tens of thousands of
// mappings fit many times over, and a process cannot make the walk
// unbounded. A line is kept up to kMaxLine bytes, room for the longest path
// the kernel writes (PATH_MAX, a newline in it escaped as four bytes); a
// longer one names a path no typed line (at most 255 bytes) could name, so
// only its address counts.
constexpr uint64_t kMaxMapsBytes = uint64_t{64} << 20;
constexpr size_t kMaxLine = 4 * 4096 + 256;
constexpr size_t kMapsChunk = 64 * 1024;
// At most this many dynamic entries are looked at for DT_SONAME, and a
// name is at most this long.
constexpr uint64_t kMaxDynamicEntries = 4096;
constexpr size_t kMaxSoname = 256;
constexpr const char* kDeleted = " (deleted)";
// Of the images a name names, and of the wiped mappings, at most this many
// are kept: enough to name them in a hint, and a process that maps one
// library thousands of times costs no more.
constexpr size_t kKeptMatches = 20;

struct mapping {
    uint64_t start = 0, end = 0, offset = 0;
    bool readable = false;
    bool name_known = true;  // false for a line cut at kMaxLine
    std::string path;        // empty when anonymous; "[heap]" and the like as given
};

bool hex_field(const char*& p, const char* end, uint64_t* value)
{
    const char* begin = p;
    uint64_t v = 0;
    while (p < end) {
        const char c = *p;
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            break;
        if (v >> 60 != 0)
            return false;
        v = v << 4 | static_cast<uint64_t>(digit);
        ++p;
    }
    *value = v;
    return p != begin;
}

void skip_field(const char*& p, const char* end)
{
    while (p < end && *p != ' ')
        ++p;
}

void skip_spaces(const char*& p, const char* end)
{
    while (p < end && *p == ' ')
        ++p;
}

// "start-end perms offset dev inode   path"; false for a line of another
// shape.
bool parse_line(const std::string& line, bool cut, mapping* m)
{
    const char* p = line.data();
    const char* end = p + line.size();
    if (!hex_field(p, end, &m->start) || p == end || *p++ != '-' || !hex_field(p, end, &m->end) ||
        m->end <= m->start)
        return false;
    skip_spaces(p, end);
    m->readable = p < end && *p == 'r';
    skip_field(p, end);
    skip_spaces(p, end);
    if (!hex_field(p, end, &m->offset))
        return false;
    skip_spaces(p, end);
    skip_field(p, end);  // dev
    skip_spaces(p, end);
    skip_field(p, end);  // inode
    skip_spaces(p, end);
    m->path.assign(p, end);
    m->name_known = !cut;
    return true;
}

// Every mapping of the maps file on fd, in its order, within the bounds.
void each_mapping(int fd, const std::function<void(const mapping&)>& visit)
{
    std::string line;
    bool cut = false;
    std::string chunk(kMapsChunk, '\0');
    for (uint64_t total = 0; total < kMaxMapsBytes;) {
        const ssize_t got = read(fd, &chunk[0], chunk.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        total += static_cast<uint64_t>(got);
        for (ssize_t i = 0; i < got; ++i) {
            const char c = chunk[static_cast<size_t>(i)];
            if (c != '\n') {
                if (line.size() < kMaxLine)
                    line.push_back(c);
                else
                    cut = true;
                continue;
            }
            mapping m;
            if (parse_line(line, cut, &m))
                visit(m);
            line.clear();
            cut = false;
        }
    }
}

std::string base_name(const mapping& m)
{
    if (!m.name_known || m.path.empty() || m.path[0] != '/')
        return "";
    std::string path = m.path;
    const size_t n = std::strlen(kDeleted);
    if (path.size() > n && path.compare(path.size() - n, n, kDeleted) == 0)
        path.resize(path.size() - n);
    return path.substr(path.rfind('/') + 1);
}

bool read_at(int mem_fd, uint64_t address, void* out, size_t len)
{
    return address <= kLargestPosition && len <= kLargestPosition - address &&
           pread_fully(mem_fd, address, out, len) == static_cast<int64_t>(len);
}

// DT_SONAME of the image at start, read through its own dynamic segment;
// pointers of the segment may be link-time or run-time addresses.
std::string soname_of(int mem_fd, const process_image& image, const std::vector<Elf64_Phdr>& headers,
                      uint64_t base)
{
    auto position = [&](uint64_t address) {
        if (address >= image.start && address - image.start < image.extent)
            return address - image.start;
        return address - base;
    };
    for (const Elf64_Phdr& ph : headers) {
        if (ph.p_type != PT_DYNAMIC)
            continue;
        const uint64_t at = ph.p_vaddr - base;
        const uint64_t entries = ph.p_memsz / sizeof(Elf64_Dyn);
        bool have_name = false, have_table = false;
        uint64_t name = 0, table = 0;
        for (uint64_t i = 0; i < entries && i < kMaxDynamicEntries; ++i) {
            Elf64_Dyn d;
            if (at > image.extent || !read_at(mem_fd, image.start + at + i * sizeof d, &d, sizeof d) ||
                d.d_tag == DT_NULL)
                break;
            if (d.d_tag == DT_SONAME) {
                have_name = true;
                name = d.d_un.d_val;
            } else if (d.d_tag == DT_STRTAB) {
                have_table = true;
                table = d.d_un.d_ptr;
            }
        }
        if (!have_name || !have_table)
            return "";
        const uint64_t table_at = position(table);
        if (name > UINT64_MAX - table_at || table_at + name >= image.extent)
            return "";
        const uint64_t pos = table_at + name;
        char text[kMaxSoname + 1];
        const int64_t got = pread_fully(mem_fd, image.start + pos, text, kMaxSoname);
        if (got <= 0)
            return "";
        const size_t length = strnlen(text, static_cast<size_t>(got));
        return length < static_cast<size_t>(got) ? std::string(text, length) : "";
    }
    return "";
}

// The ELF image that starts at m, if one does.
bool image_at(int mem_fd, const mapping& m, process_image* out)
{
    Elf64_Ehdr eh;
    if (!m.readable || !read_at(mem_fd, m.start, &eh, sizeof eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
        eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_phentsize != sizeof(Elf64_Phdr) || eh.e_phnum == 0 ||
        eh.e_phoff > kLargestPosition)
        return false;
    std::vector<Elf64_Phdr> headers(eh.e_phnum);
    if (!read_at(mem_fd, m.start + eh.e_phoff, headers.data(), headers.size() * sizeof(Elf64_Phdr)))
        return false;
    uint64_t high = 0;
    bool any_load = false;
    for (const Elf64_Phdr& ph : headers) {
        if (ph.p_type != PT_LOAD)
            continue;
        if (ph.p_memsz > UINT64_MAX - ph.p_vaddr)
            return false;
        any_load = true;
        high = ph.p_vaddr + ph.p_memsz > high ? ph.p_vaddr + ph.p_memsz : high;
    }
    if (!any_load)
        return false;
    const uint64_t base = image_base(headers);
    out->start = m.start;
    out->extent = high - base;
    if (out->extent == 0)
        return false;
    // Nothing lies beyond the largest position a read can start at.
    if (out->extent > kLargestPosition - m.start)
        out->extent = kLargestPosition - m.start;
    out->file_name = base_name(m);
    out->soname = soname_of(mem_fd, *out, headers, base);
    return true;
}

// maps and mem of the process, open; errno set and false when either does
// not open.
struct process_files {
    int maps = -1, mem = -1;
    ~process_files()
    {
        if (maps >= 0)
            close(maps);
        if (mem >= 0)
            close(mem);
    }
    bool open_both(const process_path& path)
    {
        maps = open((path.proc_dir + "/maps").c_str(), O_RDONLY | O_CLOEXEC);
        if (maps < 0)
            return false;
        mem = open((path.proc_dir + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
        return mem >= 0;
    }
};

bool address_name(const std::string& name, uint64_t* address)
{
    if (name.size() < 3 || name.compare(0, 2, "0x") != 0)
        return false;
    const char* p = name.data() + 2;
    return hex_field(p, name.data() + name.size(), address) && p == name.data() + name.size();
}

std::string hex(uint64_t v)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(v));
    return text;
}

}  // namespace

namespace {

// Every ELF image of the process, in the order of its maps file, and the
// mappings that start no image. A mapping that starts with an ELF header is
// no image of its own when it continues the mapping before it (the same
// file, right after it, at no higher file offset: the loader maps a small
// library's data page from the file's first page, header and all), or
// when it lies inside an image found before it.
void each_image(const process_files& files, const std::function<void(const mapping&, const process_image*)>& visit)
{
    mapping previous;
    bool have_previous = false;
    uint64_t image_end = 0;  // of the last image found
    each_mapping(files.maps, [&](const mapping& m) {
        const bool continues = have_previous && previous.end == m.start && previous.name_known && m.name_known &&
                               !m.path.empty() && previous.path == m.path && previous.offset <= m.offset;
        process_image image;
        if (!continues && m.start >= image_end && image_at(files.mem, m, &image)) {
            image_end = image.start + image.extent;
            visit(m, &image);
        } else {
            visit(m, nullptr);
        }
        previous = m;
        have_previous = true;
    });
}

}  // namespace

process_lookup find_process_images(const process_path& path)
{
    process_lookup found;
    process_files files;
    if (!files.open_both(path)) {
        found.error = errno;
        return found;
    }
    uint64_t address = 0;
    const bool by_address = address_name(path.name, &address);
    each_image(files, [&](const mapping& m, const process_image* image) {
        if (image == nullptr) {
            if (!by_address && m.readable && m.offset == 0 && base_name(m) == path.name &&
                found.wiped.size() < kKeptMatches)
                found.wiped.push_back(m.start);
            return;
        }
        if (by_address ? image->start == address : image->file_name == path.name || image->soname == path.name) {
            ++found.match_count;
            if (found.matches.size() < kKeptMatches)
                found.matches.push_back(*image);
        }
    });
    // A wiped mapping is one whose image would start there: not one that
    // merely continues an image found.
    std::vector<uint64_t> wiped;
    for (uint64_t at : found.wiped) {
        bool inside = false;
        for (const process_image& image : found.matches)
            inside = inside || (at >= image.start && at - image.start < image.extent);
        if (!inside)
            wiped.push_back(at);
    }
    found.wiped = wiped;
    found.mem_fd = files.mem;
    files.mem = -1;
    return found;
}

bool list_process_images(const process_path& path, std::vector<process_image>* images)
{
    images->clear();
    process_files files;
    if (!files.open_both(path))
        return false;
    each_image(files, [&](const mapping&, const process_image* image) {
        if (image != nullptr)
            images->push_back(*image);
    });
    return true;
}

std::string process_image_name(const process_image& image, const std::vector<process_image>& images)
{
    for (const std::string* name : {&image.file_name, &image.soname}) {
        if (name->empty())
            continue;
        size_t named = 0;
        for (const process_image& other : images)
            named += other.file_name == *name || other.soname == *name;
        if (named == 1)
            return *name;
    }
    return hex(image.start);
}
