#pragma once
// Owned Python references and the few building steps the binding repeats
// when it assembles dicts and lists.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace verdamo_binding {

// Holds one strong reference and drops it on scope exit.
class PyRef {
public:
    PyRef() = default;
    explicit PyRef(PyObject* owned) : p_(owned) {}
    ~PyRef() { Py_XDECREF(p_); }
    PyRef(const PyRef&) = delete;
    PyRef& operator=(const PyRef&) = delete;
    PyRef(PyRef&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }

    PyObject* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    PyObject* release() {
        PyObject* p = p_;
        p_ = nullptr;
        return p;
    }

private:
    PyObject* p_ = nullptr;
};

// A str from UTF-8 text; invalid bytes are replaced rather than failing.
inline PyObject* unicode_from(std::string_view s) {
    return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
}

// The UTF-8 text of a str; false with an exception set (lone surrogates).
inline bool utf8_of(PyObject* str, std::string& out) {
    Py_ssize_t len = 0;
    const char* data = PyUnicode_AsUTF8AndSize(str, &len);
    if (!data) return false;
    out.assign(data, static_cast<size_t>(len));
    return true;
}

// Inserts `value`, taking over its reference (also when it is null, which
// means its creation failed and an exception is set). False on failure.
inline bool dict_set_new(PyObject* dict, PyObject* key, PyObject* value) {
    PyRef v(value);
    return v && PyDict_SetItem(dict, key, v.get()) == 0;
}

inline bool dict_set_new(PyObject* dict, const char* key, PyObject* value) {
    PyRef v(value);
    return v && PyDict_SetItemString(dict, key, v.get()) == 0;
}

// Appends `value`, taking over its reference. False on failure.
inline bool list_append_new(PyObject* list, PyObject* value) {
    PyRef v(value);
    return v && PyList_Append(list, v.get()) == 0;
}

// The (row, col) key of a cell dict.
inline PyObject* cell_key_tuple(uint32_t row, uint32_t col) {
    return Py_BuildValue("(II)", static_cast<unsigned int>(row), static_cast<unsigned int>(col));
}

}  // namespace verdamo_binding
