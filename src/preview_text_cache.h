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
#pragma once

#include <cstddef>
#include <cstdint>

class preview_text_cache {
public:
    enum class mode { arm64 = 0, thumb = 1 };
    enum class found {
        nothing,            // decode, then keep_first
        text,               // valid at this address
        address_dependent,  // decode
        check,              // decode, then settle with the text decoded
    };

    static constexpr size_t kTextBytes = 128;  // 127 bytes of text and the NUL

    // A cache for a library of library_size bytes: a small library cannot
    // have many distinct windows, and gets a small table.
    static preview_text_cache* create(uint64_t library_size);
    ~preview_text_cache();
    preview_text_cache(const preview_text_cache&) = delete;
    preview_text_cache& operator=(const preview_text_cache&) = delete;

    // On `text`, copies the kept text (terminated) into text[kTextBytes].
    found look_up(mode m, uint32_t window, uint64_t address, char* text) const;
    // The text of a window seen for the first time, decoded at address.
    void keep_first(mode m, uint32_t window, uint64_t address, const char* text);
    // After `check`: the text decoded at this other address.
    void settle(mode m, uint32_t window, const char* text);

    // For the benchmark: lookups that found a text, and decodes made.
    uint64_t hits = 0, decodes = 0, lookups = 0;

private:
    enum : uint8_t { kEmpty, kAnyAddress, kDependent, kOneAddress };
    struct slot {
        uint32_t window;
        uint8_t state;
        uint64_t address;  // for kOneAddress: where the text was decoded
        char text[kTextBytes];
    };
    static constexpr unsigned kMaxSlotBits = 13;  // 8192 slots a mode: about 2.2 MB in all
    static constexpr unsigned kMinSlotBits = 4;
    static constexpr size_t kProbes = 4;

    preview_text_cache(slot* slots, unsigned bits) : slots_(slots), bits_(bits) {}
    slot* table(mode m) const { return slots_ + (static_cast<size_t>(m) << bits_); }
    slot* place(mode m, uint32_t window);

    slot* slots_;  // two tables of 2^bits_ slots, AArch64 first
    unsigned bits_;
};
