#include "decode_cache.h"

#include <cstring>
#include <new>
#include <utility>

decode_cache* decode_cache::create(uint64_t library_size)
{
    // About one slot per 64 bytes of library, within the bounds.
    unsigned bits = kMinSlotBits;
    while (bits < kMaxSlotBits && (uint64_t{64} << bits) < library_size)
        ++bits;
    large_array<slot> slots = make_large_array<slot>(size_t{1} << bits);
    if (!slots)
        return nullptr;
    std::memset(static_cast<void*>(slots.get()), 0, sizeof(slot) << bits);
    return new (std::nothrow) decode_cache(std::move(slots), bits);
}

decode_cache::decode_cache(large_array<slot> slots, unsigned bits)
    : slots_(std::move(slots)), bits_(bits)
{
}

size_t decode_cache::home(uint32_t window) const
{
    return static_cast<size_t>((window * 0x9e3779b1u) >> (32 - bits_));
}

namespace {
// Two addresses whose 4 KiB pages differ (in the low 32 bits, where a Thumb
// decoder computes) give different texts for every address-relative form.
bool pages_differ(uint64_t a, uint64_t b)
{
    return (((a ^ b) >> 12) & 0xfffff) != 0;
}
}  // namespace

void decode_cache::prefetch(uint32_t window) const
{
    const char* s = reinterpret_cast<const char*>(&slots_[home(window)]);
    __builtin_prefetch(s);
    __builtin_prefetch(s + 64);
}

size_t decode_cache::find(uint32_t window) const
{
    const size_t mask = (size_t{1} << bits_) - 1;
    const size_t start = home(window);
    for (size_t i = 0; i < kProbes; ++i) {
        const size_t at = (start + i) & mask;
        if (!slots_[at].used)
            return kNone;
        if (slots_[at].window == window)
            return at;
    }
    return kNone;
}

decode_cache::found decode_cache::look_up(mode m, uint32_t window, uint64_t address,
                                                      const char** text) const
{
    const size_t at = find(window);
    const int k = static_cast<int>(m);
    if (at == kNone)
        return found::nothing;
    const slot* s = &slots_[at];
    if (s->state[k] == kUnknown)
        return found::nothing;
    if (s->state[k] == kDependent)
        return found::depends_on_address;
    if (s->state[k] == kAnyAddress || s->address[k] == address) {
        *text = s->text[k];
        return found::text;
    }
    // Decoded in the same page, its text proves nothing yet.
    return pages_differ(s->address[k], address) ? found::check : found::same_page_unproven;
}

// The slot of a window: its own, the first free one of its probes, or else
// its home slot, whose window is evicted with both its texts.
decode_cache::slot* decode_cache::place(uint32_t window)
{
    const size_t mask = (size_t{1} << bits_) - 1;
    const size_t start = home(window);
    for (size_t i = 0; i < kProbes; ++i) {
        slot& s = slots_[(start + i) & mask];
        if (!s.used || s.window == window)
            return &s;
    }
    return &slots_[start];
}

void decode_cache::keep_first(mode m, uint32_t window, uint64_t address, const char* text)
{
    const size_t len = std::strlen(text);
    if (len >= kKeptBytes)
        return;
    slot* s = place(window);
    if (!s->used || s->window != window) {
        s->used = true;
        s->window = window;
        s->state[0] = s->state[1] = kUnknown;
    }
    const int k = static_cast<int>(m);
    s->state[k] = kOneAddress;
    s->address[k] = address;
    std::memcpy(s->text[k], text, len + 1);
}

void decode_cache::settle(mode m, uint32_t window, const char* text)
{
    const size_t at = find(window);
    const int k = static_cast<int>(m);
    if (at == kNone || slots_[at].state[k] != kOneAddress)
        return;
    slot* s = &slots_[at];
    s->state[k] = std::strcmp(s->text[k], text) == 0 ? kAnyAddress : kDependent;
}
