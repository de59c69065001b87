// The module entry: multi-phase initialisation with one exec slot that adds
// the classes first and then the functions, in a fixed order.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "lib/module_functions.h"

namespace {

int add_function(PyObject* module, PyMethodDef* def) {
    PyObject* name = PyModule_GetNameObject(module);
    if (!name) return -1;
    PyObject* fn = PyCFunction_NewEx(def, nullptr, name);
    Py_DECREF(name);
    if (!fn) return -1;
    int rc = PyModule_AddObjectRef(module, def->ml_name, fn);
    Py_DECREF(fn);
    return rc;
}

int verdamo_exec(PyObject* module) {
    // Classes come first, then the functions, each in registration order.
    for (auto* adder : verdamo_binding::class_adders()) {
        if (adder(module) < 0) return -1;
    }
    for (PyMethodDef* def : verdamo_binding::module_functions()) {
        if (add_function(module, def) < 0) return -1;
    }
    return 0;
}

PyModuleDef_Slot verdamo_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(verdamo_exec)},
    {0, nullptr},
};

PyModuleDef verdamo_module = {
    PyModuleDef_HEAD_INIT,
    "verdamo",
    "",
    0,
    nullptr,
    verdamo_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_verdamo(void) { return PyModuleDef_Init(&verdamo_module); }
