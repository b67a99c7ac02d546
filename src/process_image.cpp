#include "process_image.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "dynamic_segment_search.h"
#include "file_read.h"
#include "header_restore.h"
#include "so_input.h"

namespace {

// A run searched for a dynamic segment holds at most this many mappings.
constexpr size_t kMaxRunMappings = 4096;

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
    mapping_source maps_source() const
    {
        return [fd = maps](const mapping_visitor& visit) { each_mapping_in_file(fd, visit); };
    }
};

// A process's memory, read through its /proc/PID/mem.
class mem_file : public process_memory {
public:
    explicit mem_file(int fd) : fd_(fd) {}
    bool read(uint64_t address, void* out, size_t len) override
    {
        return address <= kLargestPosition && len <= kLargestPosition - address &&
               pread_fully(fd_, address, out, len) == static_cast<int64_t>(len);
    }

private:
    int fd_;
};

// The files read for headers in one look-up: kMaxRestores at most, and
// whether one went unread for that.
struct restore_tally {
    size_t left = kMaxRestores;
    bool cut = false;
};

// The file behind each site that wanted says may be an image's.
header_restorer restorer(const process_path& path, std::function<bool(const restore_site&)> wanted,
                         restore_tally* tally)
{
    return [&path, wanted, tally](const restore_site& site, stand_in_headers* out) {
        if (!wanted(site))
            return restore_result::nothing;
        const restore_result result =
            restore_headers(path.proc_dir, *site.mapping, site.file_offset, &tally->left, out);
        tally->cut |= result == restore_result::bound_reached;
        return result;
    };
}

bool site_of_file(const restore_site& site) { return mapping_of_file(*site.mapping); }

// The runs of mappings, among those a pass over the maps meets, that the
// dynamic-segment search may be asked to look at: the run at each mapping
// the look-up keeps as wiped (or as headerless at or around the named
// address). Since the search tells that a mapping is headerless only once
// it has finished with the image the mapping would start, a run is
// gathered from each mapping that may turn out so, and dropped once the
// search has finished with it and not kept it.
class run_gatherer {
public:
    run_gatherer(bool by_address, uint64_t address, const std::string& name)
        : by_address_(by_address), address_(address), name_(name)
    {
    }

    // m, before the image search sees it.
    void add(const process_mapping& m)
    {
        for (gathered& g : runs_) {
            std::vector<process_mapping>& run = g.mappings;
            if (g.open && run.size() < kMaxRunMappings && continues_run(run.front(), run.back(), m))
                run.push_back(m);
            else
                g.open = false;
        }
        const auto same_start = [&](const gathered& g) { return g.start == m.start; };
        if (may_start(m) && std::none_of(runs_.begin(), runs_.end(), same_start))
            runs_.push_back(gathered{m.start, {m}, true, false});
    }
    // The look-up keeps the mapping at start.
    void keep(uint64_t start)
    {
        for (gathered& g : runs_)
            g.kept |= g.start == start;
    }
    // After the search has seen a mapping: of the runs not kept, only that
    // at pending (the first mapping of the image it is matching, which may
    // yet turn out headerless) stays.
    void settle(const process_mapping* pending)
    {
        runs_.erase(std::remove_if(runs_.begin(), runs_.end(),
                                   [&](const gathered& g) {
                                       return !g.kept && (pending == nullptr || g.start != pending->start);
                                   }),
                    runs_.end());
    }
    // The run at start; empty when none was gathered.
    std::vector<process_mapping> run_at(uint64_t start) const
    {
        for (const gathered& g : runs_)
            if (g.start == start)
                return g.mappings;
        return {};
    }

private:
    bool may_start(const process_mapping& m) const
    {
        if (by_address_)
            return m.start == address_ || (m.start < address_ && address_ < m.end);
        return m.offset == 0 && mapping_base_name(m) == name_;
    }

    struct gathered {
        uint64_t start;
        std::vector<process_mapping> mappings;
        bool open;
        bool kept;
    };
    bool by_address_;
    uint64_t address_;
    std::string name_;
    std::vector<gathered> runs_;
};

// One pass of the image search over the maps for NAME; runs, where given,
// gathers the runs the dynamic-segment search may look at.
process_lookup look_up_once(const mapping_source& maps, process_memory& memory, const std::string& name,
                            const header_restorer& restore, run_gatherer* runs)
{
    process_lookup found;
    uint64_t address = 0;
    const bool by_address = parse_typed_address(name, &address);
    // Only a name that the file's name does not give is looked for among
    // the sonames; an address needs none.
    auto wanted = [&](const process_image& image) { return !by_address && image.file_name != name; };
    auto on_image = [&](const process_image& image) {
        if (by_address ? image.start == address : image.file_name == name || image.soname == name) {
            ++found.match_count;
            if (found.matches.size() < kKeptMatches)
                found.matches.push_back(image);
        }
    };
    auto on_headerless = [&](const process_mapping& m, bool file_holds_elf) {
        const bool at = by_address && m.start == address;
        const bool holding = by_address && m.start < address && address < m.end;
        found.headerless_at_address |= at;
        if (holding)
            found.headerless_holding = m.start;
        const bool named = !by_address && mapping_base_name(m) == name;
        const bool wiped = named && m.offset == 0 && found.wiped.size() < kKeptMatches;
        if (wiped)
            found.wiped.push_back(m.start);
        else if (!by_address && !named && file_holds_elf && found.wiped_unnamed.size() < kKeptMatches)
            found.wiped_unnamed.push_back(m.start);
        if (runs != nullptr && (at || holding || wiped))
            runs->keep(m.start);
    };
    image_search search(memory, wanted, on_image, on_headerless, restore);
    maps([&](const process_mapping& m) {
        if (runs != nullptr)
            runs->add(m);
        search.add(m);
        if (runs != nullptr)
            runs->settle(search.pending_headerless());
    });
    search.finish();
    if (runs != nullptr)
        runs->settle(nullptr);
    found.cut = search.memory().cut;
    found.memory_reads = search.memory().reads;
    found.memory_bytes = search.memory().bytes;
    return found;
}

// The image a dynamic segment found in run gives, its headers made from it.
process_image image_of_segment(const std::vector<process_mapping>& run, stand_in_headers headers)
{
    process_image image;
    image.start = headers.start;
    const uint64_t room = kLargestPosition - image.start;
    image.extent = headers.extent < room ? headers.extent : room;
    if (mapping_of_file(run[0])) {
        image.path = run[0].path;
        image.file_name = mapping_base_name(run[0]);
    }
    image.wiped = true;
    image.stand_in = std::move(headers);
    return image;
}

// No file gives headers: the image found through its dynamic segment, in
// the run of mappings at the named address or at a wiped mapping of the
// name. An address inside a mapping names the image that starts there, and
// only that one.
void search_dynamic_segments(int mem_fd, bool by_address, uint64_t address, const run_gatherer& runs,
                             process_lookup* found)
{
    std::vector<uint64_t> starts;
    bool exact = false;
    if (found->match_count == 0 && by_address && (found->headerless_at_address || found->headerless_holding != 0)) {
        exact = !found->headerless_at_address;
        starts.push_back(exact ? found->headerless_holding : address);
    } else if (found->match_count == 0) {
        starts = found->wiped;
    }
    uint64_t budget = kMaxScannedBytes;
    for (const uint64_t start : starts) {
        const std::vector<process_mapping> run = runs.run_at(start);
        stand_in_headers headers;
        if (!find_dynamic_segment(mem_fd, run, &budget, &headers))
            continue;
        if (exact && headers.start != address) {
            found->image_elsewhere = headers.start;
            continue;
        }
        ++found->match_count;
        if (found->matches.size() < kKeptMatches)
            found->matches.push_back(image_of_segment(run, std::move(headers)));
        found->wiped.erase(std::remove(found->wiped.begin(), found->wiped.end(), start), found->wiped.end());
    }
}

}  // namespace

process_lookup find_images(const mapping_source& maps, process_memory& memory, const std::string& name,
                           const header_restorer& restore)
{
    return look_up_once(maps, memory, name, restore, nullptr);
}

std::vector<process_image> list_images(const mapping_source& maps, process_memory& memory, bool* cut,
                                       const header_restorer& restore)
{
    std::vector<process_image> images;
    image_search search(
        memory, [](const process_image&) { return true; },
        [&](const process_image& image) { images.push_back(image); }, [](const process_mapping&, bool) {}, restore);
    maps([&](const process_mapping& m) { search.add(m); });
    search.finish();
    if (cut != nullptr)
        *cut = search.memory().cut;
    return images;
}

process_lookup find_process_images(const process_path& path)
{
    process_files files;
    if (!files.open_both(path)) {
        process_lookup failed;
        failed.error = errno;
        return failed;
    }
    mem_file memory(files.mem);
    uint64_t address = 0;
    const bool by_address = parse_typed_address(path.name, &address);
    // Files behind wiped mappings are read where the name could name the
    // image by the file's name or its address; by DT_SONAME, which only the
    // headers tell, only once nothing else answers to the name: a second
    // pass, since reading every mapped file's headers on every look-up
    // would cost what a look-up by file name never needs.
    restore_tally tally;
    const auto named_site = [&](const restore_site& site) {
        return by_address ? site.start == address : mapping_base_name(*site.mapping) == path.name;
    };
    run_gatherer runs(by_address, address, path.name);
    process_lookup found =
        look_up_once(files.maps_source(), memory, path.name, restorer(path, named_site, &tally), &runs);
    if (found.match_count == 0 && !by_address && !found.cut && lseek(files.maps, 0, SEEK_SET) == 0) {
        tally = restore_tally();
        runs = run_gatherer(by_address, address, path.name);
        found = look_up_once(files.maps_source(), memory, path.name, restorer(path, site_of_file, &tally), &runs);
    }
    found.restores_cut = tally.cut;
    search_dynamic_segments(files.mem, by_address, address, runs, &found);
    found.mem_fd = files.mem;
    files.mem = -1;
    return found;
}

bool list_process_images(const process_path& path, std::vector<process_image>* images, bool* cut, bool* restores_cut)
{
    images->clear();
    process_files files;
    if (!files.open_both(path))
        return false;
    mem_file memory(files.mem);
    restore_tally tally;
    *images = list_images(files.maps_source(), memory, cut, restorer(path, site_of_file, &tally));
    if (restores_cut != nullptr)
        *restores_cut = tally.cut;
    return true;
}
