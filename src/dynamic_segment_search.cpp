#include "dynamic_segment_search.h"

#include <cstring>

#include "dynamic_array_check.h"
#include "so_input.h"

namespace {

constexpr uint64_t kEntry = sizeof(Elf64_Dyn);
constexpr uint64_t kPage = 4096;
// Memory is read in chunks of this size; the bytes of the longest array
// are kept before each, so that an array read across two chunks is seen
// whole without reading any page twice.
constexpr size_t kChunk = 256 * 1024;
constexpr size_t kKept = kMaxDynamicEntries * kEntry;
// A file is read from its end down in chunks that start at this size and
// double up to kChunk: a library's dynamic segment lies in its data
// segment, near the end of its image, so most dumps are searched in one
// small read.
constexpr size_t kFirstDownChunk = 16 * 1024;

uint64_t load64(const unsigned char* p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The search over one run: memory read chunk by chunk, and each DT_NULL met
// looked back from (array_check).
class search {
public:
    // The run [start, start + length), whose first mapping ends at
    // first_end.
    search(const searched_bytes& from, uint64_t start, uint64_t length, uint64_t first_end, uint64_t* budget)
        : from_(from), budget_(budget), check_(from, start, length, first_end, budget)
    {
    }

    // Reads [from, to) of readable memory; true once an array is taken.
    bool scan(uint64_t from, uint64_t to)
    {
        for (uint64_t at = from; at < to;) {
            const size_t want = static_cast<size_t>(to - at < kChunk ? to - at : kChunk);
            if (*budget_ < want)
                return false;
            *budget_ -= want;
            keep_tail_before(at);
            const size_t old = window_.size();
            window_.resize(old + want);
            const int64_t got = from_.read(at, window_.data() + old, want);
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

    // Reads [from, to) from its end down, chunk by chunk, each byte once;
    // true once an array is taken. Of the arrays the reader would take, the
    // one at the highest address wins. A read that comes back short ends
    // the search there.
    bool scan_down(uint64_t from, uint64_t to)
    {
        window_.clear();
        window_start_ = next_end_ = to & ~uint64_t{7};
        size_t most = kFirstDownChunk;
        for (uint64_t at = to; at > from; most = most < kChunk ? 2 * most : kChunk) {
            // Chunks start at page boundaries, as the reader's blocks do, so
            // that each is read straight into the window.
            const uint64_t low = at - from > most && ((at - most) & ~(kPage - 1)) > from
                                     ? (at - most) & ~(kPage - 1)
                                     : from;
            const size_t want = static_cast<size_t>(at - low);
            if (*budget_ < want)
                return false;
            *budget_ -= want;
            // The chunk goes below the window, of which only the bytes that
            // entries not yet looked at may still need are kept.
            const size_t kept = static_cast<size_t>(next_end_ - window_start_);
            window_.resize(want + kept);
            std::memmove(window_.data() + want, window_.data(), kept);
            if (from_.read(low, window_.data(), want) != static_cast<int64_t>(want))
                return false;
            at = low;
            window_start_ = at;
            more_below_ = at > from;
            if (look_down_at_entries())
                return true;
        }
        return false;
    }

    void gap() { window_.clear(); }
    const stand_in_headers& found() const { return check_.found(); }

private:
    using verdict = array_check::verdict;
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
            if (check_.array_ending_at(held(), next_) == verdict::taken)
                return true;
        }
        return false;
    }

    // The DT_NULLs of the window not yet looked at, from the highest down,
    // until one needs bytes below the window (it is looked at again once
    // they are read).
    bool look_down_at_entries()
    {
        for (; next_end_ - window_start_ >= kEntry; next_end_ -= 8) {
            const uint64_t at = next_end_ - kEntry;
            if (load64(byte_at(at)) != DT_NULL)
                continue;
            if (at - window_start_ < kEntry) {
                if (more_below_)
                    return false;
                continue;  // no entry before it
            }
            if (load64(byte_at(at - kEntry)) == DT_NULL)
                continue;
            const verdict v = check_.array_ending_at(held(), at);
            if (v == verdict::taken)
                return true;
            if (v == verdict::wants_bytes_below)
                return false;
        }
        return false;
    }

    const unsigned char* byte_at(uint64_t address) const { return window_.data() + (address - window_start_); }
    held_bytes held() const { return {window_.data(), window_start_, more_below_}; }

    searched_bytes from_;
    uint64_t* budget_;
    array_check check_;
    std::vector<unsigned char> window_;
    uint64_t window_start_ = 0;
    uint64_t next_ = 0;      // the next 8-byte boundary to look at, upward
    uint64_t next_end_ = 0;  // the end of the next entry to look at, downward
    bool more_below_ = false;  // bytes below the window are still to be read
};

}  // namespace

bool continues_run(const process_mapping& first, const process_mapping& last, const process_mapping& next)
{
    return next.start == last.end && (!mapping_of_file(next) || (mapping_of_file(first) && next.path == first.path));
}

namespace {

bool search_run(const searched_bytes& from, const std::vector<process_mapping>& run, uint64_t* budget,
                stand_in_headers* out)
{
    if (run.empty())
        return false;
    const uint64_t start = run[0].start;
    search s(from, start, run.back().end - start, run[0].end, budget);
    for (const process_mapping& m : run) {
        if (!m.readable) {
            s.gap();
            continue;
        }
        if (s.scan(m.start, m.end)) {
            *out = s.found();
            return true;
        }
    }
    return false;
}

}  // namespace

bool find_dynamic_segment(int mem_fd, const std::vector<process_mapping>& run, uint64_t* budget,
                          stand_in_headers* out)
{
    searched_bytes from;
    from.mem_fd = mem_fd;
    return search_run(from, run, budget, out);
}

bool find_dynamic_segment_in_file(so_input* library, stand_in_headers* out)
{
    uint64_t budget = kMaxScannedBytes;
    return find_dynamic_segment_in_file(library, &budget, out);
}

bool find_dynamic_segment_in_file(so_input* library, uint64_t* budget, stand_in_headers* out)
{
    const uint64_t size = so_input_size(library);
    if (size == UINT64_MAX || size == 0 || library->runtime_start != 0)
        return false;
    // The file's first page is the image's only start: its positions are
    // the dump's, whatever bytes the file holds.
    searched_bytes from;
    from.library = library;
    search s(from, 0, size, size < kPage ? size : kPage, budget);
    if (!s.scan_down(0, size))
        return false;
    *out = s.found();
    return true;
}
