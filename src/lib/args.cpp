/*
 * Binds the arguments of a Python call to a declared signature and turns each into a typed C++
 * value, with Python-style error messages. Both bind_args overloads drive one ArgBinder in a fixed
 * order: positional arguments first, then each keyword, then finish, which converts or defaults
 * parameter by parameter. The converters report a bad value by setting a Python exception and
 * returning false, which ends the binding at once. The typed getters at the end read the stored
 * values back. Python objects are stored as bare pointers with no reference taken, so the caller's
 * arguments must outlive the bound result.
 */
#include "lib/args.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "lib/py_ref.h"
#include "types/address.h"

namespace verdamo_binding {

namespace {

// Python calls the type of None "NoneType"; messages say "None", which is what the caller wrote.
const char* type_name(PyObject* o) { return o == Py_None ? "None" : Py_TYPE(o)->tp_name; }

// The result is always false, so a converter can raise and leave in one return statement.
// PyErr_SetString copies the text, so the temporary string may die right after it.
bool type_error(const Signature& sig, const Param& p, const char* expected, PyObject* got) {
    PyErr_SetString(PyExc_TypeError, fmt::format("{}() argument '{}' must be {}, not {}", sig.name,
                                                 p.name, expected, type_name(got))
                                         .c_str());
    return false;
}

// Rows of values: sequences, but not the ones whose items are no values of
// the row (the characters of a str, the bytes of bytes); a dict is no
// sequence to Python either.
bool is_value_sequence(PyObject* o) {
    // PySequence_Check asks only for access by index: a list, tuple or range passes, a set or a
    // generator does not. The str and bytes tests cover subclasses too.
    return PySequence_Check(o) && !PyUnicode_Check(o) && !PyBytes_Check(o) && !PyByteArray_Check(o) &&
           !PyDict_Check(o);
}

const char* kind_text(ArgKind k) {
    switch (k) {
        case ArgKind::U32: return "an unsigned 32-bit integer";
        case ArgKind::I32: return "a signed 32-bit integer";
        case ArgKind::U64: return "an unsigned 64-bit integer";
        case ArgKind::USize: return "an unsigned pointer-sized integer";
        case ArgKind::I64: return "a signed 64-bit integer";
        default: return "an integer";
    }
}

bool overflow_error(const Signature& sig, const Param& p) {
    PyErr_SetString(PyExc_OverflowError, fmt::format("{}() argument '{}' is out of range for {}", sig.name,
                                                     p.name, kind_text(p.kind))
                                             .c_str());
    return false;
}

bool raise_type_text(const std::string& text) {
    PyErr_SetString(PyExc_TypeError, text.c_str());
    return false;
}

// An int through __index__, range-checked against the parameter's kind.
bool convert_integer(const Signature& sig, const Param& p, PyObject* o, ArgValue& out) {
    // Tested first so that the error names the call and the argument. A float has no __index__, so
    // 1.0 is refused, while True passes as 1 because bool is a kind of int.
    if (!PyIndex_Check(o)) return type_error(sig, p, "int", o);
    PyObject* n = PyNumber_Index(o);
    if (!n) return false;
    int overflow = 0;
    // -1 is both a legal value and the error result, so only a pending exception tells them apart.
    // An int too large for long long sets overflow and raises nothing.
    long long v = PyLong_AsLongLongAndOverflow(n, &overflow);
    if (v == -1 && PyErr_Occurred()) {
        Py_DECREF(n);
        return false;
    }
    const bool is_signed = p.kind == ArgKind::I32 || p.kind == ArgKind::I64;
    if (is_signed) {
        Py_DECREF(n);
        if (overflow != 0) return overflow_error(sig, p);
        if (p.kind == ArgKind::I32 && (v < std::numeric_limits<int32_t>::min() ||
                                       v > std::numeric_limits<int32_t>::max()))
            return overflow_error(sig, p);
        // Signed kinds are stored as int64_t and unsigned ones as uint64_t whatever their declared
        // width, and opt_i64 and opt_u64 rely on that.
        out = static_cast<int64_t>(v);
        return true;
    }
    uint64_t u = 0;
    // v counts only when overflow is 0. For 2^63 the call gives overflow 1 and v -1, which must
    // not be taken for a negative argument.
    if (overflow < 0 || (overflow == 0 && v < 0)) {
        Py_DECREF(n);
        return overflow_error(sig, p);
    }
    if (overflow > 0) {
        // Ints from 2^63 to 2^64-1 miss long long but still fit here. 2^64-1 equals the error
        // result, so the pending exception decides again; the one Python raises for larger ints is
        // replaced by a message naming the argument.
        unsigned long long big = PyLong_AsUnsignedLongLong(n);
        Py_DECREF(n);
        if (big == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
            PyErr_Clear();
            return overflow_error(sig, p);
        }
        u = big;
    } else {
        Py_DECREF(n);
        u = static_cast<uint64_t>(v);
    }
    // U64 keeps the full range; the narrower kinds lower the limit, so 2^32 fails for U32 and
    // passes for U64.
    uint64_t max = std::numeric_limits<uint64_t>::max();
    if (p.kind == ArgKind::U32) max = std::numeric_limits<uint32_t>::max();
    if (p.kind == ArgKind::USize) max = std::numeric_limits<size_t>::max();
    if (u > max) return overflow_error(sig, p);
    out = u;
    return true;
}

// An int through __index__ as a long long, saturated at its ends (an int past
// 64 bits reads as the nearest end), for callers that range-check it anyway.
bool saturated_index(PyObject* o, long long& out) {
    // An object without __index__ gets Python's own TypeError here, so callers wanting the
    // argument named in it test PyIndex_Check first.
    PyObject* n = PyNumber_Index(o);
    if (!n) return false;
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(n, &overflow);
    Py_DECREF(n);
    if (v == -1 && PyErr_Occurred()) return false;
    // On overflow v is -1: the sign comes from overflow alone.
    out = overflow > 0   ? std::numeric_limits<long long>::max()
          : overflow < 0 ? std::numeric_limits<long long>::min()
                         : v;
    return true;
}

bool convert_grid_line(const Signature& sig, const Param& p, PyObject* o, ArgValue& out) {
    if (!PyIndex_Check(o)) return type_error(sig, p, "int", o);
    uint32_t line = 0;
    // The parameter's name goes into the ValueError of grid_line_arg, which has no signature to
    // take it from.
    if (!grid_line_arg(p.name, p.kind == ArgKind::RowNumber ? GridAxis::Row : GridAxis::Column, o, line))
        return false;
    out = uint64_t{line};
    return true;
}

// A negative or huge int reaches the callee as 0 or 2^32-1, both outside any
// grid, so its own check refuses it with its own message, in its own order
// (after "needs a loaded workbook"), instead of an OverflowError here.
bool convert_clamped(const Signature& sig, const Param& p, PyObject* o, ArgValue& out) {
    if (!PyIndex_Check(o)) return type_error(sig, p, "int", o);
    long long v = 0;
    if (!saturated_index(o, v)) return false;
    constexpr long long top = std::numeric_limits<uint32_t>::max();
    // -5 becomes 0 and 2^40 becomes 4294967295. An int such as 10**30 was first saturated to the
    // top of long long and ends at the same upper value.
    out = static_cast<uint64_t>(std::clamp(v, 0LL, top));
    return true;
}

// A word option taken as given would be stored or written unchecked and
// fail later, far from the call (or silently pick a default behaviour).
bool check_choice(const Signature& sig, const Param& p, const std::string& s) {
    // The list of choices ends with a null pointer, which both loops need in order to stop. The
    // comparison is exact, so case matters.
    for (const char* const* w = p.choices; *w; ++w)
        if (s == *w) return true;
    std::string list;
    for (const char* const* w = p.choices; *w; ++w) list += fmt::format("{}'{}'", list.empty() ? "" : ", ", *w);
    PyErr_SetString(PyExc_ValueError,
                    fmt::format("{}() argument '{}' must be one of {}; got '{}'", sig.name, p.name, list, s).c_str());
    return false;
}

// A path as Python's own file functions take one (os.fspath): a str, bytes,
// or an object whose __fspath__ gives either, such as pathlib.Path. Text is
// encoded as the file system encodes it, so the file opened is the one open()
// would open; a NUL is refused before any file-system call, in open()'s words.
bool convert_path(const Signature& sig, const Param& p, PyObject* o, ArgValue& out) {
    // The method is looked up on the type, as os.fspath does, so an attribute set on one instance
    // does not count. Testing before PyOS_FSPath lets the message name the argument.
    if (!PyUnicode_Check(o) && !PyBytes_Check(o) &&
        !PyObject_HasAttrString(reinterpret_cast<PyObject*>(Py_TYPE(o)), "__fspath__"))
        return type_error(sig, p, "str, bytes or os.PathLike", o);
    PyRef fs(PyOS_FSPath(o));
    if (!fs) return false;
    // PyUnicode_EncodeFSDefault returns a new reference, and Py_NewRef makes the bytes branch do
    // the same, so what is handed to PyRef is owned either way.
    PyRef bytes(PyUnicode_Check(fs.get()) ? PyUnicode_EncodeFSDefault(fs.get()) : Py_NewRef(fs.get()));
    if (!bytes) return false;
    // The explicit length keeps a NUL inside the string, where the search below can find it;
    // building from the pointer alone would cut the path there.
    std::string s(PyBytes_AS_STRING(bytes.get()), static_cast<size_t>(PyBytes_GET_SIZE(bytes.get())));
    if (s.find('\0') != std::string::npos) {
        PyErr_SetString(PyExc_ValueError, "embedded null byte");
        return false;
    }
    out = std::move(s);
    return true;
}

bool convert(const Signature& sig, const Param& p, PyObject* o, ArgValue& out) {
    // Comes before the switch so that no kind has to handle an allowed None. It stores the same
    // value as an omitted argument whose default is None, so the two look alike afterwards.
    if (o == Py_None && p.nullable) {
        out = std::monostate{};
        return true;
    }
    switch (p.kind) {
        case ArgKind::Str: {
            if (!PyUnicode_Check(o)) return type_error(sig, p, "str", o);
            std::string s;
            if (!utf8_of(o, s)) return false;
            // Choices are checked for this kind only; on other kinds the list has no effect.
            if (p.choices && !check_choice(sig, p, s)) return false;
            out = std::move(s);
            return true;
        }
        case ArgKind::Path:
            return convert_path(sig, p, o, out);
        case ArgKind::Bool:
            // Strict on purpose of the kind: 0, 1 and other values with a truth value are refused,
            // leaving just True and False.
            if (!PyBool_Check(o)) return type_error(sig, p, "bool", o);
            out = o == Py_True;
            return true;
        case ArgKind::U32:
        case ArgKind::I32:
        case ArgKind::U64:
        case ArgKind::USize:
        case ArgKind::I64:
            return convert_integer(sig, p, o, out);
        case ArgKind::RowNumber:
        case ArgKind::ColumnNumber:
            return convert_grid_line(sig, p, o, out);
        case ArgKind::ClampedU32:
            return convert_clamped(sig, p, o, out);
        case ArgKind::F64: {
            // Strings have neither conversion, so text is never parsed here.
            PyNumberMethods* nb = Py_TYPE(o)->tp_as_number;
            // Accepts a float, an int-like object or one whose type defines __float__. The number
            // table may be null, hence the test before nb_float.
            if (!PyFloat_Check(o) && !PyIndex_Check(o) && !(nb && nb->nb_float))
                return type_error(sig, p, "float", o);
            double d = PyFloat_AsDouble(o);
            // -1.0 may be a real value, so the pending exception decides. Only an overflow, as
            // from 10**400, is reworded; an error raised inside __float__ reaches the caller as it
            // is.
            if (d == -1.0 && PyErr_Occurred()) {
                if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return false;
                PyErr_Clear();
                PyErr_SetString(PyExc_OverflowError,
                                fmt::format("{}() argument '{}' is out of range for a float", sig.name, p.name)
                                    .c_str());
                return false;
            }
            out = d;
            return true;
        }
        case ArgKind::StrList: {
            // A str is itself a sequence of str, so without this test "abc" would be taken as "a",
            // "b" and "c".
            if (PyUnicode_Check(o) || !PySequence_Check(o))
                return type_error(sig, p, "a sequence of str", o);
            // Gives the list or tuple itself with a new reference, or a new list built from
            // another sequence. Items are borrowed from it, so it is released only after they are
            // copied, and on each early return.
            PyObject* seq = PySequence_Fast(o, "");
            if (!seq) return false;
            const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq);
            std::vector<std::string> items;
            items.reserve(static_cast<size_t>(n));
            for (Py_ssize_t i = 0; i < n; ++i) {
                PyObject* item = PySequence_Fast_GET_ITEM(seq, i);
                if (!PyUnicode_Check(item)) {
                    PyErr_SetString(PyExc_TypeError,
                                    fmt::format("{}() argument '{}' must hold only str, not {}", sig.name,
                                                p.name, type_name(item))
                                        .c_str());
                    Py_DECREF(seq);
                    return false;
                }
                std::string s;
                if (!utf8_of(item, s)) {
                    Py_DECREF(seq);
                    return false;
                }
                items.push_back(std::move(s));
            }
            Py_DECREF(seq);
            out = std::move(items);
            return true;
        }
        case ArgKind::Dict:
            if (!PyDict_Check(o)) return type_error(sig, p, "dict", o);
            out = o;
            return true;
        case ArgKind::ValueRow:
            // Without an index the message speaks of the argument itself and not of a numbered
            // row. The values inside the row are not looked at.
            if (!check_value_row(sig.name, p.name, o, std::nullopt)) return false;
            out = o;
            return true;
        case ArgKind::ValueRows:
            // The same test as a row's: a text is no list of rows either.
            if (!is_value_sequence(o)) return type_error(sig, p, "a sequence of rows", o);
            // Only the outer sequence has been tested; check_row_of_rows is the matching test for
            // a single row.
            out = o;
            return true;
        case ArgKind::Instance: {
            // The type comes from a function called at each conversion, so a signature can be
            // declared before the type exists.
            PyTypeObject* t = p.instance_type ? p.instance_type() : nullptr;
            if (!t) return false;
            if (!PyObject_TypeCheck(o, t)) {
                // tp_name may carry its module, as in "pkg.mod.Name"; the message shows just
                // "Name".
                const char* dot = std::strrchr(t->tp_name, '.');
                return type_error(sig, p, dot ? dot + 1 : t->tp_name, o);
            }
            out = o;
            return true;
        }
        case ArgKind::Object:
            // Takes anything. None for a parameter that is not nullable ends up here as an
            // ordinary object.
            out = o;
            return true;
    }
    return false;
}

// Defaults skip convert, so they get no range or choice check. The tag must match the type convert
// would store for the kind, because the getters use std::get, which throws on another one.
// Required never arrives from finish, which raises first.
void apply_default(const Param& p, ArgValue& out) {
    switch (p.def.tag) {
        case ArgDefault::Tag::Required:
        case ArgDefault::Tag::None: out = std::monostate{}; break;
        case ArgDefault::Tag::UInt: out = p.def.u; break;
        case ArgDefault::Tag::Int: out = p.def.i; break;
        case ArgDefault::Tag::Float: out = p.def.f; break;
        case ArgDefault::Tag::Bool: out = p.def.b; break;
        case ArgDefault::Tag::Str: out = std::string(p.def.s); break;
    }
}

}  // namespace

struct ArgBinder {
    const Signature& sig;
    // One slot per parameter, in signature order. Null means not given, which is how a duplicate
    // and a missing argument are noticed; a None that was passed is not null.
    std::array<PyObject*, MAX_PARAMS> slots{};

    bool positional(PyObject* const* args, Py_ssize_t nargs) {
        const size_t n = sig.params.size();
        // Checked before any slot is touched: keyword and finish index the slots up to the
        // parameter count and rely on this limit.
        if (n > MAX_PARAMS) {
            PyErr_Format(PyExc_RuntimeError, "%s() declares too many parameters", sig.name);
            return false;
        }
        // Counting stops at the first keyword-only parameter, so those must come last in a
        // signature. With a, b and keyword-only c, allowed is 2 and a third positional argument is
        // refused.
        size_t allowed = 0;
        while (allowed < n && !sig.params[allowed].keyword_only) ++allowed;
        if (static_cast<size_t>(nargs) > allowed) {
            if (allowed == 0)
                return raise_type_text(fmt::format("{}() takes no positional arguments ({} given)", sig.name, nargs));
            return raise_type_text(fmt::format("{}() takes at most {} positional argument{} ({} given)", sig.name,
                                          allowed, allowed == 1 ? "" : "s", nargs));
        }
        for (Py_ssize_t i = 0; i < nargs; ++i) slots[static_cast<size_t>(i)] = args[i];
        return true;
    }

    bool keyword(PyObject* key, PyObject* value) {
        if (!PyUnicode_Check(key)) return raise_type_text(fmt::format("{}() keywords must be strings", sig.name));
        for (size_t i = 0; i < sig.params.size(); ++i) {
            if (PyUnicode_CompareWithASCIIString(key, sig.params[i].name) != 0) continue;
            // Catches a call such as f(1, a=2) where a is the first parameter. It works only
            // because the positional arguments are already in their slots.
            if (slots[i])
                return raise_type_text(
                    fmt::format("{}() got multiple values for argument '{}'", sig.name, sig.params[i].name));
            slots[i] = value;
            return true;
        }
        // Can fail for a name that has no UTF-8 form, such as one with a lone surrogate; Python's
        // own error then stands.
        const char* text = PyUnicode_AsUTF8(key);
        if (!text) return false;
        return raise_type_text(fmt::format("{}() got an unexpected keyword argument '{}'", sig.name, text));
    }

    // Conversions run in parameter order, after every argument has a slot.
    bool finish(BoundArgs& out) {
        // With several bad arguments the first in signature order is reported, whatever order the
        // call used. Values converted before a failure stay in out, so it is usable only after
        // true.
        for (size_t i = 0; i < sig.params.size(); ++i) {
            const Param& p = sig.params[i];
            if (!slots[i]) {
                if (p.def.tag == ArgDefault::Tag::Required && p.keyword_only)
                    return raise_type_text(
                        fmt::format("{}() missing required keyword-only argument '{}'", sig.name, p.name));
                if (p.def.tag == ArgDefault::Tag::Required)
                    return raise_type_text(
                        fmt::format("{}() missing required argument '{}' (pos {})", sig.name, p.name, i + 1));
                apply_default(p, out.values_[i]);
                continue;
            }
            if (!convert(sig, p, slots[i], out.values_[i])) return false;
        }
        return true;
    }
};

// Numbers count from 1, so 0 is refused like a negative one. Saturation makes an int past 64 bits
// fail the same range test, giving a ValueError and not an OverflowError. The output is written on
// success only.
bool grid_line_arg(const char* name, GridAxis axis, PyObject* o, uint32_t& out) {
    long long v = 0;
    if (!saturated_index(o, v)) return false;
    const bool rows = axis == GridAxis::Row;
    const long long last = rows ? verdamo_types::MAX_ROWS : verdamo_types::MAX_COLS;
    if (v < 1 || v > last) {
        // The limits appear here as text, grouped as Python writes them, apart from the constants
        // tested above; both must change together.
        PyErr_SetString(PyExc_ValueError,
                        fmt::format("{} must be between 1 and {}", name, rows ? "1_048_576" : "16_384").c_str());
        return false;
    }
    out = static_cast<uint32_t>(v);
    return true;
}

bool check_value_row(const char* call, const char* arg, PyObject* row, std::optional<size_t> index) {
    if (is_value_sequence(row)) return true;
    // The index is printed as given, so the caller decides where its rows start counting.
    if (index)
        return raise_type_text(fmt::format("{}() argument '{}' row {} must be a sequence of values, not {}", call,
                                           arg, *index, type_name(row)));
    return raise_type_text(
        fmt::format("{}() argument '{}' must be a sequence of values, not {}", call, arg, type_name(row)));
}

bool check_row_of_rows(const char* call, const char* arg, PyObject* rows, PyObject* row, size_t index) {
    // In a list or tuple the bad row is the caller's own item, so the error points at it by index.
    // Other containers may yield something else when iterated, as a DataFrame yields its column
    // names, and then the message below explains the whole argument.
    if (is_value_sequence(row) || PyList_Check(rows) || PyTuple_Check(rows))
        return check_value_row(call, arg, row, index);
    return raise_type_text(fmt::format("{}() argument '{}' must be a sequence of rows, each a sequence of values, "
                                       "not {} (its row {} is {}); a DataFrame goes in as [list(df.columns)] + "
                                       "df.values.tolist(), its header and then its rows",
                                       call, arg, type_name(rows), index, type_name(row)));
}

bool bind_args(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
               BoundArgs& out) {
    ArgBinder b{sig};
    if (!b.positional(args, nargs)) return false;
    if (kwnames) {
        const Py_ssize_t nk = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t i = 0; i < nk; ++i) {
            // Keyword values follow the positional ones in the same array: f(1, b=2) arrives as
            // args {1, 2}, nargs 1 and kwnames ("b",). nargs must therefore be the plain count,
            // with no flag bits left in it.
            if (!b.keyword(PyTuple_GET_ITEM(kwnames, i), args[nargs + i])) return false;
        }
    }
    return b.finish(out);
}

bool bind_args(const Signature& sig, PyObject* args, PyObject* kwargs, BoundArgs& out) {
    ArgBinder b{sig};
    // Points straight into the tuple, so nothing is copied. Either container may be null, which
    // counts as empty.
    PyObject* const* items = args ? reinterpret_cast<PyTupleObject*>(args)->ob_item : nullptr;
    if (!b.positional(items, args ? PyTuple_GET_SIZE(args) : 0)) return false;
    if (kwargs) {
        Py_ssize_t pos = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        // PyDict_Next hands out borrowed references, and the slots keep them until finish has run.
        while (PyDict_Next(kwargs, &pos, &key, &value)) {
            if (!b.keyword(key, value)) return false;
        }
    }
    return b.finish(out);
}

std::optional<std::string> BoundArgs::opt_str(size_t i) const {
    if (is_none(i)) return std::nullopt;
    return std::get<std::string>(values_[i]);
}

// Serves the unsigned kinds and also row numbers, column numbers and clamped values, which are all
// stored as uint64_t. Asking for a parameter of another kind throws std::bad_variant_access.
std::optional<uint64_t> BoundArgs::opt_u64(size_t i) const {
    if (is_none(i)) return std::nullopt;
    return std::get<uint64_t>(values_[i]);
}

std::optional<int64_t> BoundArgs::opt_i64(size_t i) const {
    if (is_none(i)) return std::nullopt;
    return std::get<int64_t>(values_[i]);
}

// The pointer is borrowed: a caller that keeps it beyond the call must take its own reference.
PyObject* BoundArgs::object(size_t i) const {
    if (is_none(i)) return nullptr;
    return std::get<PyObject*>(values_[i]);
}

}  // namespace verdamo_binding
