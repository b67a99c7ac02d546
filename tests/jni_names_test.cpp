// The JNI naming rules: the method descriptor grammar, the identifiers a
// RegisterNatives table's names are, and the decoding of exported Java_
// names. Every expected value is written out by hand from the JNI's mangling
// rules and the class-file descriptor grammar.
#include <gtest/gtest.h>

#include <string>

#include "jni_names.h"

namespace {

std::string repeat(const std::string& piece, size_t times)
{
    std::string out;
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

}  // namespace

TEST(JniNames, MethodDescriptorGrammar)
{
    const struct {
        std::string signature;
        bool valid;
    } cases[] = {
        {"()V", true},
        {"(I)V", true},
        {"(BCDFIJSZ)V", true},
        {"()Z", true},
        {"(Ljava/lang/String;)V", true},
        {"(ILjava/lang/String;[J)[[Ljava/lang/Object;", true},
        {"(La;)La;", true},
        {"(Lcom/example/Foo$Bar;)V", true},
        {"(L\xc3\xa9t\xc3\xa9/\xe7\xb1\xbb;)V", true},          // two- and three-byte characters
        {"(L\xed\xa0\xb5\xed\xb0\x80;)V", true},                // a surrogate pair, as modified UTF-8 writes one
        {"(" + repeat("[", 255) + "I)V", true},                 // the deepest array
        {"(" + repeat("[", 256) + "I)V", false},
        {"()" + repeat("[", 255) + "Ljava/lang/Object;", true},
        {"()" + repeat("[", 256) + "Ljava/lang/Object;", false},
        {"(" + repeat("I", 255) + ")V", true},                  // 255 parameter slots
        {"(" + repeat("I", 256) + ")V", false},
        {"(" + repeat("J", 127) + "I)V", true},                 // J and D take two slots
        {"(" + repeat("J", 128) + ")V", false},
        {"(" + repeat("D", 127) + "Z)V", true},
        {"(" + repeat("D", 127) + "ZI)V", false},
        {"(" + repeat("[J", 255) + ")V", true},                 // an array takes one
        {"", false},
        {"V", false},
        {"I", false},
        {"()", false},
        {"(", false},
        {"(I", false},
        {"(I)", false},
        {"(V)V", false},                                         // V only as the return
        {"([V)V", false},
        {"()[V", false},
        {"(I)VV", false},
        {"()VI", false},
        {"(I)X", false},
        {"(X)V", false},
        {"(i)V", false},
        {"I()V", false},
        {")V", false},
        {"((I)V", false},
        {"(Ljava/lang/String)V", false},                         // no ';'
        {"(L;)V", false},
        {"(Ljava//String;)V", false},
        {"(L/a;)V", false},
        {"(La/;)V", false},
        {"(La.b;)V", false},
        {"(La[b;)V", false},
        {"(La(b;)V", false},
        {"(La)b;)V", false},
        {"(La\x01" "b;)V", false},
        {"(La\x7f" "b;)V", false},
        {"(L\xc0\x80;)V", false},                                // modified UTF-8's NUL
        {"(L\xf0\x9d\x90\x80;)V", false},                        // four-byte UTF-8
        {"(L\xed\xa0\xb5;)V", false},                            // a lone high surrogate
        {"(L\xed\xb0\x80;)V", false},                            // a lone low one
        {"(L\x80;)V", false},
        {"(L\xc1\x81;)V", false},                                // overlong
        {"(L\xe0\x81\x81;)V", false},
        {"(L\xc3;)V", false},                                    // cut short
        {std::string("(I)V\0", 5), false},
        {std::string("(I\0)V", 5), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_method_descriptor(c.signature), c.valid) << c.signature;
}

// ASCII as Java has it; every code point from U+00A0 on a letter.
TEST(JniNames, JavaIdentifiers)
{
    const struct {
        std::string name;
        bool valid;
    } cases[] = {
        {"a", true},
        {"_", true},
        {"$", true},
        {"nativeInit", true},
        {"a1", true},
        {"A_$9", true},
        {"_0", true},
        {"\xc3\xa9t\xc3\xa9", true},                 // été
        {"\xe7\xb1\xbb", true},                      // a CJK letter
        {"\xc2\xa0", true},                          // U+00A0, the first non-ASCII code point taken
        {"\xed\xa0\xb5\xed\xb0\x80", true},          // U+1D400 as a surrogate pair
        {"", false},
        {"1a", false},
        {"9", false},
        {"a/b", false},
        {"a;b", false},
        {"a[", false},
        {"a(", false},
        {"a)", false},
        {"a.b", false},
        {"a b", false},
        {"a-b", false},
        {"<init>", false},
        {std::string("a\0b", 3), false},
        {std::string("\0", 1), false},
        {"\xc0\x80", false},                          // modified UTF-8's NUL
        {"\xc2\x9f", false},                          // U+009F, the last C1 control
        {"\x7f", false},
        {"a\tb", false},
        {"\xf0\x9d\x90\x80", false},                  // four-byte UTF-8
        {"\xed\xa0\xb5", false},                      // lone high surrogate
        {"\xed\xb0\x80", false},                      // lone low surrogate
        {"\xed\xa0\xb5" "a", false},
        {"\xc3", false},
        {"\x80", false},
        {"\xe0\x80\x80", false},                      // overlong
        {"\xf8\x88\x80\x80\x80", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_java_identifier(c.name), c.valid) << c.name;
}

// The one-byte look before a name is read: true for every byte an
// identifier may begin with (ASCII letters, '_', '$', the leads of UTF-8's
// two-byte sequences from U+00A0 on and of its three-byte ones), false for
// the rest; and never false for the first byte of a name that is one.
TEST(JniNames, FirstByteOfAnIdentifier)
{
    const struct {
        unsigned char byte;
        bool may;
    } cases[] = {
        {'a', true}, {'z', true}, {'A', true}, {'Z', true}, {'_', true}, {'$', true},
        {0xc2, true},   // U+0080..U+00BF: U+00A0 on is a letter here
        {0xef, true},   // the last three-byte lead
        {'0', false}, {'9', false}, {0, false}, {'(', false}, {'<', false}, {0x7f, false},
        {0x80, false},  // a continuation byte
        {0xbf, false},
        {0xc0, false},  // overlong ASCII or modified UTF-8's NUL
        {0xc1, false},
        {0xf0, false},  // four-byte UTF-8
        {0xff, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(may_begin_java_identifier(c.byte), c.may) << static_cast<unsigned>(c.byte);
    const char* tails[] = {"", "a", "\x80", "\xa0", "\x80\x80", "\xa0\x80", "\xb0\x80\xed\xb0\x80"};
    for (unsigned b = 0; b < 256; ++b) {
        for (const char* tail : tails) {
            const std::string name = std::string(1, static_cast<char>(b)) + tail;
            if (is_java_identifier(name)) {
                EXPECT_TRUE(may_begin_java_identifier(static_cast<unsigned char>(b))) << b << " " << tail;
            }
        }
    }
}

TEST(JniNames, ExportNamesDecode)
{
    const struct {
        const char* symbol;
        const char* class_name;
        const char* method;
        std::string arguments;
    } cases[] = {
        {"Java_com_example_Foo_bar", "com.example.Foo", "bar", ""},
        {"Java_com_example_Foo_bar__ILjava_lang_String_2", "com.example.Foo", "bar", "(ILjava/lang/String;)"},
        {"Java_Foo_bar", "Foo", "bar", ""},
        {"Java_p_C_m2", "p.C", "m2", ""},
        {"Java_com_example_Foo_1Bar_native_1init", "com.example.Foo_Bar", "native_init", ""},
        {"Java_com_example_Foo_00024Inner_run", "com.example.Foo$Inner", "run", ""},
        {"Java_p_C__1m", "p.C", "_m", ""},
        {"Java_p__1q_C_m", "p._q.C", "m", ""},
        {"Java_p_C_caf_000e9", "p.C", "caf\xc3\xa9", ""},
        {"Java_p_C__0672c", "p.C", "\xe6\x9c\xac", ""},
        {"Java_p_C_m_0d835_0dc00", "p.C", "m\xf0\x9d\x90\x80", ""},
        {"Java_p_C_m__", "p.C", "m", "()"},
        {"Java_p_C_m___3I", "p.C", "m", "([I)"},
        {"Java_p_C_m___3_3Ljava_lang_String_2", "p.C", "m", "([[Ljava/lang/String;)"},
        {"Java_p_C_m__Lp_C_00024D_2J", "p.C", "m", "(Lp/C$D;J)"},
        {"Java_p_C_m__La_1b_C_2", "p.C", "m", "(La_b/C;)"},
        {"Java_p_C_m__La__1b_2", "p.C", "m", "(La/_b;)"},
        {"Java_p_C_m__Lp_caf_000e9_2", "p.C", "m", "(Lp/caf\xc3\xa9;)"},
        {"Java_p_C_m__BCDFIJSZ", "p.C", "m", "(BCDFIJSZ)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.symbol);
        java_export_name name;
        ASSERT_TRUE(decode_java_export(c.symbol, &name));
        EXPECT_EQ(name.class_name, c.class_name);
        EXPECT_EQ(name.method, c.method);
        EXPECT_EQ(name.arguments, c.arguments);
    }
    java_export_name deepest;
    ASSERT_TRUE(decode_java_export("Java_p_C_m__" + repeat("_3", 255) + "I", &deepest));
    EXPECT_EQ(deepest.arguments, "(" + repeat("[", 255) + "I)");
}

TEST(JniNames, MalformedExportNamesAreRefused)
{
    const std::string cases[] = {
        "Java_",
        "Java",
        "java_p_C_m",
        "JNI_OnLoad",
        "Java_p",                   // no method
        "Java_p_C_",                // trailing '_'
        "Java_p_C_m__I_",
        "Java__p_C_m",              // empty class part
        "Java_p__C_m",              // "__" then a letter: an overload part "C/m"
        "Java_1p_C_m",              // a part starting with a digit
        "Java_p_C_m_4",
        "Java_p_C_m_9x",
        "Java_p_C_m_0",
        "Java_p_C_m_0abc",          // fewer than four hex digits
        "Java_p_C_m_0ABCD",         // the mangler writes lower case
        "Java_p_C_m_0abcg",
        "Java_p_C_m_2",             // ';' in a name
        "Java_p_C_m_3",             // '[' in a name
        "Java_p_C_m_00041",         // 'A' is written as it is
        "Java_p_C_m_0005f",         // '_' is "_1"
        "Java_p_C_m_0002e",         // '.'
        "Java_p_C_m_0002f",         // '/'
        "Java_p_C_m_0000a",         // a control
        "Java_p_C_m_00000",
        "Java_p_C_m_00085",         // a C1 control
        "Java_p_C_m_0d835",         // a lone high surrogate
        "Java_p_C_m_0d835x",
        "Java_p_C_m_0dc00",         // a lone low one
        "Java_p_C_m$",              // the mangler escapes '$'
        "Java_p_C_m\xc3\xa9",       // and every non-ASCII character
        "Java_p_C_m__V",            // V is no argument
        "Java_p_C_m__Ljava_lang_String",
        "Java_p_C_m__I__J",
        "Java_p_C_m___3",
        "Java_p_C_m__X",
        "Java_p_C_m__I_4",
        "Java_p_C_m__" + repeat("_3", 256) + "I",
        "Java_p_C_m__" + repeat("I", 256),
        std::string("Java_p_C_m\0", 11),
    };
    for (const std::string& symbol : cases) {
        java_export_name name{"kept", "kept", "kept"};
        EXPECT_FALSE(decode_java_export(symbol, &name)) << symbol;
        EXPECT_EQ(name.class_name, "kept") << symbol;
    }
}
