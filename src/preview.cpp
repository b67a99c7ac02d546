#include <cstring>

#include "decode_cache.h"
#include "soscan.h"
#include "texts.h"

namespace {

// Appends text to the terminated contents of buf, cut so that at most
// size - 1 bytes are held.
void append_cut(char* buf, uint64_t size, size_t* len, const char* text, size_t text_len)
{
    uint64_t room = size - 1 - *len;
    size_t n = text_len < room ? text_len : static_cast<size_t>(room);
    std::memcpy(buf + *len, text, n);
    *len += n;
    buf[*len] = '\0';
}

void put_text(char* buf, uint64_t size, const char* text)
{
    size_t len = 0;
    buf[0] = '\0';
    append_cut(buf, size, &len, text, std::strlen(text));
}

// Decodes one instruction into buf: "mnemonic", or "mnemonic    operands".
void decode_one(csh handle, const uint8_t* code, size_t code_size, uint64_t address,
                char* buf, uint64_t size)
{
    cs_insn* insn = nullptr;
    size_t count = cs_disasm(handle, code, code_size, address, 1, &insn);
    if (count == 0) {
        put_text(buf, size, texts::kPreviewUndecodable);
        return;
    }
    size_t len = 0;
    buf[0] = '\0';
    append_cut(buf, size, &len, insn->mnemonic, std::strlen(insn->mnemonic));
    size_t op_len = std::strlen(insn->op_str);
    if (op_len != 0) {
        append_cut(buf, size, &len, texts::kPreviewSeparator.data(),
                   texts::kPreviewSeparator.size());
        append_cut(buf, size, &len, insn->op_str, op_len);
    }
    cs_free(insn, count);
}

// One mode of a preview through the cache: the text kept for these four
// bytes, or a fresh decode (see decode_cache.h for when a text is
// reused at another address).
void decode_cached(decode_cache* cache, decode_cache::mode mode, csh handle,
                   const uint8_t* code, size_t code_size, uint64_t address, char* buf,
                   uint64_t size)
{
    uint32_t key;
    std::memcpy(&key, code, sizeof key);
    ++cache->lookups;
    const char* kept = nullptr;
    const decode_cache::found found = cache->look_up(mode, key, address, &kept);
    if (found == decode_cache::found::text) {
        ++cache->hits;
        put_text(buf, size, kept);
        return;
    }
    char text[decode_cache::kTextBytes];
    ++cache->decodes;
    decode_one(handle, code, code_size, address, text, sizeof text);
    if (found == decode_cache::found::nothing)
        cache->keep_first(mode, key, address, text);
    else if (found == decode_cache::found::check)
        cache->settle(mode, key, text);
    put_text(buf, size, text);
}

}  // namespace

void preview_from_window(elf_parser_state* state, const preview_window& w, char* arm64_text,
                         char* thumb_text, uint64_t text_size)
{
    // A buffer of no bytes cannot even hold the terminating NUL.
    if (text_size == 0)
        return;
    if (w.n < 0) {
        put_text(arm64_text, text_size, texts::kPreviewBadOffset);
        put_text(thumb_text, text_size, texts::kPreviewBadOffset);
        return;
    }
    if (w.n == 0) {
        put_text(arm64_text, text_size, texts::kPreviewReadFailed);
        put_text(thumb_text, text_size, texts::kPreviewReadFailed);
        return;
    }
    const size_t n = static_cast<size_t>(w.n);
    // Only the first 4 bytes are ever decoded; nearer the end of the file
    // the bytes are too few to be a key, and are decoded afresh.
    decode_cache* cache = state->decode_cache;
    if (cache != nullptr && n >= 4 && text_size <= decode_cache::kTextBytes) {
        decode_cached(cache, decode_cache::mode::arm64, state->arm64_handle, w.bytes, n, w.offset,
                      arm64_text, text_size);
        decode_cached(cache, decode_cache::mode::thumb, state->thumb_handle, w.bytes, n, w.offset,
                      thumb_text, text_size);
        return;
    }
    decode_one(state->arm64_handle, w.bytes, n, w.offset, arm64_text, text_size);
    decode_one(state->thumb_handle, w.bytes, n, w.offset, thumb_text, text_size);
}

void prefetch_preview(const elf_parser_state* state, const preview_window& w)
{
    if (state->decode_cache != nullptr && w.n >= 4) {
        uint32_t key;
        std::memcpy(&key, w.bytes, sizeof key);
        state->decode_cache->prefetch(key);
    }
}

void disassemble_opcodes(elf_parser_state* state, uint64_t offset, char* arm64_text,
                         char* thumb_text, uint64_t text_size)
{
    if (text_size == 0)
        return;
    preview_window w;
    w.offset = offset;
    read_window(state->so_file, &w);
    preview_from_window(state, w, arm64_text, thumb_text, text_size);
}
