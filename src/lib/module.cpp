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

// What help(verdamo) opens with: what the module is and where to start.
constexpr const char* MODULE_DOC =
    "A headless spreadsheet engine: loads .xlsx, .xlsm and .ods workbooks, edits and recalculates them, runs\n"
    "their VBA macros in a sandbox and saves them atomically.\n"
    "\n"
    "Entry points:\n"
    "  Vm()                        a new workbook with one empty sheet, \"sheet1\"\n"
    "  load_workbook(path)         a workbook file as a Vm (path: str or pathlib.Path)\n"
    "  Vm.get_range, set_range, iter_rows, cells_df\n"
    "                              read and write cells; Vm.save_workbook(path) saves\n"
    "  Vm.run(vba_code, sub)       run a VBA macro against the workbook\n"
    "  run_macro(vba_code, sub)    run a macro on an empty workbook and return its cells\n"
    "  diagnose_macro(vba_code, sub, path)\n"
    "                              explain a macro's failure as JSON\n"
    "  open_stream(path), create_stream(path)\n"
    "                              read or write one large sheet row by row\n"
    "  ExcelError(\"#N/A\")          an error value, as cells hold them\n"
    "\n"
    "help(verdamo.Vm) lists the methods of a workbook.";

PyModuleDef verdamo_module = {
    PyModuleDef_HEAD_INIT,
    "verdamo",
    MODULE_DOC,
    0,
    nullptr,
    verdamo_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_verdamo(void) { return PyModuleDef_Init(&verdamo_module); }
