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
};

enum class BorrowKind : uint8_t { Shared, Exclusive };

// Takes the object on construction and gives it back on destruction. When the
// rule refuses, ok() is false and RuntimeError "Already borrowed" (exclusive
// use requested while any use is active) or "Already mutably borrowed"
// (shared use requested during an exclusive one) is set; take the guard
// before converting any argument.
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
