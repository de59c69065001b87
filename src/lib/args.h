#pragma once
// The binding convention: every Python-visible function and method declares
// its parameters in a table and binds its arguments through bind_args, which
// matches positions and keywords, applies defaults and converts each argument
// to its parameter's strict kind. Nothing else parses arguments.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace verdamo_binding {

enum class ArgKind : uint8_t {
    Str,       // a str (subclasses too)
    Path,      // str, bytes or os.PathLike, as os.fspath takes them; no NUL (the file
               // system would read only up to it)
    Bool,      // True or False only
    U32,       // integers through __index__, range-checked by kind
    I32,
    U64,
    USize,
    I64,
    F64,       // anything with a float or index conversion; never a str
    RowNumber,     // an int from 1 to 1,048,576; ValueError for any other int
    ColumnNumber,  // an int from 1 to 16,384; ValueError for any other int
    ClampedU32,    // any int, clamped into 0 .. 2^32-1 for a callee that range-checks it itself
    StrList,   // a sequence of str, not a str itself
    Dict,      // a dict
    ValueRow,  // a row of cell values: a sequence, not a str, bytes or dict
    ValueRows, // a sequence of such rows (each row checked as it is read)
    Instance,  // an instance of one of this module's classes
    Object,    // any object (a cell value, converted later)
};

struct ArgDefault {
    enum class Tag : uint8_t { Required, None, UInt, Int, Float, Bool, Str };
    Tag tag = Tag::Required;
    uint64_t u = 0;
    int64_t i = 0;
    double f = 0;
    bool b = false;
    const char* s = nullptr;
};

using TypeGetter = PyTypeObject* (*)();

struct Param {
    const char* name = "";
    ArgKind kind = ArgKind::Object;
    ArgDefault def{};
    bool nullable = false;      // None accepted and read as absent
    bool keyword_only = false;  // after a '*' in the text signature
    TypeGetter instance_type = nullptr;
    // Str only: the accepted words, null-terminated; any other text is a
    // ValueError at the call, listing them (None passes where it is allowed).
    const char* const* choices = nullptr;

    static constexpr Param str(const char* n) { return make(n, ArgKind::Str); }
    static constexpr Param path(const char* n) { return make(n, ArgKind::Path); }
    static constexpr Param flag(const char* n) { return make(n, ArgKind::Bool); }
    static constexpr Param u32(const char* n) { return make(n, ArgKind::U32); }
    static constexpr Param i32(const char* n) { return make(n, ArgKind::I32); }
    static constexpr Param u64(const char* n) { return make(n, ArgKind::U64); }
    static constexpr Param usize(const char* n) { return make(n, ArgKind::USize); }
    static constexpr Param i64(const char* n) { return make(n, ArgKind::I64); }
    static constexpr Param f64(const char* n) { return make(n, ArgKind::F64); }
    static constexpr Param row(const char* n) { return make(n, ArgKind::RowNumber); }
    static constexpr Param col(const char* n) { return make(n, ArgKind::ColumnNumber); }
    static constexpr Param clamped_u32(const char* n) { return make(n, ArgKind::ClampedU32); }
    static constexpr Param str_list(const char* n) { return make(n, ArgKind::StrList); }
    static constexpr Param dict(const char* n) { return make(n, ArgKind::Dict); }
    static constexpr Param object(const char* n) { return make(n, ArgKind::Object); }
    static constexpr Param value_row(const char* n) { return make(n, ArgKind::ValueRow); }
    static constexpr Param value_rows(const char* n) { return make(n, ArgKind::ValueRows); }
    static constexpr Param instance(const char* n, TypeGetter t) {
        Param p = make(n, ArgKind::Instance);
        p.instance_type = t;
        return p;
    }

    // Default None: None is accepted and the parameter reads as absent.
    constexpr Param or_none() const {
        Param p = *this;
        p.def = ArgDefault{ArgDefault::Tag::None};
        p.nullable = true;
        return p;
    }
    // None accepted as absent while the default stays a value.
    constexpr Param none_allowed() const {
        Param p = *this;
        p.nullable = true;
        return p;
    }
    constexpr Param default_uint(uint64_t v) const {
        Param p = *this;
        p.def = ArgDefault{ArgDefault::Tag::UInt};
        p.def.u = v;
        return p;
    }
    constexpr Param default_int(int64_t v) const {
        Param p = *this;
        p.def = ArgDefault{ArgDefault::Tag::Int};
        p.def.i = v;
        return p;
    }
    constexpr Param default_float(double v) const {
        Param p = *this;
        p.def = ArgDefault{ArgDefault::Tag::Float};
        p.def.f = v;
        return p;
    }
    constexpr Param default_bool(bool v) const {
        Param p = *this;
        p.def = ArgDefault{ArgDefault::Tag::Bool};
        p.def.b = v;
        return p;
    }
    constexpr Param default_str(const char* v) const {
        Param p = *this;
        p.def = ArgDefault{ArgDefault::Tag::Str};
        p.def.s = v;
        return p;
    }
    constexpr Param one_of(const char* const* words) const {
        Param p = *this;
        p.choices = words;
        return p;
    }
    constexpr Param kw_only() const {
        Param p = *this;
        p.keyword_only = true;
        return p;
    }

private:
    static constexpr Param make(const char* n, ArgKind k) {
        Param p;
        p.name = n;
        p.kind = k;
        return p;
    }
};

// The parameters of one function, in text-signature order. `name` is the
// function's name as errors show it ("set_cell", "Vm").
struct Signature {
    const char* name;
    std::vector<Param> params;
};

inline constexpr size_t MAX_PARAMS = 12;

// One converted argument: absent/None, or the value in its kind's form.
// Unsigned kinds, rows and columns hold uint64_t, signed kinds int64_t; Dict,
// Instance, Object and the value rows hold a borrowed reference, valid for
// the call.
using ArgValue = std::variant<std::monostate, std::string, bool, uint64_t, int64_t, double,
                              std::vector<std::string>, PyObject*>;

class BoundArgs {
public:
    // Accessors by parameter position; the kind is the table's, so they do
    // not check it again.
    bool is_none(size_t i) const { return std::holds_alternative<std::monostate>(values_[i]); }
    const std::string& str(size_t i) const { return std::get<std::string>(values_[i]); }
    std::optional<std::string> opt_str(size_t i) const;
    bool flag(size_t i) const { return std::get<bool>(values_[i]); }
    uint64_t u64(size_t i) const { return std::get<uint64_t>(values_[i]); }
    uint32_t u32(size_t i) const { return static_cast<uint32_t>(std::get<uint64_t>(values_[i])); }
    std::optional<uint64_t> opt_u64(size_t i) const;
    int64_t i64(size_t i) const { return std::get<int64_t>(values_[i]); }
    std::optional<int64_t> opt_i64(size_t i) const;
    double f64(size_t i) const { return std::get<double>(values_[i]); }
    const std::vector<std::string>& str_list(size_t i) const {
        return std::get<std::vector<std::string>>(values_[i]);
    }
    // Borrowed; nullptr when None or absent.
    PyObject* object(size_t i) const;

private:
    friend struct ArgBinder;
    std::array<ArgValue, MAX_PARAMS> values_{};
};

// Vectorcall form (METH_FASTCALL | METH_KEYWORDS). Returns false with a
// Python exception set: TypeError for binding and kind errors, naming the
// function or the argument; OverflowError for an int outside its kind;
// ValueError for a row or column off the sheet and a path holding a NUL.
bool bind_args(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
               BoundArgs& out);
// Tuple-and-dict form, for constructors.
bool bind_args(const Signature& sig, PyObject* args, PyObject* kwargs, BoundArgs& out);

// One row or column number: an object with __index__ whose value lies from 1
// to the sheet's last row or column. Any other value, negative and huge ones
// included, raises ValueError "{name} must be between 1 and 1_048_576"
// (16_384 for columns). False with the exception set.
enum class GridAxis : uint8_t { Row, Column };
bool grid_line_arg(const char* name, GridAxis axis, PyObject* o, uint32_t& out);

// A row of cell values must be a sequence other than str, bytes and dict: a
// text would be split into characters and a dict read by its keys. False
// with TypeError set naming the call, the argument and, for one row of
// several, its 0-based index.
bool check_value_row(const char* call, const char* arg, PyObject* row, std::optional<size_t> index);
// Row `index` of `rows`, a sequence of rows. A list or tuple is refused as
// check_value_row refuses it; any other container whose rows are no
// sequences (a DataFrame iterates over its column labels) is named instead,
// with the way to hand a DataFrame over.
bool check_row_of_rows(const char* call, const char* arg, PyObject* rows, PyObject* row, size_t index);

// Method tables hold vectorcall functions behind the classic pointer type.
using FastFunction = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
inline PyCFunction as_cfunction(FastFunction f) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}
inline constexpr int FASTCALL_FLAGS = METH_FASTCALL | METH_KEYWORDS;

}  // namespace verdamo_binding

// A docstring that starts with its text signature, so Python's introspection
// reports the signature.
#define VD_DOC(signature, help) signature "\n--\n\n" help
