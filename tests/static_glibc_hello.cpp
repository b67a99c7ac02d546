// A static glibc program, to show that the seccomp test filter bites: glibc's
// start-up code calls set_robust_list and rseq, which Android's app
// allowlist leaves out.
#include <cstdio>

int main()
{
    std::puts("hello");
    return 0;
}
