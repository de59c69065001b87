#pragma once
// Small helpers for formula tests: a cell map from A1 addresses and a
// one-line text for an evaluation outcome.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>

#include "formula/cell_map.h"
#include "formula/eval/evaluate.h"
#include "formula/parser.h"
#include "types/address.h"
#include "types/variant.h"

namespace formula_test {

using verdamo_types::Variant;

inline formula::CellMap cells(std::initializer_list<std::pair<const char*, Variant>> list) {
    formula::CellMap m;
    for (const auto& [a1, v] : list) {
        auto addr = verdamo_types::parse_cell_addr(a1);
        m.set(addr->row, addr->col, verdamo_types::CellContent{v, std::nullopt});
    }
    return m;
}

// Debug text of the value, or "ERR <message>".
inline std::string show(const verdamo_types::Result<Variant>& r) {
    return r ? verdamo_types::debug_text(*r) : "ERR " + r.error();
}

inline std::string run(const std::string& formula, const formula::CellMap& m = {}) {
    auto e = formula::parser::parse(formula);
    if (!e) return "PARSE " + e.error();
    return show(formula::eval::evaluate(*e, m));
}

// The outcome with an Array's shape in front: "3x1 Array([...])".
inline std::string shaped(const std::string& formula, const formula::CellMap& m = {}) {
    auto e = formula::parser::parse(formula);
    if (!e) return "PARSE " + e.error();
    auto r = formula::eval::evaluate(*e, m);
    if (r && r->is_array())
        return std::to_string(r->as_array().rows) + "x" + std::to_string(r->as_array().cols) + " " + show(r);
    return show(r);
}

// A formula and the one-line text of its outcome.
struct FormulaCase {
    const char* formula;
    const char* expected;
};

inline void check(const FormulaCase* begin, const FormulaCase* end, const formula::CellMap& grid = {}) {
    for (const FormulaCase* c = begin; c != end; ++c) EXPECT_EQ(run(c->formula, grid), c->expected) << c->formula;
}

// A formula whose number (Float or Integer) must lie within `tol` of `value`
// (relative to it when `relative`), for results of approximations.
struct NearCase {
    const char* formula;
    double value;
    double tol;
    bool relative = false;
};

inline void check_near(const NearCase* begin, const NearCase* end, const formula::CellMap& grid = {}) {
    for (const NearCase* c = begin; c != end; ++c) {
        auto e = formula::parser::parse(c->formula);
        ASSERT_TRUE(e) << c->formula;
        const auto r = formula::eval::evaluate(*e, grid);
        ASSERT_TRUE(r && (r->is_float() || r->is_integer())) << c->formula << " gave " << show(r);
        const double got = r->is_float() ? r->as_float() : static_cast<double>(r->as_int());
        EXPECT_NEAR(got, c->value, c->relative ? c->tol * std::fabs(c->value) : c->tol) << c->formula;
    }
}

// A formula whose value is an Array of the given rows and columns.
struct ShapeCase {
    const char* formula;
    uint64_t rows, cols;
};

inline void check_shapes(const ShapeCase* begin, const ShapeCase* end, const formula::CellMap& grid = {}) {
    for (const ShapeCase* c = begin; c != end; ++c) {
        auto e = formula::parser::parse(c->formula);
        ASSERT_TRUE(e) << c->formula;
        auto v = formula::eval::evaluate(*e, grid);
        ASSERT_TRUE(v && v->is_array()) << c->formula;
        EXPECT_EQ(v->as_array().rows, c->rows) << c->formula;
        EXPECT_EQ(v->as_array().cols, c->cols) << c->formula;
        EXPECT_EQ(v->as_array().values.size(), c->rows * c->cols) << c->formula;
    }
}

inline Variant I(int64_t v) { return Variant(v); }
inline Variant F(double v) { return Variant(v); }
inline Variant S(const char* v) { return Variant(std::string(v)); }
inline Variant B(bool v) { return Variant(v); }

}  // namespace formula_test
