// Array, UBound, LBound, the Is functions, TypeName, VarType, the clock
// (Date, Time, Now) and the Range built-in.
#include <chrono>
#include <cmath>

#include "types/number.h"
#include "types/unicode.h"
#include "vm/macro/builtins.h"
#include "vm/macro/interp.h"
#include "types/deadline.h"

namespace vm {

namespace vt = verdamo_types;
using K = Variant::Kind;

namespace {

// The serial of 1970-01-01 in the 1900 date system.
constexpr int64_t UNIX_EPOCH_SERIAL = 25569;
constexpr double SECONDS_PER_DAY = 86400.0;

}  // namespace

double wall_clock_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(since).count();
}

Variant vba_clock_value(ClockPart part, const std::function<double()>& clock) {
    // One reading serves the day and the time of day, so Now never mixes
    // the day before midnight with a time after it.
    double seconds = clock();
    if (!(seconds > 0)) seconds = 0;  // before 1970, and NaN
    const double days = std::floor(seconds / SECONDS_PER_DAY);
    const double time = (seconds - days * SECONDS_PER_DAY) / SECONDS_PER_DAY;
    const int64_t serial = vt::sat_f64_to_i64(days) + UNIX_EPOCH_SERIAL;
    switch (part) {
        case ClockPart::Date: return Variant::date(serial);
        case ClockPart::Time: return Variant(time);
        case ClockPart::Now: return Variant(static_cast<double>(serial) + time);
    }
    return Variant();
}

namespace builtins {

namespace {

using interp::fail;
using interp::failf;

Result<Variant> bound(BuiltinArgs& args, bool upper) {
    const Variant& a = args[0];
    if (a.is_array()) {
        const int64_t n = static_cast<int64_t>(a.as_array().values.size());
        return Variant(upper ? n - 1 : int64_t{0});
    }
    if (!a.is_vba_array()) {
        return fail(upper ? "UBound: argument is not an array" : "LBound: argument is not an array");
    }
    uint32_t dimension = 1;
    if (args.given(1)) {
        const double d = VD_TRY(vba_to_f64(args[1]));
        dimension = vt::sat_f64_to_u32(std::trunc(d));
    }
    const auto& arr = a.as_vba_array();
    return Variant(upper ? VD_TRY(arr.ubound(dimension)) : VD_TRY(arr.lbound(dimension)));
}

}  // namespace

Result<Variant> array(Vm& vm, BuiltinArgs& args) {
    VD_CHECK(check_result_elements(vm, args.size()));
    // Arguments read in place are copied in: measured before.
    uint64_t bytes = args.size() * sizeof(Variant);
    for (size_t i = 0; i < args.size(); ++i)
        if (args.borrowed(i)) bytes += interp::value_bytes(args[i]);
    VD_CHECK(interp::check_new_bytes(vm, bytes));
    std::vector<Variant> elements;
    elements.reserve(args.size());
    for (size_t i = 0; i < args.size(); ++i) elements.push_back(args.take(i));
    vt::VbaArray a = vt::VbaArray::from_vec(std::move(elements));
    // Its lower bound is the module's Option Base, as VBA documents for Array.
    a.bounds[0] = {vm.option_base, vm.option_base + int64_t(args.size()) - 1};
    return Variant(std::move(a));
}

Result<Variant> ubound(Vm&, BuiltinArgs& args) { return bound(args, true); }
Result<Variant> lbound(Vm&, BuiltinArgs& args) { return bound(args, false); }

Result<Variant> isarray(Vm&, BuiltinArgs& args) {
    return Variant(!args.empty() && (args[0].is_array() || args[0].is_vba_array()));
}

Result<Variant> isempty(Vm&, BuiltinArgs& args) { return Variant(args.empty() || args[0].is_empty()); }
Result<Variant> isnull(Vm&, BuiltinArgs& args) { return Variant(!args.empty() && args[0].is_null()); }
// A value is no object (objects are answered before the values are taken).
Result<Variant> isobject(Vm&, BuiltinArgs&) { return Variant(false); }
// A cell's error value read into a macro (#N/A) is one.
Result<Variant> iserror(Vm&, BuiltinArgs& args) { return Variant(args[0].is_error()); }

// Numbers and Empty are numeric, and texts that read whole, blanks around
// them aside, as a decimal literal (no word reads as an infinity or NaN).
Result<Variant> isnumeric(Vm&, BuiltinArgs& args) {
    if (args.empty()) return Variant(false);
    const Variant& v = args[0];
    switch (v.kind()) {
        case K::Integer:
        case K::Float:
        case K::Empty: return Variant(true);
        case K::Str: return Variant(vba_number_text(v.as_str()).has_value());
        default: return Variant(false);
    }
}

Result<Variant> typename_(Vm&, BuiltinArgs& args) {
    static constexpr const char* NAMES[] = {"Long",  "Double", "String",    "Boolean",   "Date",  "Error",
                                            "Empty", "Null",   "Variant()", "Variant()", "Object"};
    return Variant(std::string(NAMES[static_cast<size_t>(args[0].kind())]));
}

Result<Variant> vartype(Vm&, BuiltinArgs& args) {
    static constexpr int64_t CODES[] = {3, 5, 8, 11, 7, 10, 0, 1, 8204, 8204, 0};
    return Variant(CODES[static_cast<size_t>(args[0].kind())]);
}

Result<Variant> date(Vm&, BuiltinArgs&) { return vba_clock_value(ClockPart::Date, wall_clock_seconds); }
Result<Variant> time(Vm&, BuiltinArgs&) { return vba_clock_value(ClockPart::Time, wall_clock_seconds); }
Result<Variant> now(Vm&, BuiltinArgs&) { return vba_clock_value(ClockPart::Now, wall_clock_seconds); }

Result<Variant> range(Vm& vm, BuiltinArgs& args) {
    if (!args[0].is_str()) return fail("Range: requires a string address argument");
    const std::string& text = args[0].as_str();
    auto range = VD_TRY(vm.resolve_range_text(text, vm.active_sheet()));
    if (!range) return failf("Range: invalid address '{}'", text);
    VD_CHECK(interp::fresh_values(vm));
    return vm.read_range_ref_value(*range);
}

}  // namespace builtins

}  // namespace vm
