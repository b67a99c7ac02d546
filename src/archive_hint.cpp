#include "archive_hint.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "so_input_open.h"
#include "texts.h"
#include "typed_path.h"
#include "zip_archive.h"
#include "zip_inflate.h"

namespace {

// The ABI the tool runs as, as Android names its library directories.
#if defined(__aarch64__)
constexpr const char* kOwnAbi = "arm64-v8a";
#elif defined(__x86_64__)
constexpr const char* kOwnAbi = "x86_64";
#elif defined(__arm__)
constexpr const char* kOwnAbi = "armeabi-v7a";
#elif defined(__i386__)
constexpr const char* kOwnAbi = "x86";
#else
constexpr const char* kOwnAbi = "";
#endif

bool ends_with(const std::string& s, const char* suffix)
{
    const size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// An entry that may hold libraries of its own: an APK (a split of a
// bundle) or a ZIP.
bool is_inner_archive(const std::string& name) { return ends_with(name, ".apk") || ends_with(name, ".zip"); }

// A library path of the device's ABI: in its lib/<abi>/ directory, or in the
// split APK of the ABI (split_config.arm64_v8a.apk, base-arm64_v8a.apk).
bool of_own_abi(const std::string& typed)
{
    if (*kOwnAbi == '\0')
        return false;
    std::string split_name = kOwnAbi;
    for (char& c : split_name)
        if (c == '-')
            c = '_';
    // The archive the library lies in, or the archive itself.
    std::string_view archive, rest;
    if (!split_archive_path(typed, &archive, &rest))
        archive = is_inner_archive(typed) ? std::string_view(typed) : std::string_view();
    return typed.find(std::string("/") + kOwnAbi + "/") != std::string::npos ||
           archive.find(split_name) != std::string_view::npos;
}

// The 32-bit ABIs Android names: their libraries always fail as 32-bit.
constexpr const char* kAbis32[] = {"armeabi-v7a", "armeabi", "x86", "mips"};

// An entry in a lib/<abi>/ directory of a 32-bit ABI.
bool in_32bit_abi_directory(const std::string& entry)
{
    for (const char* abi : kAbis32) {
        const std::string dir = std::string("lib/") + abi + "/";
        const size_t at = entry.find(dir);
        if (at != std::string::npos && (at == 0 || entry[at - 1] == '/'))
            return true;
    }
    return false;
}

// A split APK of a 32-bit ABI: its name's last part, after "." or "-",
// names the ABI (split_config.armeabi_v7a.apk, base-x86.apk).
bool split_of_32bit_abi(const std::string& name)
{
    const size_t dot = name.rfind('.');
    const std::string stem = name.substr(0, dot);
    const size_t cut = stem.find_last_of(".-/");
    const std::string last = cut == std::string::npos ? stem : stem.substr(cut + 1);
    for (const char* abi : kAbis32) {
        std::string split_name = abi;
        for (char& c : split_name)
            if (c == '-')
                c = '_';
        if (last == split_name)
            return true;
    }
    return false;
}

// Releases a view, and the memory it holds when it owns some.
struct owned_view {
    so_input* in = nullptr;
    ~owned_view() { so_input_close(in); }
};

// The names the hint can show, kept while walking: at most limit of the
// device's ABI and limit of the others, each in directory order. Nothing
// beyond them could be shown, so nothing beyond them is kept.
struct shown_names {
    size_t limit;
    std::vector<std::string> own, other;
    void add(std::string name)
    {
        std::vector<std::string>& to = of_own_abi(name) ? own : other;
        if (to.size() < limit)
            to.push_back(std::move(name));
    }
    // Every name still to come would be left out.
    bool full() const { return own.size() >= limit; }
    std::vector<std::string> shown() &&
    {
        for (std::string& name : other)
            if (own.size() < limit)
                own.push_back(std::move(name));
        return std::move(own);
    }
};

// What looking into inner APKs may still cost: bytes inflated (and read to
// inflate them), and bytes of their directories read.
struct hint_allowance {
    uint64_t inflate = kHintInflateTotal;
    uint64_t directories = kHintDirectoryTotal;
};

// The inner APK as an archive to read: a stored one is a view that borrows
// the outer archive; a deflated one is inflated, what that may cost taken
// from the allowance first, whether it then succeeds or not. nullptr when
// it cannot be read, and with *too_costly set when it is not tried: too
// large, or beyond the allowance.
so_input* open_inner(so_input* outer, const zip_entry& entry, hint_allowance* allowance, bool* too_costly)
{
    *too_costly = false;
    if (entry.method == 0)
        return so_input_borrow(outer, entry.data_offset, entry.size);
    const uint64_t cost = zip_inflate_cost(outer, entry);
    if (entry.size > kHintInflateEach || cost > allowance->inflate) {
        *too_costly = true;
        return nullptr;
    }
    allowance->inflate -= cost;
    zip_result why;
    return zip_open_inflated(outer, entry, &why);
}

// What the walk keeps: the libraries and the archives to offer.
struct offered {
    shown_names libraries, archives;
};

// The libraries of the inner archive entry (named inner), each as
// "INNER!/lib/...so", into the offer. An inner archive that is not looked
// into, or whose directory would take more than the allowance leaves, is
// offered itself, as is one that holds archives, whether it holds a
// library too or not, while their libraries could still be typed
// (deeper_typeable): the list names none of theirs. One that cannot be
// read is left out.
void add_inner_names(so_input* archive, const std::string& inner, const zip_entry& entry, bool deeper_typeable,
                     hint_allowance* allowance, offered* offer)
{
    owned_view view;
    bool too_costly;
    view.in = open_inner(archive, entry, allowance, &too_costly);
    if (view.in == nullptr) {
        if (too_costly && !split_of_32bit_abi(inner))
            offer->archives.add(inner);
        return;
    }
    shown_names libraries{offer->libraries.limit, {}, {}};
    bool holds_archives = false;
    const zip_result walked = zip_visit_names(view.in, &allowance->directories, [&](const std::string& name) {
        if (ends_with(name, ".so") && !in_32bit_abi_directory(name))
            libraries.add(entry_path(inner, name));
        else if (is_inner_archive(name))
            holds_archives = true;
    });
    if (walked == zip_result::too_costly) {
        if (!split_of_32bit_abi(inner))
            offer->archives.add(inner);
        return;
    }
    if (walked != zip_result::ok)
        return;  // no readable archive: nothing in it can be typed
    std::vector<std::string> found = std::move(libraries).shown();
    if (holds_archives && deeper_typeable)
        offer->archives.add(inner);
    for (std::string& name : found)
        offer->libraries.add(std::move(name));
}

// Length of the well-formed UTF-8 sequence at s (n bytes left), and its code
// point; 0 when none starts there (a stray continuation byte, an overlong
// form, a surrogate, beyond U+10FFFF, or cut short).
size_t utf8_sequence(const unsigned char* s, size_t n, uint32_t* code_point)
{
    const unsigned char lead = s[0];
    size_t length;
    unsigned char low = 0x80, high = 0xbf;  // the second byte's range
    if (lead < 0x80) {
        *code_point = lead;
        return 1;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0)
            low = 0xa0;
        else if (lead == 0xed)
            high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0)
            low = 0x90;
        else if (lead == 0xf4)
            high = 0x8f;
    } else {
        return 0;
    }
    if (n < length || s[1] < low || s[1] > high)
        return 0;
    uint32_t cp = lead & (0xff >> (length + 1));
    for (size_t k = 1; k < length; ++k) {
        if ((s[k] & 0xc0) != 0x80)
            return 0;
        cp = cp << 6 | (s[k] & 0x3f);
    }
    *code_point = cp;
    return length;
}

// C0 and C1 controls and DEL steer a terminal; the bidirectional
// formatting characters (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066
// to U+2069) steer none, but make a name read otherwise than its bytes.
bool shown_escaped(uint32_t cp)
{
    return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || cp == 0x061c || cp == 0x200e || cp == 0x200f ||
           (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

archive_offer look_into_archive(so_input* in, int archives_above, size_t limit)
{
    archive_offer out;
    // A running process's image is no archive, and a stream of unknown
    // size cannot be searched from its end.
    if (in->runtime_start != 0 || in->size == UINT64_MAX)
        return out;
    std::vector<std::string> entries;
    const zip_result walked =
        zip_visit_names(in, nullptr, [&](const std::string& name) { entries.push_back(name); });
    if (walked == zip_result::not_archive)
        return out;
    if (walked != zip_result::ok) {
        out.kind = archive_kind::damaged;
        return out;
    }
    out.kind = archive_kind::archive;
    // Its entries are typed one archive deeper, theirs two.
    if (archives_above + 1 > kMaxArchiveLevels) {
        out.too_deep = true;
        return out;
    }
    const bool look_deeper = archives_above + 2 <= kMaxArchiveLevels;
    // The libraries of an archive inside an inner one are three deeper.
    const bool deeper_typeable = archives_above + 3 <= kMaxArchiveLevels;
    std::vector<std::string_view> inners;
    if (look_deeper)
        for (const std::string& e : entries)
            if (is_inner_archive(e))
                inners.emplace_back(e);
    const std::vector<zip_lookup> found = zip_find_each(in, inners);
    offered offer{{limit, {}, {}}, {limit, {}, {}}};
    hint_allowance allowance;
    size_t next_inner = 0;
    for (const std::string& e : entries) {
        if (offer.libraries.full() && offer.archives.full())
            break;
        if (ends_with(e, ".so")) {
            if (!in_32bit_abi_directory(e))
                offer.libraries.add(e);
        } else if (look_deeper && is_inner_archive(e)) {
            const zip_lookup& inner = found[next_inner++];
            if (inner.result == zip_result::ok)
                add_inner_names(in, e, inner.entry, deeper_typeable, &allowance, &offer);
        }
    }
    out.libraries = std::move(offer.libraries).shown();
    out.archives = std::move(offer.archives).shown();
    return out;
}

void print_escaped_name(std::FILE* out, const std::string& name)
{
    const auto* s = reinterpret_cast<const unsigned char*>(name.data());
    for (size_t at = 0; at < name.size();) {
        uint32_t cp = 0;
        const size_t length = utf8_sequence(s + at, name.size() - at, &cp);
        if (length == 0) {
            std::fprintf(out, texts::kArchiveHintEscapedByte, s[at]);
            ++at;
            continue;
        }
        for (size_t k = 0; k < length; ++k) {
            if (shown_escaped(cp))
                std::fprintf(out, texts::kArchiveHintEscapedByte, s[at + k]);
            else
                std::fputc(s[at + k], out);
        }
        at += length;
    }
}

namespace {

void put_stderr(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

void put_paths(const std::string& typed, const std::vector<std::string>& entries)
{
    for (const std::string& entry : entries) {
        put_stderr(texts::kArchiveHintIndent);
        print_escaped_name(stderr, entry_path(typed, entry));
        put_stderr(texts::kLineEnd);
    }
}

}  // namespace

void print_archive_hint(const std::string& typed, const archive_offer& offer)
{
    if (offer.kind != archive_kind::archive)
        return;
    if (offer.too_deep) {
        put_stderr(texts::kArchiveTooDeepHint);
        return;
    }
    if (!offer.libraries.empty()) {
        put_stderr(texts::kArchiveHint);
        put_paths(typed, offer.libraries);
    }
    if (!offer.archives.empty()) {
        put_stderr(texts::kArchiveInnerHint);
        put_paths(typed, offer.archives);
    }
    if (offer.libraries.empty() && offer.archives.empty())
        put_stderr(texts::kArchiveNoLibraryHint);
}
