// Memory for the few large buffers of a run: the dynamic string table, a
// listing batch, the decode cache. Their contents are reached at scattered
// places, a page or more apart, so each 4 KiB page costs a page fault on its
// first touch and a TLB miss on most accesses after it. Where the kernel
// offers transparent huge pages on request, such a buffer asks for them;
// elsewhere it is ordinary memory, used the same way.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

// Room for size bytes (not cleared), to be released with std::free;
// nullptr when it cannot be had.
void* large_buffer_alloc(size_t size);

struct large_buffer_free {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using large_array = std::unique_ptr<T[], large_buffer_free>;

// An array of count elements of a trivially copyable type, not cleared.
template <typename T>
large_array<T> make_large_array(size_t count)
{
    if (count > SIZE_MAX / sizeof(T))
        return large_array<T>();
    return large_array<T>(static_cast<T*>(large_buffer_alloc(count * sizeof(T))));
}
