#include "lib/interrupt.h"

namespace verdamo_binding {

namespace {

using Clock = std::chrono::steady_clock;

thread_local PythonCall* CURRENT = nullptr;

// How long the work runs between two turns for other threads: twice the
// interpreter's switch interval. A thread waiting for the lock asks for it
// once it has waited one interval, and letting go of the lock while it asks
// hands the lock to it; letting go more often would wake it before it asks,
// and the work would take the lock back first.
Clock::duration turn_length() {
    double seconds = 0.005;  // the interpreter's default
    if (PyObject* get = PySys_GetObject("getswitchinterval")) {
        if (PyObject* v = PyObject_CallNoArgs(get)) {
            const double d = PyFloat_AsDouble(v);
            Py_DECREF(v);
            if (d > 0) seconds = d;
        }
        if (PyErr_Occurred()) PyErr_Clear();
    }
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(2 * seconds));
}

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
        self->turn_ = turn_length();
    } else if (now - self->last_turn_ >= self->turn_) {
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

namespace {
// A list of what stopped calls made, or null; only touched with the lock held.
PyObject* KEPT = nullptr;
}  // namespace

void keep_until_next_call(PyObject* made) {
    if (!made) return;
    if (!KEPT) KEPT = PyList_New(0);
    // Without room to keep it, it goes now.
    if (!KEPT || PyList_Append(KEPT, made) < 0) PyErr_Clear();
    Py_DECREF(made);
}

void release_kept() {
    // An exception set meanwhile (a signal's) stays as it was.
    PyObject *type, *value, *trace;
    PyErr_Fetch(&type, &value, &trace);
    Py_CLEAR(KEPT);
    PyErr_Restore(type, value, trace);
}

namespace {
// False, with the Python exception set, when `st` is the running job's stop.
bool raised_when_stopped(const verdamo_types::Status& st) {
    if (st.ok()) return true;
    // A signal handler's exception is set; a deadline's failure is not.
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_TimeoutError, st.error().c_str());
    return false;
}
}  // namespace

bool binding_tick(uint64_t i) { return raised_when_stopped(verdamo_types::work_tick_at(i)); }
bool binding_tick_slow(uint64_t i) { return raised_when_stopped(verdamo_types::work_tick_slow_at(i)); }
bool binding_running() { return raised_when_stopped(verdamo_types::work_state()); }

}  // namespace verdamo_binding
