#include "lib/borrow.h"

namespace verdamo_binding {

BorrowGuard::BorrowGuard(BorrowFlag& flag, BorrowKind kind) : flag_(flag), kind_(kind) {
    if (kind == BorrowKind::Exclusive) {
        if (flag.state != 0) {
            PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
            return;
        }
        flag.state = -1;
    } else {
        if (flag.state < 0) {
            PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
            return;
        }
        ++flag.state;
    }
    held_ = true;
}

BorrowGuard::~BorrowGuard() {
    if (!held_) return;
    if (kind_ == BorrowKind::Exclusive)
        flag_.state = 0;
    else
        --flag_.state;
}

}  // namespace verdamo_binding
