// A batch of records of one listing whose previews are read together, in
// file order, and then written in listing order. Memory is bounded by the
// batch, never by the size of a table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "preview_window.h"
#include "soscan.h"

inline constexpr size_t kListingBatch = 8192;

template <typename Record>
class listing_batch {
public:
    // With file-order reads off, every record is written as soon as it is
    // added, its preview read alone: the plain path.
    // Without memory for a batch, the plain path it is.
    explicit listing_batch(elf_parser_state* state)
        : state_(state), reader_(batch_size(state), so_input_size(state->so_file) + kPreviewWindow)
    {
        const size_t size = batch_size(state);
        if (size > 1) {
            owned_records_.reset(new (std::nothrow) Record[size]);
            owned_windows_.reset(new (std::nothrow) preview_window[size]);
            packed_.reset(new (std::nothrow) preview_window[size]);
            if (owned_records_ && owned_windows_ && packed_ && reader_.ready()) {
                records_ = owned_records_.get();
                windows_ = owned_windows_.get();
                capacity_ = size;
            }
        }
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
    // Every record takes at least 16 bytes of a table in the file, so a
    // small library gets a small batch.
    static size_t batch_size(const elf_parser_state* state)
    {
        if (!g_soscan_tuning.file_order_reads)
            return 0;
        const uint64_t bound = so_input_size(state->so_file) / 16 + 1;
        return bound < kListingBatch ? static_cast<size_t>(bound) : kListingBatch;
    }

    // The windows that want a preview are moved to the front, read, and put
    // back in their places.
    void read_previews()
    {
        if (capacity_ == 1) {
            read_window(state_->so_file, &windows_[0]);
            return;
        }
        preview_window* packed = packed_.get();
        size_t k = 0;
        for (size_t i = 0; i < used_; ++i)
            if (windows_[i].n != -2)
                packed[k++] = windows_[i];
        reader_.read_all(state_->so_file, packed, k);
        k = 0;
        for (size_t i = 0; i < used_; ++i)
            if (windows_[i].n != -2)
                windows_[i] = packed[k++];
    }

    elf_parser_state* state_;
    window_batch_reader reader_;
    std::unique_ptr<Record[]> owned_records_;
    std::unique_ptr<preview_window[]> owned_windows_;
    std::unique_ptr<preview_window[]> packed_;
    Record one_record_;
    preview_window one_window_;
    Record* records_ = &one_record_;
    preview_window* windows_ = &one_window_;
    size_t capacity_ = 1;
    size_t used_ = 0;
    size_t previews_ = 0;
};
