/*
 * Runs formulas over a grid of cells and turns each outcome into one short line that a table of
 * cases can compare. check_compact walks the table, run_compact evaluates through eval_formula,
 * and compact writes the value, calling itself for array elements. Parse and evaluation failures
 * both travel as a failed Result and end as ERR text, whereas a spreadsheet error such as #N/A is
 * an ordinary value and prints as its literal.
 */
#pragma once
// Compact outcome text for the dynamic-array tests: "2x3: 1, 2.5, \"a\", #N/A,
// _, TRUE" for an array (rows x columns, then the values), the value alone
// otherwise; Integer 1 reads "1", Float 1 "1.0", Empty "_", a failure "ERR ...".
#include <gtest/gtest.h>

#include <string>

#include "formula_test_cells.h"
#include "types/number.h"

namespace formula_test {

inline std::string compact(const Variant& v) {
    switch (v.kind()) {
    case Variant::Kind::Integer: return std::to_string(v.as_int());
    case Variant::Kind::Float: {
        std::string s = verdamo_types::format_number(v.as_float());
        // Keeps Float 3 ("3.0") apart from Integer 3. Text that already has a point or an exponent
        // is left alone, and the n in the set does the same for inf and nan.
        if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
        return s;
    }
    case Variant::Kind::Str: return "\"" + v.as_str() + "\"";
    case Variant::Kind::Boolean: return v.as_bool() ? "TRUE" : "FALSE";
    case Variant::Kind::Error: return std::string(verdamo_types::error_literal(v.as_error()));
    case Variant::Kind::Empty: return "_";
    case Variant::Kind::Array: {
        const auto& a = v.as_array();
        std::string out = std::to_string(a.rows) + "x" + std::to_string(a.cols) + ":";
        for (size_t i = 0; i < a.values.size(); ++i) out += (i ? ", " : " ") + compact(a.values[i]);
        return out;
    }
    default: return verdamo_types::debug_text(v);
    }
}

inline verdamo_types::Result<Variant> eval_formula(const std::string& formula, const formula::CellMap& m) {
    auto e = formula::parser::parse(formula);
    // The prefix tells a formula that did not parse from one that failed while evaluating.
    if (!e) return verdamo_types::fail("PARSE " + e.error());
    return formula::eval::evaluate(*e, m);
}

inline std::string run_compact(const std::string& formula, const formula::CellMap& m) {
    auto r = eval_formula(formula, m);
    return r ? compact(*r) : "ERR " + r.error();
}

inline void check_compact(const FormulaCase* begin, const FormulaCase* end, const formula::CellMap& grid = {}) {
    for (const FormulaCase* c = begin; c != end; ++c)
        EXPECT_EQ(run_compact(c->formula, grid), c->expected) << c->formula;
}

}  // namespace formula_test
