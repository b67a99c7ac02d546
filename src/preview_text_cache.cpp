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

preview_text_cache::found preview_text_cache::look_up(mode m, uint32_t window, char* text) const
{
    const slot* t = table(m);
    const size_t mask = (size_t{1} << bits_) - 1;
    const size_t start = home(window, bits_);
    for (size_t i = 0; i < kProbes; ++i) {
        const slot& s = t[(start + i) & mask];
        if (s.state == 0)
            return found::nothing;
        if (s.window != window)
            continue;
        if (s.state == 2)
            return found::address_dependent;
        std::memcpy(text, s.text, kTextBytes);
        return found::text;
    }
    return found::nothing;
}

// The slot for a new window: the first free one of its probes, or else its
// home slot, whose window is evicted.
preview_text_cache::slot* preview_text_cache::place(mode m, uint32_t window)
{
    slot* t = table(m);
    const size_t mask = (size_t{1} << bits_) - 1;
    const size_t start = home(window, bits_);
    for (size_t i = 0; i < kProbes; ++i) {
        slot& s = t[(start + i) & mask];
        if (s.state == 0 || s.window == window)
            return &s;
    }
    return &t[start];
}

void preview_text_cache::keep_text(mode m, uint32_t window, const char* text)
{
    slot* s = place(m, window);
    s->window = window;
    s->state = 1;
    std::strncpy(s->text, text, kTextBytes - 1);
    s->text[kTextBytes - 1] = '\0';
}

void preview_text_cache::keep_address_dependent(mode m, uint32_t window)
{
    slot* s = place(m, window);
    s->window = window;
    s->state = 2;
    s->text[0] = '\0';
}
