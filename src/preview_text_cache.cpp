#include "preview_text_cache.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {
size_t home(uint32_t window, unsigned bits)
{
    return static_cast<size_t>((window * 0x9e3779b1u) >> (32 - bits));
}
}  // namespace

preview_text_cache* preview_text_cache::create(uint64_t library_size)
{
    // About one slot per 64 bytes of library, within the bounds.
    unsigned bits = kMinSlotBits;
    while (bits < kMaxSlotBits && (uint64_t{64} << bits) < library_size)
        ++bits;
    auto* slots = static_cast<slot*>(std::calloc(size_t{2} << bits, sizeof(slot)));
    if (slots == nullptr)
        return nullptr;
    auto* cache = new (std::nothrow) preview_text_cache(slots, bits);
    if (cache == nullptr)
        std::free(slots);
    return cache;
}

preview_text_cache::~preview_text_cache() { std::free(slots_); }

namespace {
// Two addresses whose 4 KiB pages differ (in the low 32 bits, where a Thumb
// decoder computes) give different texts for every address-relative form.
bool pages_differ(uint64_t a, uint64_t b)
{
    return (((a ^ b) >> 12) & 0xfffff) != 0;
}
}  // namespace

preview_text_cache::found preview_text_cache::look_up(mode m, uint32_t window, uint64_t address,
                                                      char* text) const
{
    const slot* t = table(m);
    const size_t mask = (size_t{1} << bits_) - 1;
    const size_t start = home(window, bits_);
    for (size_t i = 0; i < kProbes; ++i) {
        const slot& s = t[(start + i) & mask];
        if (s.state == kEmpty)
            return found::nothing;
        if (s.window != window)
            continue;
        if (s.state == kDependent)
            return found::address_dependent;
        if (s.state == kAnyAddress || s.address == address) {
            std::memcpy(text, s.text, kTextBytes);
            return found::text;
        }
        // Decoded in the same page, its text proves nothing yet.
        return pages_differ(s.address, address) ? found::check : found::address_dependent;
    }
    return found::nothing;
}

// The slot of a window: its own, the first free one of its probes, or else
// its home slot, whose window is evicted.
preview_text_cache::slot* preview_text_cache::place(mode m, uint32_t window)
{
    slot* t = table(m);
    const size_t mask = (size_t{1} << bits_) - 1;
    const size_t start = home(window, bits_);
    for (size_t i = 0; i < kProbes; ++i) {
        slot& s = t[(start + i) & mask];
        if (s.state == kEmpty || s.window == window)
            return &s;
    }
    return &t[start];
}

void preview_text_cache::keep_first(mode m, uint32_t window, uint64_t address, const char* text)
{
    slot* s = place(m, window);
    s->window = window;
    s->state = kOneAddress;
    s->address = address;
    std::strncpy(s->text, text, kTextBytes - 1);
    s->text[kTextBytes - 1] = '\0';
}

void preview_text_cache::settle(mode m, uint32_t window, const char* text)
{
    slot* s = place(m, window);
    if (s->window != window || s->state != kOneAddress)
        return;
    s->state = std::strcmp(s->text, text) == 0 ? kAnyAddress : kDependent;
}
