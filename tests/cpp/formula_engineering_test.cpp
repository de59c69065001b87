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
    auto m = cells({{"N1", F(0x1p64)},
                    {"N2", I((int64_t(1) << 48) - 1)},
                    {"N3", I(int64_t(1) << 48)},
                    {"N4", I(int64_t(1) << 47)},
                    {"N5", F(1e23)},
                    {"N6", F(1e-7)},
                    {"N7", F(1e20)},
                    {"N8", F(-1e20)},
                    {"N9", F(1e308)}});
    for (const auto& [a1, v] : more) {
        auto addr = verdamo_types::parse_cell_addr(a1);
        m.set(addr->row, addr->col, verdamo_types::CellContent{v, std::nullopt});
    }
    return m;
}

// The number a formula gives (Integer or Float); NaN for anything else.
double num(const std::string& formula) {
    auto e = formula::parser::parse(formula);
    if (!e) return NAN;
    auto r = formula::eval::evaluate(*e, {});
    if (!r) return NAN;
    if (r->is_integer()) return double(r->as_int());
    if (r->is_float()) return r->as_float();
    return NAN;
}

}  // namespace

TEST(FormulaEngineering, RadixConversions) {
    const auto grid = cells({{"A1", B(true)}, {"A2", Variant::error(verdamo_types::ExcelError::NA)}});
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

TEST(FormulaEngineering, BaseDecimalRoman) {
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
        {"=DECIMAL(\"FFFFFFFFFFFFFFFF\",16)", "Float(1.8446744073709552e19)"},
        {"=DECIMAL(\"1FFFFFFFFFFFFFFFF\",16)", "Error(Num)"},
        {"=DECIMAL(\"x\")", "Error(Value)"},
        {"=ROMAN(499)", "Str(\"CDXCIX\")"},
        {"=ROMAN(4)", "Str(\"IV\")"},
        {"=ROMAN(1999)", "Str(\"MCMXCIX\")"},
        {"=ROMAN(3999)", "Str(\"MMMCMXCIX\")"},
        {"=ROMAN(499,4)", "Str(\"CDXCIX\")"},
        {"=ROMAN(499,)", "Str(\"CDXCIX\")"},
        {"=ROMAN(499,5)", "Error(Value)"},
        {"=ROMAN(499,1.5)", "Error(Value)"},
        {"=ROMAN(0)", "Error(Value)"},
        {"=ROMAN(4000)", "Error(Value)"},
        {"=ROMAN(2.5)", "Error(Value)"},
        {"=ROMAN(\"x\")", "Error(Value)"},
        {"=ROMAN()", "Error(Value)"},
        {"=ARABIC(\"mcmxcix\")", "Integer(1999)"},
        {"=ARABIC(\"xiv\")", "Integer(14)"},
        {"=ARABIC(\"MMMCMXCIX\")", "Integer(3999)"},
        {"=ARABIC(\"IIII\")", "Error(Value)"},
        {"=ARABIC(\"XIIII\")", "Error(Value)"},
        {"=ARABIC(\"IC\")", "Error(Value)"},
        {"=ARABIC(\"MCMC\")", "Error(Value)"},
        {"=ARABIC(\"MMMM\")", "Error(Value)"},
        {"=ARABIC(\" XIV\")", "Error(Value)"},
        {"=ARABIC(\"-X\")", "Error(Value)"},
        {"=ARABIC(\"\")", "Error(Value)"},
        {"=ARABIC(1)", "Error(Value)"},
        {"=ARABIC()", "Error(Value)"},
    };
    check(std::begin(cases), std::end(cases), big_numbers());
}

TEST(FormulaEngineering, Bits) {
    const FormulaCase cases[] = {
        {"=BITAND(13,25)", "Integer(9)"},
        {"=BITOR(13,25)", "Integer(29)"},
        {"=BITXOR(13,25)", "Integer(20)"},
        {"=BITAND(5.9,3)", "Integer(1)"},
        {"=BITOR(-0,0)", "Integer(0)"},
        {"=BITOR(N2,0)", "Integer(281474976710655)"},
        {"=BITAND(N3,1)", "Error(Num)"},
        {"=BITAND(-1,1)", "Error(Num)"},
        {"=BITAND(\"x\",1)", "Error(Value)"},
        {"=BITAND(\"x\",-\"y\")", "Error(Value)"},  // the first operand decides first
        {"=BITAND(1,1/0)", "Error(DivZero)"},
        {"=BITXOR(1)", "Error(Value)"},
        {"=BITAND(-\"y\",1)", "Error(Value)"},
        {"=BITLSHIFT(1,47)", "Integer(140737488355328)"},
        {"=BITLSHIFT(1,48)", "Error(Num)"},
        {"=BITLSHIFT(0,48)", "Error(Num)"},
        {"=BITLSHIFT(N4,1)", "Error(Num)"},
        {"=BITLSHIFT(8,-3)", "Integer(1)"},
        {"=BITRSHIFT(4,-2)", "Integer(16)"},
        {"=BITRSHIFT(1024,54)", "Error(Num)"},
        {"=BITRSHIFT(1024,53)", "Integer(0)"},
        {"=BITRSHIFT(1024,3)", "Integer(128)"},
        {"=BITRSHIFT(1,0.5)", "Error(Num)"},
        {"=BITRSHIFT(1,\"x\")", "Error(Value)"},
        {"=BITLSHIFT(1)", "Error(Value)"},
    };
    check(std::begin(cases), std::end(cases), big_numbers());
}

TEST(FormulaEngineering, ComplexTextForm) {
    const auto grid = big_numbers({{"A1", B(true)}, {"A2", S("3+4i ")}});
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
        {"=COMPLEX(1,2,\"J\")", "Str(\"1+2j\")"},
        {"=COMPLEX(1,2,\"k\")", "Error(Value)"},
        {"=COMPLEX(1,2,)", "Error(Value)"},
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
        {"=IMREAL(\"1e-5+2i\")", "Error(Num)"},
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
    const auto grid = big_numbers({{"A2", S("3+4j ")}});
    const FormulaCase cases[] = {
        {"=IMABS(\"3+4i\")", "Integer(5)"},
        {"=IMARGUMENT(0)", "Error(Num)"},
        {"=IMARGUMENT(\"-0-0i\")", "Error(Num)"},
        {"=IMARGUMENT(-1)", "Float(3.141592653589793)"},
        {"=IMARGUMENT(1)", "Float(0.0)"},
        {"=IMCONJUGATE(\"3+4j\")", "Str(\"3-4j\")"},
        {"=IMCONJUGATE(5)", "Str(\"5\")"},
        {"=IMCONJUGATE(A2)", "Str(\"3-4i\")"},  // a trailing blank hides the j
        {"=IMSUM(\"1+2i\",\"3+4j\")", "Str(\"4+6i\")"},
        {"=IMSUM(\"1+2j\",\"3+4i\")", "Str(\"4+6j\")"},
        {"=IMSUM(1,\"x\")", "Error(Num)"},
        {"=IMSUM()", "Error(Value)"},
        {"=IMPRODUCT(\"1+i\",\"1-i\")", "Str(\"2\")"},
        {"=IMPRODUCT(\"2i\",\"3j\",2)", "Str(\"-12\")"},
        {"=IMPRODUCT()", "Error(Value)"},
        {"=IMSUB(\"13+4j\",\"5+3i\")", "Str(\"8+j\")"},
        {"=IMSUB(1)", "Error(Value)"},
        {"=IMDIV(\"-238+240i\",\"10+24i\")", "Str(\"5+12i\")"},
        {"=IMDIV(1,0)", "Error(DivZero)"},
        {"=IMDIV(1)", "Error(Value)"},
        {"=IMPOWER(0,2)", "Str(\"0\")"},
        {"=IMPOWER(0,0)", "Error(Num)"},
        {"=IMPOWER(0,\"1+i\")", "Error(Num)"},
        {"=IMPOWER(2,3)", "Str(\"8\")"},  // 15 significant digits
        {"=IMPOWER(\"i\",2)", "Str(\"-1+1.22464679914735E-16i\")"},
        {"=IMPOWER(1)", "Error(Value)"},
        {"=IMSQRT(-4)", "Str(\"2i\")"},
        {"=IMSQRT(\"-4-0i\")", "Str(\"-2i\")"},
        {"=IMSQRT(\"3+4j\")", "Str(\"2+j\")"},
        {"=IMSQRT()", "Error(Value)"},
    };
    check(std::begin(cases), std::end(cases), grid);
}

TEST(FormulaEngineering, ComplexElementary) {
    const FormulaCase cases[] = {
        {"=IMEXP(0)", "Str(\"1\")"},
        // Parts in 15 significant digits, as the common application documents
        // (IMEXP("1+i"), IMLN("3+4i")).
        {"=IMEXP(\"0+1j\")", "Str(\"0.54030230586814+0.841470984807897j\")"},
        {"=IMEXP(\"1+i\")", "Str(\"1.46869393991589+2.28735528717884i\")"},
        {"=IMLN(\"3+4i\")", "Str(\"1.6094379124341+0.927295218001612i\")"},
        {"=IMEXP(100)", "Str(\"2.68811714181614E+43\")"},
        {"=IMEXP(1000)", "Str(\"inf+NaNi\")"},  // overflow is written, not an error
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
        {"=IMCOT(0)", "Error(DivZero)"},
        {"=IMCSC(0)", "Error(DivZero)"},
        {"=IMSINH(0)", "Str(\"0\")"},
        {"=IMCOSH(0)", "Str(\"1\")"},
        {"=IMTANH(0)", "Str(\"0\")"},
        {"=IMSECH(0)", "Str(\"1\")"},
        {"=IMCOTH(0)", "Error(DivZero)"},
        {"=IMCSCH(0)", "Error(DivZero)"},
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
    const FormulaCase cases[] = {
        {"=CONVERT(1,\"mi\",\"km\")", "Float(1.609344)"},
        {"=CONVERT(1,\"byte\",\"bit\")", "Integer(8)"},
        {"=CONVERT(100,\"C\",\"F\")", "Integer(212)"},
        {"=CONVERT(212,\"F\",\"C\")", "Integer(100)"},
        {"=CONVERT(0,\"C\",\"K\")", "Float(273.15)"},
        {"=CONVERT(98.6,\"F\",\"K\")", "Float(310.15)"},
        {"=CONVERT(1,\"ft\",\"in\")", "Float(12.000000000000002)"},
        {"=CONVERT(1,\"m/s\",\"kph\")", "Float(3.5999999999999996)"},
        {"=CONVERT(1,\"M^2\",\"ft2\")", "Float(10.763910416709722)"},
        {"=CONVERT(1,\"m2\",\"FT^2\")", "Float(10.763910416709722)"},
        {"=CONVERT(1,\"mW\",\"W\")", "Integer(1000000)"},
        {"=CONVERT(1,\"Mg\",\"g\")", "Float(0.001)"},
        {"=CONVERT(1,\"m\",\"kg\")", "Error(NA)"},
        {"=CONVERT(1,\"parsec\",\"m\")", "Error(NA)"},
        {"=CONVERT(1,\"kmh\",\"m\")", "Error(NA)"},
        {"=CONVERT(1,\"m\",\"lbs\")", "Error(NA)"},
        {"=CONVERT(1,\" m\",\"m\")", "Error(NA)"},
        {"=CONVERT(1,\"^\",\"m\")", "Error(NA)"},
        {"=CONVERT(1,\"x\",\"kg\")", "Error(NA)"},
        {"=CONVERT(N9,\"km\",\"mm\")", "Error(Num)"},
        {"=CONVERT(1,\"m\")", "Error(Value)"},
        {"=CONVERT(\"x\",\"m\",\"m\")", "Error(Value)"},
    };
    check(std::begin(cases), std::end(cases), big_numbers());
}

TEST(FormulaEngineering, ConvertKnowsEveryUnitName) {
    // Every name with its factor to the category's base unit.
    struct Row {
        const char* names;
        const char* base;
        double factor;
    };
    const Row rows[] = {
        {"ang angstrom angstroms", "m", 1e-10},
        {"um micron microns", "m", 1e-06},
        {"pica picas", "m", 0.0003528},
        {"mm millimeter millimeters", "m", 0.001},
        {"cm centimeter centimeters", "m", 0.01},
        {"in inch inches", "m", 0.0254},
        {"ft feet foot", "m", 0.3048},
        {"yd yard yards", "m", 0.9144},
        {"m meter meters", "m", 1},
        {"km kilometer kilometers", "m", 1000},
        {"mi mile miles", "m", 1609.344},
        {"nmi nauticalmile nauticalmiles", "m", 1852},
        {"u amu", "kg", 1.6605390666e-27},
        {"mg milligram milligrams", "kg", 1e-06},
        {"g gram grams", "kg", 0.001},
        {"oz ozm ounce ounces", "kg", 0.028349523125},
        {"lb lbm pound pounds", "kg", 0.45359237},
        {"kg kilogram kilograms", "kg", 1},
        {"st stone", "kg", 6.35029318},
        {"sg slug slugs", "kg", 14.59390294},
        {"ton tonne tonnes", "kg", 1000},
        {"s sec second seconds", "s", 1},
        {"min minute minutes", "s", 60},
        {"h hr hour hours", "s", 3600},
        {"d day days", "s", 86400},
        {"week weeks", "s", 604800},
        {"pa pascal pascals", "pa", 1},
        {"torr", "pa", 133.322368421},
        {"mmhg", "pa", 133.322387415},
        {"kpa", "pa", 1000},
        {"psi", "pa", 6894.757293168},
        {"bar", "pa", 100000},
        {"atm atmosphere atmospheres", "pa", 101325},
        {"dyn dyne dynes", "n", 1e-05},
        {"n newton newtons force_n", "n", 1},
        {"lbf poundforce", "n", 4.4482216152605},
        {"ev electronvolt electronvolts", "j", 1.602176634e-19},
        {"j joule joules", "j", 1},
        {"cal calorie calories", "j", 4.184},
        {"kj", "j", 1000},
        {"btu", "j", 1055.05585262},
        {"wh", "j", 3600},
        {"kcal", "j", 4184},
        {"kwh", "j", 3600000},
        {"w watt watts", "w", 1},
        {"hp horsepower", "w", 745.699871582},
        {"kw", "w", 1000},
        {"mw", "w", 1000000},
        {"cm2 squarecentimeter squarecentimeters", "m2", 0.0001},
        {"in2 squareinch squareinches", "m2", 0.00064516},
        {"ft2 squarefeet squarefoot", "m2", 0.09290304},
        {"m2 squaremeter squaremeters", "m2", 1},
        {"acre acres", "m2", 4046.8564224},
        {"ha hectare hectares", "m2", 10000},
        {"km2 squarekilometer squarekilometers", "m2", 1000000},
        {"ml cm3 milliliter millilitre milliliters millilitres cubiccentimeter cubiccentimeters", "m3", 1e-06},
        {"tsp teaspoon teaspoons", "m3", 4.92892159375e-06},
        {"tbs tbsp tablespoon tablespoons", "m3", 1.478676478125e-05},
        {"in3 cubicinch cubicinches", "m3", 1.6387064e-05},
        {"cup cups", "m3", 0.0002365882365},
        {"pt pint pints", "m3", 0.000473176473},
        {"qt quart quarts", "m3", 0.000946352946},
        {"l liter litre liters litres", "m3", 0.001},
        {"gal gallon gallons", "m3", 0.003785411784},
        {"ft3 cubicfeet cubicfoot", "m3", 0.028316846592},
        {"yd3 cubicyard cubicyards", "m3", 0.764554857984},
        {"m3 cubicmeter cubicmeters", "m3", 1},
        {"kph km/h", "m/s", 5.0 / 18.0},
        {"mph", "m/s", 0.44704},
        {"knot knots", "m/s", 0.514444444444},
        {"m/s mps", "m/s", 1},
        {"hz hertz", "hz", 1},
        {"khz", "hz", 1000},
        {"mhz", "hz", 1000000},
        {"ghz", "hz", 1000000000},
        {"bit bits", "bit", 1},
        {"byte bytes", "bit", 8},
        {"kbit", "bit", 1000},
        {"kbyte", "bit", 8000},
        // Temperatures: 10 degrees in Celsius.
        {"c celsius", "c", 10},
        {"f fahrenheit", "c", (10 - 32) * (5.0 / 9.0)},
        {"k kelvin", "c", 10 - 273.15},
    };
    size_t count = 0;
    for (const auto& row : rows) {
        std::string names = row.names;
        size_t start = 0;
        while (start < names.size()) {
            size_t end = names.find(' ', start);
            if (end == std::string::npos) end = names.size();
            const std::string name = names.substr(start, end - start);
            start = end + 1;
            ++count;
            const double x = std::string(row.base) == "c" ? 10 : 1;
            const double got = num("=CONVERT(" + std::to_string(int(x)) + ",\"" + name + "\",\"" + row.base + "\")");
            EXPECT_NEAR(got, row.factor, std::fabs(row.factor) * 1e-15) << name;
            // Letter case is folded; a caret is dropped.
            std::string upper = name;
            for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
            EXPECT_EQ(num("=CONVERT(" + std::to_string(int(x)) + ",\"" + upper + "^\",\"" + row.base + "\")"), got)
                << upper;
        }
    }
    EXPECT_EQ(count, 206u);
}

TEST(FormulaEngineering, Bessel) {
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

    struct Near {
        const char* formula;
        double expected;
    };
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
    for (const auto& c : near) EXPECT_NEAR(num(c.formula), c.expected, 1e-9 * std::fabs(c.expected)) << c.formula;
    EXPECT_NEAR(num("=BESSELJ(1,100)") / 8.4318287896e-189, 1, 1e-9);
}
