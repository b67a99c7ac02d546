// Texts of instructions already decoded, keyed by the 4 bytes a preview
// decodes (AArch64 reads exactly 4, Thumb 2 or 4). Previews repeat heavily
// in a real library: the same prologues, the same data words.
//
// Some texts depend on the address the bytes are decoded at (branch and
// literal targets, adr, adrp). A window's first text is kept for the address
// it was decoded at only. When the window comes again at an address in
// another page, it is decoded there: the same text at two addresses in
// different pages means it depends on no address (every address-relative
// form, by byte, by 4-byte word or by 4 KiB page, differs between them), and
// the text is kept for every address; a different text marks the window as
// address-dependent, decoded afresh every time.
//
// One slot holds both modes' texts of a window, in two cache lines: a
// preview looks up both. Texts too long for a slot are never kept.
#pragma once

#include <cstddef>
#include <cstdint>

#include "large_buffer.h"

class decode_cache {
public:
    enum class mode { arm64 = 0, thumb = 1 };
    enum class found {
        nothing,             // decode, then keep_first
        text,                // valid at this address
        depends_on_address,  // known to: decode, keep nothing
        same_page_unproven,  // kept for another address of this page, which proves
                             // nothing either way: decode, keep nothing
        check,               // kept for an address in another page: decode, then
                             // settle with the text decoded
    };

    static constexpr size_t kTextBytes = 128;  // a decoded text: 127 bytes and the NUL

    // A cache for a library of library_size bytes: a small library cannot
    // have many distinct windows, and gets a small table.
    static decode_cache* create(uint64_t library_size);
    decode_cache(const decode_cache&) = delete;
    decode_cache& operator=(const decode_cache&) = delete;

    // Asks for the window's slot to be brought near, ahead of its look-up.
    void prefetch(uint32_t window) const;
    // On `text`, *text points at the kept text (terminated), valid until the
    // next change to the cache.
    found look_up(mode m, uint32_t window, uint64_t address, const char** text) const;
    // The text of a window seen for the first time, decoded at address.
    void keep_first(mode m, uint32_t window, uint64_t address, const char* text);
    // After `check`: the text decoded at this other address.
    void settle(mode m, uint32_t window, const char* text);

    // For the benchmark: lookups that found a text, and decodes made.
    uint64_t hits = 0, decodes = 0, lookups = 0;
    // Slots of the table (a power of two).
    size_t slot_count() const { return size_t{1} << bits_; }

private:
    enum : uint8_t { kUnknown, kAnyAddress, kDependent, kOneAddress };
    // A kept text: at most 51 bytes and the NUL, so that a slot holds both
    // modes' texts in two cache lines. Longer texts are decoded every time.
    static constexpr size_t kKeptBytes = 52;
    struct slot {
        uint32_t window;
        bool used;
        uint8_t state[2];       // by mode
        uint64_t address[2];    // for kOneAddress: where the text was decoded
        char text[2][kKeptBytes];
    };
    static_assert(sizeof(slot) == 128, "a slot is two cache lines");
    static constexpr unsigned kMaxSlotBits = 14;  // 16384 slots: 2 MB
    static constexpr unsigned kMinSlotBits = 4;
    static constexpr size_t kProbes = 4;

    decode_cache(large_array<slot> slots, unsigned bits);
    size_t home(uint32_t window) const;
    // Index of the window's slot; kNone when it holds none.
    size_t find(uint32_t window) const;
    static constexpr size_t kNone = SIZE_MAX;
    slot* place(uint32_t window);

    large_array<slot> slots_;  // 2^bits_ of them
    unsigned bits_;
};
