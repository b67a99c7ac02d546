/*
 * Fills one preview window with a single positioned read, noting the read whenever it returns
 * other than 16 bytes.
 */
#include "preview_window.h"

void read_window(so_input* in, preview_window* w)
{
    const int64_t got = so_read_at(in, w->offset, w->bytes, kPreviewWindow);
    w->n = static_cast<int32_t>(got);
    if (got != static_cast<int64_t>(kPreviewWindow))
        so_note_read(in, w->offset, kPreviewWindow, got, so_read_use::preview);
}
