// A batch of records of one listing whose previews are read together, in
// file order, and then written in listing order. Memory is bounded by the
// batch, never by the size of a table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "large_buffer.h"
#include "preview_window.h"
#include "window_batch_reader.h"
#include "soscan.h"

// Symbol tables list functions in no order of address, so the windows of a
// small batch lie far apart and each shared read carries mostly bytes no
// window wants. A batch of this size holds every function of a large real
// library (about 30,000 in a 110 MB one), whose windows then lie close
// enough to share reads; it costs about 2.5 MB.
inline constexpr size_t kListingBatch = 32768;

template <typename Record>
class listing_batch {
public:
    // With file-order reads off, every record is written as soon as it is
    // added, its preview read alone: the plain path.
    // Without memory for a batch, the plain path it is.
    explicit listing_batch(elf_parser_state* state)
        : state_(state),
          reader_(batch_size(state) > 1 ? so_input_size(state->so_file) + kPreviewWindow : 0)
    {
        const size_t size = batch_size(state);
        if (size > 1) {
            owned_entries_ = make_large_array<entry>(size);
            refs_.reset(new (std::nothrow) window_ref[size]);
            if (owned_entries_ && refs_ && reader_.ready()) {
                entries_ = owned_entries_.get();
                capacity_ = size;
            }
        }
    }

    // Adds a record; with_preview says whether it needs the preview at
    // offset. write(record, window or nullptr) writes one record.
    template <typename Write>
    void add(const Record& record, bool with_preview, uint64_t offset, Write write)
    {
        entry& e = entries_[used_++];
        e.record = record;
        e.with_preview = with_preview;
        if (with_preview) {
            e.window.offset = offset;
            if (capacity_ == 1)
                read_window(state_->so_file, &e.window);
            else
                refs_[previews_++] = {offset, &e.window};
        }
        if (used_ == capacity_)
            flush(write);
    }

    template <typename Write>
    void flush(Write write)
    {
        if (previews_ != 0)
            reader_.read_all(state_->so_file, refs_.get(), previews_);
        for (size_t i = 0; i < used_; ++i) {
            if (i + kAhead < used_)
                bring_near(entries_[i + kAhead]);
            write(entries_[i].record, entries_[i].with_preview ? &entries_[i].window : nullptr);
        }
        used_ = 0;
        previews_ = 0;
    }

private:
    struct entry {
        Record record;
        bool with_preview;
        preview_window window;  // read when with_preview
    };

    // Writing a record first touches its name, somewhere in a string table
    // of megabytes, and its preview's slot of the decode cache: both are
    // asked for a few records ahead, so that their memory latency overlaps
    // the writing of the records before. (Every Record's `name` is an offset
    // into the loaded .dynstr.)
    static constexpr size_t kAhead = 8;
    void bring_near(const entry& e) const
    {
        __builtin_prefetch(state_->dynstr_data + e.record.name);
        if (e.with_preview)
            prefetch_preview(state_, e.window);
    }

    // Every record takes at least 16 bytes of a table in the file, so a
    // small library gets a small batch.
    static size_t batch_size(const elf_parser_state* state)
    {
        if (!g_speed_ups.file_order_reads)
            return 0;
        const uint64_t bound = so_input_size(state->so_file) / 16 + 1;
        return bound < kListingBatch ? static_cast<size_t>(bound) : kListingBatch;
    }

    elf_parser_state* state_;
    window_batch_reader reader_;
    large_array<entry> owned_entries_;
    std::unique_ptr<window_ref[]> refs_;
    entry one_entry_;
    entry* entries_ = &one_entry_;
    size_t capacity_ = 1;
    size_t used_ = 0;
    size_t previews_ = 0;
};
