#include "vba/deep_stack.h"

#include <cstdint>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

namespace parser {

namespace {

struct Trampoline {
    void (*fn)(void*);
    void* arg;
    ucontext_t caller;
    ucontext_t callee;
};

// makecontext passes int arguments only: the pointer travels in two halves.
void entry(unsigned lo, unsigned hi) {
    auto* t = reinterpret_cast<Trampoline*>((static_cast<uintptr_t>(hi) << 32) | lo);
    t->fn(t->arg);
    // Returning resumes uc_link, the caller.
}

}  // namespace

void call_with_deep_stack(void (*fn)(void*), void* arg) {
    const size_t size = DEEP_STACK_BYTES;
    void* mem = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (mem == MAP_FAILED) {
        fn(arg);
        return;
    }
    // A guard page below the stack turns an overflow into a fault, never into
    // silent corruption of a neighbouring mapping.
    long page = sysconf(_SC_PAGESIZE);
    if (page > 0) mprotect(mem, static_cast<size_t>(page), PROT_NONE);

    Trampoline t{fn, arg, {}, {}};
    if (getcontext(&t.callee) != 0) {
        munmap(mem, size);
        fn(arg);
        return;
    }
    t.callee.uc_stack.ss_sp = mem;
    t.callee.uc_stack.ss_size = size;
    t.callee.uc_link = &t.caller;
    auto p = reinterpret_cast<uintptr_t>(&t);
    makecontext(&t.callee, reinterpret_cast<void (*)()>(&entry), 2,
                static_cast<unsigned>(p & 0xffffffffu), static_cast<unsigned>(p >> 32));
    if (swapcontext(&t.caller, &t.callee) != 0) {
        munmap(mem, size);
        fn(arg);
        return;
    }
    munmap(mem, size);
}

}  // namespace parser
