#include "dynamic_segment_search.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "dynamic_layout.h"
#include "file_read.h"
#include "so_input.h"

namespace {

constexpr uint64_t kEntry = sizeof(Elf64_Dyn);
constexpr uint64_t kMaxEntries = 4096;  // DT_NULL among them
constexpr uint64_t kPage = 4096;
// Memory is read in chunks of this size; the bytes of the longest array
// are kept before each, so that an array read across two chunks is seen
// whole without reading any page twice.
constexpr size_t kChunk = 256 * 1024;
constexpr size_t kKept = kMaxEntries * kEntry;
// Of the arrays whose entries pass, at most this many are handed to the
// reader in one search: memory made of nearly right arrays costs no more.
constexpr unsigned kMaxReaderChecks = 256;
constexpr int64_t kDtRelr = 36;

bool address_valued(int64_t tag)
{
    switch (tag) {
    case DT_PLTGOT: case DT_HASH: case DT_STRTAB: case DT_SYMTAB: case DT_RELA: case DT_INIT: case DT_FINI:
    case DT_REL: case DT_JMPREL: case DT_INIT_ARRAY: case DT_FINI_ARRAY: case DT_PREINIT_ARRAY: case kDtRelr:
    case DT_GNU_HASH: case DT_VERSYM: case DT_VERDEF: case DT_VERNEED: case kDtAndroidRela: case kDtAndroidRel:
        return true;
    default:
        return false;
    }
}

// The tags one array has shown, for the walk back from its DT_NULL: an
// open-addressed table whose slots a generation number empties at once.
class tag_set {
public:
    void clear() { ++generation_; }
    // False when tag was there already.
    bool insert(uint64_t tag)
    {
        for (size_t i = (tag * 0x9e3779b97f4a7c15ull) >> (64 - kBits);; i = (i + 1) & (kSlots - 1)) {
            slot& s = slots_[i];
            if (s.generation != generation_) {
                s = {tag, generation_};
                return true;
            }
            if (s.tag == tag)
                return false;
        }
    }

private:
    static constexpr unsigned kBits = 13;  // twice the entries an array may hold
    static constexpr size_t kSlots = size_t{1} << kBits;
    struct slot {
        uint64_t tag;
        uint32_t generation;
    };
    std::vector<slot> slots_ = std::vector<slot>(kSlots, slot{0, 0});
    uint32_t generation_ = 1;
};

uint64_t load64(const unsigned char* p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The machine of the process's executable: a library a process runs is of
// its machine. EM_NONE when it cannot be read.
uint16_t process_machine(const std::string& proc_dir)
{
    const int fd = open((proc_dir + "/exe").c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return EM_NONE;
    Elf64_Ehdr eh;
    const bool read = pread_exact(fd, 0, &eh, sizeof eh) && std::memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0;
    close(fd);
    return read ? eh.e_machine : EM_NONE;
}

// Headers for the run [start, start + length) read as a memory image
// whose base is its start, with the dynamic segment at address dynamic of
// size bytes.
stand_in_headers made_headers(uint16_t machine, uint64_t start, uint64_t length, uint64_t dynamic, uint64_t size)
{
    stand_in_headers h;
    Elf64_Ehdr& eh = h.eh;
    std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = ELFCLASS64;
    eh.e_ident[EI_DATA] = ELFDATA2LSB;
    eh.e_ident[EI_VERSION] = EV_CURRENT;
    eh.e_type = ET_DYN;
    eh.e_machine = machine;
    eh.e_version = EV_CURRENT;
    eh.e_phoff = sizeof(Elf64_Ehdr);
    eh.e_ehsize = sizeof(Elf64_Ehdr);
    eh.e_phentsize = sizeof(Elf64_Phdr);
    eh.e_phnum = 2;
    Elf64_Phdr load{};
    load.p_type = PT_LOAD;
    load.p_flags = PF_R | PF_W | PF_X;
    load.p_filesz = load.p_memsz = length;
    load.p_align = kPage;
    Elf64_Phdr dyn{};
    dyn.p_type = PT_DYNAMIC;
    dyn.p_flags = PF_R | PF_W;
    dyn.p_offset = dyn.p_vaddr = dyn.p_paddr = dynamic - start;
    dyn.p_filesz = dyn.p_memsz = size;
    dyn.p_align = 8;
    h.headers = {load, dyn};
    h.dynamic_at = dynamic;
    h.extent = length;
    return h;
}

// The reader's own look at the array: what it reads there as a memory
// image of the run names every table a listing needs, and those tables
// look as a dynamic linker's do.
bool reader_takes(int mem_fd, uint64_t start, const stand_in_headers& h)
{
    so_input* in = so_input_new(so_source::stored_entry, mem_fd, nullptr, start, h.extent);
    if (in == nullptr)
        return false;
    in->borrowed = true;  // the descriptor is the search's
    in->runtime_start = start;
    dynamic_reading r;
    bool takes = so_input_stand_in(in, h) && read_views_source(in, h.eh, &r) && names_both_tables(r);
    if (takes) {
        const dynamic_tags& t = r.tags;
        takes = t.present[dynamic_tags::strsz] && t.present[dynamic_tags::syment] &&
                t.value[dynamic_tags::syment] == sizeof(Elf64_Sym) &&
                (t.present[dynamic_tags::hash] || t.present[dynamic_tags::gnu_hash]) && tables_plausible(in, r) &&
                dynamic_symbol_entries(in, r.map, t) > 0;
    }
    so_input_close(in);
    return takes;
}

// The search over one run: memory read chunk by chunk, each DT_NULL met
// looked back from.
class search {
public:
    search(int mem_fd, uint64_t start, uint64_t length, uint16_t machine)
        : mem_fd_(mem_fd), start_(start), length_(length), machine_(machine)
    {
    }

    // Reads [from, to) of readable memory; true once an array is taken.
    bool scan(uint64_t from, uint64_t to, uint64_t* budget)
    {
        for (uint64_t at = from; at < to;) {
            const size_t want = static_cast<size_t>(to - at < kChunk ? to - at : kChunk);
            if (*budget < want)
                return false;
            *budget -= want;
            keep_tail_before(at);
            const size_t old = window_.size();
            window_.resize(old + want);
            const int64_t got = pread_fully(mem_fd_, at, window_.data() + old, want);
            window_.resize(old + (got > 0 ? static_cast<size_t>(got) : 0));
            if (look_at_new_entries())
                return true;
            if (got == static_cast<int64_t>(want)) {
                at += want;
                continue;
            }
            // A page that does not read: skipped, and nothing read before
            // it joins what is read after it.
            at = ((at + (got > 0 ? static_cast<uint64_t>(got) : 0)) & ~(kPage - 1)) + kPage;
            window_.clear();
        }
        return false;
    }

    void gap() { window_.clear(); }
    const stand_in_headers& found() const { return found_; }

private:
    // Makes the window hold the kKept bytes before at, when it ends there;
    // otherwise starts it afresh at at.
    void keep_tail_before(uint64_t at)
    {
        if (window_.empty() || window_start_ + window_.size() != at) {
            window_.clear();
            window_start_ = at;
            next_ = (at + 7) & ~uint64_t{7};
            return;
        }
        if (window_.size() > kKept) {
            const size_t drop = window_.size() - kKept;
            window_.erase(window_.begin(), window_.begin() + static_cast<long>(drop));
            window_start_ += drop;
        }
    }

    bool look_at_new_entries()
    {
        const uint64_t end = window_start_ + window_.size();
        for (; next_ + kEntry <= end; next_ += 8) {
            if (load64(byte_at(next_)) != DT_NULL)
                continue;
            if (next_ < window_start_ + kEntry || load64(byte_at(next_ - kEntry)) == DT_NULL)
                continue;  // no entry before it
            if (array_ending_at(next_))
                return true;
        }
        return false;
    }

    const unsigned char* byte_at(uint64_t address) const { return window_.data() + (address - window_start_); }

    bool inside(uint64_t value) const
    {
        return (value >= start_ && value - start_ < length_) || value < length_;
    }

    // The earliest start whose entries, up to the DT_NULL at end, hold no
    // tag twice (DT_NEEDED aside) and no address outside the run; taken
    // when the reader takes it.
    bool array_ending_at(uint64_t end)
    {
        seen_.clear();
        bool symtab = false, strtab = false, strsz = false, syment = false, hash = false;
        uint64_t first = end;
        for (uint64_t n = 1; n < kMaxEntries && end - window_start_ >= n * kEntry; ++n) {
            const unsigned char* e = byte_at(end - n * kEntry);
            const int64_t tag = static_cast<int64_t>(load64(e));
            const uint64_t value = load64(e + 8);
            if (tag == DT_NULL || (tag != DT_NEEDED && !seen_.insert(static_cast<uint64_t>(tag))) ||
                (address_valued(tag) && !inside(value)))
                break;
            first = end - n * kEntry;
            symtab |= tag == DT_SYMTAB;
            strtab |= tag == DT_STRTAB;
            strsz |= tag == DT_STRSZ;
            syment |= tag == DT_SYMENT && value == sizeof(Elf64_Sym);
            hash |= tag == DT_HASH || tag == DT_GNU_HASH;
        }
        if (!(symtab && strtab && strsz && syment && hash) || checks_ == kMaxReaderChecks)
            return false;
        ++checks_;
        stand_in_headers h = made_headers(machine_, start_, length_, first, end + kEntry - first);
        if (!reader_takes(mem_fd_, start_, h))
            return false;
        found_ = std::move(h);
        return true;
    }

    int mem_fd_;
    uint64_t start_, length_;
    uint16_t machine_;
    std::vector<unsigned char> window_;
    uint64_t window_start_ = 0;
    uint64_t next_ = 0;  // the next 8-byte boundary to look at
    tag_set seen_;
    unsigned checks_ = 0;
    stand_in_headers found_;
};

}  // namespace

bool continues_run(const process_mapping& first, const process_mapping& last, const process_mapping& next)
{
    return next.start == last.end && (!mapping_of_file(next) || (mapping_of_file(first) && next.path == first.path));
}

bool find_dynamic_segment(int mem_fd, const std::string& proc_dir, const std::vector<process_mapping>& run,
                          uint64_t* budget, stand_in_headers* out)
{
    if (run.empty())
        return false;
    const uint64_t start = run[0].start;
    search s(mem_fd, start, run.back().end - start, process_machine(proc_dir));
    for (const process_mapping& m : run) {
        if (!m.readable) {
            s.gap();
            continue;
        }
        if (s.scan(m.start, m.end, budget)) {
            *out = s.found();
            return true;
        }
    }
    return false;
}
