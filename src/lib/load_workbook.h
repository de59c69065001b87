#pragma once
// The module function load_workbook.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace verdamo_binding {

PyMethodDef* load_workbook_def();

}  // namespace verdamo_binding
