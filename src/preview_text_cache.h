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

    preview_text_cache();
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
    static constexpr size_t kSlotBits = 13;  // 8192 slots a mode: about 2.2 MB in all
    static constexpr size_t kSlots = size_t{1} << kSlotBits;
    static constexpr size_t kProbes = 4;

    slot* place(mode m, uint32_t window);
    slot slots_[2][kSlots];
};
