#include "lib/errors.h"

namespace verdamo_binding {

namespace {

// Texts of the model's broken invariants: not a refused input but a fault,
// so they raise RuntimeError rather than ValueError.
bool is_model_invariant(std::string_view m) {
    return m == "active sheet must exist" || m == "cell tile cache mutex poisoned" ||
           m == "large read populated its cell tiles";
}

bool is_timeout(std::string_view m) { return m.size() >= 8 && m.substr(0, 8) == "TIMEOUT:"; }

}  // namespace

PyObject* exception_type_for(FailureKind kind, std::string_view message) {
    switch (kind) {
        case FailureKind::ArgumentValue: return PyExc_ValueError;
        case FailureKind::Model: return is_model_invariant(message) ? PyExc_RuntimeError : PyExc_ValueError;
        case FailureKind::Syntax: return PyExc_SyntaxError;
        case FailureKind::MacroRun: return is_timeout(message) ? PyExc_TimeoutError : PyExc_RuntimeError;
        case FailureKind::EventDispatch:
        case FailureKind::Recalculation:
        case FailureKind::StateConflict: return PyExc_RuntimeError;
        case FailureKind::Read:
        case FailureKind::Save:
        case FailureKind::Diagnosis: return PyExc_OSError;
        case FailureKind::Import: return PyExc_ImportError;
        case FailureKind::Memory: return PyExc_MemoryError;
        case FailureKind::Timeout: return PyExc_TimeoutError;
    }
    return PyExc_RuntimeError;
}

PyObject* raise_message(PyObject* type, std::string_view message) {
    // A call stopped by a signal handler raises the handler's exception, not
    // the failure the stopped work reports.
    if (call_interrupted() && PyErr_Occurred()) return nullptr;
    // Messages may quote bytes from a file; never let the text itself fail.
    PyObject* text =
        PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
    if (!text) return nullptr;
    PyErr_SetObject(type, text);
    Py_DECREF(text);
    return nullptr;
}

PyObject* raise_failure(FailureKind kind, std::string_view message) {
    return raise_message(exception_type_for(kind, message), message);
}

}  // namespace verdamo_binding
