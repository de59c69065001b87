#pragma once
// Class ReadCancellation: one shared atomic flag that cancels a workbook read.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <memory>

namespace verdamo_binding {

// The same type as the reader's cancellation flag; spelled out here so the
// binding does not pull in the reader's headers for one alias.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

PyTypeObject* read_cancellation_type();
int add_read_cancellation_class(PyObject* module);

// A second owner of the flag of a ReadCancellation instance; empty for any
// other object.
CancelFlag read_cancellation_flag(PyObject* obj);

}  // namespace verdamo_binding
