/*
 * Counts an object's overlapping uses in a plain flag that the constructor checks and marks and
 * the destructor unmarks; a conflict fails at once instead of waiting.
 */
#include "lib/borrow.h"

#include <pythread.h>

namespace verdamo_binding {

BorrowGuard::BorrowGuard(BorrowFlag& flag, BorrowKind kind) : flag_(flag), kind_(kind) {
    const unsigned long me = PyThread_get_thread_ident();
    auto refuse = [&](const char* reentered) {
        PyErr_SetString(PyExc_RuntimeError, flag.thread == me ? reentered : flag.busy);
    };
    if (kind == BorrowKind::Exclusive) {
        if (flag.state != 0) {
            refuse("Already borrowed");
            return;
        }
        flag.state = -1;
        flag.thread = me;
    } else {
        if (flag.state < 0) {
            refuse("Already mutably borrowed");
            return;
        }
        // The destructor leaves the ident behind, so the first use overwrites it; once threads
        // mix, it stays 0 until a use starts from state 0.
        if (flag.state == 0)
            flag.thread = me;
        else if (flag.thread != me)
            flag.thread = 0;
        ++flag.state;
    }
    held_ = true;
}

BorrowGuard::~BorrowGuard() {
    // A refused guard changed nothing, so it must release nothing.
    if (!held_) return;
    if (kind_ == BorrowKind::Exclusive)
        flag_.state = 0;
    else
        --flag_.state;
}

}  // namespace verdamo_binding
