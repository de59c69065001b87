#pragma once
// The row-streaming classes StreamReader and StreamWriter, and the module
// functions that construct them.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "lib/errors.h"
#include "stream/stream_limits.h"

namespace verdamo_binding {

int add_stream_reader_class(PyObject* module);
int add_stream_writer_class(PyObject* module);

PyMethodDef* open_stream_def();
PyMethodDef* create_stream_def();
PyMethodDef* create_stream_bounded_def();

// Raises the exception for a stream failure on the file `path`; an OS failure
// raises as `os_kind` does (a read or a save).
PyObject* raise_stream_failure(const stream::StreamFailure& failure, FailureKind os_kind, std::string_view path);

}  // namespace verdamo_binding
