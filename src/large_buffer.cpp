#include "large_buffer.h"

#include <cerrno>
#include <sys/mman.h>

namespace {
constexpr size_t kHugePage = size_t{2} << 20;
// Below this a buffer spans too few pages for a huge one to pay for the
// memory it rounds up to.
constexpr size_t kWorthHugePages = size_t{1} << 20;
}  // namespace

void* large_buffer_alloc(size_t size)
{
    if (size < kWorthHugePages)
        return std::malloc(size == 0 ? 1 : size);
    if (size > SIZE_MAX - (kHugePage - 1))
        return nullptr;
    // Whole huge pages, aligned to one, so that the advice covers the
    // buffer and nothing else of the heap.
    const size_t rounded = (size + kHugePage - 1) & ~(kHugePage - 1);
    void* p = std::aligned_alloc(kHugePage, rounded);
#ifdef MADV_HUGEPAGE
    // Only advice: where it is refused, the buffer is ordinary memory.
    // errno is left as it was: the failure lines name it.
    if (p != nullptr) {
        const int saved = errno;
        madvise(p, rounded, MADV_HUGEPAGE);
        errno = saved;
    }
#endif
    return p;
}
