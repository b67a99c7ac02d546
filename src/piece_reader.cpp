#include "piece_reader.h"

#include <new>

bool piece_reader::refill_and_get(uint64_t pos, void* out, size_t len)
{
    if (pos < begin_ || pos > end_ || len > end_ - pos)
        return false;
    if (!in_pieces_)
        return so_read_exact(in_, pos, out, len);
    // A get larger than a piece, or without memory for one, is a read of
    // its own.
    if (!piece_ && len <= kPiece)
        piece_.reset(new (std::nothrow) unsigned char[kPiece]);
    if (len > kPiece || !piece_)
        return so_read_exact(in_, pos, out, len);
    const uint64_t left = end_ - pos;
    const size_t want = left < kPiece ? static_cast<size_t>(left) : kPiece;
    const int64_t got = so_read_at(in_, pos, piece_.get(), want);
    start_ = pos;
    held_ = got > 0 ? static_cast<size_t>(got) : 0;
    // Only the bytes asked for count: a piece read ahead may run into an
    // unreadable page past the table's end.
    if (len > held_) {
        so_note_read(in_, pos, len, got, so_read_use::table);
        return false;
    }
    std::memcpy(out, piece_.get(), len);
    return true;
}
