#pragma once
// The built-in functions of macros, by group. Each takes its arguments
// already evaluated (and may move them out); the dispatcher in builtins.cpp
// has checked the minimum count. Only the interpreter's files include this.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "types/result.h"
#include "types/variant.h"
#include "vm/model/geometry.h"

namespace vm {

class Vm;
using verdamo_types::Result;
using verdamo_types::Status;
using verdamo_types::Variant;
// The evaluated arguments of one call. When no argument can run code (each
// is a literal or a plain variable), variables are read in place rather than
// copied: a built-in only reads them, and nothing can change them before it
// returns. take() gives a value of its own either way. An argument of a
// worksheet function that names a Range keeps the range beside its cells'
// stored values: the worksheet reads a reference by rules of its own.
class BuiltinArgs {
public:
    size_t size() const { return slots_.size(); }
    bool empty() const { return slots_.empty(); }
    // Whether argument i was written: there, and not a position left empty
    // (Replace(s, a, b, , , vbTextCompare)), which reads as Empty.
    bool given(size_t i) const { return i < slots_.size() && !slots_[i].omitted; }
    const Variant& operator[](size_t i) const { return slots_[i].borrowed ? *slots_[i].borrowed : slots_[i].owned; }
    // The value itself: moved out when owned, copied when read in place.
    Variant take(size_t i) {
        if (slots_[i].borrowed) return *slots_[i].borrowed;
        return std::move(slots_[i].owned);
    }
    // Read in place: take(i) copies it.
    bool borrowed(size_t i) const { return slots_[i].borrowed != nullptr; }
    void reserve(size_t n) { slots_.reserve(n); }
    void push_owned(Variant v) { slots_.push_back(Slot{std::move(v), nullptr}); }
    void push_borrowed(const Variant& v) { slots_.push_back(Slot{Variant(), &v}); }
    void push_range(Variant cells, std::shared_ptr<const RangeRef> range) {
        slots_.push_back(Slot{std::move(cells), nullptr, std::move(range)});
    }
    void push_omitted() { slots_.push_back(Slot{Variant(), nullptr, nullptr, true}); }
    // The range argument i names; null for a value.
    const std::shared_ptr<const RangeRef>& range(size_t i) const { return slots_[i].range; }

private:
    struct Slot {
        Variant owned;
        const Variant* borrowed;
        std::shared_ptr<const RangeRef> range = nullptr;
        bool omitted = false;
    };
    std::vector<Slot> slots_;
};
using BuiltinFn = Result<Variant> (*)(Vm&, BuiltinArgs&);

// ---- Shared readings ----
// A number read as VBA's Long (counts, positions, codes): rounded half to
// even; outside the 32-bit range (NaN too) it fails with Overflow. The number
// conversion's failure is passed on.
Result<int64_t> long_arg(const Variant& v);
// The string and element budgets of a result about to be built.
Status check_result_bytes(const Vm& vm, uint64_t bytes);
Status check_result_elements(const Vm& vm, uint64_t count);

// ---- Text (builtins_text.cpp) ----
namespace builtins {
Result<Variant> len(Vm&, BuiltinArgs&);
Result<Variant> left(Vm&, BuiltinArgs&);
Result<Variant> right(Vm&, BuiltinArgs&);
Result<Variant> mid(Vm&, BuiltinArgs&);
Result<Variant> trim(Vm&, BuiltinArgs&);
Result<Variant> ltrim(Vm&, BuiltinArgs&);
Result<Variant> rtrim(Vm&, BuiltinArgs&);
Result<Variant> ucase(Vm&, BuiltinArgs&);
Result<Variant> lcase(Vm&, BuiltinArgs&);
Result<Variant> instr(Vm&, BuiltinArgs&);
Result<Variant> replace(Vm&, BuiltinArgs&);
Result<Variant> split(Vm&, BuiltinArgs&);
Result<Variant> join(Vm&, BuiltinArgs&);
Result<Variant> chr(Vm&, BuiltinArgs&);
Result<Variant> chrw(Vm&, BuiltinArgs&);
Result<Variant> asc(Vm&, BuiltinArgs&);

// ---- Numbers and conversions (builtins_math.cpp) ----
Result<Variant> int_(Vm&, BuiltinArgs&);
Result<Variant> fix(Vm&, BuiltinArgs&);
Result<Variant> sgn(Vm&, BuiltinArgs&);
Result<Variant> abs(Vm&, BuiltinArgs&);
Result<Variant> sqr(Vm&, BuiltinArgs&);
Result<Variant> round(Vm&, BuiltinArgs&);
Result<Variant> cint(Vm&, BuiltinArgs&);
Result<Variant> clng(Vm&, BuiltinArgs&);
Result<Variant> cdbl(Vm&, BuiltinArgs&);
Result<Variant> cbool(Vm&, BuiltinArgs&);
Result<Variant> cstr(Vm&, BuiltinArgs&);
Result<Variant> str(Vm&, BuiltinArgs&);
Result<Variant> val(Vm&, BuiltinArgs&);
Result<Variant> iif(Vm&, BuiltinArgs&);
Result<Variant> format(Vm&, BuiltinArgs&);

// ---- Arrays, types, clock and Range (builtins_info.cpp) ----
Result<Variant> array(Vm&, BuiltinArgs&);
Result<Variant> ubound(Vm&, BuiltinArgs&);
Result<Variant> lbound(Vm&, BuiltinArgs&);
Result<Variant> isarray(Vm&, BuiltinArgs&);
Result<Variant> isempty(Vm&, BuiltinArgs&);
Result<Variant> isnull(Vm&, BuiltinArgs&);
Result<Variant> isobject(Vm&, BuiltinArgs&);
Result<Variant> isnumeric(Vm&, BuiltinArgs&);
Result<Variant> iserror(Vm&, BuiltinArgs&);
Result<Variant> typename_(Vm&, BuiltinArgs&);
Result<Variant> vartype(Vm&, BuiltinArgs&);
Result<Variant> date(Vm&, BuiltinArgs&);
Result<Variant> time(Vm&, BuiltinArgs&);
Result<Variant> now(Vm&, BuiltinArgs&);
Result<Variant> range(Vm&, BuiltinArgs&);
}  // namespace builtins

// Val's reading of the number at the front of a text: blanks, a sign, digits
// with an optional point and digits; 0 when nothing reads.
double parse_vba_val_prefix(std::string_view s);

// Format(value, format): the number format language and the named formats,
// see format_vba.cpp. Fails for more than 65,535 decimal places, a format
// text that does not read, and a date outside 1900-01-00..9999-12-31.
// `first_weekday` (1 Sunday to 7 Saturday) is where "w" and "ww" count from.
Result<std::string> format_vba(const Variant& value, std::string_view format, uint8_t first_weekday = 1);

// Date, Time and Now from one reading of a clock that gives seconds since
// 1970-01-01 00:00:00 UTC (earlier instants read as that one).
enum class ClockPart : uint8_t { Date, Time, Now };
Variant vba_clock_value(ClockPart part, const std::function<double()>& clock);
double wall_clock_seconds();

// ---- The WorksheetFunction bridge (wsf.cpp) ----
// `name` is the part after the prefix; arguments are evaluated. A worksheet
// error the function gives (a lookup that finds nothing, #DIV/0!, #NUM!,
// #VALUE!) fails as run-time error 1004 when `raises` (WorksheetFunction.X),
// and is the result otherwise (Application.X).
Result<Variant> eval_wsf(Vm& vm, std::string_view name, BuiltinArgs& args, bool raises);
// One argument spread: an Array's or VbaArray's elements, else the value.
std::span<const Variant> spread_one(const Variant& v);
// Each element of the arguments from `from` on, Array and VbaArray arguments
// spread one level, in order.
template <typename F>
void flat_all(const BuiltinArgs& args, size_t from, F&& fn) {
    for (size_t i = from; i < args.size(); ++i)
        for (const Variant& v : spread_one(args[i])) fn(v);
}
// A value as the bridge's lists count it: Booleans 1 and 0, every other value
// by the number conversion; none when that fails.
std::optional<double> wsf_number(const Variant& v);

}  // namespace vm
