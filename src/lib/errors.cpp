#include "lib/errors.h"

#include "lib/py_ref.h"
#include "types/os_error.h"
#include "vba/lines.h"

namespace verdamo_binding {

namespace {

// Texts of the model's broken invariants: not a refused input but a fault,
// so they raise RuntimeError rather than ValueError.
bool is_model_invariant(std::string_view m) {
    return m == "active sheet must exist" || m == "cell tile cache mutex poisoned" ||
           m == "large read populated its cell tiles";
}

bool is_timeout(std::string_view m) { return m.size() >= 8 && m.substr(0, 8) == "TIMEOUT:"; }

// A run refused for memory: its budget, the process running out, or VBA's
// own error 7 that no handler took.
bool is_memory(std::string_view m) {
    return m.starts_with("BUDGET: VBA memory limit exceeded (") || m == "Out of memory";
}

// Messages may quote bytes from a file; never let the text itself fail.
PyObject* decode(std::string_view text) {
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

}  // namespace

PyObject* exception_type_for(FailureKind kind, std::string_view message) {
    switch (kind) {
        case FailureKind::ArgumentValue: return PyExc_ValueError;
        case FailureKind::Model: return is_model_invariant(message) ? PyExc_RuntimeError : PyExc_ValueError;
        case FailureKind::Syntax: return PyExc_SyntaxError;
        case FailureKind::MacroRun:
            if (is_memory(message)) return PyExc_MemoryError;
            return is_timeout(message) ? PyExc_TimeoutError : PyExc_RuntimeError;
        case FailureKind::EventDispatch: return is_memory(message) ? PyExc_MemoryError : PyExc_RuntimeError;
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
    PyObject* text = decode(message);
    if (!text) return nullptr;
    PyErr_SetObject(type, text);
    Py_DECREF(text);
    return nullptr;
}

PyObject* raise_syntax_error(std::string_view message, std::string_view source, parser::ast::SourceSpan at) {
    const parser::LineTable lines(source);
    const parser::LineColumn from = lines.locate(at.start);
    parser::LineColumn to = lines.locate(at.end);
    if (to.line != from.line || to.column <= from.column) to = {from.line, from.column + 1};
    const std::string_view text = parser::line_text(source, from.line);
    PyRef msg(decode(message));
    PyRef line(decode(text));
    if (!msg || !line) return nullptr;
    PyRef where(Py_BuildValue("(OIIOII)", Py_None, from.line, from.column, line.get(), to.line, to.column));
    if (!where) return nullptr;
    PyRef args(PyTuple_Pack(2, msg.get(), where.get()));
    if (!args) return nullptr;
    PyErr_SetObject(PyExc_SyntaxError, args.get());
    return nullptr;
}

PyObject* raise_failure(FailureKind kind, std::string_view message, std::string_view path) {
    if (call_interrupted() && PyErr_Occurred()) return nullptr;
    PyObject* type = exception_type_for(kind, message);
    const auto os = type == PyExc_OSError ? verdamo_types::split_os_error(message) : std::nullopt;
    if (!os) return raise_message(type, message);
    // OSError(errno, strerror[, filename]) makes the subclass for the number.
    PyObject* args = path.empty() ? Py_BuildValue("(iN)", os->number, decode(os->text))
                                  : Py_BuildValue("(iNN)", os->number, decode(os->text), decode(path));
    if (!args) return nullptr;
    PyObject* exc = PyObject_Call(PyExc_OSError, args, nullptr);
    Py_DECREF(args);
    if (!exc) return nullptr;
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc)), exc);
    Py_DECREF(exc);
    return nullptr;
}

}  // namespace verdamo_binding
