// The one buffered reader of a region walked forward: in pieces it reads
// the library once per 64 KiB, and on the plain path (every speed-up off)
// once per get, so that the equivalence checks compare two readings of the
// file and not the piece reader with itself. Both deliver what positioned
// reads of the same bytes give, and nothing at or beyond the region's end.
#include <stdexcept>

#include <gtest/gtest.h>

#include "piece_reader.h"
#include "so_input_open.h"
#include "test_support.h"

namespace {

bytes pattern(size_t n)
{
    bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 7 + i / 251);
    return b;
}

struct uncached_input {
    // Declared before in: the open that initialises in fills them in.
    so_open_findings found;
    failure why;
    so_input* in;
    explicit uncached_input(const std::string& path) : in(so_input_open(path.c_str(), false, &found, &why))
    {
        if (in == nullptr) throw std::runtime_error("cannot open " + path);
    }
    ~uncached_input() { so_input_close(in); }
};

}  // namespace

TEST(PieceReader, PlainPathReadsOncePerGetPiecesOncePerPiece)
{
    temp_dir dir;
    const bytes file = pattern(100000);
    write_file(dir.file("f"), file);
    const uint64_t begin = 1000, entry = 24, count = 19;  // 19 symbols of 24 bytes
    const struct {
        piece_reader::mode how;
        uint64_t reads;
    } cases[] = {
        {piece_reader::mode::each_get_alone, count},
        {piece_reader::mode::in_pieces, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reads);
        uncached_input f(dir.file("f"));
        piece_reader reader(f.in, begin, begin + count * entry, c.how);
        for (uint64_t i = 0; i < count; ++i) {
            unsigned char got[24];
            ASSERT_TRUE(reader.get(begin + i * entry, got, entry));
            EXPECT_EQ(bytes(got, got + entry), bytes(file.begin() + begin + i * entry,
                                                     file.begin() + begin + (i + 1) * entry));
        }
        EXPECT_EQ(f.in->file_reads, c.reads);
    }
}

TEST(PieceReader, NothingAtOrBeyondTheRegionsEnd)
{
    temp_dir dir;
    const bytes file = pattern(5000);
    write_file(dir.file("f"), file);
    for (piece_reader::mode how : {piece_reader::mode::each_get_alone, piece_reader::mode::in_pieces}) {
        uncached_input f(dir.file("f"));
        const uint64_t begin = 100, end = 4000;
        piece_reader reader(f.in, begin, end, how);
        unsigned char got[24];
        EXPECT_TRUE(reader.get(end - 24, got, 24));   // the last bytes of the region
        EXPECT_FALSE(reader.get(end - 23, got, 24));  // one byte beyond it
        EXPECT_FALSE(reader.get(begin - 1, got, 24)); // before it
        EXPECT_TRUE(reader.get(begin, got, 24));
        EXPECT_EQ(bytes(got, got + 24), bytes(file.begin() + begin, file.begin() + begin + 24));
    }
}
