/*
 * Builds the Python class for spreadsheet error values, an immutable object wrapping one code
 * string. Instances come either from Python through the constructor, which refuses codes the
 * engine does not know, or from C++ through excel_error_new, which takes the text unchecked; both
 * end in alloc_with_code. The type object is created on the first call that needs it and shared
 * from then on by construction, type checks and module registration. Comparison, hashing, text and
 * pickling all work from the stored code alone.
 */
#include "lib/excel_error.h"

#include <new>

#include <fmt/format.h>

#include "lib/args.h"
#include "lib/errors.h"
#include "lib/py_ref.h"
#include "types/variant.h"

namespace verdamo_binding {

namespace {

// The string lives inside memory that Python allocates and frees, so its constructor and
// destructor are run by hand, in alloc_with_code and excel_error_dealloc.
struct PyExcelError {
    PyObject_HEAD
    std::string code;
};

PyExcelError* as_error(PyObject* o) { return reinterpret_cast<PyExcelError*>(o); }

PyObject* unicode(std::string_view s) {
    return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
}

// tp_alloc only zero-fills the block, which is not a valid std::string, hence the placement new.
// Moving the string in cannot throw, so no half-built object is left behind.
PyObject* alloc_with_code(PyTypeObject* type, std::string code) {
    PyObject* self = type->tp_alloc(type, 0);
    if (!self) return nullptr;
    new (&as_error(self)->code) std::string(std::move(code));
    return self;
}

const Signature NEW_SIG{"ExcelError", {Param::str("code")}};

PyObject* excel_error_tp_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        BoundArgs a;
        if (!bind_args(NEW_SIG, args, kwargs, a)) return nullptr;
        // A code the engine does not know would be written as another error.
        if (!verdamo_types::error_from_str(a.str(0))) {
            std::string known;
            // Joins the literals in enum order for the message; the first, i = 0, gets no comma
            // before it.
            for (size_t i = 0; i < verdamo_types::EXCEL_ERROR_KINDS; ++i)
                known += fmt::format("{}'{}'", i ? ", " : "",
                                     verdamo_types::error_literal(static_cast<verdamo_types::ExcelError>(i)));
            return raise_failure(FailureKind::ArgumentValue,
                                 fmt::format("ExcelError code must be one of {}; got '{}'", known, a.str(0)));
        }
        return alloc_with_code(type, a.str(0));
    });
}

void excel_error_dealloc(PyObject* self) {
    // The type is read before the object's memory goes. An instance of a heap type holds a
    // reference to its type, given back last because tp_free is still reached through it.
    PyTypeObject* type = Py_TYPE(self);
    as_error(self)->code.~basic_string();
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject* excel_error_str(PyObject* self) { return unicode(as_error(self)->code); }

PyObject* excel_error_repr(PyObject* self) {
    return guarded<PyObject*>(nullptr, [&] { return unicode(fmt::format("ExcelError('{}')", as_error(self)->code)); });
}

// The code's length in bytes: equal codes hash alike, which is all a hash
// needs; it is deliberately not a digest.
Py_hash_t excel_error_hash(PyObject* self) {
    // "#REF!" and "#NUM!" both hash to 5 and are told apart by the equality check. Python reserves
    // -1 for a failed hash, so that value is moved to -2.
    Py_hash_t h = static_cast<Py_hash_t>(as_error(self)->code.size());
    return h == -1 ? -2 : h;
}

PyObject* excel_error_richcompare(PyObject* self, PyObject* other, int op) {
    switch (op) {
        case Py_EQ: {
            const std::string* theirs = excel_error_code(other);
            // Leaves the answer to the other operand; if it has none either, Python falls back to
            // identity, so comparing with a plain str of the same text is False.
            if (!theirs) Py_RETURN_NOTIMPLEMENTED;
            return PyBool_FromLong(as_error(self)->code == *theirs);
        }
        case Py_NE: {
            // Goes through the full Python comparison rather than the case above, so a
            // NotImplemented there is already resolved and != stays the opposite of ==.
            PyObject* eq = PyObject_RichCompare(self, other, Py_EQ);
            if (!eq) return nullptr;
            int truth = PyObject_IsTrue(eq);
            Py_DECREF(eq);
            if (truth < 0) return nullptr;
            return PyBool_FromLong(!truth);
        }
        default: Py_RETURN_NOTIMPLEMENTED;
    }
}

PyObject* excel_error_get_code(PyObject* self, void*) { return unicode(as_error(self)->code); }

// An error value travels by value: pickle (a worker process's result, a
// DataFrame saved with to_pickle) and copy rebuild it from its code.
PyObject* excel_error_reduce(PyObject* self, PyObject*) {
    PyRef code(unicode(as_error(self)->code));
    if (!code) return nullptr;
    // "O" takes new references, so `code` still releases its own. Rebuilding calls the class with
    // the code and so passes the constructor's check.
    return Py_BuildValue("(O(O))", reinterpret_cast<PyObject*>(Py_TYPE(self)), code.get());
}

PyMethodDef METHODS[] = {
    {"__reduce__", excel_error_reduce, METH_NOARGS,
     VD_DOC("__reduce__($self)", "(ExcelError, (code,)): how pickle and copy rebuild the error value from its code.")},
    {nullptr, nullptr, 0, nullptr},
};

// The null setter makes `code` read-only, which keeps the hash of an error used as a dict key
// stable.
PyGetSetDef GETSET[] = {
    {"code", excel_error_get_code, nullptr, "The error string, e.g. \"#N/A\", \"#VALUE!\", \"#DIV/0!\".", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot SLOTS[] = {
    {Py_tp_doc, const_cast<char*>(VD_DOC("ExcelError(code)",
                                         "A spreadsheet error value such as #N/A or #DIV/0!, as read from or "
                                         "written to a cell. code is one of #DIV/0!, #N/A, #VALUE!, #REF!, "
                                         "#NAME?, #NUM!, #NULL!, #SPILL!, #CALC!, #GETTING_DATA; any other "
                                         "text raises ValueError."))},
    {Py_tp_new, reinterpret_cast<void*>(excel_error_tp_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(excel_error_dealloc)},
    {Py_tp_str, reinterpret_cast<void*>(excel_error_str)},
    {Py_tp_repr, reinterpret_cast<void*>(excel_error_repr)},
    {Py_tp_hash, reinterpret_cast<void*>(excel_error_hash)},
    {Py_tp_richcompare, reinterpret_cast<void*>(excel_error_richcompare)},
    {Py_tp_getset, GETSET},
    {Py_tp_methods, METHODS},
    {0, nullptr},
};

// Without Py_TPFLAGS_BASETYPE Python code cannot subclass it, and the immutable flag stops
// attributes being set on the class.
PyType_Spec TYPE_SPEC = {
    "verdamo.ExcelError",
    sizeof(PyExcelError),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    SLOTS,
};

}  // namespace

PyTypeObject* excel_error_type() {
    static PyObject* type = nullptr;
    // A failed creation leaves the pointer null, so the next call tries again.
    if (!type) type = PyType_FromSpec(&TYPE_SPEC);
    return reinterpret_cast<PyTypeObject*>(type);
}

int add_excel_error_class(PyObject* module) {
    PyTypeObject* type = excel_error_type();
    if (!type) return -1;
    // Adds a reference of the module's own; the one held by the static pointer stays.
    return PyModule_AddObjectRef(module, "ExcelError", reinterpret_cast<PyObject*>(type));
}

PyObject* excel_error_new(std::string_view code) {
    PyTypeObject* type = excel_error_type();
    if (!type) return nullptr;
    // Copying the code may throw on allocation, so the copy is made inside the guard.
    return guarded<PyObject*>(nullptr, [&] { return alloc_with_code(type, std::string(code)); });
}

// The pointer is into the object itself and is good only while the caller keeps `obj` alive. A
// failure to create the type is cleared, so nullptr comes with no exception set by this call.
const std::string* excel_error_code(PyObject* obj) {
    PyTypeObject* type = excel_error_type();
    if (!type) {
        PyErr_Clear();
        return nullptr;
    }
    if (!PyObject_TypeCheck(obj, type)) return nullptr;
    return &as_error(obj)->code;
}

}  // namespace verdamo_binding
