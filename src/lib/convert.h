#pragma once
// Values across the boundary: Python objects to cell values and back.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "types/result.h"
#include "types/variant.h"

namespace verdamo_binding {

// Where a converted value goes: a workbook's cell, which can take a number
// format or a formula, or a stream writer's, which takes neither. Only the
// advice of a refused date differs.
enum class ValueSink : uint8_t { Workbook, Stream };

// None, bool, int (or __index__) within signed 64 bits, anything with a float
// or index conversion, str, ExcelError; in that order. numpy's scalars as
// their Python kinds (numpy.bool_ a bool, numpy.str_ a str), without numpy
// being imported; its complex numbers, datetimes and bytes are refused. Anything else, bytes
// included, raises TypeError "Unsupported cell value type" followed by the
// object's type; a date, datetime or time the same text followed by its type
// and how to write it (its serial and a number format, or a formula; for a
// stream, its serial as a number or a text), or,
// for a date before 1900-01-01 or NaT, that no serial holds it and text or
// None is the way to write it; NaN and the infinities raise ValueError
// "cell value must be a finite number, not nan" (inf, -inf). Text is never
// parsed into a number. Returns false with a Python exception set (also
// when the object's own conversion raises).
bool py_to_variant(PyObject* obj, verdamo_types::Variant& out, ValueSink sink = ValueSink::Workbook);

// The pending TypeError or ValueError of a refused value, its text led by the
// place it was to go ("B17: cell value must be a finite number, not nan"), so
// one refused value of many is found. Other exceptions (an interrupt, an
// object's own conversion raising something else) stay as they are.
void name_refused_place(std::string_view place);

// py_to_variant for the value meant for cell (row, col): a refusal names it.
bool py_to_variant_at(PyObject* obj, verdamo_types::Variant& out, uint32_t row, uint32_t col,
                      ValueSink sink = ValueSink::Workbook);

// A new Python object for a value; nullptr only when Python cannot create it.
// Dates read as datetime.date (1900 system, ignoring the 1904 flag), or as
// their display text when outside Python's range. An array reads as a flat
// list of its values; a VBA array as nested lists, outermost dimension first.
PyObject* variant_to_py(const verdamo_types::Variant& value);
PyObject* vba_array_to_py(const verdamo_types::VbaArray& array);
PyObject* grid_to_py(const std::vector<std::vector<verdamo_types::Variant>>& rows);

// A grid given for a range: all rows as long as the first, and as many rows
// and columns as the range. The message is raised as ValueError by the caller.
verdamo_types::Status check_grid_shape(uint32_t rows, uint32_t cols, const std::vector<size_t>& row_lengths);

}  // namespace verdamo_binding
