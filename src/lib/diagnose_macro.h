#pragma once
// The module function diagnose_macro.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace verdamo_binding {

PyMethodDef* diagnose_macro_def();

}  // namespace verdamo_binding
