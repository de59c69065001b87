#pragma once
// Long work answers to Python while it runs. Every binding entry installs a
// hook that the core's deadline probe asks on its cadence (types/deadline.h),
// deadline or not. The hook gives other Python threads a turn now and then
// (the interpreter lock is let go for a moment every two switch intervals,
// so a thread can set a ReadCancellation or send a signal), then
// runs pending signal handlers: one that raises (Ctrl-C's KeyboardInterrupt)
// stops the work, and its exception is what the call raises.
//
// Between two turns the calling thread keeps the lock, as Python's own
// threads do; the object borrow rule keeps another thread off a Vm in use.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <chrono>

#include "types/deadline.h"
#include "types/limits.h"

namespace verdamo_binding {

class PythonCall {
public:
    PythonCall();
    ~PythonCall();
    PythonCall(const PythonCall&) = delete;
    PythonCall& operator=(const PythonCall&) = delete;

    // The innermost call on this thread, if any.
    static PythonCall* current();

    // A signal handler raised while the work ran: its exception is pending,
    // and whatever the work answered gives way to it.
    bool interrupted() const { return interrupted_; }

    // Waits for something no probe ticks through (a stream row) with the
    // lock let go, a slice at a time, asking the hook between slices.
    // `wait(slice)` runs without the lock (it must touch nothing of Python
    // and tick no probe) and answers true when done; false from here means
    // the hook stopped the wait, its exception set.
    template <typename Wait>
    bool wait_released(Wait&& wait) {
        for (;;) {
            bool done = false;
            {
                const Released released;
                done = wait(WAIT_SLICE);
            }
            if (done) return true;
            if (poll(this)) return false;
        }
    }

    // How long one slice of a released wait lasts.
    static constexpr std::chrono::milliseconds WAIT_SLICE{50};

private:
    // The lock let go for its lifetime.
    struct Released {
        PyThreadState* state = PyEval_SaveThread();
        Released() = default;
        Released(const Released&) = delete;
        Released& operator=(const Released&) = delete;
        ~Released() { PyEval_RestoreThread(state); }
    };

    static bool poll(void* self);

    std::chrono::steady_clock::time_point last_turn_{};
    std::chrono::steady_clock::duration turn_{};
    bool interrupted_ = false;
    PythonCall* outer_ = nullptr;
    verdamo_types::InterruptHook hook_;
    verdamo_types::InterruptScope scope_;
};

// True when the innermost call on this thread was interrupted: its pending
// exception stands, and failures met while unwinding do not replace it.
bool call_interrupted();

// The work of a call that can run long (a sort, a row edit, an undo, a
// snapshot) is a job of its own while this lives, without a deadline: the
// model's loops tick it, so they answer the interrupt check, and a call
// stopped so leaves the workbook as it was before it (the model puts back
// what it had begun).
class LongCall {
public:
    LongCall() : job_(probe_, no_deadline_) {}
    LongCall(const LongCall&) = delete;
    LongCall& operator=(const LongCall&) = delete;

private:
    verdamo_types::DeadlineProbe probe_{limits::INTERRUPTED.message};
    const verdamo_types::DeadlineProbe::Instant no_deadline_;
    verdamo_types::JobScope job_;
};

// One element of a binding loop over many values (a grid made into lists):
// false, with the Python exception set, once the running job has stopped.
bool binding_tick(uint64_t i);
// The same for elements of about a microsecond each (a dict per record).
bool binding_tick_slow(uint64_t i);
// The same after a long step that reads the stop itself (an analysis).
bool binding_running();

// What a call made before it was stopped (a snapshot's millions of objects
// take a good part of a second to let go of): kept, with the reference
// handed over, and let go of at the start of the next long call, so that
// Ctrl-C is answered at once.
void keep_until_next_call(PyObject* made);
void release_kept();

}  // namespace verdamo_binding
