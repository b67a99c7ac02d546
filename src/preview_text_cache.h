// Texts of instructions already decoded, keyed by the 4 bytes a preview
// decodes (AArch64 reads exactly 4, Thumb 2 or 4). Previews repeat heavily
// in a real library: the same prologues, the same data words.
//
// Some texts depend on the address the bytes are decoded at (branch and
// literal targets, adr, adrp). A window is kept only after it decoded to the
// same text at two addresses far apart; one that did not is remembered as
// address-dependent and decoded afresh every time.
#pragma once

#include <cstddef>
#include <cstdint>

class preview_text_cache {
public:
    enum class mode { arm64 = 0, thumb = 1 };
    enum class found { nothing, text, address_dependent };

    static constexpr size_t kTextBytes = 128;  // 127 bytes of text and the NUL

    // A cache for a library of library_size bytes: a small library cannot
    // have many distinct windows, and gets a small table.
    static preview_text_cache* create(uint64_t library_size);
    ~preview_text_cache();
    preview_text_cache(const preview_text_cache&) = delete;
    preview_text_cache& operator=(const preview_text_cache&) = delete;

    // On `text`, copies the kept text (terminated) into text[kTextBytes].
    found look_up(mode m, uint32_t window, char* text) const;
    void keep_text(mode m, uint32_t window, const char* text);
    void keep_address_dependent(mode m, uint32_t window);

    uint64_t hits = 0, misses = 0;  // for the benchmark

private:
    struct slot {
        uint32_t window;
        uint8_t state;  // 0 empty, 1 text, 2 address-dependent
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
