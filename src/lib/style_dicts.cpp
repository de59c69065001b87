/*
 * Turns Python dicts that describe cell styles into C++ edit records, refusing unknown keys, wrong
 * types and bad values with a Python exception. Every extractor first runs known_keys over the
 * whole dict, then a chain of small readers that stops at the first failure and leaves its
 * exception set. The readers fetch through lookup and leave their optional empty for a missing
 * key, and the value checks let an empty optional pass. Fields read before a failure can stay
 * written in the caller's record, so a record counts only after a true return.
 */
#include "lib/style_dicts.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iterator>
#include <limits>

#include "lib/errors.h"
#include "lib/py_ref.h"
#include "types/number.h"
#include "types/unicode.h"

namespace verdamo_binding {

namespace {

// one_of compares against these lists exactly, case included, and prints them in this order when
// it refuses a value.
constexpr std::string_view HORIZONTAL_VALUES[] = {"general", "left",    "center",          "right",
                                                  "fill",    "justify", "centerContinuous", "distributed"};
constexpr std::string_view VERTICAL_VALUES[] = {"top", "center", "bottom", "justify", "distributed"};
constexpr std::string_view BORDER_STYLES[] = {"none",         "thin",          "medium",     "dashed",
                                              "dotted",       "thick",         "double",     "hair",
                                              "mediumDashed", "dashDot",       "mediumDashDot", "dashDotDot",
                                              "mediumDashDotDot", "slantDashDot"};

// Callers ignore the returned pointer and return false themselves; what matters is the exception
// left set.
PyObject* type_error(std::string_view key, std::string_view what) {
    return raise_message(PyExc_TypeError, fmt::format("\"{}\" must be {}", key, what));
}

// The value as given, in double quotes, with quotes, backslashes and control
// characters escaped so the message shows exactly what was passed.
std::string quoted(std::string_view s) {
    std::string out = "\"";
    // Read as unsigned: as a signed char, a UTF-8 byte of 0x80 or more would be negative, pass the
    // c < 0x20 test and be escaped.
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                // Byte 0x1f is shown as \x1f and DEL as \x7f. Bytes from 0x80 up are copied
                // unchanged, so non-ASCII text stays readable.
                if (c < 0x20 || c == 0x7f) out += fmt::format("\\x{:02x}", c);
                else out.push_back(static_cast<char>(c));
        }
    }
    out += '"';
    return out;
}

// The keys each dict accepts, in the order they are read.
constexpr std::string_view FONT_KEYS[] = {"bold", "italic", "underline", "strike", "size", "color", "name"};
constexpr std::string_view FILL_KEYS[] = {"type", "color"};
constexpr std::string_view BORDER_KEYS[] = {"left", "right", "top", "bottom", "diagonal"};
constexpr std::string_view SIDE_KEYS[] = {"style", "color"};
constexpr std::string_view ALIGNMENT_KEYS[] = {"horizontal", "vertical", "wrap_text", "indent"};
constexpr std::string_view PROTECTION_KEYS[] = {"locked", "hidden"};

// "a, b, c".
template <size_t N>
std::string listed(const std::string_view (&items)[N]) {
    std::string list;
    for (std::string_view a : items) {
        if (!list.empty()) list += ", ";
        list += a;
    }
    return list;
}

// A key the dict does not take (a misspelt "colour", say) would be dropped
// silently and save another style than asked: it is refused before any value
// is read. `what` names the dict as the caller wrote it.
template <size_t N>
bool known_keys(PyObject* dict, std::string_view what, const std::string_view (&keys)[N]) {
    // PyDict_Next needs pos to start at 0 and lends key and value without a new reference, so the
    // dict must not be changed during the walk.
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(dict, &pos, &key, &value)) {
        std::string text;
        // A key that is not a str, or whose text utf8_of refuses, can match nothing and is shown
        // by its repr further down.
        const bool is_text = PyUnicode_Check(key) && utf8_of(key, text);
        if (is_text && std::find(std::begin(keys), std::end(keys), text) != std::end(keys)) continue;
        // Drops what a failed utf8_of may have raised, because PyObject_Repr must not run with an
        // exception pending.
        PyErr_Clear();
        std::string shown = quoted(text);
        if (!is_text) {
            PyRef repr(PyObject_Repr(key));
            // When the repr itself fails, its own exception is the one the caller sees, not the
            // ValueError below.
            if (!repr || !utf8_of(repr.get(), shown)) return false;
        }
        raise_message(PyExc_ValueError,
                      fmt::format("{} has no key {}; the accepted keys are {}", what, shown, listed(keys)));
        return false;
    }
    return true;
}

// The item or nullptr (borrowed); `err` set when the lookup itself raised.
PyObject* lookup(PyObject* dict, const char* key, bool& err) {
    err = false;
    PyRef k(PyUnicode_FromString(key));
    if (!k) {
        err = true;
        return nullptr;
    }
    // Null means either a missing key or a failed lookup; only the pending exception tells them
    // apart. The result is borrowed from the dict, not from k, so it outlives the release of k.
    PyObject* v = PyDict_GetItemWithError(dict, k.get());
    if (!v && PyErr_Occurred()) err = true;
    return v;
}

// Each reader: false with an exception set; true with `out` set or left
// empty for a missing key.
bool dict_str(PyObject* dict, const char* key, std::optional<std::string>& out) {
    bool err;
    PyObject* v = lookup(dict, key, err);
    if (err) return false;
    if (!v) return true;
    std::string s;
    if (!PyUnicode_Check(v) || !utf8_of(v, s)) {
        // A str that utf8_of refuses ends in the same TypeError as a value of another type, so the
        // earlier exception is cleared first.
        PyErr_Clear();
        type_error(key, "a string");
        return false;
    }
    out = std::move(s);
    return true;
}

bool dict_bool(PyObject* dict, const char* key, std::optional<bool>& out) {
    bool err;
    PyObject* v = lookup(dict, key, err);
    if (err) return false;
    if (!v) return true;
    // Truthiness is not used: 1, 0 and "yes" are refused, and only True and False pass.
    if (!PyBool_Check(v)) {
        type_error(key, "a bool");
        return false;
    }
    // Python has exactly one True object, so comparing pointers is enough.
    out = v == Py_True;
    return true;
}

bool dict_number(PyObject* dict, const char* key, std::optional<double>& out) {
    bool err;
    PyObject* v = lookup(dict, key, err);
    if (err) return false;
    if (!v) return true;
    PyNumberMethods* nb = Py_TYPE(v)->tp_as_number;
    // Accepts a float or an object with __index__ or __float__. A bool is an int in Python, so
    // True passes and reads as 1.0.
    if (PyUnicode_Check(v) || !(PyFloat_Check(v) || PyIndex_Check(v) || (nb && nb->nb_float))) {
        type_error(key, "a number");
        return false;
    }
    double d = PyFloat_AsDouble(v);
    // -1.0 is also a legal value, so it signals failure only together with a pending exception. An
    // int too large for a double ends here and is reported as not being a number.
    if (d == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        type_error(key, "a number");
        return false;
    }
    out = d;
    return true;
}

bool dict_count(PyObject* dict, const char* key, std::optional<uint32_t>& out) {
    bool err;
    PyObject* v = lookup(dict, key, err);
    if (err) return false;
    if (!v) return true;
    // A float has no __index__, so 2.0 is refused even though it is whole.
    if (PyIndex_Check(v)) {
        PyRef n(PyNumber_Index(v));
        if (n) {
            unsigned long long u = PyLong_AsUnsignedLongLong(n.get());
            // The conversion returns all ones on error, for a negative int or one past 64 bits,
            // hence the check for a pending exception. 4294967295 is the largest value taken;
            // 4294967296 converts but fails the second test and falls through to the TypeError.
            if (!(u == static_cast<unsigned long long>(-1) && PyErr_Occurred()) &&
                u <= std::numeric_limits<uint32_t>::max()) {
                out = static_cast<uint32_t>(u);
                return true;
            }
        }
        PyErr_Clear();
    }
    type_error(key, "a non-negative integer");
    return false;
}

// Reads into a local text first, so the message can quote what was passed while `out` receives
// only the normalized form.
bool dict_color(PyObject* dict, const char* key, std::optional<std::string>& out) {
    std::optional<std::string> text;
    if (!dict_str(dict, key, text)) return false;
    if (!text) return true;
    out = normalize_color(*text);
    if (!out) {
        raise_message(PyExc_ValueError,
                      fmt::format("color must be a 6-digit RGB or 8-digit ARGB hex string, got {}", quoted(*text)));
        return false;
    }
    return true;
}

// An empty optional passes, so a missing key is no error. N is deduced from the array, which lets
// one template serve lists of different lengths.
template <size_t N>
bool one_of(const std::optional<std::string>& v, const char* key, const std::string_view (&allowed)[N]) {
    if (!v) return true;
    for (std::string_view a : allowed)
        if (*v == a) return true;
    raise_message(PyExc_ValueError,
                  fmt::format("\"{}\" must be one of {}; got {}", key, listed(allowed), quoted(*v)));
    return false;
}

// Used for the font name, the one free text stored as given. The other strings are limited to
// fixed words by one_of or to hex digits by normalize_color.
bool holdable(const std::optional<std::string>& v, const char* key) {
    if (!v) return true;
    if (auto c = xml_unholdable_char(*v)) {
        raise_message(PyExc_ValueError,
                      fmt::format("\"{}\" contains a control character (U+{:04X}) a styles part cannot hold: {}", key,
                                  unsigned(*c), quoted(*v)));
        return false;
    }
    return true;
}

// Fills a local record and moves it out only once style and color have both passed, so a refused
// side leaves `out` untouched. A side given as {} still yields a record, with nothing set in it,
// while a missing side leaves `out` empty.
bool extract_side(PyObject* border, const char* side, std::optional<vm::BorderSideEdit>& out) {
    bool err;
    PyObject* v = lookup(border, side, err);
    if (err) return false;
    if (!v) return true;
    if (!PyDict_Check(v)) {
        raise_message(PyExc_TypeError, fmt::format("border[\"{}\"] must be a dict", side));
        return false;
    }
    vm::BorderSideEdit e;
    if (!known_keys(v, fmt::format("border[\"{}\"]", side), SIDE_KEYS) || !dict_str(v, "style", e.style) ||
        !one_of(e.style, "style", BORDER_STYLES) || !dict_color(v, "color", e.color))
        return false;
    out = std::move(e);
    return true;
}

}  // namespace

// For example "#1f4e79" loses its '#', has 6 digits left, gains the FF prefix and returns
// "FF1F4E79"; "80ff0000" has 8 digits and returns "80FF0000".
std::optional<std::string> normalize_color(std::string_view text) {
    std::string_view s = verdamo_types::trim_ws(text);
    while (!s.empty() && s.front() == '#') s.remove_prefix(1);
    // The length is tested after the '#' signs are gone, so the three-digit short form "#abc" is
    // refused.
    if (s.size() != 6 && s.size() != 8) return std::nullopt;
    // Six digits carry no alpha, so an opaque FF goes in front.
    std::string out = s.size() == 6 ? "FF" : "";
    for (char c : s) {
        // The cast matters because isxdigit and toupper are undefined for negative char values.
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    return out;
}

// Testing byte by byte works on UTF-8, since the bytes of a multi-byte character are all 0x80 or
// higher and never fall in the control range.
std::optional<unsigned char> xml_unholdable_char(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return c;
    return std::nullopt;
}

bool extract_font_edit(PyObject* d, vm::FontEdit& out) {
    if (!known_keys(d, "font", FONT_KEYS) || !dict_bool(d, "bold", out.bold) ||
        !dict_bool(d, "italic", out.italic) || !dict_bool(d, "underline", out.underline) ||
        !dict_bool(d, "strike", out.strike) || !dict_number(d, "size", out.size))
        return false;
    // Infinity would pass the >= 0 test alone, so isfinite is needed as well. A size of 0 is
    // accepted.
    if (out.size && !(std::isfinite(*out.size) && *out.size >= 0)) {
        raise_message(PyExc_ValueError, fmt::format("\"size\" must be a finite number of at least 0, got {}",
                                                    verdamo_types::format_number(*out.size)));
        return false;
    }
    return dict_color(d, "color", out.color) && dict_str(d, "name", out.name) && holdable(out.name, "name");
}

bool extract_fill_edit(PyObject* d, std::string& out) {
    std::optional<std::string> type;
    if (!known_keys(d, "fill", FILL_KEYS) || !dict_str(d, "type", type)) return false;
    // A missing type counts as solid.
    if (type && *type != "solid") {
        raise_message(PyExc_ValueError,
                      fmt::format("fill['type'] {} is not supported yet: only \"solid\" is implemented "
                                  "(gradient and pattern fills are a future milestone)",
                                  quoted(*type)));
        return false;
    }
    std::optional<std::string> color;
    if (!dict_color(d, "color", color)) return false;
    // The record for a fill is just the color string, so unlike the other dicts an empty one is
    // refused.
    if (!color) {
        raise_message(PyExc_ValueError, "fill requires a 'color'");
        return false;
    }
    out = std::move(*color);
    return true;
}

// An empty dict passes and leaves the five sides unset. The sides are read in a fixed order, so
// with several bad ones the first in that order is reported, whatever the order in the dict.
bool extract_border_edit(PyObject* d, vm::BorderEdit& out) {
    return known_keys(d, "border", BORDER_KEYS) && extract_side(d, "left", out.left) &&
           extract_side(d, "right", out.right) && extract_side(d, "top", out.top) &&
           extract_side(d, "bottom", out.bottom) && extract_side(d, "diagonal", out.diagonal);
}

// Each word is checked right after it is read, so a bad horizontal is reported before vertical is
// looked at.
bool extract_alignment_edit(PyObject* d, vm::AlignmentEdit& out) {
    return known_keys(d, "alignment", ALIGNMENT_KEYS) && dict_str(d, "horizontal", out.horizontal) &&
           one_of(out.horizontal, "horizontal", HORIZONTAL_VALUES) && dict_str(d, "vertical", out.vertical) &&
           one_of(out.vertical, "vertical", VERTICAL_VALUES) && dict_bool(d, "wrap_text", out.wrap_text) &&
           dict_count(d, "indent", out.indent);
}

bool extract_protection_edit(PyObject* d, vm::ProtectionEdit& out) {
    return known_keys(d, "protection", PROTECTION_KEYS) && dict_bool(d, "locked", out.locked) &&
           dict_bool(d, "hidden", out.hidden);
}

}  // namespace verdamo_binding
