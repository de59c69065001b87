#include "lib/convert.h"

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <datetime.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "lib/errors.h"
#include "lib/excel_error.h"
#include "lib/py_ref.h"
#include "types/address.h"
#include "types/cell_number.h"
#include "types/date.h"


namespace verdamo_binding {

using verdamo_types::Variant;

namespace {

// The refusal names the object's type as Python's own messages do, so a
// value that came from a library (NAType, numpy.datetime64) is recognised.
PyObject* unsupported(PyObject* obj, std::string_view why = {}) {
    PyErr_SetString(PyExc_TypeError,
                    fmt::format("Unsupported cell value type {}{}", Py_TYPE(obj)->tp_name, why).c_str());
    return nullptr;
}

// The datetime C API lives behind a capsule; import it once, on first need.
bool datetime_ready() {
    if (!PyDateTimeAPI) PyDateTime_IMPORT;
    return PyDateTimeAPI != nullptr;
}

// A time of day as the fraction of a day a cell holds for it.
double day_fraction(int hour, int minute, int second, int microsecond) {
    return (hour * 3600.0 + minute * 60.0 + second + microsecond / 1e6) / 86400.0;
}

// A date or time is refused too (a cell holds a date as its serial number,
// which a number format shows as a date), naming the type and the ways to
// write one: the serial and a format, or a formula that makes it. A stream
// writes neither formats nor formulas, so there the ways are the serial as
// a number or the date as a text. A date the 1900 system has no serial for
// (before 1900-01-01, or pandas' NaT) gets no such advice: DATE reads a year
// below 1900 as 1900 plus it, and a serial below 1 is no date, so either
// would write another day. True when refused (or when the value's own
// comparison or text raised), with the exception set.
bool refuse_date_or_time(PyObject* obj, ValueSink sink) {
    if (!datetime_ready()) {
        PyErr_Clear();
        return false;
    }
    auto refuse = [](std::string_view what, std::string_view advice) {
        PyErr_SetString(PyExc_TypeError, fmt::format("Unsupported cell value type {}: {}", what, advice).c_str());
        return true;
    };
    // The advice: for a workbook, the serial with a format or a formula;
    // for a stream, the serial (a day and its fraction) or the text.
    auto write_serial = [&](std::string_view formula, double serial, std::string& advice) {
        if (sink == ValueSink::Workbook) {
            advice = fmt::format("write its serial number and set a number format with set_number_format, or a "
                                 "formula such as {}",
                                 formula);
            return true;
        }
        PyRef shown(PyObject_Str(obj));
        const char* text = shown ? PyUnicode_AsUTF8(shown.get()) : nullptr;
        if (!text) return false;
        advice = fmt::format("a stream writes no number formats or formulas, so write its serial number, {}, as a "
                             "number (it shows as that number), or a text such as \"{}\"",
                             serial, text);
        return true;
    };
    std::string advice;
    if (PyDate_Check(obj)) {
        const char* kind = PyDateTime_Check(obj) ? "datetime.datetime" : "datetime.date";
        // NaT is a datetime subclass that compares unequal to itself; no
        // real date does, so pandas need not be imported to know it.
        if (!PyDate_CheckExact(obj) && !PyDateTime_CheckExact(obj)) {
            PyRef differs(PyObject_RichCompare(obj, obj, Py_NE));
            const int nat = differs ? PyObject_IsTrue(differs.get()) : -1;
            if (nat < 0) return true;
            if (nat)
                return refuse("NaT", "a missing date, which no cell holds as a date; write None to leave the "
                                     "cell empty, or a text");
        }
        const int y = PyDateTime_GET_YEAR(obj), m = PyDateTime_GET_MONTH(obj), d = PyDateTime_GET_DAY(obj);
        if (y < 1900) {
            PyRef shown(PyObject_Str(obj));
            const char* text = shown ? PyUnicode_AsUTF8(shown.get()) : nullptr;
            if (!text) return true;
            return refuse(fmt::format("{} {}", kind, text),
                          fmt::format("the 1900 date system has no date before 1900-01-01, so no serial number "
                                      "or formula gives it; write it as text, such as \"{}\", or None to leave "
                                      "the cell empty",
                                      text));
        }
        const int64_t day = verdamo_types::ymd_to_serial(y, unsigned(m), unsigned(d));
        if (PyDateTime_Check(obj)) {
            const int h = PyDateTime_DATE_GET_HOUR(obj), mi = PyDateTime_DATE_GET_MINUTE(obj),
                      sec = PyDateTime_DATE_GET_SECOND(obj);
            const double serial = double(day) + day_fraction(h, mi, sec, PyDateTime_DATE_GET_MICROSECOND(obj));
            if (!write_serial(fmt::format("=DATE({},{},{})+TIME({},{},{})", y, m, d, h, mi, sec), serial, advice))
                return true;
            return refuse(kind, advice);
        }
        if (!write_serial(fmt::format("=DATE({},{},{})", y, m, d), double(day), advice)) return true;
        return refuse(fmt::format("{} (serial {})", kind, day), advice);
    }
    if (PyTime_Check(obj)) {
        const int h = PyDateTime_TIME_GET_HOUR(obj), mi = PyDateTime_TIME_GET_MINUTE(obj),
                  sec = PyDateTime_TIME_GET_SECOND(obj);
        if (!write_serial(fmt::format("=TIME({},{},{})", h, mi, sec),
                          day_fraction(h, mi, sec, PyDateTime_TIME_GET_MICROSECOND(obj)), advice))
            return true;
        return refuse("datetime.time", advice);
    }
    return false;
}

bool has_float_conversion(PyObject* o) {
    PyNumberMethods* nb = Py_TYPE(o)->tp_as_number;
    return PyFloat_Check(o) || (nb && nb->nb_float);
}

bool float_to_variant(PyObject* o, Variant& out) {
    double d = PyFloat_AsDouble(o);
    if (d == -1.0 && PyErr_Occurred()) {
        // An int too large for a float is a value we cannot hold.
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return false;
        PyErr_Clear();
        unsupported(o, " (beyond the float range)");
        return false;
    }
    // No file can hold NaN or an infinity: refused here, not changed at save.
    if (!std::isfinite(d)) {
        const char* shown = std::isnan(d) ? "nan" : d > 0 ? "inf" : "-inf";
        PyErr_SetString(PyExc_ValueError, fmt::format("cell value must be a finite number, not {}", shown).c_str());
        return false;
    }
    out = Variant(d);
    return true;
}

// The kind letter of a numpy scalar's dtype ('b' Boolean, 'i' and 'u'
// integers, 'f' floating, 'c' complex, 'U' text, 'M' and 'm' datetimes, ...),
// known by its type's module and its dtype, so numpy is never imported; 0 for
// any other object. A scalar type's kind is its own, so it is read once per
// type and a DataFrame's values cost a lookup each; an array's kind is the
// array's.
char numpy_kind(PyObject* obj) {
    PyTypeObject* type = Py_TYPE(obj);
    if (std::strncmp(type->tp_name, "numpy.", 6) != 0) return 0;
    // Read and written under the GIL; each type is held, so its address
    // stays its own. numpy has a few dozen scalar types.
    static std::vector<std::pair<PyTypeObject*, char>> scalar_kinds;
    for (const auto& [known, kind] : scalar_kinds)
        if (known == type) return kind;
    PyRef dtype(PyObject_GetAttrString(obj, "dtype"));
    PyRef kind(dtype ? PyObject_GetAttrString(dtype.get(), "kind") : nullptr);
    const char* letter = kind && PyUnicode_Check(kind.get()) ? PyUnicode_AsUTF8(kind.get()) : nullptr;
    if (!letter) {
        PyErr_Clear();
        return 0;
    }
    if (std::strcmp(type->tp_name, "numpy.ndarray") != 0 && scalar_kinds.size() < 256) {
        Py_INCREF(type);
        scalar_kinds.emplace_back(type, letter[0]);
    }
    return letter[0];
}

bool text_to_variant(PyObject* obj, Variant& out) {
    Py_ssize_t len = 0;
    const char* data = PyUnicode_AsUTF8AndSize(obj, &len);
    if (!data) return false;
    out = Variant(std::string(data, static_cast<size_t>(len)));
    return true;
}

PyObject* unicode(const std::string& s) {
    return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
}

PyObject* date_to_py(int64_t serial) {
    auto ymd = verdamo_types::serial_to_ymd(serial);
    // Serial 0 is "1900-01-00", serial 60 "1900-02-29" and the range ends at
    // 9999-12-31: Python has no date for any of these, so they read as their
    // display text.
    if (!ymd || ymd->day == 0 || serial == verdamo_types::FEB_29_1900)
        return unicode(verdamo_types::serial_to_display(serial));
    if (!datetime_ready()) return nullptr;
    return PyDate_FromDate(ymd->year, static_cast<int>(ymd->month), static_cast<int>(ymd->day));
}

PyObject* list_of(const std::vector<Variant>& values) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(values.size()));
    if (!list) return nullptr;
    for (size_t i = 0; i < values.size(); ++i) {
        PyObject* item = binding_tick(i) ? variant_to_py(values[i]) : nullptr;
        if (!item) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
    }
    return list;
}

PyObject* record_to_py(const verdamo_types::Record& record) {
    PyObject* dict = PyDict_New();
    if (!dict) return nullptr;
    for (const auto& field : record.fields) {
        PyObject* key = unicode(field.name);
        PyObject* value = key ? variant_to_py(field.value) : nullptr;
        if (!value || PyDict_SetItem(dict, key, value) < 0) {
            Py_XDECREF(key);
            Py_XDECREF(value);
            Py_DECREF(dict);
            return nullptr;
        }
        Py_DECREF(key);
        Py_DECREF(value);
    }
    return dict;
}

// Row-major elements: dimension d starts at `offset` and steps by `strides[d]`.
PyObject* vba_dimension_to_py(const verdamo_types::VbaArray& a, size_t d, size_t offset,
                              const std::vector<size_t>& strides) {
    if (d == a.bounds.size()) return variant_to_py(a.elements[offset]);
    const uint64_t len = a.bounds[d].len();
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(len));
    if (!list) return nullptr;
    for (uint64_t i = 0; i < len; ++i) {
        PyObject* item = vba_dimension_to_py(a, d + 1, offset + static_cast<size_t>(i) * strides[d], strides);
        if (!item) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
    }
    return list;
}

}  // namespace

bool py_to_variant(PyObject* obj, Variant& out, ValueSink sink) {
    if (obj == Py_None) {
        out = Variant();
        return true;
    }
    if (PyBool_Check(obj)) {
        out = Variant(obj == Py_True);
        return true;
    }
    // numpy's scalars as their Python kinds: a numpy.bool_ is a Boolean,
    // though it converts to a float; integers and floats take the paths
    // below. A complex number, a datetime or bytes is no cell value: refused
    // rather than cut to a part of it.
    switch (numpy_kind(obj)) {
        case 0:
        case 'i':
        case 'u':
        case 'f': break;
        case 'b': {
            const int truth = PyObject_IsTrue(obj);
            if (truth < 0) return false;
            out = Variant(truth == 1);
            return true;
        }
        case 'U':
            if (PyUnicode_Check(obj)) return text_to_variant(obj, out);
            [[fallthrough]];
        default: unsupported(obj); return false;
    }
    if (PyIndex_Check(obj)) {
        PyObject* n = PyNumber_Index(obj);
        if (!n) return false;
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(n, &overflow);
        if (v == -1 && PyErr_Occurred()) {
            Py_DECREF(n);
            return false;
        }
        if (overflow == 0) {
            Py_DECREF(n);
            out = verdamo_types::cell_whole_number(v);
            return true;
        }
        // Beyond signed 64 bits an int becomes a float, or is refused when
        // even a float cannot hold it.
        bool ok = float_to_variant(n, out);
        Py_DECREF(n);
        return ok;
    }
    if (has_float_conversion(obj)) return float_to_variant(obj, out);
    if (PyUnicode_Check(obj)) return text_to_variant(obj, out);
    if (const std::string* code = excel_error_code(obj)) {
        // Any code that is not one of the other six literals reads as #VALUE!.
        out = Variant(verdamo_types::error_from_str(*code).value_or(verdamo_types::ExcelError::Value));
        return true;
    }
    if (!refuse_date_or_time(obj, sink)) unsupported(obj);
    return false;
}

void name_refused_place(std::string_view place) {
    PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
    PyErr_Fetch(&type, &value, &tb);
    if (type != PyExc_TypeError && type != PyExc_ValueError) {
        PyErr_Restore(type, value, tb);
        return;
    }
    PyErr_NormalizeException(&type, &value, &tb);
    PyRef text(value ? PyObject_Str(value) : nullptr);
    const char* utf8 = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
    if (!utf8) {
        // The text cannot be read: the refusal stands as it was raised.
        PyErr_Clear();
        PyErr_Restore(type, value, tb);
        return;
    }
    PyErr_SetString(type, fmt::format("{}: {}", place, utf8).c_str());
    Py_DECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);
}

bool py_to_variant_at(PyObject* obj, Variant& out, uint32_t row, uint32_t col, ValueSink sink) {
    if (py_to_variant(obj, out, sink)) return true;
    name_refused_place(verdamo_types::cell_a1(row, col));
    return false;
}

PyObject* variant_to_py(const Variant& value) {
    switch (value.kind()) {
        case Variant::Kind::Integer: return PyLong_FromLongLong(value.as_int());
        case Variant::Kind::Float: return PyFloat_FromDouble(value.as_float());
        case Variant::Kind::Str: return unicode(value.as_str());
        case Variant::Kind::Boolean: return PyBool_FromLong(value.as_bool());
        case Variant::Kind::Date: return date_to_py(value.as_date().serial);
        case Variant::Kind::Error: return excel_error_new(verdamo_types::error_literal(value.as_error()));
        case Variant::Kind::Empty:
        case Variant::Kind::Null: Py_RETURN_NONE;
        case Variant::Kind::Array:
        case Variant::Kind::VbaArray:
        case Variant::Kind::Record: {
            // Containers nest; keep a deep value from exhausting the C stack.
            if (Py_EnterRecursiveCall(" while converting a cell value")) return nullptr;
            PyObject* result = nullptr;
            if (value.is_array())
                result = list_of(value.as_array().values);
            else if (value.is_vba_array())
                result = vba_array_to_py(value.as_vba_array());
            else
                result = record_to_py(value.as_record());
            Py_LeaveRecursiveCall();
            return result;
        }
    }
    Py_RETURN_NONE;
}

PyObject* vba_array_to_py(const verdamo_types::VbaArray& array) {
    if (array.bounds.empty()) return PyList_New(0);
    std::vector<size_t> strides(array.bounds.size(), 1);
    uint64_t total = 1;
    for (size_t d = array.bounds.size(); d-- > 0;) {
        strides[d] = static_cast<size_t>(total);
        const uint64_t len = array.bounds[d].len();
        total = len != 0 && total > UINT64_MAX / len ? UINT64_MAX : total * len;
    }
    // Bounds and elements disagree only if an invariant broke; show the values
    // flat rather than read past them.
    if (total != array.elements.size()) return list_of(array.elements);
    return vba_dimension_to_py(array, 0, 0, strides);
}

PyObject* grid_to_py(const std::vector<std::vector<Variant>>& rows) {
    PyObject* outer = PyList_New(static_cast<Py_ssize_t>(rows.size()));
    if (!outer) return nullptr;
    for (size_t r = 0; r < rows.size(); ++r) {
        PyObject* row = list_of(rows[r]);
        if (!row) {
            Py_DECREF(outer);
            return nullptr;
        }
        PyList_SET_ITEM(outer, static_cast<Py_ssize_t>(r), row);
    }
    return outer;
}

verdamo_types::Status check_grid_shape(uint32_t rows, uint32_t cols, const std::vector<size_t>& row_lengths) {
    const size_t width = row_lengths.empty() ? 0 : row_lengths.front();
    for (size_t len : row_lengths) {
        if (len != width)
            return verdamo_types::failf("ragged input: row lengths must all be equal, got [{}]",
                                        fmt::join(row_lengths, ", "));
    }
    if (row_lengths.size() == rows && width == cols) return {};
    return verdamo_types::failf("shape mismatch: range expects {}x{}, got {}x{}", rows, cols, row_lengths.size(),
                                width);
}

}  // namespace verdamo_binding
