#pragma once
// The Python face of a spreadsheet error value: class ExcelError, holding any
// code text.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>
#include <string_view>

namespace verdamo_binding {

// The class, created on first use and kept for the interpreter's lifetime;
// nullptr with an exception set when it cannot be created.
PyTypeObject* excel_error_type();
int add_excel_error_class(PyObject* module);

// A new ExcelError holding `code`.
PyObject* excel_error_new(std::string_view code);
// The code of an ExcelError instance; nullptr for any other object.
const std::string* excel_error_code(PyObject* obj);

}  // namespace verdamo_binding
