#include <cstring>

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

}  // namespace

void disassemble_opcodes(elf_parser_state* state, uint64_t offset, char* arm64_text,
                         char* thumb_text, uint64_t text_size)
{
    // A buffer of no bytes cannot even hold the terminating NUL.
    if (text_size == 0)
        return;
    uint8_t window[16];
    int64_t got = so_read_at(state->so_file, offset, window, sizeof window);
    if (got < 0) {
        put_text(arm64_text, text_size, texts::kPreviewBadOffset);
        put_text(thumb_text, text_size, texts::kPreviewBadOffset);
        return;
    }
    if (got == 0) {
        put_text(arm64_text, text_size, texts::kPreviewReadFailed);
        put_text(thumb_text, text_size, texts::kPreviewReadFailed);
        return;
    }
    size_t n = static_cast<size_t>(got);
    decode_one(state->arm64_handle, window, n, offset, arm64_text, text_size);
    decode_one(state->thumb_handle, window, n, offset, thumb_text, text_size);
}
