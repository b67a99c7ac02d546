// The JNI fixture in each form of dynamic relocations the test build links
// it in: what llvm-readelf shows of it, and the RegisterNatives search run
// over the pointers its relocations give, as llvm-readelf decodes them (the
// packed forms too), against the tables fixtures/jni_natives.c declares.
#include <gtest/gtest.h>

#include <elf.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "jni_names.h"
#include "native_tables.h"
#include "test_support.h"

namespace {

// The relocation forms the fixture is built in; each names libjni_natives_<form>.so under
// SOSCAN_JNI_FIXTURES, both here and in the tests below.
const char* const kForms[] = {"rela", "relr", "aps2", "rel"};

std::string fixture(const std::string& form)
{
    return std::string(SOSCAN_JNI_FIXTURES) + "/libjni_natives_" + form + ".so";
}

// Splits on runs of whitespace, so llvm-readelf's columns can be taken by position whatever their
// padding.
std::vector<std::string> words(const std::string& line)
{
    std::istringstream in(line);
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Base 16 takes readelf's values with or without a leading 0x.
uint64_t hex(const std::string& s) { return std::stoull(s, nullptr, 16); }

// A symbol table row: "Num: Value Size Type Bind Vis Ndx Name".
bool symbol_row(const std::vector<std::string>& w)
{
    // The first word must be a number followed by a colon, such as "12:". This drops the "Num:"
    // heading. It also drops any row that lacks exactly eight columns, for instance one with no
    // name.
    return w.size() == 8 && w[0].size() > 1 && w[0].back() == ':' && std::isdigit(static_cast<unsigned char>(w[0][0]));
}

// One PT_LOAD row: its file offset, its virtual address, its size in the file, and whether its
// flags include E.
struct load {
    uint64_t offset, address, file_size;
    bool executable;
};

// The library as llvm-readelf shows it: its loads, its symbols and its
// bytes, read back for the search as a reader would.
struct readelf_library : native_table_reader {
    std::string bytes;
    std::vector<load> loads;
    std::map<std::string, uint64_t> symbol_values;  // .symtab and .dynsym
    std::map<uint32_t, std::string> imports;        // undefined .dynsym entries by index
    known_pointers pointers;

    explicit readelf_library(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        for (const std::string& line : lines(command_output("llvm-readelf -l -W '" + path + "'"))) {
            const std::vector<std::string> w = words(line);
            // In llvm-readelf -l the columns are Type Offset VirtAddr PhysAddr FileSiz MemSiz Flg
            // Align, so w[4] is the file size. Flags "R E" hold " E ", which marks the load
            // executable.
            if (w.size() >= 7 && w[0] == "LOAD")
                loads.push_back({hex(w[1]), hex(w[2]), hex(w[4]), line.find(" E ") != std::string::npos});
        }
        for (const std::string& line : lines(command_output("llvm-readelf -s -W '" + path + "'"))) {
            const std::vector<std::string> w = words(line);
            // -s lists .dynsym and then .symtab. A name defined in both keeps the value of the row
            // read last.
            if (symbol_row(w) && w[6] != "UND")
                symbol_values[w[7]] = hex(w[1]);
        }
        for (const std::string& line : lines(command_output("llvm-readelf --dyn-syms -W '" + path + "'"))) {
            const std::vector<std::string> w = words(line);
            // Keyed by the row's Num, the dynamic symbol index that a relocation's info names in
            // its high 32 bits.
            if (symbol_row(w) && w[6] == "UND")
                imports[static_cast<uint32_t>(std::stoul(w[0]))] = w[7];
        }
        // Runs last because read_pointers needs bytes and loads for slot(), and imports and
        // symbol_values to resolve ABS64.
        read_pointers(path);
    }

    // RELATIVE: the addend, or, where the form keeps none (RELR, REL), the
    // slot's bytes; ABS64 against a defined symbol: its value; against an
    // import: the symbol.
    void read_pointers(const std::string& path)
    {
        // llvm-readelf -r expands RELR and the Android packed form into rows as well, so this one
        // parser serves all four forms.
        for (const std::string& line : lines(command_output("llvm-readelf -r -W '" + path + "'"))) {
            const std::vector<std::string> w = words(line);
            // Skips headings, blank lines and anything whose third column is not an AArch64
            // relocation type.
            if (w.size() < 3 || w[2].rfind("R_AARCH64_", 0) != 0)
                continue;
            const uint64_t place = hex(w[0]);
            uint64_t in_place = 0;
            // in_place is the slot's current bytes, which hold the addend in forms that keep none
            // in the row (RELR and REL print only three columns).
            EXPECT_TRUE(slot(place, &in_place)) << line;
            if (w[2] == "R_AARCH64_RELATIVE") {
                pointers.push_back({place, w.size() > 3 ? hex(w[3]) : in_place, 0});
            } else if (w[2] == "R_AARCH64_ABS64") {
                // The symbol index is the info's high 32 bits. For example, info
                // 0x0000000300000101 names symbol 3 with type 0x101.
                const uint32_t symbol = static_cast<uint32_t>(hex(w[1]) >> 32);
                // A RELA row for ABS64 reads "Offset Info Type Value Name + Addend", so the addend
                // is the seventh word.
                const uint64_t addend = w.size() > 6 ? hex(w[6]) : in_place;
                // An import has no value in this library. The pointer carries the addend as its
                // value and the nonzero symbol index, which imported_symbol() later turns into a
                // name.
                if (imports.count(symbol) != 0)
                    pointers.push_back({place, addend, symbol});
                else
                    pointers.push_back({place, symbol_values.at(w[4]) + addend, 0});
            }
        }
        // Rows come in each form's own order. Sorting by slot address puts a table's consecutive
        // slots next to each other in every form.
        std::sort(pointers.begin(), pointers.end(),
                  [](const known_pointer& a, const known_pointer& b) { return a.place < b.place; });
    }

    const load* load_of(uint64_t address) const
    {
        for (const load& l : loads)
            if (address >= l.address && address - l.address < l.file_size) return &l;
        return nullptr;
    }
    bool slot(uint64_t place, uint64_t* value) const
    {
        const load* l = load_of(place);
        // All eight bytes must lie in the load's file part. With file_size 0x100, a slot at load
        // offset 0xf8 passes and one at 0xf9 fails.
        if (l == nullptr || place - l->address > l->file_size - 8)
            return false;
        std::memcpy(value, bytes.data() + l->offset + (place - l->address), 8);
        return true;
    }
    bool string_at(uint64_t address, size_t limit, std::string* out) override
    {
        const load* l = load_of(address);
        if (l == nullptr)
            return false;
        const size_t start = l->offset + (address - l->address);
        const size_t end = bytes.find('\0', start);
        // Fails when no terminator follows, or when the string is longer than limit bytes; a
        // string of exactly limit characters is accepted.
        if (end == std::string::npos || end - start > limit)
            return false;
        *out = bytes.substr(start, end - start);
        return true;
    }
    bool first_byte(uint64_t address, unsigned char* out) override
    {
        const load* l = load_of(address);
        if (l == nullptr)
            return false;
        *out = static_cast<unsigned char>(bytes[l->offset + (address - l->address)]);
        return true;
    }
    bool executable(uint64_t address) override
    {
        const load* l = load_of(address);
        // True only for an address inside a load whose flags include E; addresses in no load count
        // as not executable.
        return l != nullptr && l->executable;
    }
    bool imported_symbol(uint32_t symbol, std::string* name) override
    {
        const auto it = imports.find(symbol);
        if (it == imports.end())
            return false;
        *name = it->second;
        return true;
    }
};

bool fixtures_built()
{
    // The build leaves SOSCAN_JNI_FIXTURES empty when it could not build the fixtures, and each
    // test then skips.
    return std::string(SOSCAN_JNI_FIXTURES).size() > 0;
}

}  // namespace

TEST(JniFixture, EachFormHoldsItsRelocations)
{
    if (!fixtures_built())
        GTEST_SKIP() << "no clang and lld in the test build";
    // The dynamic tags each form must show. The RELR build still keeps (RELA) for its relocations
    // that are not relative.
    const std::map<std::string, std::vector<std::string>> tags = {
        {"rela", {"(RELA)", "(RELACOUNT)"}},
        {"relr", {"(RELR)", "(RELRSZ)", "(RELA)"}},
        {"aps2", {"(ANDROID_RELA)"}},
        {"rel", {"(REL)", "(RELCOUNT)"}},
    };
    for (const char* form : kForms) {
        SCOPED_TRACE(form);
        const std::string dynamic = command_output("llvm-readelf -d -W '" + fixture(form) + "'");
        for (const std::string& tag : tags.at(form)) EXPECT_NE(dynamic.find(tag), std::string::npos) << tag;
        for (const char* tag : {"(INIT)", "(FINI)", "(INIT_ARRAY)", "(FINI_ARRAY)"})
            EXPECT_NE(dynamic.find(tag), std::string::npos) << tag;
        readelf_library lib(fixture(form));
        // 23 relative pointers (six table entries' three each, the two decoys'
        // name and signature and the array entries) and three to symbols
        // (an import, an export, a variable), whatever the encoding.
        EXPECT_EQ(lib.pointers.size(), 26u);
        EXPECT_EQ(lib.imports.size(), 1u);
    }
}

TEST(JniFixture, SearchFindsTheDeclaredTables)
{
    if (!fixtures_built())
        GTEST_SKIP() << "no clang and lld in the test build";
    for (const char* form : kForms) {
        SCOPED_TRACE(form);
        readelf_library lib(fixture(form));
        // Link-time addresses, because find_native_tables works on addresses, not file offsets.
        const auto at = [&](const char* symbol) { return lib.symbol_values.at(symbol); };
        struct want {
            uint64_t table;
            unsigned index;
            const char *name, *signature;
            uint64_t target;
            const char* import;
        };
        std::vector<want> expected = {
            {at("first_table"), 0, "nativeInit", "(Ljava/lang/String;)V", at("native_init"), ""},
            {at("first_table"), 1, "nativeRun", "(I[J)Z", at("native_run"), ""},
            {at("first_table"), 2, "nativeStop", "()V", at("native_stop"), ""},
            {at("second_table"), 0, "nativeQuery", "(Landroid/content/Context;)[Ljava/lang/String;",
             at("native_query"), ""},
            {at("second_table"), 1, "nativeImported", "(J)J", 0, "imported_native"},
            {at("second_table"), 2, "nativeExported", "()I", at("exported_native"), ""},
        };
        // found[i] is compared with expected[i], so expected is put in table order. stable_sort
        // keeps each table's entries in index order; if second_table lay below first_table, its
        // three entries would come first.
        std::stable_sort(expected.begin(), expected.end(), [](const want& a, const want& b) { return a.table < b.table; });
        const std::vector<native_entry> found = find_native_tables(lib.pointers, lib);
        ASSERT_EQ(found.size(), expected.size());
        for (size_t i = 0; i < found.size(); ++i) {
            SCOPED_TRACE(expected[i].name);
            EXPECT_EQ(found[i].table_place, expected[i].table);
            EXPECT_EQ(found[i].index, expected[i].index);
            EXPECT_EQ(found[i].name, expected[i].name);
            EXPECT_EQ(found[i].signature, expected[i].signature);
            EXPECT_EQ(found[i].symbol_name, expected[i].import);
            EXPECT_EQ(found[i].symbol != 0, *expected[i].import != '\0');
            // An imported entry's target is not compared; its import name and nonzero symbol stand
            // for it.
            if (found[i].symbol == 0) {
                EXPECT_EQ(found[i].target, expected[i].target);
            }
        }
    }
}

// The exported Java_ names of the fixture, decoded as its comments say.
TEST(JniFixture, ExportedJavaNamesDecode)
{
    if (!fixtures_built())
        GTEST_SKIP() << "no clang and lld in the test build";
    const std::map<std::string, std::vector<std::string>> expected = {
        {"Java_com_example_jni_Natives_plain", {"com.example.jni.Natives", "plain", ""}},
        {"Java_com_example_jni_Natives_under_1score", {"com.example.jni.Natives", "under_score", ""}},
        {"Java_com_example_jni_Natives_overloaded__ILjava_lang_String_2",
         {"com.example.jni.Natives", "overloaded", "(ILjava/lang/String;)"}},
        {"Java_com_example_jni_Natives_overloaded___3B", {"com.example.jni.Natives", "overloaded", "([B)"}},
        {"Java_com_example_jni_Natives_overloaded__", {"com.example.jni.Natives", "overloaded", "()"}},
        {"Java_com_example_jni_Natives_00024Inner_caf_000e9",
         {"com.example.jni.Natives$Inner", "caf\xc3\xa9", ""}},
    };
    // Only the RELA build is read, since the decoding needs only symbol names.
    readelf_library lib(fixture("rela"));
    size_t decoded = 0, refused = 0;
    for (const auto& symbol : lib.symbol_values) {
        if (symbol.first.rfind("Java_", 0) != 0)
            continue;
        java_export_name name;
        const bool ok = decode_java_export(symbol.first, &name);
        const auto it = expected.find(symbol.first);
        // Every Java_ symbol must decode exactly when it is listed in expected. Any other is
        // counted as refused, and exactly one refusal is allowed.
        EXPECT_EQ(ok, it != expected.end()) << symbol.first;
        if (!ok) {
            ++refused;
            continue;
        }
        ++decoded;
        EXPECT_EQ(name.class_name, it->second[0]);
        EXPECT_EQ(name.method, it->second[1]);
        EXPECT_EQ(name.arguments, it->second[2]);
    }
    EXPECT_EQ(decoded, expected.size());
    EXPECT_EQ(refused, 1u);  // Java_com_example_jni_Natives_bad_4
}

// The whole tool over each form: the JNI section lists every entry of the
// declared tables, the exported function an entry names through a symbol
// relocation too, with the table's and the target's file offsets as
// llvm-readelf's loads place the fixture's own symbols, and the import by
// its name.
TEST(JniFixture, TheToolListsTheDeclaredTables)
{
    if (!fixtures_built())
        GTEST_SKIP() << "no clang and lld in the test build";
    for (const char* form : kForms) {
        SCOPED_TRACE(form);
        readelf_library lib(fixture(form));
        // The tool reports file offsets, so each symbol is placed through its load. For example, a
        // load at offset 0x10000 and address 0x20000 puts address 0x20040 at offset 0x10040.
        const auto offset = [&](const char* symbol) {
            const uint64_t address = lib.symbol_values.at(symbol);
            for (const load& l : lib.loads)
                if (address >= l.address && address - l.address < l.file_size)
                    return l.offset + (address - l.address);
            ADD_FAILURE() << symbol << " in no load";
            return uint64_t{0};
        };
        const auto hex_text = [](uint64_t v) {
            std::ostringstream s;
            s << "0x" << std::hex << v;
            return s.str();
        };
        const auto entry = [&](const char* name, const char* signature, const char* table, unsigned index,
                               const std::string& target) {
            return std::string("方法: ") + name + "\n  签名: " + signature + "\n  来源: 注册表 " +
                   hex_text(offset(table)) + "[" + std::to_string(index) + "]\n  偏移: " + target + "\n";
        };
        temp_dir box;
        const run_result r = run_soscan(fixture(form) + "\n", box.path);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string hidden = read_text(box.file("vadrekhidden.txt"));
        for (const std::string& want :
             {entry("nativeInit", "(Ljava/lang/String;)V", "first_table", 0, hex_text(offset("native_init"))),
              entry("nativeRun", "(I[J)Z", "first_table", 1, hex_text(offset("native_run"))),
              entry("nativeStop", "()V", "first_table", 2, hex_text(offset("native_stop"))),
              entry("nativeQuery", "(Landroid/content/Context;)[Ljava/lang/String;", "second_table", 0,
                    hex_text(offset("native_query"))),
              entry("nativeImported", "(J)J", "second_table", 1, "导入 imported_native\n"),
              entry("nativeExported", "()I", "second_table", 2, hex_text(offset("exported_native")))})
            EXPECT_NE(hidden.find(want), std::string::npos) << want << "\n" << hidden;
        // Neither decoy may appear anywhere in the report: the entry whose fnPtr points at data,
        // and the one with a malformed signature.
        for (const char* decoy : {"decoyInData", "decoyBadSignature"})
            EXPECT_EQ(hidden.find(decoy), std::string::npos) << decoy;
    }
}
