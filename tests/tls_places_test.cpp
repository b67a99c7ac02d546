// Relocation places of libraries with thread-local storage. .tbss (NOBITS,
// TLS) takes no address space of the image: its address range is only the
// template of each thread's block and overlaps the sections the linker lays
// after it (.got, .data). A place there lies in those sections, as the
// program headers map it; the same file without section headers must give
// the same reports and the same memory-position line.
//
// The libraries are linked here, at test time, by the linkers that make
// them in the field: lld (clang for Android API 29 with ELF TLS, and for
// glibc) and GNU ld (the host's gcc; its only target here is x86-64).
#include <elf.h>

#include <cstring>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "address_map.h"
#include "reference_reports.h"
#include "test_support.h"

namespace {

// A small .tdata and a .tbss of 12 KiB, larger than what the linker lays
// after it, and pointers to imported objects in .data.
const char* const kTdataAndTbss = R"(
extern void ext_fn(void);
extern int ext_var;
__thread int small_tdata = 7;
__thread char big_tbss[0x3000];
void (*fn_ptr)(void) = ext_fn;
int *var_ptr = &ext_var;
int touch(int i) { big_tbss[i] = 1; return small_tdata + big_tbss[i]; }
)";

// .tbss alone, no .tdata.
const char* const kTbssAlone = R"(
extern void ext_fn(void);
extern int ext_var;
__thread char big_tbss[0x3000];
void (*fn_ptr)(void) = ext_fn;
int *var_ptr = &ext_var;
int touch(int i) { big_tbss[i] = 1; return big_tbss[i + 1]; }
)";

bool have(const std::string& tool)
{
    return command_output("command -v '" + tool + "' > /dev/null && echo yes || true") == "yes\n";
}

// The lowest and the highest address of each .tbss, from readelf -SW.
struct range {
    uint64_t begin, end;
};
std::vector<range> tbss_ranges(const std::string& path)
{
    std::vector<range> out;
    std::istringstream in(command_output("readelf -SW '" + path + "'"));
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find(".tbss ");
        if (at == std::string::npos) continue;
        std::istringstream fields(line.substr(at));
        std::string name, type, address, offset, size;
        fields >> name >> type >> address >> offset >> size;
        const uint64_t begin = std::stoull(address, nullptr, 16);
        out.push_back({begin, begin + std::stoull(size, nullptr, 16)});
    }
    return out;
}

// How many relocations that name a symbol have their place in a .tbss's
// range (readelf -rW): the places the fault would map wrong.
size_t named_places_in(const std::string& path, const std::vector<range>& ranges)
{
    size_t count = 0;
    std::istringstream in(command_output("readelf -rW '" + path + "'"));
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string offset, info;
        if (!(fields >> offset >> info) || offset.find_first_not_of("0123456789abcdef") != std::string::npos ||
            info.size() != 16 || info.compare(0, 8, "00000000") == 0)
            continue;
        const uint64_t place = std::stoull(offset, nullptr, 16);
        for (const range& r : ranges) count += place >= r.begin && place < r.end;
    }
    return count;
}

// The memory-position line of a run's standard output, "" when none.
std::string shift_line(const std::string& out)
{
    const size_t at = out.find("提示: 函数");
    if (at == std::string::npos) return "";
    return out.substr(at, out.find('\n', at) + 1 - at);
}

// The reports and the memory-position line of so_path and of its twin
// without section headers: those worked out from readelf's r_offset and
// program headers (and cstool's previews). Returns so_path's normal report.
std::string expect_places_as_segments_map_them(const std::string& so_path, const temp_dir& dir)
{
    const std::string twin = dir.file("nosections.so");
    command_output("llvm-objcopy --strip-sections '" + so_path + "' '" + twin + "'");
    const std::string expected_line = reference_shift_hint(so_path);
    const reference_reports expected = make_reference_reports(so_path, so_path);
    std::string normal;
    for (const std::string& path : {so_path, twin}) {
        SCOPED_TRACE(path);
        temp_dir sandbox;
        run_result r = run_soscan(path + "\n", sandbox.path);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string got = read_text(sandbox.file("vadrek.txt"));
        if (path == so_path) {
            normal = got;
            EXPECT_EQ(got, expected.normal);
        }
        EXPECT_EQ(without_path_line(got), without_path_line(expected.normal));
        EXPECT_EQ(read_text(sandbox.file("vadrelerror.txt")), expected.error);
        EXPECT_EQ(shift_line(r.out), expected_line) << r.out;
    }
    return normal;
}

}  // namespace

// The rule itself: the first section whose range holds the place, a
// thread-local one without file bytes passed over; a section without file
// bytes that is not thread-local (.bss) takes part as before.
TEST(TlsPlaces, FirstSectionHoldingThePlace)
{
    const auto section = [](uint32_t type, uint64_t flags, uint64_t addr, uint64_t offset, uint64_t size) {
        Elf64_Shdr s{};
        s.sh_type = type;
        s.sh_flags = flags;
        s.sh_addr = addr;
        s.sh_offset = offset;
        s.sh_size = size;
        return s;
    };
    const Elf64_Shdr tbss = section(SHT_NOBITS, SHF_ALLOC | SHF_WRITE | SHF_TLS, 0x1000, 0x800, 0x3000);
    const Elf64_Shdr bss = section(SHT_NOBITS, SHF_ALLOC | SHF_WRITE, 0x1000, 0x800, 0x3000);
    const Elf64_Shdr tdata = section(SHT_PROGBITS, SHF_ALLOC | SHF_WRITE | SHF_TLS, 0x1000, 0x800, 0x3000);
    const Elf64_Shdr data = section(SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 0x2000, 0x900, 0x100);
    const struct {
        const char* what;
        Elf64_Shdr first;
        uint64_t place, offset;
    } cases[] = {
        {".tbss before .data: .data's first byte", tbss, 0x2000, 0x900},
        {".tbss before .data: .data's last byte", tbss, 0x20ff, 0x9ff},
        {".tbss before .data: past .data, in .tbss alone", tbss, 0x2100, 0},
        {".tbss before .data: .tbss's first byte", tbss, 0x1000, 0},
        {".bss before .data: the .bss, as before", bss, 0x2000, 0x1800},
        {".bss before .data: .bss's first byte", bss, 0x1000, 0x800},
        {".tdata before .data: the .tdata, its bytes", tdata, 0x2000, 0x1800},
        {".tdata before .data: .tdata's last byte", tdata, 0x3fff, 0x37ff},
        {".tdata before .data: past both", tdata, 0x4000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Elf64_Shdr sections[] = {Elf64_Shdr{}, c.first, data};
        const address_tables tables{sections, 3, nullptr, 0};
        EXPECT_EQ(place_file_offset(tables, c.place), c.offset);
    }
}

TEST(TlsPlaces, LinkedLibrariesMapPlacesAsTheirSegments)
{
    const std::string android = "clang --target=aarch64-linux-android29 -fno-emulated-tls -fuse-ld=lld";
    const std::string glibc_lld = "clang --target=aarch64-linux-gnu -fuse-ld=lld";
    const std::string gnu_ld = "gcc -fuse-ld=bfd";
    const struct {
        const char* what;
        std::string compiler;
        const char* source;
    } cases[] = {
        // .data in a second RW segment, after .got's RELRO one.
        {"lld for Android: small .tdata, large .tbss", android, kTdataAndTbss},
        {"lld for Android: .tbss alone", android, kTbssAlone},
        {"lld for glibc: small .tdata, large .tbss", glibc_lld, kTdataAndTbss},
        {"GNU ld: small .tdata, large .tbss", gnu_ld, kTdataAndTbss},
        {"GNU ld: .tbss alone", gnu_ld, kTbssAlone},
    };
    for (const char* tool : {"clang", "ld.lld", "gcc", "llvm-objcopy"})
        if (!have(tool)) GTEST_SKIP() << "needs " << tool;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        write_file(dir.file("tls.c"), bytes(c.source, c.source + std::strlen(c.source)));
        const std::string so = dir.file("libtls.so");
        command_output(c.compiler + " -O1 -fPIC -shared -nostdlib -Wl,--build-id=none -o '" + so + "' '" +
                       dir.file("tls.c") + "'");
        // The case shows the fault: named places inside .tbss's range.
        ASSERT_GT(named_places_in(so, tbss_ranges(so)), 0u);
        expect_places_as_segments_map_them(so, dir);
    }
}

// Where this was found: Debian's liblsan (GNU ld, x86-64), whose .tbss
// overlaps .data.rel.ro, .got and .got.plt. Checked where the package
// liblsan0 is installed.
TEST(TlsPlaces, DebiansLiblsan)
{
    const std::string lsan = "/usr/lib/x86_64-linux-gnu/liblsan.so.0.0.0";
    if (!std::filesystem::exists(lsan)) GTEST_SKIP() << "liblsan0 not installed";
    temp_dir dir;
    ASSERT_GT(named_places_in(lsan, tbss_ranges(lsan)), 0u);
    const std::string normal = expect_places_as_segments_map_them(lsan, dir);
    // readelf -rW: the GLOB_DAT of pthread_detach at 0x62dd0, in the RW
    // segment that maps 0x61a88 from file offset 0x60a88 (readelf -lW).
    EXPECT_NE(normal.find("外部符号: pthread_detach\n  在当前SO中的引用位置偏移: 0x61dd0\n"), std::string::npos);
}
