// A batch of records of one listing whose previews are read together, in
// file order, and then written in listing order. Memory is bounded by the
// batch, never by the size of a table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "preview_window.h"
#include "soscan.h"

inline constexpr size_t kListingBatch = 8192;

template <typename Record>
class listing_batch {
public:
    // With file-order reads off, every record is written as soon as it is
    // added, its preview read alone: the plain path.
    explicit listing_batch(elf_parser_state* state)
        : state_(state),
          capacity_(g_soscan_tuning.file_order_reads ? kListingBatch : 1),
          records_(new Record[capacity_]),
          windows_(new preview_window[capacity_]),
          reader_(capacity_)
    {
    }

    // Adds a record; with_preview says whether it needs the preview at
    // offset. write(record, window or nullptr) writes one record.
    template <typename Write>
    void add(const Record& record, bool with_preview, uint64_t offset, Write write)
    {
        records_[used_] = record;
        preview_window& w = windows_[used_];
        w.offset = offset;
        w.n = with_preview ? 0 : -2;  // -2: no preview wanted
        if (with_preview)
            ++previews_;
        if (++used_ == capacity_)
            flush(write);
    }

    template <typename Write>
    void flush(Write write)
    {
        if (previews_ != 0)
            read_previews();
        for (size_t i = 0; i < used_; ++i)
            write(records_[i], windows_[i].n == -2 ? nullptr : &windows_[i]);
        used_ = 0;
        previews_ = 0;
    }

private:
    // The windows that want a preview are moved to the front, read, and put
    // back in their places.
    void read_previews()
    {
        if (capacity_ == 1) {
            read_window(state_->so_file, &windows_[0]);
            return;
        }
        std::unique_ptr<preview_window[]>& packed = packed_;
        if (!packed)
            packed.reset(new preview_window[capacity_]);
        size_t k = 0;
        for (size_t i = 0; i < used_; ++i)
            if (windows_[i].n != -2)
                packed[k++] = windows_[i];
        reader_.read_all(state_->so_file, packed.get(), k);
        k = 0;
        for (size_t i = 0; i < used_; ++i)
            if (windows_[i].n != -2)
                windows_[i] = packed[k++];
    }

    elf_parser_state* state_;
    size_t capacity_;
    std::unique_ptr<Record[]> records_;
    std::unique_ptr<preview_window[]> windows_;
    std::unique_ptr<preview_window[]> packed_;
    window_batch_reader reader_;
    size_t used_ = 0;
    size_t previews_ = 0;
};
