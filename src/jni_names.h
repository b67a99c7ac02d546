// The JNI naming rules: how a virtual machine names the native function of a
// Java method it binds by name, and what a RegisterNatives table's name and
// signature may hold. Pure functions over bytes.
#pragma once

#include <string>
#include <string_view>

struct java_export_name {
    std::string class_name;  // dots between packages: "com.example.Foo"
    std::string method;      // "bar"
    std::string arguments;   // "(ILjava/lang/String;)" when the name carries the overload part, else ""
};

// Decodes an exported "Java_..." symbol name: '_' separates parts, "_1" '_',
// "_2" ';', "_3" '[', "_0xxxx" the UTF-16 unit xxxx (lower-case hex; written
// out as UTF-8; surrogate pairs joined), "__" starts the overload part (the
// argument descriptors, mangled the same way, '/' from '_'). false when the
// name is not one a virtual machine would look up: an empty part, a trailing
// '_', an escape it never writes ("_4", "_0" without four lower-case hex
// digits, "_00041" for a letter it writes as it is, a lone surrogate), a
// character no class or method name holds (';', '[', '/', '.', a control),
// or an overload part that is no argument list.
bool decode_java_export(std::string_view symbol, java_export_name* out);

// A Java identifier as a RegisterNatives table's name holds it (modified
// UTF-8 bytes): ASCII letters, '_' and '$', digits after the first; every
// code point from U+00A0 on counts as a letter, since Java allows Unicode
// letters and a table of them is not worth carrying. Empty names, controls
// (C0, DEL, C1), NUL in either encoding, other ASCII punctuation, four-byte
// UTF-8 (modified UTF-8 writes supplementary characters as surrogate pairs)
// and malformed sequences are refused.
bool is_java_identifier(std::string_view name);
// Whether a name whose first byte is this may be a Java identifier: false
// only for a first byte that is_java_identifier refuses in every name (a
// digit, NUL, ASCII punctuation, a control, a UTF-8 continuation byte, a
// lead byte of no code point from U+00A0 on), so a caller may look at one
// byte before it reads a whole string.
bool may_begin_java_identifier(unsigned char first);

// A JNI method descriptor, the full grammar: "(" FieldType* ")" (FieldType |
// "V"), FieldType = B C D F I J S Z | "L" class-name ";" | "[" FieldType (at
// most 255 dimensions); a class name is non-empty parts between '/', none
// holding '.', ';', '[', '(', ')' or a control, in modified UTF-8. The
// parameters take at most 255 slots (J and D two each), as a class file's
// method may.
bool is_method_descriptor(std::string_view signature);
// The byte every method descriptor begins with.
constexpr unsigned char kMethodDescriptorStart = '(';
