#include "lib/interrupt.h"

namespace verdamo_binding {

namespace {

using Clock = std::chrono::steady_clock;

// Python's own default switch interval: how often a busy thread lets the
// others have the lock.
constexpr std::chrono::milliseconds TURN{5};

thread_local PythonCall* CURRENT = nullptr;

}  // namespace

PythonCall::PythonCall() : outer_(CURRENT), hook_{&PythonCall::poll, this}, scope_(hook_) { CURRENT = this; }

PythonCall::~PythonCall() { CURRENT = outer_; }

bool PythonCall::poll(void* p) {
    auto* self = static_cast<PythonCall*>(p);
    // Once stopped, the exception stands: nothing more runs in Python.
    if (self->interrupted_) return true;
    const Clock::time_point now = Clock::now();
    if (self->last_turn_ == Clock::time_point{}) {
        self->last_turn_ = now;
    } else if (now - self->last_turn_ >= TURN) {
        // A thread waiting for the lock takes it here and runs until its
        // own turn ends; with none waiting this costs a few hundred ns.
        PyThreadState* state = PyEval_SaveThread();
        PyEval_RestoreThread(state);
        self->last_turn_ = Clock::now();
    }
    if (PyErr_CheckSignals() < 0) {
        self->interrupted_ = true;
        return true;
    }
    return false;
}

PythonCall* PythonCall::current() { return CURRENT; }

bool call_interrupted() { return CURRENT && CURRENT->interrupted(); }

}  // namespace verdamo_binding
