#pragma once
// Failures cross into Python here: one helper picks the exception type from
// the kind of failure and its message, and one guard keeps C++ exceptions
// from escaping into the interpreter.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <exception>
#include <new>
#include <string_view>

#include "lib/interrupt.h"
#include "vba/ast.h"

namespace verdamo_binding {

// Where a failure message came from; decides the exception type.
enum class FailureKind : uint8_t {
    ArgumentValue,  // a check of the Python layer refused an argument: ValueError
    Model,          // a workbook-model operation: ValueError (internal-invariant texts: RuntimeError)
    Syntax,         // VBA source that does not parse: SyntaxError
    MacroRun,       // a macro run: MemoryError for memory refusals, TimeoutError for "TIMEOUT:" texts, else RuntimeError
    EventDispatch,  // an explicit event dispatch: MemoryError for memory refusals, else RuntimeError ("TIMEOUT:" too)
    Recalculation,  // RuntimeError
    StateConflict,  // a state conflict of the Python layer: RuntimeError
    Read,           // a workbook read and the loading steps that re-open the file: OSError
    Save,           // OSError
    Diagnosis,      // a diagnosis that cannot run: OSError
    Import,         // a Python package that cannot be imported: ImportError
    Memory,         // a stream writer's admission limit: MemoryError
    Timeout,        // a stream reader's wait for its next row ran out: TimeoutError
};

// The exception type for a failure (a borrowed reference to a built-in).
PyObject* exception_type_for(FailureKind kind, std::string_view message);

// Sets the mapped exception with the message as its only argument and
// returns nullptr, so callers can `return raise_failure(...)`. An OSError
// whose message ends in an operating-system error ("No such file or
// directory (os error 2)") is raised as Python's own calls raise it: the
// subclass for the number (FileNotFoundError, PermissionError, ...) with
// errno, strerror (the message without the number) and, when the call named
// one, the file name `path` set.
PyObject* raise_failure(FailureKind kind, std::string_view message, std::string_view path = {});

// SyntaxError for VBA source that does not parse, placed where the parse
// stopped: lineno, offset (columns count characters from 1), the line's text
// and the end of the token at fault.
PyObject* raise_syntax_error(std::string_view message, std::string_view source, parser::ast::SourceSpan at);

// Sets `type` with the message (UTF-8, decoded leniently) as its argument.
PyObject* raise_message(PyObject* type, std::string_view message);

// Runs one binding entry and turns any C++ exception into a Python one:
// MemoryError for allocation failures, RuntimeError for anything else. The
// entry's long work answers to Python meanwhile (interrupt.h): when a signal
// handler raised, its exception is what the entry raises, whatever the work
// answered.
template <typename R, typename F>
R guarded(R on_error, F&& body) noexcept {
    try {
        PythonCall call;
        R result = body();
        if (!call.interrupted()) return result;
        keep_until_next_call(result);
        if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
        return on_error;
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        raise_message(PyExc_RuntimeError, e.what());
    } catch (...) {
        raise_message(PyExc_RuntimeError, "unexpected internal failure");
    }
    return on_error;
}

}  // namespace verdamo_binding
