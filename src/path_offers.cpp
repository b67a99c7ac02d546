/*
 * Suggests paths to type instead after a failed open, printed to standard error one per line
 * through put_path. offer_for_unopened takes the typed line and its readings and collects near
 * misses of the archive grammar for each. It prints the ones so_input_would_open accepts. If none
 * opens, it splits each candidate into archive and rest and lists that archive's libraries: a
 * folder's entries, or the names nearest to rest. A missing process image is answered instead with
 * the mapped names nearest to it. offer_for_32bit and offer_for_directory stand alone, each with
 * its own bound on output and work.
 */
#include "path_offers.h"

#include <elf.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>
#include <dirent.h>
#include <sys/stat.h>

#include "archive_hint.h"
#include "process_image_list.h"
#include "texts.h"
#include "typed_path.h"
#include "typed_readings.h"

namespace {

// The inner archives' libraries are kept up to this many for the nearest
// names to be chosen from; the walk itself stays within the archive
// hint's allowances.
constexpr size_t kNamesLooked = 256;

// Writes exactly text.size() bytes, so a view need not end in a NUL.
void put_stderr(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

void put_path(const std::string& path)
{
    put_stderr(texts::kArchiveHintIndent);
    print_escaped_name(stderr, path);
    put_stderr(texts::kLineEnd);
}

bool regular_file(const std::string& path)
{
    struct stat st;
    // stat follows links, so a link to a regular file counts; a failed stat counts as no file.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A file a directory's list may offer: one that is no 32-bit ELF file,
// which would only fail as one. Its first bytes read through the reader.
bool not_elf32(const std::string& path)
{
    so_open_findings unused;
    failure why;
    // Opened as the tool opens libraries; a file that does not open is not offered.
    so_input* in = so_input_open(path.c_str(), false, &unused, &why);
    if (in == nullptr)
        return false;
    unsigned char ident[EI_NIDENT];
    // A file shorter than EI_NIDENT bytes, or without the ELF magic, is no ELF32 file and stays
    // offered.
    const bool elf32 = so_read_exact(in, 0, ident, sizeof ident) && std::memcmp(ident, ELFMAG, SELFMAG) == 0 &&
                       ident[EI_CLASS] == ELFCLASS32;
    so_input_close(in);
    return !elf32;
}

bool ends_with(std::string_view s, std::string_view suffix)
{
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string_view base_name(std::string_view path)
{
    // Without a slash the whole path is the name; a trailing slash gives an empty name.
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The near misses of the archive grammar in base, each once.
void add_fixes(const std::string& base, std::vector<std::string>* fixes)
{
    // Gathered apart and then merged, so a fix already found for another base, or twice for this
    // one, is kept once.
    std::vector<std::string> found;
    if (std::string unescaped = without_escaped_bang(base); !unescaped.empty())
        found.push_back(std::move(unescaped));
    // Each '!' in turn is tried as the archive's end; an empty result is no fix.
    for (size_t at = base.find('!'); at != std::string::npos; at = base.find('!', at + 1))
        if (std::string fixed = with_separator_after(base, at); !fixed.empty())
            found.push_back(std::move(fixed));
    // A regular file has no entries below it: the first one on the way
    // is the archive the rest was meant to name.
    if (base.find('!') == std::string::npos)
        for (size_t at = base.find('/', 1); at != std::string::npos; at = base.find('/', at + 1))
            if (regular_file(base.substr(0, at))) {
                // The search starts at index 1, so the root of an absolute path is never a prefix.
                // For app.apk/lib/x.so where app.apk is a file, the fix is app.apk, the separator,
                // then lib/x.so; only the shortest file prefix is used.
                found.push_back(base.substr(0, at) + std::string(kArchiveSeparator) + base.substr(at + 1));
                break;
            }
    for (std::string& fix : found)
        if (std::find(fixes->begin(), fixes->end(), fix) == fixes->end())
            fixes->push_back(std::move(fix));
}

// The libraries of archive_path nearest to rest, or those of the folder
// rest names; false when archive_path is no archive to list.
bool offer_entries(const std::string& archive_path, std::string_view rest)
{
    so_open_findings unused;
    failure why;
    so_input* in = so_input_open(archive_path.c_str(), false, &unused, &why);
    if (in == nullptr)
        return false;
    // kNamesLooked caps how many names are kept to rank, not how far the walk goes.
    archive_offer offer = look_into_archive(in, 0, kNamesLooked);
    so_input_close(in);
    // False lets the caller go on to its next candidate.
    if (offer.kind != archive_kind::archive)
        return false;
    const bool folder = rest.empty() || rest.back() == '/';
    if (folder) {
        archive_offer in_folder = offer;
        // An empty rest matches every name, since compare over zero characters is equal.
        auto outside = [rest](const std::string& name) { return name.compare(0, rest.size(), rest) != 0; };
        for (std::vector<std::string>* names : {&in_folder.libraries, &in_folder.archives})
            names->erase(std::remove_if(names->begin(), names->end(), outside), names->end());
        // A folder that matches nothing falls through to the nearest-name ranking, except the bare
        // archive (empty rest), whose whole list is shown.
        if (!in_folder.libraries.empty() || !in_folder.archives.empty() || rest.empty()) {
            for (std::vector<std::string>* names : {&in_folder.libraries, &in_folder.archives})
                if (names->size() > texts::kArchiveHintNames)
                    names->resize(texts::kArchiveHintNames);
            print_archive_hint(archive_path, in_folder);
            return true;
        }
    }
    // With no libraries to rank, only the archive's inner archives are listed.
    if (offer.libraries.empty()) {
        offer.archives.resize(std::min(offer.archives.size(), texts::kArchiveHintNames));
        print_archive_hint(archive_path, offer);
        return true;
    }
    // The base name's distance ranks first and the whole path's breaks ties. For rest
    // lib/arm64-v8a/libfoo.so, lib/x86/libfoo.so (base distance 0) comes before
    // lib/arm64-v8a/libbar.so (base distance 3). stable_sort keeps the archive's order among
    // equals.
    std::vector<std::pair<std::pair<size_t, size_t>, std::string>> ranked;
    for (std::string& name : offer.libraries)
        ranked.push_back({{edit_distance(base_name(name), base_name(rest)), edit_distance(name, rest)},
                          std::move(name)});
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    put_stderr(texts::kNearEntriesHint);
    for (size_t i = 0; i < ranked.size() && i < texts::kArchiveHintNames; ++i)
        put_path(entry_path(archive_path, ranked[i].second));
    return true;
}

// For an image name the process does not map: the names it does, nearest
// first, those within a few edits of it.
void offer_process_names(const so_open_findings& found)
{
    const std::string& typed = found.typed.name;
    std::vector<process_image> images;
    // A typed name beginning with 0x gets no offer, nor does one whose process images cannot be
    // listed.
    if (typed.rfind("0x", 0) == 0 || !list_process_images(found.typed, &images))
        return;
    std::vector<std::pair<size_t, std::string>> near;
    // At least 3 edits, or half the typed length: 10 characters allow 5, 4 allow 3.
    const size_t within = std::max<size_t>(3, typed.size() / 2);
    for (const process_image& image : images) {
        std::string name = process_image_name(image, images);
        const size_t distance = edit_distance(name, typed);
        if (distance <= within && name.rfind("0x", 0) != 0)
            near.push_back({distance, std::move(name)});
    }
    if (near.empty())
        return;
    std::stable_sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    put_stderr(texts::kProcessNearNamesHint);
    for (size_t i = 0; i < near.size() && i < texts::kProcessNearNames; ++i)
        put_path(found.typed.proc_dir + "/maps" + std::string(kArchiveSeparator) + near[i].second);
}

}  // namespace

void offer_for_unopened(const char* line, const failure& why, const so_open_findings& found)
{
    // Only a process that is still there but maps no such image gets near names; any other failure
    // goes on to the path fixes.
    if (why.text == texts::kProcessNoImage && found.form == typed_form::process_image && !found.process_gone) {
        offer_process_names(found);
        return;
    }
    // The line itself is at index 0, ahead of its readings; the loop below depends on that
    // position.
    std::vector<std::string> bases = {line};
    for (std::string& reading : typed_readings(line))
        bases.push_back(std::move(reading));
    std::vector<std::string> fixes;
    for (const std::string& base : bases)
        add_fixes(base, &fixes);
    std::vector<const std::string*> opening;
    // The size test comes first, so so_input_would_open is no longer called once kArchiveHintNames
    // fixes open.
    for (const std::string& fix : fixes)
        if (opening.size() < texts::kArchiveHintNames && so_input_would_open(fix.c_str()))
            opening.push_back(&fix);
    if (!opening.empty()) {
        put_stderr(texts::kOfferedPathsHint);
        for (const std::string* fix : opening)
            put_path(*fix);
        return;
    }
    // The line's own archive only when it was its entry that was missing;
    // a reading's or a near miss's whenever its archive is a file.
    bases.insert(bases.end(), fixes.begin(), fixes.end());
    for (size_t i = 0; i < bases.size(); ++i) {
        std::string_view archive, rest;
        if (!split_archive_path(bases[i], &archive, &rest))
            continue;
        const std::string archive_path(archive);
        // Index 0 is the line as typed: its archive is listed only when the failure was a missing
        // entry.
        if ((i == 0 && why.text != texts::kArchiveNoSuchEntry) || !regular_file(archive_path))
            continue;
        // The first archive that lists ends the search.
        if (offer_entries(archive_path, rest))
            return;
    }
}

void offer_for_32bit(const std::string& path)
{
    // An empty twin means the path has no 64-bit counterpart to offer.
    const std::string twin = of_64bit_abi(path);
    if (twin.empty() || !so_input_would_open(twin.c_str()))
        return;
    put_stderr(texts::kOfferedPathsHint);
    put_path(twin);
}

void offer_for_directory(const std::string& path)
{
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr)
        return;
    const std::string prefix = ends_with(path, "/") ? path : path + "/";
    std::vector<std::string> libraries;
    size_t read = 0;
    bool cut = false;
    while (const dirent* entry = readdir(dir)) {
        // Every entry read counts, including dot entries and names that are not offered. cut is
        // set only when a further entry exists after kDirectoryHintEntries of them.
        if (read++ == texts::kDirectoryHintEntries) {
            cut = true;
            break;
        }
        const std::string name = entry->d_name;
        if (ends_with(name, ".so") && regular_file(prefix + name) && not_elf32(prefix + name))
            libraries.push_back(name);
    }
    closedir(dir);
    // readdir gives no order, so the names are sorted before the first kDirectoryHintNames are
    // chosen.
    std::sort(libraries.begin(), libraries.end());
    put_stderr(libraries.empty() ? texts::kDirectoryNoLibraryHint : texts::kDirectoryHint);
    for (size_t i = 0; i < libraries.size() && i < texts::kDirectoryHintNames; ++i)
        put_path(prefix + libraries[i]);
    // Names found but not printed are counted; entries left unread are reported separately just
    // below.
    if (libraries.size() > texts::kDirectoryHintNames)
        std::fprintf(stderr, texts::kDirectoryHintLeftOut, libraries.size() - texts::kDirectoryHintNames);
    if (cut)
        std::fprintf(stderr, texts::kDirectoryHintCut, texts::kDirectoryHintEntries);
}
