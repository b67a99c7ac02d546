// The expected texts are c++filt's (GNU Binutils for Debian 2.40, whose
// demangler is libiberty's cp-demangle.c, as Debian's libiberty-dev
// 20230104-1 ships it), each checked by hand and written in here: none is
// computed by the code under test.
#include "demangle_table.h"

namespace {

// "_Z" DIGITS + an identifier of 'a's + "v": the name LENGTH bytes long
// (for lengths from 1000 to 9999 + 6), read "aaa...()".
demangle_case plain_function_of_length(size_t length, bool readable)
{
    const size_t identifier = length - 7;  // "_Z", four digits, "v"
    demangle_case c;
    c.name = "_Z" + std::to_string(identifier) + std::string(identifier, 'a') + "v";
    c.readable = readable;
    if (readable)
        c.expected = std::string(identifier, 'a') + "()";
    return c;
}

std::vector<demangle_case> make_cases()
{
    std::vector<demangle_case> cases = {
        // Nested names, templates, std:: substitutions.
        {"_ZN7cocos2d8Director11getInstanceEv", true, "cocos2d::Director::getInstance()"},
        {"_ZNSt6vectorIiSaIiEE9push_backERKi", true, "std::vector<int, std::allocator<int> >::push_back(int const&)"},
        {"_ZNSt3__16vectorIiNS_9allocatorIiEEE9push_backERKi", true,
         "std::__1::vector<int, std::__1::allocator<int> >::push_back(int const&)"},
        {"_ZN3foo3barIiEEvT_", true, "void foo::bar<int>(int)"},
        {"_Z1fIJidEEvDpT_", true, "void f<int, double>(int, double)"},
        {"_ZNSs4sizeEv", true, "std::basic_string<char, std::char_traits<char>, std::allocator<char> >::size()"},
        {"_ZSt4endlIcSt11char_traitsIcEERSt13basic_ostreamIT_T0_ES6_", true,
         "std::basic_ostream<char, std::char_traits<char> >& std::endl<char, std::char_traits<char> >"
         "(std::basic_ostream<char, std::char_traits<char> >&)"},
        {"_ZNSt3__112basic_stringIcNS_11char_traitsIcEENS_9allocatorIcEEE6appendEPKc", true,
         "std::__1::basic_string<char, std::__1::char_traits<char>, std::__1::allocator<char> >::append(char const*)"},
        {"_ZNSt3__110unique_ptrIN3art6ThreadENS_14default_deleteIS2_EEED2Ev", true,
         "std::__1::unique_ptr<art::Thread, std::__1::default_delete<art::Thread> >::~unique_ptr()"},
        {"_ZN3art9ArtMethod6InvokeEPNS_6ThreadEPjjPNS_6JValueEPKc", true,
         "art::ArtMethod::Invoke(art::Thread*, unsigned int*, unsigned int, art::JValue*, char const*)"},
        {"_ZN6soinfo16call_constructorEv", true, "soinfo::call_constructor()"},
        {"_ZL9do_dlopenPKciPK17android_dlextinfoPKv", true,
         "do_dlopen(char const*, int, android_dlextinfo const*, void const*)"},
        // Lambdas and local entities.
        {"_ZZ4mainENKUlvE_clEv", true, "main::{lambda()#1}::operator()() const"},
        {"_ZZN7cocos2d8Director4initEvENKUliE_clEi", true,
         "cocos2d::Director::init()::{lambda(int)#1}::operator()(int) const"},
        {"_ZZ4mainEUlvE_", true, "main::{lambda()#1}"},
        {"_ZGVZ4mainE1x", true, "guard variable for main::x"},
        // Anonymous namespaces.
        {"_ZN12_GLOBAL__N_13fooEv", true, "(anonymous namespace)::foo()"},
        {"_ZN12_GLOBAL__N_17Counter4tickEv", true, "(anonymous namespace)::Counter::tick()"},
        // ABI tags.
        {"_Z3fooB5cxx11v", true, "foo[abi:cxx11]()"},
        {"_ZNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEC1EPKcRKS3_", true,
         "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >::basic_string"
         "(char const*, std::allocator<char> const&)"},
        // Constructors and destructors.
        {"_ZN7cocos2d8DirectorC2Ev", true, "cocos2d::Director::Director()"},
        {"_ZN7cocos2d8DirectorD0Ev", true, "cocos2d::Director::~Director()"},
        {"_ZN7cocos2d8DirectorD1Ev", true, "cocos2d::Director::~Director()"},
        // Operators.
        {"_ZN3FooplERKS_", true, "Foo::operator+(Foo const&)"},
        {"_ZN3FooixEi", true, "Foo::operator[](int)"},
        {"_ZNK3FooclEv", true, "Foo::operator()() const"},
        {"_ZN3FoocvbEv", true, "Foo::operator bool()"},
        {"_ZdlPv", true, "operator delete(void*)"},
        {"_Znwm", true, "operator new(unsigned long)"},
        // Special names, function types, expressions, clones.
        {"_ZTV3Foo", true, "vtable for Foo"},
        {"_ZTI3Foo", true, "typeinfo for Foo"},
        {"_ZThn8_N3Foo3barEv", true, "non-virtual thunk to Foo::bar()"},
        {"_Z1fPFivE", true, "f(int (*)())"},
        {"_Z1fIiEDTcl1gfp_EET_", true, "decltype (g({parm#1})) f<int>(int)"},
        {"_Z3foov.cold", true, "foo() [clone .cold]"},
        // Malformed: cut short, or bytes after the end.
        {"_Z3fo", false, ""},
        {"_ZN3foo", false, ""},
        {"_Z", false, ""},
        {"_Z3foov_garbage", false, ""},
        {"_ZN3art2gc4Heap13CollectGarbageEbNS0_9GcCauseE", false, ""},  // S0_ names nothing yet
        // Not Itanium C++ names; c++filt reads _GLOBAL__I_ as a constructor
        // list's name, the table keeps none for it.
        {"main", false, ""},
        {"_GLOBAL__I_foo", false, ""},
        {"Java_com_example_Foo_bar", false, ""},
        {"foo__3Bar", false, ""},  // the old GNU form
        {"", false, ""},
        // A NUL inside the length handed over.
        {std::string("_Z3foov\0v", 9), false, ""},
    };
    // The longest name given to the demangler, and one byte more.
    cases.push_back(plain_function_of_length(1024, true));
    cases.push_back(plain_function_of_length(1025, false));
    // A name of 310 bytes whose text would take gigabytes.
    cases.push_back({doubling_name(30), false, ""});
    return cases;
}

}  // namespace

std::string doubling_name(int levels)
{
    // S_ is the template A, S0_ is A<int, int>, and each group
    // S_IS<k>_S<k>_E is A<X, X> of the one before, substitution k + 1.
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string name = "_Z1f1AIiiE";
    for (int k = 0; k < levels; ++k) {
        std::string id;
        for (int n = k;; n /= 36) {
            id.insert(id.begin(), digits[n % 36]);
            if (n < 36)
                break;
        }
        name += "S_IS" + id + "_S" + id + "_E";
    }
    return name;
}

const std::vector<demangle_case>& demangle_cases()
{
    static const std::vector<demangle_case> cases = make_cases();
    return cases;
}
