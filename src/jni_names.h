// The JNI naming rules, pure functions over bytes.
#pragma once
#include <string>
#include <string_view>
struct java_export_name {
    std::string class_name;   // dots between packages: "com.example.Foo"
    std::string method;       // "bar"
    std::string arguments;    // "(ILjava/lang/String;)" when the name carries the overload part, else ""
};
// Decodes an exported "Java_..." symbol name; false when it is not a
// well-formed JNI export name.
bool decode_java_export(std::string_view symbol, java_export_name* out);
// A Java identifier as a RegisterNatives table's name holds it.
bool is_java_identifier(std::string_view name);
// A JNI method descriptor.
bool is_method_descriptor(std::string_view signature);
