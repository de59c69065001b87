#pragma once
// The object borrow rule of Vm: a call uses its object shared (reads) or
// exclusively (changes) for its whole duration. Any number of shared uses may
// overlap; an exclusive one excludes every other. Conflicts come from
// re-entrant calls (a value's own conversion calling back into the object)
// and from other threads, which a long call lets run now and then
// (interrupt.h): the rule keeps them off an object in use.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>

namespace verdamo_binding {

// Kept inside the Python object: 0 free, > 0 shared uses, -1 exclusive.
struct BorrowFlag {
    int64_t state = 0;
    // The thread whose uses are held (its ident); 0 when uses of several
    // threads overlap.
    unsigned long thread = 0;
    // What a call from another thread is told while the object is in use:
    // that it is busy there, and how the object may be shared.
    const char* busy = VM_BUSY;

    static constexpr const char* VM_BUSY =
        "Vm is busy in another thread: a Vm serves one call at a time, and a long call lets other threads run "
        "meanwhile; call it from one thread, hold a lock around its calls, or give each thread its own fork()";
};

enum class BorrowKind : uint8_t { Shared, Exclusive };

// Takes the object on construction and gives it back on destruction. When the
// rule refuses, ok() is false and RuntimeError is set: the flag's `busy` text
// when another thread holds the object, else (a re-entrant call) "Already
// borrowed" (exclusive use requested while any use is active) or "Already
// mutably borrowed" (shared use requested during an exclusive one). Take the
// guard before converting any argument.
class BorrowGuard {
public:
    BorrowGuard(BorrowFlag& flag, BorrowKind kind);
    ~BorrowGuard();
    BorrowGuard(const BorrowGuard&) = delete;
    BorrowGuard& operator=(const BorrowGuard&) = delete;

    bool ok() const { return held_; }

private:
    BorrowFlag& flag_;
    BorrowKind kind_;
    bool held_ = false;
};

}  // namespace verdamo_binding
