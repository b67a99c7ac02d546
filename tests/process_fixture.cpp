// A small x86_64 library for the tests that read a running process: glibc's
// loader maps and relocates it in the holder (process_holder dlopen), so
// its .dynamic holds run-time pointers there. Global functions, one that
// calls out (a PLT and GOT entry), and data that points at functions and
// at an imported symbol (relocations that name symbols).
#include <cstdio>
#include <cstdlib>

extern "C" {

int fixture_counter = 0;

int fixture_add(int a, int b) { return a + b; }

int fixture_count()
{
    return ++fixture_counter;
}

void fixture_greet(const char* who) { std::printf("hello %s\n", who); }

void* fixture_alloc(unsigned long n) { return std::malloc(n); }

int (*fixture_hook)(int, int) = fixture_add;
void* fixture_imported = reinterpret_cast<void*>(&std::free);

}
