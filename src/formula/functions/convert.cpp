// CONVERT: the common application's documented unit table, with its
// prefixes. Registered from register_engineering_functions.
//
// Unit names and prefixes are case-sensitive ("Mg" is a megagram, "mg" a
// milligram). A metric unit takes a decimal prefix (Y, Z, E, P, T, G, M, k,
// h, da or e, d, c, m, u, n, p, f, a, z, y), and so do "p" (the pascal),
// "mph" and "uk_pt"; bits and bytes take the binary ones (ki, Mi, Gi, Ti,
// Pi, Ei, Zi, Yi) too. A prefix on a square or cubic unit scales the
// length: "km2" is 1E6 m2.
#include "formula/functions/convert.h"

#include <array>
#include <cmath>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "types/number.h"

namespace formula::eval {

using verdamo_types::fail;

namespace {

enum class Prefixes : uint8_t { None, Decimal, DecimalAndBinary };

// One unit: a value v (prefix p) is factor * (p * v + offset) in its
// category's base unit. Offsets are the temperature scales' only; the two
// scales from absolute zero (kelvin, Rankine) convert between themselves by
// their factors alone, which keeps 1 Rank exactly 5/9 K.
struct UnitRow {
    std::string_view category;
    std::string_view names;  // space-separated, as written
    double factor;
    Prefixes prefixes = Prefixes::None;
    int power = 1;  // 2 or 3: a prefix scales a square or cubic length
    double offset = 0;
    bool absolute = false;
};

constexpr Prefixes DEC = Prefixes::Decimal;

// Factors to the base unit (gram, metre, second, pascal, newton, joule, watt,
// tesla, degree Celsius, litre, square metre, bit, metre per second) from the
// definitions: an inch is 0.0254 m, a pound 453.59237 g, the standard gravity
// 9.80665 m/s2, a light-year 9460730472580800 m.
constexpr UnitRow UNITS[] = {
    {"mass", "g", 1, DEC},
    {"mass", "sg", 14593.902937206365},  // slug: lbf s2/ft
    {"mass", "lbm", 453.59237},
    {"mass", "u", 1.6605390666e-24, DEC},
    {"mass", "ozm", 28.349523125},
    {"mass", "grain", 0.06479891},
    {"mass", "cwt shweight", 45359.237},
    {"mass", "uk_cwt lcwt hweight", 50802.34544},
    {"mass", "stone", 6350.29318},
    {"mass", "ton", 907184.74},
    {"mass", "uk_ton LTON brton", 1016046.9088},

    {"length", "m", 1, DEC},
    {"length", "mi", 1609.344},
    {"length", "Nmi", 1852},
    {"length", "in", 0.0254},
    {"length", "ft", 0.3048},
    {"length", "yd", 0.9144},
    {"length", "ang", 1e-10, DEC},
    {"length", "ell", 1.143},
    {"length", "ly", 9460730472580800, DEC},
    {"length", "parsec pc", 3.085677581491367e16, DEC},  // 648000/pi astronomical units
    {"length", "Picapt Pica", 0.00035277777777777776},  // 1/72 inch
    {"length", "pica", 0.004233333333333334},           // 1/6 inch
    {"length", "survey_mi", 1609.3472186944373},        // 6336000/3937 m

    {"time", "yr", 31557600},  // 365.25 days
    {"time", "day d", 86400},
    {"time", "hr", 3600},
    {"time", "mn min", 60},
    {"time", "sec s", 1, DEC},

    {"pressure", "Pa p", 1, DEC},
    {"pressure", "atm at", 101325, DEC},
    {"pressure", "mmHg", 133.322, DEC},
    {"pressure", "psi", 6894.757293168362},
    {"pressure", "Torr", 133.32236842105263},  // 101325/760

    {"force", "N", 1, DEC},
    {"force", "dyn dy", 1e-05, DEC},
    {"force", "lbf", 4.4482216152605},
    {"force", "pond", 0.00980665, DEC},

    {"energy", "J", 1, DEC},
    {"energy", "e", 1e-07, DEC},    // erg
    {"energy", "c", 4.184, DEC},    // thermodynamic calorie
    {"energy", "cal", 4.1868, DEC},  // International Table calorie
    {"energy", "eV ev", 1.602176634e-19, DEC},
    {"energy", "HPh hh", 2684519.537696173},
    {"energy", "Wh wh", 3600, DEC},
    {"energy", "flb", 1.3558179483314004},  // foot-pound: ft lbf
    {"energy", "BTU btu", 1055.05585262},

    {"power", "HP h", 745.6998715822702},  // 550 ft lbf/s
    {"power", "PS", 735.49875},
    {"power", "W w", 1, DEC},

    {"magnetism", "T", 1, DEC},
    {"magnetism", "ga", 0.0001, DEC},

    {"temperature", "C cel", 1},
    {"temperature", "F fah", 5.0 / 9.0, Prefixes::None, 1, -32},
    {"temperature", "K kel", 1, DEC, 1, -273.15, true},
    {"temperature", "Rank", 5.0 / 9.0, Prefixes::None, 1, -491.67, true},
    {"temperature", "Reau", 1.25},

    {"volume", "tsp", 0.00492892159375},
    {"volume", "tspm", 0.005},
    {"volume", "tbs", 0.01478676478125},
    {"volume", "oz", 0.0295735295625},
    {"volume", "cup", 0.2365882365},
    {"volume", "pt us_pt", 0.473176473},
    {"volume", "uk_pt", 0.56826125, DEC},
    {"volume", "qt", 0.946352946},
    {"volume", "uk_qt", 1.1365225},
    {"volume", "gal", 3.785411784},
    {"volume", "uk_gal", 4.54609},
    {"volume", "l L lt", 1, DEC},
    {"volume", "ang3 ang^3", 1e-27, DEC, 3},
    {"volume", "barrel", 158.987294928},
    {"volume", "bushel", 35.23907016688},
    {"volume", "ft3 ft^3", 28.316846592},
    {"volume", "in3 in^3", 0.016387064},
    {"volume", "ly3 ly^3", 8.467866646237152e50},
    {"volume", "m3 m^3", 1000, DEC, 3},
    {"volume", "mi3 mi^3", 4168181825440.5796},
    {"volume", "yd3 yd^3", 764.554857984},
    {"volume", "Nmi3 Nmi^3", 6352182208000},
    {"volume", "Pica3 Picapt3 Pica^3 Picapt^3", 4.390395661865569e-08},
    {"volume", "GRT regton", 2831.6846592},  // 100 cubic feet
    {"volume", "MTON", 1132.67386368},       // 40 cubic feet

    {"area", "uk_acre", 4046.8564224},
    {"area", "us_acre", 4046.872609874252},
    {"area", "ang2 ang^2", 1e-20, DEC, 2},
    {"area", "ar", 100, DEC},
    {"area", "ft2 ft^2", 0.09290304},
    {"area", "ha", 10000},
    {"area", "in2 in^2", 0.00064516},
    {"area", "ly2 ly^2", 8.950542107481893e31},
    {"area", "m2 m^2", 1, DEC, 2},
    {"area", "Morgen", 2500},
    {"area", "mi2 mi^2", 2589988.110336},
    {"area", "Nmi2 Nmi^2", 3429904},
    {"area", "Pica2 Picapt2 Pica^2 Picapt^2", 1.2445216049382715e-07},
    {"area", "yd2 yd^2", 0.83612736},

    {"information", "bit", 1, Prefixes::DecimalAndBinary},
    {"information", "byte", 8, Prefixes::DecimalAndBinary},

    {"speed", "admkn", 0.5147733333333333},  // 6080 feet an hour
    {"speed", "kn", 0.5144444444444445},
    {"speed", "m/h m/hr", 0.0002777777777777778, DEC},
    {"speed", "m/s m/sec", 1, DEC},
    {"speed", "mph", 0.44704, DEC},
};

struct PrefixRow {
    std::string_view text;
    int exponent;  // of 10, or of 2 for a binary prefix
    bool binary = false;
};

constexpr PrefixRow PREFIXES[] = {
    {"Y", 24},  {"Z", 21},  {"E", 18},  {"P", 15},  {"T", 12},  {"G", 9},   {"M", 6},
    {"k", 3},   {"h", 2},   {"da", 1},  {"e", 1},   {"d", -1},  {"c", -2},  {"m", -3},
    {"u", -6},  {"n", -9},  {"p", -12}, {"f", -15}, {"a", -18}, {"z", -21}, {"y", -24},
    {"ki", 10, true}, {"Mi", 20, true}, {"Gi", 30, true}, {"Ti", 40, true},
    {"Pi", 50, true}, {"Ei", 60, true}, {"Zi", 70, true}, {"Yi", 80, true},
};

// 10^n correctly rounded, for the prefixes' reach (24 to the third power).
constexpr int MAX_DECIMAL_EXPONENT = 72;
double power_of_ten(int n) {
    static const std::array<double, 2 * MAX_DECIMAL_EXPONENT + 1> table = [] {
        std::array<double, 2 * MAX_DECIMAL_EXPONENT + 1> t{};
        for (int e = -MAX_DECIMAL_EXPONENT; e <= MAX_DECIMAL_EXPONENT; ++e)
            t[size_t(e + MAX_DECIMAL_EXPONENT)] = *verdamo_types::parse_number(fmt::format("1e{}", e));
        return t;
    }();
    return table[size_t(n + MAX_DECIMAL_EXPONENT)];
}

bool names_contain(std::string_view names, std::string_view key) {
    size_t start = 0;
    while (start <= names.size()) {
        size_t end = names.find(' ', start);
        if (end == std::string_view::npos) end = names.size();
        if (names.substr(start, end - start) == key) return true;
        start = end + 1;
    }
    return false;
}

const UnitRow* unit_named(std::string_view name) {
    if (name.empty()) return nullptr;
    for (const auto& row : UNITS)
        if (names_contain(row.names, name)) return &row;
    return nullptr;
}

struct Unit {
    const UnitRow* row = nullptr;
    double prefix = 1;
};

// The unit a text names: a unit's own name, else a prefix and a unit that
// takes it (a two-letter prefix tried first, so "dam" is ten metres).
Unit unit_def(std::string_view text) {
    if (const UnitRow* row = unit_named(text)) return {row, 1};
    for (size_t len : {2u, 1u}) {
        for (const auto& p : PREFIXES) {
            if (p.text.size() != len || !text.starts_with(p.text)) continue;
            const UnitRow* row = unit_named(text.substr(len));
            if (!row || row->prefixes == Prefixes::None) continue;
            if (p.binary && row->prefixes != Prefixes::DecimalAndBinary) continue;
            const int exponent = p.exponent * row->power;
            return {row, p.binary ? std::ldexp(1.0, exponent) : power_of_ten(exponent)};
        }
    }
    return {};
}

Result<Variant> func_convert(const CallContext& ctx) {
    if (ctx.argc() != 3) return fail("CONVERT requires 3 arguments");
    const double x = VD_TRY(ctx.number(0));
    const Variant from_v = VD_TRY(ctx.value(1));
    const Variant to_v = VD_TRY(ctx.value(2));
    const Unit from = unit_def(to_str(from_v));
    const Unit to = unit_def(to_str(to_v));
    // Unknown units and units of different kinds alike are #N/A.
    if (!from.row || !to.row || from.row->category != to.row->category) return Variant::error(ExcelError::NA);
    if (!std::isfinite(x)) return Variant::error(ExcelError::Num);
    // This order of operations is part of the result: 1 ft is 12.000000000000002 in.
    const bool offsets = !(from.row->absolute && to.row->absolute);
    const double base = from.row->factor * (from.prefix * x + (offsets ? from.row->offset : 0));
    const double r = (base / to.row->factor - (offsets ? to.row->offset : 0)) / to.prefix;
    return as_integer_if_whole(r);
}

}  // namespace

void register_convert_function(Registry& r) { r.add(Op::Convert, func_convert); }

}  // namespace formula::eval
