// The one buffered reader of a region walked forward: a symbol table, a
// relocation table, a packed relocation stream, an archive's central
// directory. Reads go to the library in pieces of 64 KiB instead of one
// read per record, and each get delivers exactly what a positioned read of
// those bytes would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "so_input.h"

class piece_reader {
public:
    static constexpr size_t kPiece = 64 * 1024;

    // How gets reach the library: through a piece read ahead, or each in a
    // positioned read of its own (the plain path the speed-up switch
    // turns the pieces off for).
    enum class mode { in_pieces, each_get_alone };

    // The region is [begin, end) of the library; nothing at or beyond end
    // is ever delivered. end UINT64_MAX: up to wherever the library ends.
    piece_reader(so_input* in, uint64_t begin = 0, uint64_t end = UINT64_MAX, mode how = mode::in_pieces)
        : in_(in), begin_(begin), end_(end), in_pieces_(how == mode::in_pieces)
    {
    }

    // The len bytes at pos, all inside the region: false when the region
    // or the library ends first, or a read fails (errno tells why).
    bool get(uint64_t pos, void* out, size_t len)
    {
        if (len == 0)
            return true;  // nothing to deliver, wherever it lies
        if (piece_holds(pos, len)) {
            std::memcpy(out, piece_.get() + (pos - start_), len);
            return true;
        }
        return refill_and_get(pos, out, len);
    }

    // Sequential use: the next len bytes, or skipping them. Both are false
    // when the region ends first; the position then stays where it was.
    bool read(void* out, size_t len)
    {
        if (!get(next_, out, len))
            return false;
        next_ += len;
        return true;
    }
    bool skip(uint64_t len)
    {
        if (next_ > end_ || len > end_ - next_)
            return false;
        next_ += len;
        return true;
    }
    uint64_t position() const { return next_; }

private:
    // [pos, pos + len) lies inside the bytes of the piece held.
    bool piece_holds(uint64_t pos, size_t len) const
    {
        return held_ != 0 && pos >= start_ && pos - start_ <= held_ && len <= held_ - (pos - start_);
    }
    bool refill_and_get(uint64_t pos, void* out, size_t len);

    so_input* in_;
    uint64_t begin_;
    uint64_t end_;
    bool in_pieces_;
    uint64_t next_ = begin_;
    uint64_t start_ = 0;  // library position of piece_[0]
    size_t held_ = 0;     // bytes of piece_ that hold the library's
    std::unique_ptr<unsigned char[]> piece_;
};
