// The memory of the large buffers: usable over its whole size, errno left
// as it was (the failure lines name it), and a size that cannot be had
// refused rather than wrapped.
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "large_buffer.h"

TEST(LargeBuffer, WholeSizeUsableAndErrnoKept)
{
    for (size_t size : {size_t{0}, size_t{100}, (size_t{1} << 20) - 1, size_t{1} << 20,
                        (size_t{3} << 20) + 5}) {
        SCOPED_TRACE(size);
        errno = EIO;
        large_array<unsigned char> p(static_cast<unsigned char*>(large_buffer_alloc(size)));
        EXPECT_EQ(errno, EIO);
        ASSERT_NE(p, nullptr);
        std::memset(p.get(), 0xa5, size);
        if (size != 0) {
            EXPECT_EQ(p[size - 1], 0xa5);
        }
    }
}

TEST(LargeBuffer, SizesThatCannotBeHadAreRefused)
{
    EXPECT_EQ(large_buffer_alloc(SIZE_MAX), nullptr);
    EXPECT_EQ(large_buffer_alloc(SIZE_MAX - 10), nullptr);
    EXPECT_EQ(make_large_array<uint64_t>(SIZE_MAX / 4), nullptr);
}
