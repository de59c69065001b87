/*
 * Gives Python an object around a shared atomic bool that starts false and is only ever set to
 * true. The constructor makes the flag, cancel() sets it, the cancelled property reads it, and
 * read_cancellation_flag hands C++ code another owner of the same bool. As ownership is shared, a
 * read that holds its copy can still test the flag after the Python object is gone. The class is
 * created on first use and then reused, so module setup and the flag lookup check against one
 * type.
 */
#include "lib/read_cancellation.h"

#include <new>

#include "lib/args.h"
#include "lib/errors.h"

namespace verdamo_binding {

namespace {

struct PyReadCancellation {
    PyObject_HEAD
    CancelFlag flag;
};

PyReadCancellation* as_cancellation(PyObject* o) { return reinterpret_cast<PyReadCancellation*>(o); }

const Signature NEW_SIG{"ReadCancellation", {}};
const Signature CANCEL_SIG{"cancel", {}};

PyObject* read_cancellation_tp_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        BoundArgs a;
        if (!bind_args(NEW_SIG, args, kwargs, a)) return nullptr;
        // Made before the Python object exists, so an exception here leaves no instance whose
        // dealloc would destroy a flag that was never constructed.
        CancelFlag flag = std::make_shared<std::atomic<bool>>(false);
        PyObject* self = type->tp_alloc(type, 0);
        if (!self) return nullptr;
        new (&as_cancellation(self)->flag) CancelFlag(std::move(flag));
        return self;
    });
}

// tp_free runs no C++ destructors, so the flag's owner is ended by hand. The type is released
// last, because tp_free is read from it and each instance of a heap type holds a reference to it.
void read_cancellation_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    as_cancellation(self)->flag.~CancelFlag();
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject* cancel(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    BoundArgs a;
    if (!bind_args(CANCEL_SIG, args, nargs, kwnames, a)) return nullptr;
    // Relaxed order is enough because the store publishes no data besides the flag itself.
    as_cancellation(self)->flag->store(true, std::memory_order_relaxed);
    Py_RETURN_NONE;
}

PyObject* get_cancelled(PyObject* self, void*) {
    return PyBool_FromLong(as_cancellation(self)->flag->load(std::memory_order_relaxed));
}

PyMethodDef METHODS[] = {
    {"cancel", as_cfunction(cancel), FASTCALL_FLAGS,
     VD_DOC("cancel($self)",
            "Set the flag. Every later workbook read given this handle stops with its "
            "READER_CANCELED failure. The flag cannot be cleared.")},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef GETSET[] = {
    {"cancelled", get_cancelled, nullptr, "True once cancel() has been called.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot SLOTS[] = {
    {Py_tp_doc, const_cast<char*>(VD_DOC("ReadCancellation()",
                                         "A flag that cancels the workbook reads it is given to; it can be "
                                         "set from any thread."))},
    {Py_tp_new, reinterpret_cast<void*>(read_cancellation_tp_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(read_cancellation_dealloc)},
    {Py_tp_methods, METHODS},
    {Py_tp_getset, GETSET},
    {0, nullptr},
};

PyType_Spec TYPE_SPEC = {
    "verdamo.ReadCancellation",
    sizeof(PyReadCancellation),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    SLOTS,
};

}  // namespace

PyTypeObject* read_cancellation_type() {
    static PyObject* type = nullptr;
    // A failed creation leaves the pointer null with a Python error set, so the next call tries
    // again.
    if (!type) type = PyType_FromSpec(&TYPE_SPEC);
    return reinterpret_cast<PyTypeObject*>(type);
}

int add_read_cancellation_class(PyObject* module) {
    PyTypeObject* type = read_cancellation_type();
    if (!type) return -1;
    return PyModule_AddObjectRef(module, "ReadCancellation", reinterpret_cast<PyObject*>(type));
}

CancelFlag read_cancellation_flag(PyObject* obj) {
    PyTypeObject* type = read_cancellation_type();
    if (!type) {
        // The failure is reported as an empty flag, so no Python exception may stay pending.
        PyErr_Clear();
        return {};
    }
    if (!PyObject_TypeCheck(obj, type)) return {};
    return as_cancellation(obj)->flag;
}

}  // namespace verdamo_binding
