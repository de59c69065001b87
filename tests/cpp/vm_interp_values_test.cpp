/*
 * Checks the value rules the macro interpreter stands on: operators, conversions, truth and
 * ordering. Results are compared as debug text, so the type is tested along with the value:
 * Integer(2) and Float(2.0) differ. Two kinds of comparison are kept apart: the operators and
 * vba_compare can fail, while cmp_variants gives an order for every mix tried here and so can
 * serve a sort. The first four tests call the C++ functions directly. The last one runs macros,
 * because whether an operand was written as a literal or came from a variable shows only in source
 * text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "vba/ast.h"
#include "vm/macro/vba_values.h"
#include "vm_interp_helpers.h"

using parser::ast::BinOp;
using verdamo_types::Variant;

namespace {

Variant I(int64_t v) { return Variant(v); }
Variant F(double v) { return Variant(v); }
// Goes through std::string on purpose: C++ ranks the built-in conversion from const char* to bool
// above the one to std::string, so a bare pointer could end up as a Boolean.
Variant S(const char* v) { return Variant(std::string(v)); }
Variant B(bool v) { return Variant(v); }

// The result's debug text, or "ERR: message".
std::string binop(BinOp op, const Variant& a, const Variant& b) {
    // A failure is folded into the same string as a value, so one column of a table can expect
    // either. The result is dereferenced only after ok().
    auto r = vm::eval_binop(op, a, b);
    return r.ok() ? verdamo_types::debug_text(*r) : "ERR: " + r.error();
}

}  // namespace

TEST(VmInterpValues, Operators) {
    struct Case {
        BinOp op;
        Variant a, b;
        const char* want;
    };
    // The largest finite double. Doubling it leaves the range, which must be reported as Overflow
    // and not handed on as infinity.
    const double inf_big = std::numeric_limits<double>::max();
    const Case cases[] = {
        {BinOp::Div, I(6), I(3), "Integer(2)"},
        {BinOp::Div, I(7), I(2), "Float(3.5)"},
        {BinOp::Mod, F(7.5), I(2), "Integer(0)"},
        {BinOp::Mod, I(-7), I(2), "Integer(-1)"},
        {BinOp::IntDiv, I(-7), I(2), "Integer(-3)"},
        {BinOp::IntDiv, F(6.5), I(2), "Integer(3)"},
        {BinOp::IntDiv, I(5), F(0.4), "ERR: Division by zero"},
        {BinOp::IntDiv, I(std::numeric_limits<int64_t>::min()), I(-1), "ERR: Integer division overflow"},
        {BinOp::Div, I(5), I(0), "ERR: Division by zero"},
        {BinOp::Pow, I(2), I(3), "Integer(8)"},
        {BinOp::Pow, I(2), F(0.5), "Float(1.4142135623730951)"},
        {BinOp::Add, I((int64_t{1} << 53) + 1), I(0), "Integer(9007199254740992)"},
        {BinOp::Mul, F(inf_big), I(2), "ERR: Overflow"},
        {BinOp::Add, S("abc"), I(1), "ERR: Type mismatch"},
        {BinOp::Add, S(" 5\t"), I(1), "Integer(6)"},
        // + of two texts joins them; a text with a number adds.
        {BinOp::Add, S("1"), S("2"), "Str(\"12\")"},
        {BinOp::Add, S("a"), Variant(), "Str(\"a\")"},
        {BinOp::Add, S("1"), B(true), "Integer(0)"},
        {BinOp::Add, S("1,000"), I(1), "Integer(1001)"},
        {BinOp::Add, S("&H10"), I(1), "Integer(17)"},
        {BinOp::Add, S("inf"), I(1), "ERR: Type mismatch"},
        {BinOp::Mod, S("abc"), I(2), "ERR: Cannot convert 'abc' to number"},
        {BinOp::Add, Variant::null(), I(1), "Null"},
        {BinOp::Concat, Variant::null(), S("x"), "Str(\"x\")"},
        {BinOp::Concat, Variant::null(), Variant::null(), "Null"},
        {BinOp::And, Variant::null(), B(false), "Boolean(false)"},
        {BinOp::Or, Variant::null(), B(true), "Boolean(true)"},
        {BinOp::And, Variant::null(), B(true), "Null"},
        {BinOp::Concat, S("a"), F(1.5), "Str(\"a1.5\")"},
        {BinOp::Concat, S("a"), B(true), "Str(\"aTrue\")"},
        {BinOp::And, B(true), I(3), "Integer(3)"},
        {BinOp::Or, I(5), I(2), "Integer(7)"},
        {BinOp::Xor, B(true), B(true), "Boolean(false)"},
        {BinOp::And, S("x"), I(1), "ERR: Cannot convert 'x' to number"},
        // Texts compare by their bytes: letter case counts, capitals first.
        {BinOp::Eq, S("ABC"), S("abc"), "Boolean(false)"},
        {BinOp::Lt, S("a"), S("B"), "Boolean(false)"},
        {BinOp::Lt, S("ABC"), S("abd"), "Boolean(true)"},
        // Two Variants: a number is less than any text; Booleans are numbers.
        {BinOp::Eq, S("1"), I(1), "Boolean(false)"},
        {BinOp::Lt, I(10), S("abc"), "Boolean(true)"},
        {BinOp::Gt, I(10), S("abc"), "Boolean(false)"},
        {BinOp::Eq, B(true), I(-1), "Boolean(true)"},
        {BinOp::Lt, B(true), B(false), "Boolean(true)"},
        {BinOp::Eq, Variant(verdamo_types::ExcelError::NA), S(""), "ERR: Type mismatch"},
        {BinOp::Eq, Variant(verdamo_types::Array::list({I(1)})), I(1), "ERR: Type mismatch"},
        {BinOp::Eq, Variant(), I(0), "Boolean(true)"},
        {BinOp::Eq, Variant(), S(""), "Boolean(true)"},
        {BinOp::Eq, Variant(), B(false), "Boolean(true)"},
        {BinOp::Eq, I(3), Variant::date(3), "Boolean(true)"},
        {BinOp::Gt, S("10"), I(9), "Boolean(true)"},
        {BinOp::Lt, F(std::nan("")), I(1), "ERR: Cannot compare NaN values"},
        {BinOp::Ge, Variant::date(10), I(10), "Boolean(true)"},
        // A date moved by whole days stays a date; two dates give a day count.
        {BinOp::Add, Variant::date(10), I(1), "Date(11)"},
        {BinOp::Add, I(1), Variant::date(10), "Date(11)"},
        {BinOp::Sub, Variant::date(10), F(3), "Date(7)"},
        {BinOp::Sub, Variant::date(10), Variant::date(4), "Integer(6)"},
        {BinOp::Sub, I(10), Variant::date(4), "Integer(6)"},
        {BinOp::Add, Variant::date(10), F(0.5), "Float(10.5)"},
        {BinOp::Mul, Variant::date(10), I(2), "Integer(20)"},
        {BinOp::Add, Variant(verdamo_types::ExcelError::NA), I(1), "ERR: #N/A"},
    };
    for (const auto& c : cases) {
        // The operator is cast to int so that the failure message can print it; the number is its
        // position in BinOp.
        EXPECT_EQ(binop(c.op, c.a, c.b), c.want) << verdamo_types::debug_text(c.a) << " op "
                                                  << static_cast<int>(c.op) << " " << verdamo_types::debug_text(c.b);
    }
}

// Loop arithmetic takes a shortcut through scalar_binop; over values at every
// edge the shortcut must give what the rules on Variants give, and decline
// (leaving the failure to them) exactly where they fail or leave the scalars.
TEST(VmInterpValues, ScalarShortcutAgreesWithTheVariantRules) {
    // Chosen so that products meet the sums at one edge: 2^26 times 2^26 is exactly 2^52, and
    // (2^26 - 1) times 2^26 falls just below it.
    const int64_t big = int64_t{1} << 52, mul = int64_t{1} << 26;
    // Doubles hold whole numbers exactly up to 2^53. The list therefore has 2^53 + 1 as an integer
    // beside 2^53 as a double, the two ends of int64_t, both zeros, infinity and NaN. A value
    // added here must be one that Scalar::from accepts.
    const std::vector<Variant> values = {
        I(0), I(1), I(-1), I(7), I(-7), I(2), I(100),
        I(mul - 1), I(mul), I(-mul), I(big - 1), I(big), I(-big), I(big + 1), I((int64_t{1} << 53) + 1),
        I(std::numeric_limits<int64_t>::max()), I(std::numeric_limits<int64_t>::min()),
        F(0.0), F(-0.0), F(0.5), F(-2.5), F(1e300), F(std::numeric_limits<double>::infinity()),
        F(std::nan("")), F(9007199254740992.0),
        B(true), B(false), Variant(),
    };
    const BinOp ops[] = {BinOp::Add, BinOp::Sub, BinOp::Mul, BinOp::Div, BinOp::Mod, BinOp::IntDiv,
                         BinOp::Pow, BinOp::Eq,  BinOp::Ne,  BinOp::Lt,  BinOp::Le,  BinOp::Gt,
                         BinOp::Ge,  BinOp::Concat, BinOp::And, BinOp::Or,  BinOp::Xor};
    // Ordered pairs are tried, a value with itself included, because Sub, Div, Mod, IntDiv and Pow
    // depend on which side an operand stands. With 17 operators and 28 values that makes 13328
    // combinations.
    for (BinOp op : ops) {
        for (const Variant& a : values) {
            for (const Variant& b : values) {
                vm::Scalar x, y, r;
                // Fills x and y as well as checking them. ASSERT ends the test here, since the
                // comparison below would mean nothing with an operand that was not converted.
                ASSERT_TRUE(vm::Scalar::from(a, x) && vm::Scalar::from(b, y));
                // The reference result: this entry applies the Variant rules without the shortcut,
                // so the shortcut is not measured against itself.
                const auto rules = vm::eval_binop_on_variants(op, a, b);
                const std::string want = rules.ok() ? verdamo_types::debug_text(*rules) : "ERR: " + rules.error();
                const std::string where = verdamo_types::debug_text(a) + " op " + std::to_string(int(op)) + " " +
                                          verdamo_types::debug_text(b);
                // Taking the shortcut where the rules fail is caught too, because want then starts
                // with "ERR:" and no value's debug text equals it.
                if (vm::scalar_binop(op, x, y, r)) {
                    EXPECT_EQ(verdamo_types::debug_text(r.variant()), want) << where;
                } else {
                    // Declining is right only when the rules fail or their result does not fit a
                    // Scalar. Declining 7 + 2 would fail here, since Integer(9) fits. By now r is
                    // free, so it serves as the scratch target of the conversion.
                    EXPECT_TRUE(!rules.ok() || !vm::Scalar::from(*rules, r)) << where << " -> " << want;
                }
                // The ordinary entry point must give the same answer whichever way it went, which
                // also covers the step from a declined shortcut back to the rules.
                EXPECT_EQ(binop(op, a, b), want) << where;
            }
        }
    }
}

TEST(VmInterpValues, Conversions) {
    EXPECT_EQ(vm::vba_to_str(F(3.0)), "3");
    EXPECT_EQ(vm::vba_to_str(F(0.1)), "0.1");
    // Large whole doubles are written out in digits, without an exponent.
    EXPECT_EQ(vm::vba_to_str(F(1e20)), "100000000000000000000");
    // Day 61 is the first on which a count from 1899-12-30 and Excel's 1900 calendar, which has a
    // 29 February 1900 as day 60, name the same date.
    EXPECT_EQ(vm::vba_to_str(Variant::date(61)), "1900-03-01");
    EXPECT_EQ(vm::vba_to_str(Variant::null()), "");
    EXPECT_EQ(vm::vba_to_str(Variant(verdamo_types::Array::list({I(1), S("a")}))), "1, a");
    EXPECT_EQ(vm::vba_to_str(Variant(verdamo_types::Record{})), "[Record]");

    struct Truth {
        Variant v;
        bool want;
    };
    // Truth is not the same as being non-zero: day 0 is true though the number 0 is false, and NaN
    // is true. The text "False" is true because it is not read as a Boolean.
    const Truth truths[] = {{F(std::nan("")), true}, {S("False"), true}, {S(""), false}, {I(0), false},
                            {Variant::date(0), true}, {Variant::null(), false}, {Variant(verdamo_types::Array{}), false}};
    for (const auto& t : truths) EXPECT_EQ(vm::is_truthy(t.v), t.want) << verdamo_types::debug_text(t.v);

    // Halves go to the even neighbour, so 2.5 falls to 2 while 3.5 rises to 4.
    EXPECT_EQ(*vm::to_i64_bitwise(F(2.5)), 2);
    EXPECT_EQ(*vm::to_i64_bitwise(F(3.5)), 4);
    // A double beyond int64_t stops at the largest value. A plain C++ cast would be undefined
    // behaviour here.
    EXPECT_EQ(*vm::to_i64_bitwise(F(1e300)), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(vm::to_f64(Variant(verdamo_types::Record{})).error(), "Cannot convert record to number");
    EXPECT_EQ(vm::to_f64(Variant::null()).error(), "Invalid use of Null");
    // C's number parsing accepts "nan", so the conversion has to refuse it itself; otherwise a
    // cell text could turn into a NaN.
    EXPECT_EQ(vm::to_f64(S("nan")).error(), "Cannot convert 'nan' to number");
}

TEST(VmInterpValues, SortOrderIsTotalWithEmptyFirst) {
    std::vector<Variant> xs = {I(3), S("b"), Variant(), S("A"), I(10)};
    // std::sort needs a strict weak order. Testing for Less alone makes equal values compare false
    // in both directions, as it requires.
    std::sort(xs.begin(), xs.end(),
              [](const Variant& a, const Variant& b) { return vm::cmp_variants(a, b) == vm::Ordering::Less; });
    std::string got;
    for (const auto& x : xs) got += verdamo_types::debug_text(x) + " ";
    // The expected text ends in a space because the loop adds one after each element.
    EXPECT_EQ(got, "Empty Integer(3) Integer(10) Str(\"A\") Str(\"b\") ");
    // Numbers sort before texts, texts before Booleans; underscore sorts before letters.
    EXPECT_EQ(vm::cmp_variants(I(10), S("9")), vm::Ordering::Less);
    EXPECT_EQ(vm::cmp_variants(I(5), S("10")), vm::Ordering::Less);
    // Here a Boolean ranks by its kind. Under the operators True is the number -1 and would come
    // before a text.
    EXPECT_EQ(vm::cmp_variants(B(true), S("abc")), vm::Ordering::Greater);
    EXPECT_EQ(vm::cmp_variants(S("_"), S("a")), vm::Ordering::Less);
    // This comparison returns a result that can fail, hence the dereference. By bytes "_" is 95
    // and "a" is 97.
    EXPECT_EQ(*vm::vba_compare(S("_"), S("a")), vm::Ordering::Less);
    // NaN sorts last among numbers so the order stays strict and weak.
    EXPECT_EQ(vm::cmp_variants(F(std::nan("")), I(1)), vm::Ordering::Greater);
    // NaN equals itself here, unlike in C++ where == on two NaNs is false. Without that a sort
    // could not place several of them.
    EXPECT_EQ(vm::cmp_variants(F(std::nan("")), F(std::nan(""))), vm::Ordering::Equal);
    // Turning the integer into a double would round 2^53 + 1 down to 2^53 and report Equal, so the
    // comparison must be exact.
    EXPECT_EQ(vm::cmp_variants(I((int64_t{1} << 53) + 1), F(9007199254740992.0)), vm::Ordering::Greater);
}

// Comparisons and + in macros: texts compare by their bytes, + joins two
// texts, and a number meets a text by how each was written: a literal is a
// typed value (compared as a number against a text Variant, which must then
// read as one), two Variants put the number first.
TEST(VmInterpValues, ComparisonsAndPlusAsMacrosWriteThem) {
    // The same pair of values can answer differently by its origin. With n = 10, n < "9" compares
    // texts and is true because "1" comes before "9"; n = "10" is true against the literal, but
    // false once the text sits in a variable t. In the range check "b" passes >= "A" and fails <=
    // "Z", as small letters follow the capitals.
    vm_test::run_var_cases({
        {"x = (\"abc\" = \"ABC\")", "x", "Boolean(false)"},
        {"x = (\"a\" < \"B\")", "x", "Boolean(false)"},
        {"ch = \"b\"\nx = (ch >= \"A\" And ch <= \"Z\")", "x", "Boolean(false)"},
        {"ch = \"Q\"\nx = (ch >= \"A\" And ch <= \"Z\")", "x", "Boolean(true)"},
        {"x = \"1\" + \"2\"", "x", "Str(\"12\")"},
        {"a = \"4\"\nb = \"8\"\nx = a + b", "x", "Str(\"48\")"},
        {"a = 4\nb = \"8\"\nx = a + b", "x", "Integer(12)"},
        {"x = \"a\" + Empty", "x", "Str(\"a\")"},
        {"x = \"a\" + 1", "x", "ERR: Type mismatch"},
        // Literals on both sides: the text is read as a number.
        {"x = (10 = \"10\")", "x", "Boolean(true)"},
        {"x = (0.5 = \"0.5\")", "x", "Boolean(true)"},
        {"x = (-1 = \"-1\")", "x", "Boolean(true)"},
        {"x = (10 = \"abc\")", "x", "ERR: Type mismatch"},
        {"x = (True = -1) And (False = 0)", "x", "Boolean(true)"},
        // A literal number against a text Variant: numbers.
        {"t = \"10\"\nx = (t = 10)", "x", "Boolean(true)"},
        {"t = \"abc\"\nx = (t > 10)", "x", "ERR: Type mismatch"},
        // A number Variant against a literal text: texts.
        {"n = 10\nx = (n = \"10\")", "x", "Boolean(true)"},
        {"n = 5\nx = (n < \"abc\")", "x", "Boolean(true)"},
        {"n = 10\nx = (n < \"9\")", "x", "Boolean(true)"},
        // Two Variants: a number is less than any text.
        {"n = 10\nt = \"abc\"\nx = (n < t) & \"|\" & (n > t)", "x", "Str(\"True|False\")"},
        {"n = 10\nt = \"10\"\nx = (n = t)", "x", "Boolean(false)"},
        {"b = True\nn = -1\nx = (b = n)", "x", "Boolean(true)"},
        {"e = Empty\nx = (e = \"\") And (e = 0)", "x", "Boolean(true)"},
    });
}
