#include "archive_hint.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "texts.h"
#include "zip_archive.h"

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
    const size_t bang = typed.find("!/");
    return typed.find(std::string("/") + kOwnAbi + "/") != std::string::npos ||
           (bang != std::string::npos && typed.substr(0, bang).find(split_name) != std::string::npos);
}

// Releases a view, and the memory it holds when it owns some.
struct owned_view {
    so_input* in = nullptr;
    ~owned_view() { so_input_close(in); }
};

bool too_large_to_inflate(const zip_entry& entry, uint64_t allowance)
{
    return entry.method != 0 && (entry.size > kHintInflateEach || entry.size > allowance);
}

// The inner APK as an archive to read: a stored one is a view that borrows
// the outer archive; a deflated one is inflated, and its size taken from
// *allowance. nullptr when it cannot be read.
so_input* open_inner(so_input* outer, const zip_entry& entry, uint64_t* allowance)
{
    if (entry.method == 0)
        return so_input_borrow(outer, entry.data_offset, entry.size);
    zip_result why;
    so_input* in = zip_open_inflated(outer, entry, &why);
    if (in != nullptr)
        *allowance -= entry.size;
    return in;
}

// The libraries of the inner APKs (entries named in inners), each as
// "INNER!/lib/...so", in the order of inners. An inner APK that is not
// looked into is named as "INNER!/".
std::vector<std::vector<std::string>> inner_names(so_input* archive, const std::vector<std::string>& inners)
{
    std::vector<std::vector<std::string>> out(inners.size());
    const std::vector<zip_lookup> found =
        zip_find_each(archive, std::vector<std::string_view>(inners.begin(), inners.end()));
    uint64_t allowance = kHintInflateTotal;
    for (size_t i = 0; i < inners.size(); ++i) {
        if (found[i].result != zip_result::ok)
            continue;
        if (too_large_to_inflate(found[i].entry, allowance)) {
            out[i].push_back(inners[i] + "!/");
            continue;
        }
        owned_view view;
        view.in = open_inner(archive, found[i].entry, &allowance);
        std::vector<std::string> entry_names;
        if (view.in != nullptr && zip_entry_names(view.in, &entry_names))
            for (const std::string& name : entry_names)
                if (ends_with(name, ".so"))
                    out[i].push_back(inners[i] + "!/" + name);
    }
    return out;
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

bool is_control(uint32_t cp) { return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f); }

}  // namespace

bool archive_so_names(so_input* in, size_t limit, std::vector<std::string>* names)
{
    names->clear();
    if (in->source != so_source::file || in->size == UINT64_MAX)
        return false;
    std::vector<std::string> entries;
    if (!zip_entry_names(in, &entries))
        return false;
    std::vector<std::string> inners;
    for (const std::string& e : entries)
        if (ends_with(e, ".apk"))
            inners.push_back(e);
    const std::vector<std::vector<std::string>> of_inner = inner_names(in, inners);
    std::vector<std::string> found;
    size_t next_inner = 0;
    for (const std::string& e : entries) {
        if (ends_with(e, ".so")) {
            found.push_back(e);
        } else if (ends_with(e, ".apk")) {
            const std::vector<std::string>& libs = of_inner[next_inner++];
            found.insert(found.end(), libs.begin(), libs.end());
        }
    }
    std::stable_partition(found.begin(), found.end(), of_own_abi);
    if (found.size() > limit)
        found.resize(limit);
    *names = std::move(found);
    return true;
}

void print_archive_hint(const std::vector<std::string>& names)
{
    std::fwrite(texts::kArchiveHint.data(), 1, texts::kArchiveHint.size(), stderr);
    for (const std::string& name : names) {
        std::fwrite(texts::kArchiveHintIndent.data(), 1, texts::kArchiveHintIndent.size(), stderr);
        const auto* s = reinterpret_cast<const unsigned char*>(name.data());
        for (size_t at = 0; at < name.size();) {
            uint32_t cp = 0;
            const size_t length = utf8_sequence(s + at, name.size() - at, &cp);
            if (length == 0) {
                std::fprintf(stderr, texts::kArchiveHintEscapedByte, s[at]);
                ++at;
                continue;
            }
            for (size_t k = 0; k < length; ++k) {
                if (is_control(cp))
                    std::fprintf(stderr, texts::kArchiveHintEscapedByte, s[at + k]);
                else
                    std::fputc(s[at + k], stderr);
            }
            at += length;
        }
        std::fputc('\n', stderr);
    }
}
