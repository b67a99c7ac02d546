// A process that holds a library mapped for the tests to read out of its
// memory, then waits on its standard input: one line "ready 0x<start>" on
// standard output when the image is in place, and it exits at the end of
// its input (or, with "exit-soon", a few milliseconds after the line).
//
//   process_holder dlopen LIBRARY           glibc's loader maps and relocates it
//   process_holder map FILE [OFFSET]        each PT_LOAD mapped from FILE at its
//                                           address, as Android's linker maps a
//                                           library (from OFFSET in an APK), with
//                                           no relocation: .dynamic as in the file
//   process_holder copy FILE                the same bytes in anonymous memory
//   process_holder hole FILE OFFSET         map, then unmap the page at OFFSET
//   process_holder crowd FILE N             N mappings first, then map
//   process_holder wipe FILE                map, then the ELF header zeroed
//   process_holder wipe-all FILE [OFFSET]   map, then the ELF header and the
//                                           program header table zeroed
//   process_holder wipe-all-private FILE    wipe-all, then every page of the
//                                           image written, so that no byte of it
//                                           follows the file when the file changes
//   process_holder wipe-none FILE           wipe-all, and .dynamic zeroed too
//   process_holder copy-wipe FILE [WHAT...] copy, then both zeroed; WHAT:
//                                           "decoy" (a copy of .dynamic whose
//                                           DT_SYMTAB names symbol 1, in the
//                                           zeros before the real one), "none"
//                                           (.dynamic zeroed too), "reserve" (the
//                                           copy at the start of a 1 TiB
//                                           PROT_NONE reservation), "behind"
//                                           (four pages of other bytes before
//                                           the copy in its mapping)
//   process_holder twice FILE_A FILE_B      both mapped ("ready 0x<a> 0x<b>")
//   process_holder exit-soon FILE OFFSET MS map, then exit MS milliseconds later
//   process_holder pack ITEM...             the items back to back in one reservation,
//                                           each right where the one before ends
//                                           ("ready 0x<each start>"):
//       lib:FILE[@OFFSET]                   as map, each segment readable, writable
//                                           where its p_flags say so, as the linker
//                                           protects them
//       hidden:FILE                         the same, then the header's page PROT_NONE
//       whole:FILE                          the whole file mapped read-only, as an
//                                           integrity check maps a library to hash it
//   process_holder many FILE N [wiped]      FILE mapped whole N times, a page apart
//                                           (each one's headers zeroed: wiped)
//   process_holder anon-header FILE [zeros] map (each segment protected as its
//                                           p_flags say), then the header page
//                                           replaced by anonymous memory holding
//                                           its bytes but the zeroed headers
//                                           (with zeros: none of its bytes)
//   process_holder crowd-files OTHER N FILE OTHER mapped whole N times, as many,
//                                           then wipe-all FILE
//   process_holder dlmopen LIBRARY          glibc loads it twice, each time in a new
//                                           namespace ("ready 0x<a> 0x<b>")
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kPage = 4096;

[[noreturn]] void die(const char* what)
{
    std::perror(what);
    std::exit(2);
}

std::vector<unsigned char> read_all(const char* path)
{
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) die(path);
    std::vector<unsigned char> data;
    unsigned char chunk[65536];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) data.insert(data.end(), chunk, chunk + n);
    std::fclose(f);
    return data;
}

struct layout {
    std::vector<Elf64_Phdr> loads;
    uint64_t base = UINT64_MAX, end = 0;
};

layout layout_of(const std::vector<unsigned char>& elf)
{
    layout l;
    Elf64_Ehdr eh;
    std::memcpy(&eh, elf.data(), sizeof eh);
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        Elf64_Phdr ph;
        std::memcpy(&ph, &elf[eh.e_phoff + i * sizeof ph], sizeof ph);
        if (ph.p_type != PT_LOAD) continue;
        l.loads.push_back(ph);
        if (ph.p_vaddr < l.base) l.base = ph.p_vaddr;
        if (ph.p_vaddr + ph.p_memsz > l.end) l.end = ph.p_vaddr + ph.p_memsz;
    }
    l.base &= ~(kPage - 1);
    return l;
}

uint64_t page_down(uint64_t x) { return x & ~(kPage - 1); }
uint64_t page_up(uint64_t x) { return page_down(x + kPage - 1); }

// The bytes an image of the ELF at file_offset of path takes in memory.
uint64_t span_of(const char* path, uint64_t file_offset)
{
    std::vector<unsigned char> all = read_all(path);
    std::vector<unsigned char> elf(all.begin() + static_cast<long>(file_offset), all.end());
    const layout l = layout_of(elf);
    return page_up(l.end - l.base);
}

// The whole extent reserved (or, at a given address, taken as reserved),
// then each segment mapped over it from the file at its page, with the
// bytes beyond p_filesz zeroed. Each segment ends read-only, or, by_flags,
// writable where its p_flags say so.
uint64_t map_segments(const char* path, uint64_t file_offset, uint64_t at_address = 0, bool by_flags = false)
{
    std::vector<unsigned char> all = read_all(path);
    std::vector<unsigned char> elf(all.begin() + static_cast<long>(file_offset), all.end());
    const layout l = layout_of(elf);
    const uint64_t size = page_up(l.end - l.base);
    uint64_t start = at_address;
    if (start == 0) {
        void* area = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (area == MAP_FAILED) die("mmap");
        start = reinterpret_cast<uint64_t>(area);
    }
    const int fd = open(path, O_RDONLY);
    if (fd < 0) die(path);
    for (const Elf64_Phdr& ph : l.loads) {
        const uint64_t at = start + page_down(ph.p_vaddr - l.base);
        const uint64_t from = file_offset + page_down(ph.p_offset);
        const uint64_t length = page_up(ph.p_vaddr - l.base + ph.p_filesz) - page_down(ph.p_vaddr - l.base);
        if (mmap(reinterpret_cast<void*>(at), length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, fd,
                 static_cast<off_t>(from)) == MAP_FAILED)
            die("mmap segment");
        if (ph.p_memsz > ph.p_filesz) {
            const uint64_t zero_from = start + ph.p_vaddr - l.base + ph.p_filesz;
            const uint64_t zero_to = start + page_up(ph.p_vaddr - l.base + ph.p_memsz);
            const uint64_t file_end = at + length;
            std::memset(reinterpret_cast<void*>(zero_from), 0, (file_end < zero_to ? file_end : zero_to) - zero_from);
            if (zero_to > file_end &&
                mmap(reinterpret_cast<void*>(file_end), zero_to - file_end, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED)
                die("mmap bss");
        }
        mprotect(reinterpret_cast<void*>(at), length,
                 by_flags && (ph.p_flags & PF_W) != 0 ? PROT_READ | PROT_WRITE : PROT_READ);
    }
    close(fd);
    return start;
}

// Each segment's file bytes at its place in anonymous memory.
uint64_t copy_segments(const char* path)
{
    const std::vector<unsigned char> elf = read_all(path);
    const layout l = layout_of(elf);
    const uint64_t size = page_up(l.end - l.base);
    void* area = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) die("mmap");
    auto* bytes = static_cast<unsigned char*>(area);
    for (const Elf64_Phdr& ph : l.loads)
        std::memcpy(bytes + (ph.p_vaddr - l.base), &elf[ph.p_offset], ph.p_filesz);
    return reinterpret_cast<uint64_t>(area);
}

// The ELF header and the program header table of the image at start
// zeroed, as a protector wipes them after loading.
void wipe_headers(uint64_t start, const std::vector<unsigned char>& elf)
{
    Elf64_Ehdr eh;
    std::memcpy(&eh, elf.data(), sizeof eh);
    const uint64_t end = page_up(eh.e_phoff + eh.e_phnum * sizeof(Elf64_Phdr));
    if (mprotect(reinterpret_cast<void*>(start), end, PROT_READ | PROT_WRITE) != 0) die("mprotect");
    std::memset(reinterpret_cast<void*>(start), 0, sizeof eh);
    std::memset(reinterpret_cast<void*>(start + eh.e_phoff), 0, eh.e_phnum * sizeof(Elf64_Phdr));
}

// The copy of copy_segments, its headers wiped, with what the words ask.
uint64_t wiped_copy(const char* path, char** words, int count)
{
    const std::vector<unsigned char> elf = read_all(path);
    const layout l = layout_of(elf);
    bool decoy = false, none = false, reserve = false, behind = false;
    for (int i = 0; i < count; ++i) {
        const std::string w = words[i];
        decoy |= w == "decoy";
        none |= w == "none";
        reserve |= w == "reserve";
        behind |= w == "behind";
    }
    uint64_t start;
    const uint64_t other = behind ? 4 * kPage : 0;
    const uint64_t size = page_up(l.end - l.base) + other;
    if (reserve) {
        void* area = mmap(nullptr, uint64_t{1} << 40, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (area == MAP_FAILED) die("mmap reservation");
        start = reinterpret_cast<uint64_t>(area);
        if (mprotect(area, size, PROT_READ | PROT_WRITE) != 0) die("mprotect");
    } else {
        void* area = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (area == MAP_FAILED) die("mmap");
        start = reinterpret_cast<uint64_t>(area);
    }
    // A packer's own bytes first, none of them zero.
    std::memset(reinterpret_cast<void*>(start), 0xa5, other);
    start += other;
    auto* bytes = reinterpret_cast<unsigned char*>(start);
    for (const Elf64_Phdr& ph : l.loads)
        std::memcpy(bytes + (ph.p_vaddr - l.base), &elf[ph.p_offset], ph.p_filesz);
    Elf64_Ehdr eh;
    std::memcpy(&eh, elf.data(), sizeof eh);
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        Elf64_Phdr ph;
        std::memcpy(&ph, &elf[eh.e_phoff + i * sizeof ph], sizeof ph);
        if (ph.p_type != PT_DYNAMIC) continue;
        unsigned char* dynamic = bytes + (ph.p_vaddr - l.base);
        if (decoy) {
            // In the zeros after the first segment's bytes, 8-aligned.
            const Elf64_Phdr& first = l.loads[0];
            const uint64_t at = (first.p_vaddr - l.base + first.p_filesz + 0x47) & ~uint64_t{0x3f};
            if (at + ph.p_filesz > ph.p_vaddr - l.base) die("no room for a decoy");
            std::memcpy(bytes + at, dynamic, ph.p_filesz);
            for (uint64_t e = at; e + sizeof(Elf64_Dyn) <= at + ph.p_filesz; e += sizeof(Elf64_Dyn)) {
                Elf64_Dyn d;
                std::memcpy(&d, bytes + e, sizeof d);
                if (d.d_tag == DT_SYMTAB) d.d_un.d_ptr += sizeof(Elf64_Sym);
                std::memcpy(bytes + e, &d, sizeof d);
            }
        }
        if (none) std::memset(dynamic, 0, ph.p_filesz);
    }
    wipe_headers(start, elf);
    return start;
}

// The items of pack, back to back in one reservation; their starts.
std::vector<uint64_t> pack(int count, char** items)
{
    struct item {
        std::string kind, path;
        uint64_t offset = 0, size = 0;
    };
    std::vector<item> all;
    uint64_t total = 0;
    for (int i = 0; i < count; ++i) {
        item it;
        const std::string text = items[i];
        const size_t colon = text.find(':');
        if (colon == std::string::npos) die("pack item");
        it.kind = text.substr(0, colon);
        it.path = text.substr(colon + 1);
        const size_t at = it.path.find('@');
        if (at != std::string::npos) {
            it.offset = std::strtoull(it.path.c_str() + at + 1, nullptr, 0);
            it.path.resize(at);
        }
        it.size = it.kind == "whole" ? page_up(read_all(it.path.c_str()).size()) : span_of(it.path.c_str(), it.offset);
        total += it.size;
        all.push_back(it);
    }
    void* area = mmap(nullptr, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) die("mmap pack");
    std::vector<uint64_t> starts;
    uint64_t cursor = reinterpret_cast<uint64_t>(area);
    for (const item& it : all) {
        if (it.kind == "whole") {
            const int fd = open(it.path.c_str(), O_RDONLY);
            if (fd < 0) die(it.path.c_str());
            if (mmap(reinterpret_cast<void*>(cursor), it.size, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, 0) == MAP_FAILED)
                die("mmap whole");
            close(fd);
        } else if (it.kind == "lib" || it.kind == "hidden") {
            map_segments(it.path.c_str(), it.offset, cursor, true);
            if (it.kind == "hidden" && mprotect(reinterpret_cast<void*>(cursor), kPage, PROT_NONE) != 0)
                die("mprotect hidden");
        } else {
            die("pack kind");
        }
        starts.push_back(cursor);
        cursor += it.size;
    }
    return starts;
}

// FILE mapped whole count times, each a page after the one before; each
// copy's headers zeroed when wiped.
uint64_t map_many(const char* path, long count, bool wiped = false)
{
    const uint64_t size = page_up(read_all(path).size());
    auto* area = static_cast<unsigned char*>(mmap(nullptr, static_cast<size_t>(count) * (size + kPage), PROT_NONE,
                                                  MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (area == MAP_FAILED) die("mmap many");
    const int fd = open(path, O_RDONLY);
    if (fd < 0) die(path);
    for (long i = 0; i < count; ++i)
        if (mmap(area + i * (size + kPage), size, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, 0) == MAP_FAILED)
            die("mmap many");
    // The pages between them unmapped: nothing but the copies.
    for (long i = 0; i < count; ++i) munmap(area + i * (size + kPage) + size, kPage);
    close(fd);
    if (wiped) {
        const std::vector<unsigned char> elf = read_all(path);
        for (long i = 0; i < count; ++i) wipe_headers(reinterpret_cast<uint64_t>(area + i * (size + kPage)), elf);
    }
    return reinterpret_cast<uint64_t>(area);
}

// The library mapped, then its header page replaced by anonymous memory
// (mmap MAP_FIXED|MAP_ANONYMOUS over it, as a protector wipes a header on
// a page it may not write), holding the page's bytes but the headers.
uint64_t anonymous_header_page(const char* path, bool zeros)
{
    const uint64_t start = map_segments(path, 0, 0, true);
    std::vector<unsigned char> page(kPage);
    std::memcpy(page.data(), reinterpret_cast<void*>(start), kPage);
    if (mmap(reinterpret_cast<void*>(start), kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
             -1, 0) == MAP_FAILED)
        die("mmap header page");
    if (zeros) return start;
    std::memcpy(reinterpret_cast<void*>(start), page.data(), kPage);
    wipe_headers(start, read_all(path));
    return start;
}

uint64_t start_of(void* handle)
{
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0) die("dlinfo");
    return static_cast<uint64_t>(map->l_addr);  // the load bias: base 0 libraries start there
}

// The start of the mapping that holds the library dlopen'ed as path.
uint64_t dlopened(const char* path)
{
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "dlopen: %s\n", dlerror());
        std::exit(2);
    }
    return start_of(handle);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: process_holder MODE FILE...\n");
        return 2;
    }
    // Let any process of ours read this one (Yama's ptrace scope 1 allows
    // only ancestors otherwise).
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    const std::string mode = argv[1];
    uint64_t start = 0;
    if (mode == "dlopen") {
        // Past the load bias by the image base, where the image starts.
        start = dlopened(argv[2]) + layout_of(read_all(argv[2])).base;
    } else if (mode == "map" || mode == "exit-soon") {
        start = map_segments(argv[2], argc > 3 ? std::strtoull(argv[3], nullptr, 0) : 0);
    } else if (mode == "hole" && argc > 3) {
        // One page of the image unmapped: a hole inside its extent.
        start = map_segments(argv[2], 0);
        if (munmap(reinterpret_cast<void*>(start + std::strtoull(argv[3], nullptr, 0)), kPage) != 0) die("munmap");
    } else if (mode == "crowd" && argc > 3) {
        // Tens of thousands of mappings before the image: alternating
        // protections keep neighbours from merging into one.
        const long count = std::atol(argv[3]);
        auto* area = static_cast<unsigned char*>(
            mmap(nullptr, static_cast<size_t>(count) * kPage, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (area == MAP_FAILED) die("mmap crowd");
        for (long i = 1; i < count; i += 2)
            mprotect(area + i * kPage, kPage, PROT_NONE);
        start = map_segments(argv[2], 0);
    } else if (mode == "pack") {
        std::printf("ready");
        for (uint64_t at : pack(argc - 2, argv + 2)) std::printf(" 0x%lx", static_cast<unsigned long>(at));
        std::printf("\n");
        std::fflush(stdout);
    } else if (mode == "many" && argc > 3) {
        start = map_many(argv[2], std::atol(argv[3]), argc > 4 && std::string(argv[4]) == "wiped");
    } else if (mode == "anon-header") {
        start = anonymous_header_page(argv[2], argc > 3 && std::strcmp(argv[3], "zeros") == 0);
    } else if (mode == "crowd-files" && argc > 4) {
        map_many(argv[2], std::atol(argv[3]));
        start = map_segments(argv[4], 0);
        const std::vector<unsigned char> elf = read_all(argv[4]);
        wipe_headers(start, elf);
    } else if (mode == "dlmopen") {
        void* a = dlmopen(LM_ID_NEWLM, argv[2], RTLD_NOW | RTLD_LOCAL);
        void* b = dlmopen(LM_ID_NEWLM, argv[2], RTLD_NOW | RTLD_LOCAL);
        if (a == nullptr || b == nullptr) {
            std::fprintf(stderr, "dlmopen: %s\n", dlerror());
            return 2;
        }
        std::printf("ready 0x%lx 0x%lx\n", static_cast<unsigned long>(start_of(a)),
                    static_cast<unsigned long>(start_of(b)));
        std::fflush(stdout);
    } else if (mode == "copy") {
        start = copy_segments(argv[2]);
    } else if (mode == "wipe") {
        start = map_segments(argv[2], 0);
        if (mprotect(reinterpret_cast<void*>(start), kPage, PROT_READ | PROT_WRITE) != 0) die("mprotect");
        std::memset(reinterpret_cast<void*>(start), 0, sizeof(Elf64_Ehdr));
    } else if (mode == "wipe-all") {
        const uint64_t offset = argc > 3 ? std::strtoull(argv[3], nullptr, 0) : 0;
        start = map_segments(argv[2], offset);
        const std::vector<unsigned char> all = read_all(argv[2]);
        wipe_headers(start, std::vector<unsigned char>(all.begin() + static_cast<long>(offset), all.end()));
    } else if (mode == "wipe-all-private") {
        start = map_segments(argv[2], 0);
        const std::vector<unsigned char> elf = read_all(argv[2]);
        wipe_headers(start, elf);
        const layout l = layout_of(elf);
        const uint64_t size = page_up(l.end - l.base);
        if (mprotect(reinterpret_cast<void*>(start), size, PROT_READ | PROT_WRITE) != 0) die("mprotect");
        for (uint64_t at = start; at < start + size; at += kPage) {
            volatile unsigned char* byte = reinterpret_cast<unsigned char*>(at);
            *byte = *byte;
        }
        mprotect(reinterpret_cast<void*>(start), size, PROT_READ);
    } else if (mode == "wipe-none") {
        start = map_segments(argv[2], 0);
        const std::vector<unsigned char> elf = read_all(argv[2]);
        wipe_headers(start, elf);
        const layout l = layout_of(elf);
        Elf64_Ehdr eh;
        std::memcpy(&eh, elf.data(), sizeof eh);
        for (unsigned i = 0; i < eh.e_phnum; ++i) {
            Elf64_Phdr ph;
            std::memcpy(&ph, &elf[eh.e_phoff + i * sizeof ph], sizeof ph);
            if (ph.p_type != PT_DYNAMIC) continue;
            const uint64_t at = start + ph.p_vaddr - l.base;
            const uint64_t from = page_down(at), to = page_up(at + ph.p_filesz);
            if (mprotect(reinterpret_cast<void*>(from), to - from, PROT_READ | PROT_WRITE) != 0) die("mprotect");
            std::memset(reinterpret_cast<void*>(at), 0, ph.p_filesz);
            // And the file's copy that the first page maps, at its offset.
            const uint64_t stale = start + ph.p_offset;
            if (page_up(stale + ph.p_filesz) - start <= kPage) std::memset(reinterpret_cast<void*>(stale), 0, ph.p_filesz);
        }
    } else if (mode == "copy-wipe") {
        start = wiped_copy(argv[2], argv + 3, argc - 3);
    } else if (mode == "twice" && argc > 3) {
        start = map_segments(argv[2], 0);
        const uint64_t second = map_segments(argv[3], 0);
        std::printf("ready 0x%lx 0x%lx\n", static_cast<unsigned long>(start), static_cast<unsigned long>(second));
        std::fflush(stdout);
        start = 0;
    } else {
        std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
        return 2;
    }
    if (start != 0) {
        std::printf("ready 0x%lx\n", static_cast<unsigned long>(start));
        std::fflush(stdout);
    }
    if (mode == "exit-soon") {
        usleep(static_cast<useconds_t>(1000 * (argc > 4 ? std::atoi(argv[4]) : 0)));
        return 0;
    }
    char c;
    while (read(0, &c, 1) > 0) {
    }
    return 0;
}
