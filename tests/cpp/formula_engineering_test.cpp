// Engineering functions: radix conversions, BASE and DECIMAL, Roman numerals,
// bit operations, complex numbers, CONVERT and the Bessel functions.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "formula_test_cells.h"

using namespace formula_test;

namespace {

// Numbers that formulas here cannot write as literals.
formula::CellMap big_numbers(std::initializer_list<std::pair<const char*, Variant>> more = {}) {
    // N1 is one more than the largest unsigned 64-bit integer. N2 to N4 surround the 48-bit limit
    // of the bit functions: 2^48 - 1 is the largest operand accepted, 2^48 the first one refused,
    // and 2^47 the largest power of two that still fits. N9 lies close enough to the top of the
    // double range that a conversion by a factor of a million overflows.
    auto m = cells({{"N1", F(0x1p64)},
                    {"N2", I((int64_t(1) << 48) - 1)},
                    {"N3", I(int64_t(1) << 48)},
                    {"N4", I(int64_t(1) << 47)},
                    {"N5", F(1e23)},
                    {"N6", F(1e-7)},
                    {"N7", F(1e20)},
                    {"N8", F(-1e20)},
                    {"N9", F(1e308)}});
    // The caller's cells are added to the same map as N1:N9. The tests here put theirs in columns
    // A, B and E, which leaves the N column as the formulas expect it.
    for (const auto& [a1, v] : more) {
        // The parsed address is dereferenced at once, so a1 has to be a well-formed cell name such
        // as "E30".
        auto addr = verdamo_types::parse_cell_addr(a1);
        m.set(addr->row, addr->col, verdamo_types::CellContent{v, std::nullopt});
    }
    return m;
}

// The number a formula gives (Integer or Float); NaN for anything else.
double num(const std::string& formula) {
    // A formula that does not parse, an evaluation that fails and an error value all end as NaN.
    // Callers rely on that in two ways: EXPECT_NEAR cannot pass on NaN, so a broken formula is
    // caught, and isnan serves as the check that CONVERT refused a unit, though it does not show
    // which error was given.
    auto e = formula::parser::parse(formula);
    if (!e) return NAN;
    auto r = formula::eval::evaluate(*e, {});
    if (!r) return NAN;
    // Whole results can come back as Integer, for instance CONVERT from bytes to bits, so both
    // number types have to be read; otherwise such a result would look like a failure.
    if (r->is_integer()) return double(r->as_int());
    if (r->is_float()) return r->as_float();
    return NAN;
}

}  // namespace

TEST(FormulaEngineering, RadixConversions) {
    // B9 is not set on purpose: the table uses it as the blank cell, both as a number and as
    // places.
    const auto grid = cells({{"A1", B(true)}, {"A2", Variant::error(verdamo_types::ExcelError::NA)}});
    // Ten digits wrap at the radix to the tenth power: binary 1111111111 is 1023 - 1024 = -1, and
    // hexadecimal 8000000000 is 2^39 - 2^40 = -549755813888. Writing reverses this, so -25 becomes
    // 1024 - 25 = 999, which is 1111100111. Binary results therefore span -512 to 511, and 512
    // fails whether it arrives as DEC2BIN(512), HEX2BIN("200") or OCT2BIN("1000"). The empty text
    // is 0 where digits are read, but #VALUE! where DEC2BIN wants a number.
    const FormulaCase cases[] = {
        // Reading: ten digits with a high first digit are two's complement.
        {"=BIN2DEC(\"1111111111\")", "Integer(-1)"},
        {"=BIN2DEC(\"111111111\")", "Integer(511)"},
        {"=BIN2DEC(1010)", "Integer(10)"},
        {"=BIN2DEC(\" 101 \")", "Integer(5)"},
        // A sign is no digit; nothing at all is 0.
        {"=BIN2DEC(\"+101\")", "Error(Num)"},
        {"=BIN2DEC(\"-101\")", "Error(Num)"},
        {"=BIN2DEC(-1)", "Error(Num)"},
        {"=HEX2DEC(\"-1\")", "Error(Num)"},
        {"=BIN2DEC(\"11111111111\")", "Error(Num)"},
        {"=BIN2DEC(\"\")", "Integer(0)"},
        {"=HEX2DEC(B9)", "Integer(0)"},
        {"=BIN2OCT(B9)", "Str(\"0\")"},
        {"=BIN2DEC(\"-\")", "Error(Num)"},
        {"=BIN2DEC(\"12\")", "Error(Num)"},
        {"=BIN2DEC(A1)", "Error(Value)"},  // TRUE is read as text
        {"=BIN2DEC(A2)", "Error(NA)"},   // an error value is the answer
        {"=HEX2DEC(\"8000000000\")", "Integer(-549755813888)"},
        {"=HEX2DEC(\"7FFFFFFFFF\")", "Integer(549755813887)"},
        {"=HEX2DEC(\"fF\")", "Integer(255)"},
        {"=OCT2DEC(\"4000000000\")", "Integer(-536870912)"},
        {"=OCT2DEC(\"8\")", "Error(Num)"},
        // Writing from decimal.
        {"=DEC2BIN(-1)", "Str(\"1111111111\")"},
        {"=DEC2BIN(-1,10)", "Str(\"1111111111\")"},
        // A negative number is always ten digits: valid places (1 to 10) are
        // not read, others are #NUM! all the same.
        {"=DEC2BIN(-1,9)", "Str(\"1111111111\")"},
        {"=DEC2BIN(-25,1)", "Str(\"1111100111\")"},
        {"=DEC2HEX(-25,1)", "Str(\"FFFFFFFFE7\")"},
        {"=DEC2BIN(-25,0)", "Error(Num)"},
        {"=DEC2OCT(-25,11)", "Error(Num)"},
        {"=DEC2HEX(-25,-1)", "Error(Num)"},
        {"=DEC2HEX(-25,0.5)", "Error(Num)"},
        {"=BIN2HEX(\"1111111111\",1)", "Str(\"FFFFFFFFFF\")"},
        {"=DEC2BIN(9,4)", "Str(\"1001\")"},
        {"=DEC2BIN(9,3)", "Error(Num)"},
        {"=DEC2BIN(9,0)", "Error(Num)"},
        {"=DEC2BIN(9,)", "Str(\"1001\")"},  // places written empty are omitted
        {"=DEC2BIN(9,11)", "Error(Num)"},
        {"=DEC2BIN(9,4.5)", "Str(\"1001\")"},  // a fraction is truncated
        {"=DEC2BIN(9,-1)", "Error(Num)"},
        {"=DEC2BIN(511.9)", "Str(\"111111111\")"},
        {"=DEC2BIN(512)", "Error(Num)"},
        {"=DEC2BIN(-512.5)", "Str(\"1000000000\")"},
        {"=DEC2BIN(5,\"x\")", "Error(Value)"},
        {"=DEC2BIN(\"x\")", "Error(Value)"},
        {"=DEC2HEX(255,4)", "Str(\"00FF\")"},
        {"=DEC2HEX(0)", "Str(\"0\")"},
        {"=DEC2HEX(-549755813888)", "Str(\"8000000000\")"},
        {"=DEC2OCT(-1)", "Str(\"7777777777\")"},
        // Between radixes.
        {"=HEX2BIN(\"200\")", "Error(Num)"},
        {"=HEX2BIN(\"FFFFFFFE00\")", "Str(\"1000000000\")"},
        {"=BIN2HEX(\"1111111111\")", "Str(\"FFFFFFFFFF\")"},
        {"=BIN2HEX(\"abc\")", "Error(Num)"},
        {"=BIN2OCT(\"101\",3)", "Str(\"005\")"},
        {"=OCT2BIN(\"777\")", "Str(\"111111111\")"},
        {"=OCT2BIN(\"1000\")", "Error(Num)"},
        {"=OCT2HEX(\"7777777777\")", "Str(\"FFFFFFFFFF\")"},
        {"=HEX2OCT(\"1f\",0)", "Error(Num)"},
        // Both arguments are evaluated (an error value is the answer), then
        // places outside 1 to 10 are refused before the number is read,
        // whatever it holds; only then is the number read.
        {"=DEC2BIN(\"E\",0)", "Error(Num)"},
        {"=DEC2OCT(\"E\",11)", "Error(Num)"},
        {"=DEC2HEX(\"E\",-1)", "Error(Num)"},
        {"=DEC2BIN(\"E\",5)", "Error(Value)"},
        {"=DEC2BIN(512,0)", "Error(Num)"},
        {"=DEC2BIN(512,\"x\")", "Error(Value)"},
        {"=DEC2BIN(A2,0)", "Error(NA)"},
        {"=DEC2BIN(\"E\",A2)", "Error(NA)"},
        {"=HEX2BIN(\"FFFFFFFFFF\",0)", "Error(Num)"},
        {"=HEX2BIN(\"FFFFFFFFFF\",11)", "Error(Num)"},
        {"=HEX2BIN(\"FFFFFFFFFF\",5)", "Str(\"1111111111\")"},
        {"=BIN2HEX(\"abc\",\"x\")", "Error(Value)"},
        {"=OCT2BIN(A2,0)", "Error(NA)"},
        {"=HEX2OCT(\"1\",A2)", "Error(NA)"},
        // A blank, "" and FALSE as the number and as the places.
        {"=DEC2BIN(B9,0)", "Error(Num)"},
        {"=DEC2BIN(B9,1)", "Str(\"0\")"},
        {"=DEC2BIN(\"\",0)", "Error(Num)"},
        {"=DEC2BIN(\"\",1)", "Error(Value)"},
        {"=DEC2BIN(5,B9)", "Error(Num)"},  // a blank cell is places 0, not omitted
        {"=DEC2BIN(5,\"\")", "Error(Value)"},
        {"=DEC2BIN(5,FALSE)", "Error(Num)"},
        {"=HEX2BIN(B9,0)", "Error(Num)"},
        {"=HEX2BIN(\"\",1)", "Str(\"0\")"},
        // Argument counts.
        {"=DEC2BIN()", "Error(Value)"},
        {"=DEC2HEX(1,2,3)", "Error(Value)"},
        {"=HEX2OCT()", "Error(Value)"},
        {"=BIN2DEC(1,2)", "Error(Value)"},
        {"=OCT2DEC()", "Error(Value)"},
    };
    check(std::begin(cases), std::end(cases), grid);
}

TEST(FormulaEngineering, BaseDecimal) {
    // BASE pads up to the given length but never cuts: a length of 1.5 still leaves "101" whole.
    // Its number is judged before the length, so -1 with 40000 places is #NUM! while 1 with 40000
    // is #VALUE!. DECIMAL accepts a leading plus but no minus and no spaces, unlike BIN2DEC, which
    // accepts surrounding spaces. Just below 2^63 doubles lie 1024 apart, so 7FFFFFFFFFFFFFFF
    // rounds up to 2^63; seventeen hexadecimal digits that pass 64 bits are #NUM!.
    const FormulaCase cases[] = {
        {"=BASE(255,16)", "Str(\"FF\")"},
        {"=BASE(255,16,4)", "Str(\"00FF\")"},
        {"=BASE(0,2)", "Str(\"0\")"},
        {"=BASE(5,2.9)", "Str(\"101\")"},
        {"=BASE(-0,2)", "Str(\"0\")"},
        {"=BASE(N1,36)", "Str(\"3W5E11264SGSF\")"},  // saturates at 2^64 - 1
        {"=BASE(-1,2)", "Error(Num)"},
        {"=BASE(1.5,2)", "Str(\"1\")"},
        {"=BASE(5,1)", "Error(Num)"},
        {"=BASE(5,37)", "Error(Num)"},
        {"=BASE(5,36.5)", "Str(\"5\")"},
        {"=BASE(5,2,-1)", "Error(Num)"},
        {"=BASE(5,2,1.5)", "Str(\"101\")"},
        {"=BASE(-1,2,40000)", "Error(Num)"},
        {"=BASE(1,2,40000)", "Error(Value)"},  // longer than a text may be
        {"=LEN(BASE(1,2,32767))", "Integer(32767)"},
        {"=BASE(1)", "Error(Value)"},
        {"=BASE(\"x\",2)", "Error(Value)"},
        {"=DECIMAL(\"ff\",16)", "Integer(255)"},
        {"=DECIMAL(\"+11\",2)", "Integer(3)"},
        {"=DECIMAL(\"zz\",36)", "Integer(1295)"},
        {"=DECIMAL(\"-11\",2)", "Error(Num)"},
        {"=DECIMAL(\"+\",2)", "Error(Num)"},
        {"=DECIMAL(\"-\",2)", "Error(Num)"},
        {"=DECIMAL(\"\",2)", "Error(Num)"},
        {"=DECIMAL(\" 11\",2)", "Error(Num)"},
        {"=DECIMAL(\"a\",10)", "Error(Num)"},
        {"=DECIMAL(\"11\",2.5)", "Integer(3)"},
        {"=DECIMAL(\"11\",37)", "Error(Num)"},
        // 2^63 (and 2^63 - 1, whose double it is) past int64: that double.
        {"=DECIMAL(\"8000000000000000\",16)", "Float(9.223372036854776e18)"},
        {"=DECIMAL(\"7FFFFFFFFFFFFFFF\",16)", "Float(9.223372036854776e18)"},
        {"=DECIMAL(\"FFFFFFFFFFFFFFFF\",16)", "Float(1.8446744073709552e19)"},
        {"=DECIMAL(\"1FFFFFFFFFFFFFFFF\",16)", "Error(Num)"},
        {"=DECIMAL(\"x\")", "Error(Value)"},
    };
    check(std::begin(cases), std::end(cases), big_numbers());
}

// Three stages check the numerals: chosen numbers against their written forms, then every number
// from 1 to 3999 through ARABIC and back, then the argument rules of both functions. The round
// trip alone would not notice a valid numeral written in the wrong form, which is why the first
// stage spells them out.
TEST(FormulaEngineering, RomanForms) {
    // Forms 0 (classic) to 4 (simplified), each on a spread of numbers.
    struct Row {
        int number;
        // The index is the form argument itself, so the entries must stay in the order 0 to 4.
        const char* forms[5];
    };
    // Each higher form lets a small digit subtract from a larger one further away. For 499, form 0
    // is CD + XC + IX = 400 + 90 + 9, form 1 is LD + VL + IV = 450 + 45 + 4, form 2 is XD + IX =
    // 490 + 9, form 3 is VD + IV = 495 + 4 and form 4 is ID. Numbers such as 45 reach their
    // shortest form at once and repeat it from form 1 on.
    const Row rows[] = {
        {4, {"IV", "IV", "IV", "IV", "IV"}},
        {45, {"XLV", "VL", "VL", "VL", "VL"}},
        {49, {"XLIX", "VLIV", "IL", "IL", "IL"}},
        {99, {"XCIX", "VCIV", "IC", "IC", "IC"}},
        {490, {"CDXC", "LDXL", "XD", "XD", "XD"}},
        {499, {"CDXCIX", "LDVLIV", "XDIX", "VDIV", "ID"}},
        {999, {"CMXCIX", "LMVLIV", "XMIX", "VMIV", "IM"}},
        {1999, {"MCMXCIX", "MLMVLIV", "MXMIX", "MVMIV", "MIM"}},
        {3999, {"MMMCMXCIX", "MMMLMVLIV", "MMMXMIX", "MMMVMIV", "MMMIM"}},
    };
    // EXPECT_EQ lets each wrong pair in this short table be reported. The round trip after it uses
    // ASSERT_EQ, since a broken reader could otherwise print up to 3999 × 5 = 19995 failures.
    for (const auto& row : rows)
        for (int form = 0; form < 5; ++form)
            EXPECT_EQ(run("=ROMAN(" + std::to_string(row.number) + "," + std::to_string(form) + ")"),
                      "Str(\"" + std::string(row.forms[form]) + "\")")
                << row.number << " in form " << form;
    // ARABIC reads back every numeral ROMAN writes, in every form.
    for (int n = 1; n < 4000; ++n)
        for (int form = 0; form < 5; ++form)
            ASSERT_EQ(run("=ARABIC(ROMAN(" + std::to_string(n) + "," + std::to_string(form) + "))"),
                      "Integer(" + std::to_string(n) + ")")
                << n << " in form " << form;

    // A3 mixes lower case with spaces on both sides, so one ARABIC case covers folding and
    // trimming together. Z9 is left unset for the blank cases.
    const auto grid = cells({{"A1", B(true)}, {"A2", B(false)}, {"A3", S("  mcm ")}});
    // ROMAN checks for a negative number before it truncates: -0.5 is #VALUE! and does not become
    // 0. ARABIC adds or subtracts digit by digit without asking for a canonical numeral, so MCMC
    // is 1000 - 100 + 1000 + 100 = 2000 and ID is 499. Its length limit shows at 255 letters,
    // which give 255000, against 256, which are refused. A lone minus is an error although the
    // empty text is 0.
    const FormulaCase cases[] = {
        {"=ROMAN(499)", "Str(\"CDXCIX\")"},
        {"=ROMAN(4)", "Str(\"IV\")"},
        {"=ROMAN(1999)", "Str(\"MCMXCIX\")"},
        {"=ROMAN(3999)", "Str(\"MMMCMXCIX\")"},
        // The number is truncated; 0 is the empty text.
        {"=ROMAN(2.5)", "Str(\"II\")"},
        {"=ROMAN(5.99)", "Str(\"V\")"},
        {"=ROMAN(PI())", "Str(\"III\")"},
        {"=ROMAN(3999.9999999)", "Str(\"MMMCMXCIX\")"},
        {"=ROMAN(0)", "Str(\"\")"},
        {"=ROMAN(-0.5)", "Error(Value)"},
        {"=ROMAN(4000)", "Error(Value)"},
        // The form: omitted or blank 0, TRUE 0, FALSE 4, a fraction truncated.
        {"=ROMAN(499,)", "Str(\"CDXCIX\")"},
        {"=ROMAN(499,Z9)", "Str(\"CDXCIX\")"},
        {"=ROMAN(499,TRUE)", "Str(\"CDXCIX\")"},
        {"=ROMAN(499,FALSE)", "Str(\"ID\")"},
        {"=ROMAN(499,A2)", "Str(\"ID\")"},
        {"=ROMAN(499,4.9)", "Str(\"ID\")"},
        {"=ROMAN(499,1.5)", "Str(\"LDVLIV\")"},
        {"=ROMAN(499,5)", "Error(Value)"},
        {"=ROMAN(499,-1)", "Error(Value)"},
        {"=ROMAN(499,\"x\")", "Error(Value)"},
        {"=ROMAN(1/0,1)", "Error(DivZero)"},
        {"=ROMAN(\"x\")", "Error(Value)"},
        {"=ROMAN()", "Error(Value)"},
        // ARABIC reads any numeral: a digit before a larger one subtracts.
        {"=ARABIC(\"mcmxcix\")", "Integer(1999)"},
        {"=ARABIC(\"xiv\")", "Integer(14)"},
        {"=ARABIC(\"MMMCMXCIX\")", "Integer(3999)"},
        {"=ARABIC(\"XIIII\")", "Integer(14)"},
        {"=ARABIC(\"MCMC\")", "Integer(2000)"},
        {"=ARABIC(\"MCM\")", "Integer(1900)"},
        {"=ARABIC(\"IC\")", "Integer(99)"},
        {"=ARABIC(\"ID\")", "Integer(499)"},
        {"=ARABIC(\"IIII\")", "Integer(4)"},
        {"=ARABIC(\"MMMM\")", "Integer(4000)"},
        {"=ARABIC(REPT(\"M\",255))", "Integer(255000)"},
        {"=ARABIC(REPT(\"M\",256))", "Error(Value)"},
        // Spaces around it, a leading minus, the empty text.
        {"=ARABIC(A3)", "Integer(1900)"},
        {"=ARABIC(\"-XIV\")", "Integer(-14)"},
        {"=ARABIC(\"-X\")", "Integer(-10)"},
        {"=ARABIC(\" XIV\")", "Integer(14)"},
        {"=ARABIC(\"\")", "Integer(0)"},
        {"=ARABIC(Z9)", "Integer(0)"},
        {"=ARABIC(\"-\")", "Error(Value)"},
        {"=ARABIC(\"X IV\")", "Error(Value)"},
        {"=ARABIC(\"+X\")", "Error(Value)"},
        {"=ARABIC(1)", "Error(Value)"},
        {"=ARABIC(A1)", "Error(Value)"},
        {"=ARABIC(1/0)", "Error(DivZero)"},
        {"=ARABIC()", "Error(Value)"},
    };
    check(std::begin(cases), std::end(cases), grid);
}

TEST(FormulaEngineering, Bits) {
    // E30 TRUE, E31 FALSE, E32 blank.
    const auto grid = big_numbers({{"E30", B(true)}, {"E31", B(false)}});
    // In binary 13 is 01101 and 25 is 11001, so AND is 01001 = 9, OR is 11101 = 29 and XOR is
    // 10100 = 20. A negative shift reverses the direction: BITLSHIFT(12,-2.5) truncates to -2 and
    // gives 12 / 4 = 3. Two limits apply to shifts. The amount may be at most 53 either way, even
    // for a value of 0, and the result must stay under 2^48: 12 × 2^34 fits, 12 × 2^45 does not,
    // and 0 shifted by 48 is still 0.
    const FormulaCase cases[] = {
        {"=BITAND(13,25)", "Integer(9)"},
        {"=BITOR(13,25)", "Integer(29)"},
        {"=BITXOR(13,25)", "Integer(20)"},
        // The operands are whole numbers only.
        {"=BITAND(5.9,3)", "Error(Num)"},
        {"=BITAND(12.5,3)", "Error(Num)"},
        {"=BITOR(3,-0.5)", "Error(Num)"},
        {"=BITOR(-0,0)", "Integer(0)"},
        {"=BITOR(N2,0)", "Integer(281474976710655)"},
        {"=BITAND(N3,1)", "Error(Num)"},
        {"=BITAND(-1,1)", "Error(Num)"},
        {"=BITAND(\"x\",1)", "Error(Value)"},
        {"=BITAND(\"x\",-\"y\")", "Error(Value)"},  // the first operand decides first
        {"=BITAND(1,1/0)", "Error(DivZero)"},  // an error value is the answer
        {"=BITAND(NA(),\"x\")", "Error(NA)"},
        {"=BITOR(\"x\",NA())", "Error(Value)"},
        {"=BITXOR(1)", "Error(Value)"},
        {"=BITAND(-\"y\",1)", "Error(Value)"},
        // A logical value from a cell is its number, in each of the five; a
        // blank cell is 0.
        {"=BITAND(E30,4)", "Integer(0)"},
        {"=BITAND(E30,5)", "Integer(1)"},
        {"=BITOR(E31,E30)", "Integer(1)"},
        {"=BITXOR(6,E30)", "Integer(7)"},
        {"=BITLSHIFT(E30,E30)", "Integer(2)"},
        {"=BITRSHIFT(8,E30)", "Integer(4)"},
        {"=BITAND(E32,7)", "Integer(0)"},
        {"=BITLSHIFT(12,E32)", "Integer(12)"},
        {"=BITRSHIFT(12,E32)", "Integer(12)"},
        {"=BITLSHIFT(12,)", "Integer(12)"},
        // A shift is truncated toward zero; a result of 2^48 or more is #NUM!.
        {"=BITLSHIFT(12,34.67)", "Integer(206158430208)"},
        {"=BITRSHIFT(12,-34.67)", "Integer(206158430208)"},
        {"=BITRSHIFT(1024,3.9)", "Integer(128)"},
        {"=BITLSHIFT(12,-2.5)", "Integer(3)"},
        {"=BITRSHIFT(1,0.5)", "Integer(1)"},
        {"=BITLSHIFT(1,-0.5)", "Integer(1)"},
        {"=BITLSHIFT(12,45)", "Error(Num)"},
        {"=BITLSHIFT(1,47)", "Integer(140737488355328)"},
        {"=BITLSHIFT(1,48)", "Error(Num)"},
        {"=BITLSHIFT(0,48)", "Integer(0)"},
        {"=BITLSHIFT(N4,1)", "Error(Num)"},
        {"=BITLSHIFT(N2,0)", "Integer(281474976710655)"},
        {"=BITLSHIFT(1,53)", "Error(Num)"},
        {"=BITRSHIFT(1,-47)", "Integer(140737488355328)"},
        {"=BITRSHIFT(1,-53)", "Error(Num)"},
        {"=BITLSHIFT(1,54)", "Error(Num)"},
        {"=BITLSHIFT(1,-54)", "Error(Num)"},
        {"=BITLSHIFT(0,54)", "Error(Num)"},
        {"=BITLSHIFT(5.5,1)", "Error(Num)"},
        {"=BITRSHIFT(N3,1)", "Error(Num)"},
        {"=BITLSHIFT(8,-3)", "Integer(1)"},
        {"=BITRSHIFT(4,-2)", "Integer(16)"},
        {"=BITRSHIFT(1024,54)", "Error(Num)"},
        {"=BITRSHIFT(1024,-54)", "Error(Num)"},
        {"=BITRSHIFT(1024,53)", "Integer(0)"},
        {"=BITRSHIFT(1024,3)", "Integer(128)"},
        {"=BITRSHIFT(1,\"x\")", "Error(Value)"},
        {"=BITLSHIFT(1)", "Error(Value)"},
    };
    check(std::begin(cases), std::end(cases), grid);
}

// Covers how a complex number becomes text and how text is read back. The two have to agree: a
// part written with an exponent, such as "1.2E-45-3i", must be read without taking the exponent's
// minus for the start of the imaginary part.
TEST(FormulaEngineering, ComplexTextForm) {
    // A2 ends in a space. The last case reads A1:A2 as a range and expects one result for each
    // cell, so an unreadable A1 does not spoil the 3 read from A2.
    const auto grid = big_numbers({{"A1", B(true)}, {"A2", S("3+4i ")}});
    // The length rule turns on single characters. 1.5E-17 in plain digits is "0." and 18 decimals,
    // exactly 20 characters, and stays plain; its negative needs 21 and switches to E notation.
    // 1E19 has 20 digits and stays plain, while 1E-19 would need 21 characters. Rounding to 15
    // digits comes first, so 123456789012345678 ends in 6000. When read back, a whole part is an
    // Integer: "1e5" gives 100000, not a Float.
    const FormulaCase cases[] = {
        // Writing.
        {"=COMPLEX(3,4)", "Str(\"3+4i\")"},
        {"=COMPLEX(3,-4,\"j\")", "Str(\"3-4j\")"},
        {"=COMPLEX(0,1)", "Str(\"i\")"},
        {"=COMPLEX(0,-1)", "Str(\"-i\")"},
        {"=COMPLEX(-2.5,1)", "Str(\"-2.5+i\")"},
        {"=COMPLEX(0,0)", "Str(\"0\")"},
        {"=COMPLEX(-0,-0)", "Str(\"0\")"},
        {"=COMPLEX(1.5,0)", "Str(\"1.5\")"},
        {"=COMPLEX(0,2.5)", "Str(\"2.5i\")"},
        {"=COMPLEX(N5,N6)", "Str(\"1E+23+0.0000001i\")"},
        // Parts with 15 significant digits, written plain while that text
        // (its sign included) is at most 20 characters, else in E notation.
        {"=COMPLEX(1E-16,0)", "Str(\"0.0000000000000001\")"},
        {"=COMPLEX(1.5E-17,0)", "Str(\"0.000000000000000015\")"},
        {"=COMPLEX(-1.5E-17,0)", "Str(\"-1.5E-17\")"},
        {"=COMPLEX(1E-19,0)", "Str(\"1E-19\")"},
        {"=COMPLEX(1E-20,0)", "Str(\"1E-20\")"},
        {"=COMPLEX(1.2E-45,-3)", "Str(\"1.2E-45-3i\")"},
        {"=COMPLEX(0.000000001,1)", "Str(\"0.000000001+i\")"},
        {"=COMPLEX(1.23456789012345E-7,1)", "Str(\"1.23456789012345E-07+i\")"},
        {"=COMPLEX(-1.5E-20,1E15)", "Str(\"-1.5E-20+1000000000000000i\")"},
        {"=COMPLEX(1E19,-1E20)", "Str(\"10000000000000000000-1E+20i\")"},
        {"=COMPLEX(123456789012345678,0)", "Str(\"123456789012346000\")"},
        {"=IMSUM(\"1E-16\",\"1E-16i\")", "Str(\"0.0000000000000001+0.0000000000000001i\")"},
        {"=IMCONJUGATE(\"1E-20+1E-16i\")", "Str(\"1E-20-0.0000000000000001i\")"},
        {"=COMPLEX(1/3,-2/3)", "Str(\"0.333333333333333-0.666666666666667i\")"},
        // The suffix: lower case only; omitted, blank or empty is "i".
        {"=COMPLEX(1,2,\"J\")", "Error(Value)"},
        {"=COMPLEX(1,2,\"I\")", "Error(Value)"},
        {"=COMPLEX(1,2,\"k\")", "Error(Value)"},
        {"=COMPLEX(1,2,)", "Str(\"1+2i\")"},
        {"=COMPLEX(1.23,9.5121,\"\")", "Str(\"1.23+9.5121i\")"},
        {"=COMPLEX(1.23,9.5121,Z9)", "Str(\"1.23+9.5121i\")"},
        {"=COMPLEX(1,2,1/0)", "Error(DivZero)"},
        {"=COMPLEX(1)", "Error(Value)"},
        // Reading.
        {"=IMREAL(\"i\")", "Integer(0)"},
        {"=IMAGINARY(\"i\")", "Integer(1)"},
        {"=IMAGINARY(\"-j\")", "Integer(-1)"},
        {"=IMAGINARY(\"+i\")", "Integer(1)"},
        {"=IMAGINARY(4)", "Integer(0)"},
        {"=IMAGINARY(\"3+i\")", "Integer(1)"},
        {"=IMAGINARY(\"3-i\")", "Integer(-1)"},
        {"=IMAGINARY(\" 3 - 2.5 i \")", "Float(-2.5)"},
        {"=IMREAL(\"-3.5+2i\")", "Float(-3.5)"},
        {"=IMREAL(\"2+3i\")", "Integer(2)"},
        {"=IMREAL(\"1e5\")", "Integer(100000)"},
        // An exponent's sign does not split the parts.
        {"=IMREAL(\"1e-5+2i\")", "Float(1e-5)"},
        {"=IMREAL(\"1.2E-45-3i\")", "Float(1.2e-45)"},
        {"=IMAGINARY(\"1.2E-45-3i\")", "Integer(-3)"},
        {"=IMAGINARY(\"-2E+3-4.5E-7j\")", "Float(-4.5e-7)"},
        {"=IMAGINARY(\"1E+5i\")", "Integer(100000)"},
        {"=IMREAL(\".5E-3-.5E+3i\")", "Float(0.0005)"},
        {"=IMREAL(\"E-5+2i\")", "Error(Num)"},
        {"=IMREAL(\"1e-+5i\")", "Error(Num)"},
        {"=IMREAL(\"3+4I\")", "Error(Num)"},
        {"=IMAGINARY(\"3+xi\")", "Error(Num)"},
        {"=IMAGINARY(\"3++4i\")", "Error(Num)"},
        {"=IMREAL(A1)", "Error(Num)"},
        {"=IMREAL(Z9)", "Error(Num)"},
        {"=IMSUM(\" \")", "Error(Num)"},
        // The shared parser refuses every spelling of inf and nan.
        {"=IMREAL(\"inf\")", "Error(Num)"},
        {"=IMREAL(\"-Infinity\")", "Error(Num)"},
        {"=IMAGINARY(\"nani\")", "Error(Num)"},
        {"=IMABS(\"1+infinityi\")", "Error(Num)"},
        {"=IMABS(\"NaN+1i\")", "Error(Num)"},
        {"=IMREAL(1,2)", "Error(Value)"},
        {"=IMREAL(-\"x\")", "Error(Value)"},
        {"=IMREAL(A1:A2)", "Array([Error(Num), Integer(3)])"},
    };
    check(std::begin(cases), std::end(cases), grid);
}

TEST(FormulaEngineering, ComplexArithmetic) {
    // B3 is left unset between B2 and B4, so a range over the column contains a blank.
    // IMSUM(B1:B4) skips over it to 1+2j + 2+3j + 1 = 4+5j, while the same blank turns
    // IMPRODUCT(B1:B3) into 0.
    const auto grid = big_numbers({{"A2", S("3+4j ")}, {"B1", S("1+2j")}, {"B2", S("2+3j")}, {"B4", I(1)}});
    // Hand checks: (1+2j)(2+3j) = 2 - 6 + 7j = -4+7j, and -238+240i over 10+24i is (3380 + 8112i)
    // / 676 = 5+12i. IMPOWER works from modulus and angle, so squaring 2i leaves an imaginary
    // residue of 4 × sin π = 4.9E-16 in doubles instead of a plain -4; the expected text includes
    // it. The root of -20+4.5E-7j has √20 = 4.472 as its larger part, and the smaller is 4.5E-7 /
    // (2 × 4.472) = 5.03E-8.
    const FormulaCase cases[] = {
        {"=IMABS(\"3+4i\")", "Integer(5)"},
        {"=IMARGUMENT(0)", "Error(DivZero)"},
        {"=IMARGUMENT(\"-0-0i\")", "Error(DivZero)"},
        {"=IMARGUMENT(-1)", "Float(3.141592653589793)"},
        {"=IMARGUMENT(1)", "Float(0.0)"},
        {"=IMCONJUGATE(\"3+4j\")", "Str(\"3-4j\")"},
        {"=IMCONJUGATE(5)", "Str(\"5\")"},
        {"=IMCONJUGATE(A2)", "Str(\"3-4i\")"},  // a trailing blank hides the j
        {"=IMSUM(\"1+2i\",\"3+4j\")", "Error(Value)"},  // the suffixes must match
        {"=IMSUM(\"1+2j\",\"3+4i\")", "Error(Value)"},
        {"=IMSUM(3,\"1+2j\")", "Str(\"4+2j\")"},  // a real number goes with either
        {"=IMSUM(1,\"x\")", "Error(Num)"},
        {"=IMSUM()", "Error(Value)"},
        // A blank is 0 in sums, products and differences; a range gives its
        // cells, and the first value that is not blank gives the suffix.
        {"=IMSUM(Z9,\"1+2j\")", "Str(\"1+2j\")"},
        {"=IMSUM(,\"1+2i\")", "Str(\"1+2i\")"},
        {"=IMSUM(B1:B4)", "Str(\"4+5j\")"},
        {"=IMPRODUCT(B1:B2)", "Str(\"-4+7j\")"},
        {"=IMPRODUCT(B1:B3)", "Str(\"0\")"},
        {"=IMPRODUCT(Z9,\"1+i\")", "Str(\"0\")"},
        {"=IMSUB(Z9,\"1+i\")", "Str(\"-1-i\")"},
        {"=IMSUB(\"1+i\",)", "Str(\"1+i\")"},
        {"=IMSUM(B1:B4,\"x\")", "Error(Num)"},
        {"=IMDIV(Z9,\"1+i\")", "Error(Num)"},
        {"=IMPRODUCT(\"1+i\",\"1-i\")", "Str(\"2\")"},
        {"=IMPRODUCT(\"2i\",\"3j\",2)", "Error(Value)"},
        {"=IMPRODUCT()", "Error(Value)"},
        {"=IMSUB(\"13+4j\",\"5+3i\")", "Error(Value)"},
        {"=IMSUB(\"13+4j\",5)", "Str(\"8+4j\")"},
        {"=IMDIV(\"1+i\",\"1+j\")", "Error(Value)"},
        {"=IMSUB(1)", "Error(Value)"},
        {"=IMDIV(\"-238+240i\",\"10+24i\")", "Str(\"5+12i\")"},
        // Divisors whose square would overflow or vanish; results past the
        // largest number are #NUM!, never the text "inf".
        {"=IMDIV(\"1E+300\",\"1E+300\")", "Str(\"1\")"},
        {"=IMDIV(\"1\",\"1E-200i\")", "Str(\"-1E+200i\")"},
        {"=IMDIV(\"1E+300\",\"1E-300\")", "Error(Num)"},
        {"=IMSUM(\"1E+308\",\"1E+308\")", "Error(Num)"},
        {"=IMPRODUCT(\"1E+200\",\"1E+200\")", "Error(Num)"},
        {"=IMPOWER(\"10\",400)", "Error(Num)"},
        {"=IMDIV(1,0)", "Error(DivZero)"},
        {"=IMDIV(1)", "Error(Value)"},
        {"=IMPOWER(0,2)", "Str(\"0\")"},
        {"=IMPOWER(0,0)", "Error(Num)"},
        {"=IMPOWER(0,-1)", "Error(Num)"},
        // The power is a real number: a complex text is none.
        {"=IMPOWER(0,\"1+i\")", "Error(Value)"},
        {"=IMPOWER(\"i\",\"1+i\")", "Error(Value)"},
        {"=IMPOWER(\"2i\",\"2\")", "Str(\"-4+4.89858719658941E-16i\")"},
        {"=IMPOWER(4,0.5)", "Str(\"2\")"},
        {"=IMPOWER(2,3)", "Str(\"8\")"},  // 15 significant digits
        {"=IMPOWER(\"i\",2)", "Str(\"-1+1.22464679914735E-16i\")"},
        {"=IMPOWER(1)", "Error(Value)"},
        {"=IMSQRT(-4)", "Str(\"2i\")"},
        {"=IMSQRT(\"-4-0i\")", "Str(\"2i\")"},
        {"=IMSQRT(\"3+4j\")", "Str(\"2+j\")"},
        // The smaller part from 2ab, not from a difference that cancels.
        {"=IMSQRT(\"-2E+1+4.5E-7j\")", "Str(\"5.03115294937453E-08+4.47213595499958j\")"},
        {"=IMSQRT(\"917137877013.0365-2.583522074020585i\")",
         "Str(\"957673.157717724-1.3488537572555E-06i\")"},
        {"=IMSQRT()", "Error(Value)"},
    };
    check(std::begin(cases), std::end(cases), grid);
}

// Complex results are texts even when they are real, so IMEXP(0) is "1" and not a number; only
// IMARGUMENT gives a Float here. Each function is tried at a point with a known value and, where
// it has one, at a point where it is not finite.
TEST(FormulaEngineering, ComplexElementary) {
    // IMLN("3+4i") is ln 5 and atan(4/3), the logarithm of the modulus and the angle. Poles are
    // #NUM!: 0 for the cotangents and cosecants, ±i for IMATAN and ±1 for IMATANH. In
    // IMTAN("1+800i") the hyperbolic functions of 800 exceed the double range, yet the tangent
    // itself tends to i. For IMASINH(N8), 1 disappears beside 1e40, so -1e20 + √(z² + 1) comes to
    // 0 and has no logarithm.
    const FormulaCase cases[] = {
        {"=IMEXP(0)", "Str(\"1\")"},
        // Parts in 15 significant digits, as the common application documents
        // (IMEXP("1+i"), IMLN("3+4i")).
        {"=IMEXP(\"0+1j\")", "Str(\"0.54030230586814+0.841470984807897j\")"},
        {"=IMEXP(\"1+i\")", "Str(\"1.46869393991589+2.28735528717884i\")"},
        {"=IMLN(\"3+4i\")", "Str(\"1.6094379124341+0.927295218001612i\")"},
        {"=IMEXP(100)", "Str(\"2.68811714181614E+43\")"},
        {"=IMEXP(1000)", "Error(Num)"},  // overflow is an error, never the text "inf"
        // "-0i" is 0i: the same argument as the real number alone.
        {"=IMARGUMENT(\"-1-0i\")", "Float(3.141592653589793)"},
        {"=IMLN(1)", "Str(\"0\")"},
        {"=IMLN(-1)", "Str(\"3.14159265358979i\")"},
        {"=IMLN(0)", "Error(Num)"},
        {"=IMLOG10(0)", "Error(Num)"},
        {"=IMLOG2(0)", "Error(Num)"},
        {"=IMLOG10(100)", "Str(\"2\")"},
        {"=IMLOG2(8)", "Str(\"3\")"},
        {"=IMSIN(0)", "Str(\"0\")"},
        {"=IMCOS(0)", "Str(\"1\")"},
        {"=IMTAN(0)", "Str(\"0\")"},
        {"=IMSEC(0)", "Str(\"1\")"},
        {"=IMCOT(0)", "Error(Num)"},
        {"=IMCSC(0)", "Error(Num)"},
        {"=IMSINH(0)", "Str(\"0\")"},
        {"=IMCOSH(0)", "Str(\"1\")"},
        {"=IMTANH(0)", "Str(\"0\")"},
        {"=IMSECH(0)", "Str(\"1\")"},
        {"=IMCOTH(0)", "Error(Num)"},
        {"=IMCSCH(0)", "Error(Num)"},
        // Tangents without cancellation: every digit of a large imaginary part.
        {"=IMTAN(\"7-12.6i\")", "Str(\"2.25273756034272E-11-0.99999999999689i\")"},
        {"=IMTANH(\"-12.6+7i\")", "Str(\"-0.99999999999689+2.25273756034272E-11i\")"},
        {"=IMCOT(\"7-12.6i\")", "Str(\"2.25273756035673E-11+1.00000000000311i\")"},
        {"=IMTAN(\"1+800i\")", "Str(\"i\")"},
        {"=IMATAN(\"i\")", "Error(Num)"},
        {"=IMATAN(\"-i\")", "Error(Num)"},
        {"=IMACOT(\"i\")", "Error(Num)"},
        {"=IMATAN(0)", "Str(\"0\")"},
        {"=IMACOT(0)", "Str(\"1.5707963267949\")"},
        {"=IMATANH(1)", "Error(Num)"},
        {"=IMATANH(-1)", "Error(Num)"},
        {"=IMATANH(0)", "Str(\"0\")"},
        {"=IMASIN(0)", "Str(\"0\")"},
        {"=IMACOS(1)", "Str(\"0\")"},
        {"=IMASIN(N7)", "Error(Num)"},  // 1 - z^2 cancels to -z^2
        {"=IMASINH(0)", "Str(\"0\")"},
        {"=IMASINH(N8)", "Error(Num)"},
        {"=IMACOSH(1)", "Str(\"0\")"},
        {"=IMCOS(\"1+j\")", "Str(\"0.833730025131149-0.988897705762865j\")"},
        {"=IMSIN(1,2)", "Error(Value)"},
        {"=IMCOT(\"x\")", "Error(Num)"},
    };
    check(std::begin(cases), std::end(cases), big_numbers());
}

TEST(FormulaEngineering, Convert) {
    // Temperatures need offsets as well as factors: 98.6 F is 37 C and so 310.15 K, and 0 kK is
    // -273.15 C. A prefix sits in front of the whole unit name, so kmph is a thousand mph, 447.04
    // m/s, and not kilometres per hour. On km2 the prefix is squared, 1000² = 1000000. The
    // parsec's length of 30856775814913673 m falls between doubles that lie 4 apart there, so the
    // Integer ends in 672. N9 times a million overflows and is #NUM!.
    const FormulaCase cases[] = {
        {"=CONVERT(1,\"mi\",\"km\")", "Float(1.609344)"},
        {"=CONVERT(1,\"byte\",\"bit\")", "Integer(8)"},
        {"=CONVERT(1,\"lbm\",\"kg\")", "Float(0.45359237)"},
        {"=CONVERT(68,\"F\",\"C\")", "Integer(20)"},
        {"=CONVERT(100,\"C\",\"F\")", "Integer(212)"},
        {"=CONVERT(212,\"F\",\"C\")", "Integer(100)"},
        {"=CONVERT(0,\"C\",\"K\")", "Float(273.15)"},
        {"=CONVERT(98.6,\"F\",\"K\")", "Float(310.15)"},
        {"=CONVERT(1,\"Rank\",\"K\")", "Float(0.5555555555555556)"},
        {"=CONVERT(1,\"mK\",\"K\")", "Float(0.001)"},
        {"=CONVERT(0,\"kK\",\"C\")", "Float(-273.15)"},
        {"=CONVERT(10,\"Reau\",\"C\")", "Float(12.5)"},
        {"=CONVERT(1,\"ft\",\"in\")", "Float(12.000000000000002)"},
        {"=CONVERT(CONVERT(100,\"ft\",\"m\"),\"ft\",\"m\")", "Float(9.290304)"},
        // Names and prefixes are case-sensitive: Mg is a megagram, mW a
        // milliwatt; a prefix on a square or cubic unit scales the length.
        {"=CONVERT(1,\"Mg\",\"g\")", "Integer(1000000)"},
        {"=CONVERT(1,\"mg\",\"g\")", "Float(0.001)"},
        {"=CONVERT(1,\"mW\",\"W\")", "Float(0.001)"},
        {"=CONVERT(1,\"MW\",\"kW\")", "Integer(1000)"},
        {"=CONVERT(1,\"km2\",\"m^2\")", "Integer(1000000)"},
        {"=CONVERT(1,\"cm^3\",\"l\")", "Float(0.001)"},
        {"=CONVERT(1,\"dam\",\"m\")", "Integer(10)"},
        {"=CONVERT(1,\"em\",\"m\")", "Integer(10)"},
        {"=CONVERT(1,\"kibyte\",\"byte\")", "Integer(1024)"},
        {"=CONVERT(1,\"Gibit\",\"Mbit\")", "Float(1073.741824)"},
        {"=CONVERT(1,\"km/h\",\"m/s\")", "Float(0.2777777777777778)"},
        {"=CONVERT(1,\"kcal\",\"J\")", "Float(4186.8)"},
        // The table's less common units and factors.
        {"=CONVERT(1,\"ton\",\"g\")", "Float(907184.74)"},
        {"=CONVERT(1,\"ly\",\"m\")", "Integer(9460730472580800)"},
        {"=CONVERT(1,\"cal\",\"J\")", "Float(4.1868)"},
        {"=CONVERT(1,\"mmHg\",\"Pa\")", "Float(133.322)"},
        {"=CONVERT(72,\"Pica\",\"in\")", "Integer(1)"},
        {"=CONVERT(1,\"mi2\",\"m2\")", "Float(2589988.110336)"},
        {"=CONVERT(1,\"yr\",\"day\")", "Float(365.25)"},
        {"=CONVERT(1,\"stone\",\"g\")", "Float(6350.29318)"},
        {"=CONVERT(1,\"uk_gal\",\"l\")", "Float(4.54609)"},
        // flb is the foot-pound, an energy; the aliases p (pascal), mph and
        // uk_pt take prefixes; Picapt2 is an area as Pica2 is.
        {"=CONVERT(1,\"flb\",\"J\")", "Float(1.3558179483314003)"},
        {"=CONVERT(0.05,\"Mp\",\"Pa\")", "Integer(50000)"},
        {"=CONVERT(1,\"kmph\",\"m/s\")", "Float(447.04)"},
        {"=CONVERT(1,\"muk_pt\",\"uk_pt\")", "Float(0.001)"},
        {"=CONVERT(1,\"Picapt^2\",\"m2\")", "Float(1.2445216049382715e-7)"},
        {"=CONVERT(1,\"Picapt2\",\"Pica2\")", "Integer(1)"},
        {"=CONVERT(1,\"flb\",\"lbf\")", "Error(NA)"},
        // Unknown names, prefixes on units that take none, units of
        // different kinds: #N/A.
        {"=CONVERT(1,\"m\",\"kg\")", "Error(NA)"},
        {"=CONVERT(1,\"meter\",\"m\")", "Error(NA)"},
        {"=CONVERT(1,\"MG\",\"g\")", "Error(NA)"},
        {"=CONVERT(1,\"kmi\",\"mi\")", "Error(NA)"},
        {"=CONVERT(1,\"kim\",\"m\")", "Error(NA)"},
        {"=CONVERT(1,\"Hz\",\"kHz\")", "Error(NA)"},
        {"=CONVERT(1,\"kph\",\"mph\")", "Error(NA)"},
        {"=CONVERT(1,\"M^2\",\"ft2\")", "Error(NA)"},
        {"=CONVERT(1,\"m2\",\"FT^2\")", "Error(NA)"},
        {"=CONVERT(1,\"m^2\",\"ft^2\")", "Float(10.763910416709722)"},
        {"=CONVERT(1,\"m/s\",\"kph\")", "Error(NA)"},
        {"=CONVERT(1,\"kmh\",\"m\")", "Error(NA)"},
        {"=CONVERT(1,\"m\",\"lbs\")", "Error(NA)"},
        {"=CONVERT(1,\"^\",\"m\")", "Error(NA)"},
        {"=CONVERT(1,\"parsec\",\"m\")", "Integer(30856775814913672)"},
        {"=CONVERT(1,\" m\",\"m\")", "Error(NA)"},
        {"=CONVERT(1,\"\",\"m\")", "Error(NA)"},
        {"=CONVERT(1,\"x\",\"kg\")", "Error(NA)"},
        {"=CONVERT(1,\"m\",\"x\")", "Error(NA)"},
        {"=CONVERT(N9,\"km\",\"mm\")", "Error(Num)"},
        {"=CONVERT(1/0,\"m\",\"m\")", "Error(DivZero)"},
        {"=CONVERT(1,NA(),\"m\")", "Error(NA)"},
        {"=CONVERT(1,\"m\")", "Error(Value)"},
        {"=CONVERT(\"x\",\"m\",\"m\")", "Error(Value)"},
    };
    check(std::begin(cases), std::end(cases), big_numbers());
}

// Each name is converted to the base unit of its kind and then tried with prefixes it should take
// and prefixes it should refuse. A unit that wrongly accepts a prefix is thus caught as surely as
// a wrong factor.
TEST(FormulaEngineering, ConvertKnowsEveryUnit) {
    // Every name of the table with its size in a base unit of its kind, and
    // whether it takes the decimal prefixes (and, bits and bytes, the binary
    // ones); a prefix on a square or cubic unit counts `power` times.
    enum Takes { None, Decimal, Binary };
    struct Row {
        // Alternative spellings separated by single spaces; they share the rest of the row and are
        // tested one by one.
        const char* names;
        const char* base;
        // What CONVERT should give for 1 of the unit in the base unit. Temperature rows hold the
        // result for 10 degrees instead, since an offset scale has no single factor.
        double factor;
        // None is a requirement and not a gap: a row that leaves this out states that "k" before
        // the name must fail.
        Takes prefixes = None;
        // Used as the exponent on the prefix: with 3, kilo counts as 1000³ = 1e9 and micro as
        // 1e-18.
        int power = 1;
    };
    // The lengths that later rows build on, in metres. Areas and volumes are derived by squaring
    // or cubing them, so a change here also alters those rows.
    const double in = 0.0254, ft = 0.3048, mi = 1609.344, ly = 9460730472580800, pica = in / 72;
    // Volumes are based on the litre, which is why a cubed length is multiplied by 1000. Compound
    // units are written out from their parts: a horsepower is 550 foot-pounds per second, and its
    // hour multiplies that by 3600. Prefixes do not carry over from a length to its powers in
    // every case: ly takes them, but ly2 and ly3 do not, while m2, m3, ang2 and ang3 do.
    const Row rows[] = {
        {"g", "g", 1, Decimal},
        {"sg", "g", 14593.902937206365},
        {"lbm", "g", 453.59237},
        {"u", "g", 1.6605390666e-24, Decimal},
        {"ozm", "g", 28.349523125},
        {"grain", "g", 0.06479891},
        {"cwt shweight", "g", 45359.237},
        {"uk_cwt lcwt hweight", "g", 50802.34544},
        {"stone", "g", 6350.29318},
        {"ton", "g", 907184.74},
        {"uk_ton LTON brton", "g", 1016046.9088},
        {"m", "m", 1, Decimal},
        {"mi", "m", mi},
        {"Nmi", "m", 1852},
        {"in", "m", in},
        {"ft", "m", ft},
        {"yd", "m", 0.9144},
        {"ang", "m", 1e-10, Decimal},
        {"ell", "m", 1.143},
        {"ly", "m", ly, Decimal},
        {"parsec pc", "m", 3.0856775814913673e16, Decimal},
        {"Picapt Pica", "m", pica},
        {"pica", "m", in / 6},
        {"survey_mi", "m", 6336000.0 / 3937},
        {"yr", "sec", 31557600},
        {"day d", "sec", 86400},
        {"hr", "sec", 3600},
        {"mn min", "sec", 60},
        {"sec s", "sec", 1, Decimal},
        {"Pa", "Pa", 1, Decimal},
        {"p", "Pa", 1, Decimal},
        {"atm at", "Pa", 101325, Decimal},
        {"mmHg", "Pa", 133.322, Decimal},
        {"psi", "Pa", 4.4482216152605 / (in * in)},
        {"Torr", "Pa", 101325.0 / 760},
        {"N", "N", 1, Decimal},
        {"dyn dy", "N", 1e-5, Decimal},
        {"lbf", "N", 4.4482216152605},
        {"pond", "N", 0.00980665, Decimal},
        {"J", "J", 1, Decimal},
        {"e", "J", 1e-7, Decimal},
        {"c", "J", 4.184, Decimal},
        {"cal", "J", 4.1868, Decimal},
        {"eV ev", "J", 1.602176634e-19, Decimal},
        {"HPh hh", "J", 550 * ft * 4.4482216152605 * 3600},
        {"Wh wh", "J", 3600, Decimal},
        {"flb", "J", ft * 4.4482216152605},  // the foot-pound
        {"BTU btu", "J", 1055.05585262},
        {"HP h", "W", 550 * ft * 4.4482216152605},
        {"PS", "W", 735.49875},
        {"W w", "W", 1, Decimal},
        {"T", "T", 1, Decimal},
        {"ga", "T", 1e-4, Decimal},
        {"tsp", "l", 0.00492892159375},
        {"tspm", "l", 0.005},
        {"tbs", "l", 0.01478676478125},
        {"oz", "l", 0.0295735295625},
        {"cup", "l", 0.2365882365},
        {"pt us_pt", "l", 0.473176473},
        {"uk_pt", "l", 0.56826125, Decimal},
        {"qt", "l", 0.946352946},
        {"uk_qt", "l", 1.1365225},
        {"gal", "l", 3.785411784},
        {"uk_gal", "l", 4.54609},
        {"l L lt", "l", 1, Decimal},
        {"ang3 ang^3", "l", 1e-27, Decimal, 3},
        {"barrel", "l", 158.987294928},
        {"bushel", "l", 35.23907016688},
        {"ft3 ft^3", "l", 28.316846592},
        {"in3 in^3", "l", 0.016387064},
        {"ly3 ly^3", "l", ly * ly * ly * 1000},
        {"m3 m^3", "l", 1000, Decimal, 3},
        {"mi3 mi^3", "l", mi * mi * mi * 1000},
        {"yd3 yd^3", "l", 764.554857984},
        {"Nmi3 Nmi^3", "l", 6352182208000},
        {"Pica3 Picapt3 Pica^3 Picapt^3", "l", pica * pica * pica * 1000},
        {"GRT regton", "l", 2831.6846592},
        {"MTON", "l", 1132.67386368},
        {"uk_acre", "m2", 4046.8564224},
        {"us_acre", "m2", 43560 * (1200.0 / 3937) * (1200.0 / 3937)},
        {"ang2 ang^2", "m2", 1e-20, Decimal, 2},
        {"ar", "m2", 100, Decimal},
        {"ft2 ft^2", "m2", 0.09290304},
        {"ha", "m2", 10000},
        {"in2 in^2", "m2", 0.00064516},
        {"ly2 ly^2", "m2", ly * ly},
        {"m2 m^2", "m2", 1, Decimal, 2},
        {"Morgen", "m2", 2500},
        {"mi2 mi^2", "m2", 2589988.110336},
        {"Nmi2 Nmi^2", "m2", 3429904},
        {"Pica2 Picapt2 Pica^2 Picapt^2", "m2", pica * pica},
        {"yd2 yd^2", "m2", 0.83612736},
        {"bit", "bit", 1, Binary},
        {"byte", "bit", 8, Binary},
        {"admkn", "m/s", 6080 * ft / 3600},
        {"kn", "m/s", 1852.0 / 3600},
        {"m/h m/hr", "m/s", 1.0 / 3600, Decimal},
        {"m/s m/sec", "m/s", 1, Decimal},
        {"mph", "m/s", 0.44704, Decimal},
        // Temperatures: 10 degrees in Celsius.
        {"C cel", "C", 10},
        {"F fah", "C", (10 - 32) * (5.0 / 9.0)},
        {"K kel", "C", 10 - 273.15, Decimal},
        {"Rank", "C", (10 - 491.67) * (5.0 / 9.0)},
        {"Reau", "C", 12.5},
    };
    // Builds the formula text, so x goes in as a literal and the names need no escaping. A refused
    // conversion comes back as NaN through num.
    const auto convert = [](const std::string& x, const std::string& from, const std::string& to) {
        return num("=CONVERT(" + x + ",\"" + from + "\",\"" + to + "\")");
    };
    size_t count = 0;
    for (const auto& row : rows) {
        std::string names = row.names;
        size_t start = 0;
        // Splits the names at spaces. For "cwt shweight" the first pass takes positions 0 to 3 and
        // moves start to 4; the second finds no space, takes the rest up to 12 and sets start to
        // 13, past the end, which stops the loop.
        while (start < names.size()) {
            size_t end = names.find(' ', start);
            if (end == std::string::npos) end = names.size();
            const std::string name = names.substr(start, end - start);
            start = end + 1;
            ++count;
            // The base "C" is what marks a temperature row. Such rows are converted from 10 and
            // skip the checks that treat a prefix as a plain multiplier of the result.
            const bool temperature = std::string(row.base) == "C";
            const std::string x = temperature ? "10" : "1";
            const double got = convert(x, name, row.base);
            // The tolerance is relative and allows only a few roundings in the last place. fabs is
            // needed because some temperature results are negative, such as 10 F at about -12.2 C,
            // and a negative tolerance could never be met.
            EXPECT_NEAR(got, row.factor, std::fabs(row.factor) * 4e-16) << name;
            // Prefixes: kilo (per power of the length), micro, kibi.
            const double kilo = std::pow(1000.0, row.power), micro = std::pow(1e-6, row.power);
            // Temperature rows without prefixes are checked here too, so "kC" and "kF" must fail.
            // The kelvin row takes prefixes but runs no ratio check, because micro times its
            // Celsius result would ignore the offset.
            if (row.prefixes == None) {
                EXPECT_TRUE(std::isnan(convert("1", "k" + name, name))) << "k" << name;
            } else if (!temperature) {
                // Converting back to the same unit cancels the unit's own factor, so this isolates
                // the prefix and its power. The micro check after it goes to the base unit and so
                // tests prefix and factor together.
                EXPECT_NEAR(convert("1", "k" + name, name), kilo, kilo * 1e-15) << "k" << name;
                EXPECT_NEAR(convert("1", "u" + name, row.base), micro * row.factor, micro * row.factor * 1e-15)
                    << "u" << name;
            }
            // Bits and bytes take both families: kilo is 1000 from the check above, and kibi is
            // 1024. Both binary prefixes here are powers of two, 2^10 and 2^80, which doubles hold
            // exactly, so the comparison is EXPECT_EQ without a tolerance.
            if (row.prefixes == Binary) {
                EXPECT_EQ(convert("1", "ki" + name, name), 1024) << "ki" << name;
                EXPECT_EQ(convert("1", "Yi" + name, name), std::ldexp(1.0, 80)) << "Yi" << name;
            } else {
                // Units that take decimal prefixes have to refuse the binary ones as well, not
                // only those that take none.
                EXPECT_TRUE(std::isnan(convert("1", "ki" + name, name))) << "ki" << name;
            }
        }
    }
    // Guards the table itself: a name lost from a row, or a row deleted, would otherwise just
    // reduce what is tested. Adding a name or spelling means raising this number.
    EXPECT_EQ(count, 153u);
}

TEST(FormulaEngineering, Bessel) {
    // Orders are truncated and must lie within 0 to 100, so 2.5 gives the value for order 2 while
    // -1 and 101 are #NUM!. BESSELY and BESSELK have no finite value at 0. For large x the two
    // modified functions part ways: BESSELI grows like e^x and overflows to #NUM!, whereas BESSELK
    // falls like e^-x, far below the smallest double at 1001, and is 0.
    const FormulaCase cases[] = {
        {"=BESSELJ(0,0)", "Integer(1)"},
        {"=BESSELJ(0,3)", "Integer(0)"},
        {"=BESSELI(0,0)", "Integer(1)"},
        {"=BESSELY(0,1)", "Error(Num)"},
        {"=BESSELY(-1,0)", "Error(Num)"},
        {"=BESSELK(0,0)", "Error(Num)"},
        {"=BESSELJ(1,2.5)", "Float(0.1149034849319005)"},
        {"=BESSELJ(1,-1)", "Error(Num)"},
        {"=BESSELJ(1,101)", "Error(Num)"},
        {"=BESSELJ(1,-0)", "Float(0.7651976865579666)"},
        {"=BESSELY(0.001,100)", "Error(Num)"},  // overflows
        {"=BESSELJ(1)", "Error(Value)"},
        {"=BESSELK(1,2,3)", "Error(Value)"},
        {"=BESSELJ(\"x\",1)", "Error(Value)"},
        {"=BESSELJ(1,\"x\")", "Error(Value)"},
        {"=BESSELI(1000,100)", "Error(Num)"},
        {"=BESSELI(800,0)", "Error(Num)"},
        // Beyond |x| = 1000 the library is not asked.
        {"=BESSELI(1001,0)", "Error(Num)"},
        {"=BESSELI(-2000,1)", "Error(Num)"},
        {"=BESSELK(1001,0)", "Integer(0)"},
        {"=BESSELK(10000000,3)", "Integer(0)"},
    };
    check(std::begin(cases), std::end(cases));

    // Has no tolerance of its own, unlike NearCase, because the loop below applies one relative
    // tolerance to all the rows.
    struct Near {
        const char* formula;
        double expected;
    };
    // The rows at -1 check parity: odd orders change sign with x and even orders do not.
    // BESSELJ(100,0) shows why a plain power series is not enough: its largest terms are near
    // 8.6e40, yet they must cancel to 0.02, far more digits than a double carries.
    const Near near[] = {
        {"=BESSELJ(1.9,2)", 0.3299257277},
        {"=BESSELI(1.5,1)", 0.9816664286},
        {"=BESSELY(2.5,1)", 0.1459181380},
        {"=BESSELK(1.5,1)", 0.2773878005},
        {"=BESSELY(1,0)", 0.0882569642},
        {"=BESSELK(1,0)", 0.4210244382},
        {"=BESSELY(1,5)", -260.4058666},
        {"=BESSELK(1,5)", 360.9605896},
        {"=BESSELJ(-1,1)", -0.4400505857},
        {"=BESSELI(-1,1)", -0.5651591040},
        {"=BESSELI(-1,2)", 0.1357476698},
        // Where the power series cancel or underflow.
        {"=BESSELJ(50,0)", 0.0558123277},
        {"=BESSELJ(100,0)", 0.0199858503},
        {"=BESSELK(20,0)", 5.741237815e-10},
    };
    // Scaling the tolerance by the expected value matters most for BESSELK(20,0): at 5.7e-10, an
    // absolute 1e-9 would accept 0. fabs keeps it positive for the negative results.
    for (const auto& c : near) EXPECT_NEAR(num(c.formula), c.expected, 1e-9 * std::fabs(c.expected)) << c.formula;
    // The highest order allowed at a small x, where the result is close to 0.5^100 / 100! =
    // 8.45e-189. Dividing by the expected value compares the ratio with 1, so a result that
    // underflowed to 0 fails.
    EXPECT_NEAR(num("=BESSELJ(1,100)") / 8.4318287896e-189, 1, 1e-9);
}
