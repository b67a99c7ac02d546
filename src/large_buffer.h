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
#include <new>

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

// An allocator for a std::vector that grows into megabytes: its storage
// from large_buffer_alloc (whole huge pages, aligned to one, where the
// kernel offers them), so that a vector filled once in order costs a fault
// per huge page.
template <typename T>
struct large_allocator {
    using value_type = T;
    large_allocator() = default;
    template <typename U>
    large_allocator(const large_allocator<U>&) noexcept
    {
    }
    T* allocate(size_t count)
    {
        void* p = count > SIZE_MAX / sizeof(T) ? nullptr : large_buffer_alloc(count * sizeof(T));
        if (p == nullptr)
            throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) noexcept { std::free(p); }
};
template <typename T, typename U>
bool operator==(const large_allocator<T>&, const large_allocator<U>&) noexcept
{
    return true;
}
template <typename T, typename U>
bool operator!=(const large_allocator<T>&, const large_allocator<U>&) noexcept
{
    return false;
}
