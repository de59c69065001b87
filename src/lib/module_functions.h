#pragma once
// What the module registers, in order. Each binding file that defines a class
// or a module function lists it here.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <vector>

namespace verdamo_binding {

using ClassAdder = int (*)(PyObject* module);

// StreamReader, StreamWriter, ExcelError, ReadCancellation, Vm.
const std::vector<ClassAdder>& class_adders();
// create_stream, create_stream_bounded, diagnose_macro, hello, load_workbook,
// open_stream, run_macro.
const std::vector<PyMethodDef*>& module_functions();

}  // namespace verdamo_binding
