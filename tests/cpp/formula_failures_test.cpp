// The table of what each failure inside a formula stands for: every row's
// formula fails with that row's message and the cell then holds the row's
// error (a limit refuses the formula), and every failure message written in
// the formula sources has its row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "formula/eval/dispatch.h"
#include "formula/eval/evaluate.h"
#include "formula/eval/failures.h"
#include "formula/parser.h"
#include "vm/vm.h"

namespace {

using formula::eval::FailureRow;
using verdamo_types::ExcelError;
using verdamo_types::Result;
using verdamo_types::Variant;

// The cells the rows' formulas read: numbers, blanks, texts, errors, a
// constant column, probabilities, negatives, delimiters, an uneven step,
// zeros, a cell holding an array and a NaN.
void fill_fixture(vm::Vm& m) {
    const std::pair<const char*, Variant> cells[] = {
        {"A1", Variant(int64_t(1))},       {"A2", Variant(int64_t(2))},       {"A3", Variant(int64_t(3))},
        {"C1", Variant(std::string("x"))}, {"C2", Variant(std::string("y"))}, {"D1", Variant::error(ExcelError::NA)},
        {"D2", Variant::error(ExcelError::Null)}, {"D3", Variant::error(ExcelError::Spill)},
        {"D4", Variant::error(ExcelError::GettingData)}, {"E1", Variant(int64_t(1))}, {"E2", Variant(int64_t(1))},
        {"E3", Variant(int64_t(1))},        {"F1", Variant(0.2)},              {"F2", Variant(0.3)},
        {"F3", Variant(0.5)},              {"G1", Variant(int64_t(-1))},      {"G2", Variant(int64_t(-2))},
        {"G3", Variant(int64_t(-3))},       {"H1", Variant(std::string())},    {"H2", Variant(std::string(","))},
        {"I1", Variant(int64_t(1))},        {"I2", Variant(int64_t(2))},       {"I3", Variant(3.5)},
        {"J1", Variant(int64_t(0))},        {"J2", Variant(int64_t(0))},       {"J3", Variant(int64_t(0))},
        {"K1", Variant(verdamo_types::Array::list({Variant(int64_t(1)), Variant(int64_t(2))}))},
        {"K2", Variant(int64_t(3))},        {"L1", Variant(std::nan(""))},
    };
    for (const auto& [a1, v] : cells) {
        const auto addr = verdamo_types::parse_cell_addr(a1);
        EXPECT_TRUE(addr && m.set_cell_value(addr->row, addr->col, v).ok()) << a1;
    }
}

// The failure of the formula itself, before anything turns it into a value:
// its outermost function called directly, or the evaluator on anything else.
Result<Variant> raw_outcome(const std::string& text, const verdamo_types::CellMap& cells) {
    const formula::ast::FormulaExpr expr = VD_TRY(formula::parser::parse(text));
    if (const auto* call = expr.get_if<formula::ast::Call>()) {
        if (const auto* entry = formula::eval::find_function(call->name)) {
            const formula::eval::CallContext ctx{entry->name, call->args, cells, entry->sel};
            if (auto impl = formula::eval::registry().get(entry->op)) return impl(ctx);
            if (auto ref = formula::eval::registry().get_reference(entry->op)) {
                auto got = ref(ctx);
                if (!got) return std::move(got).failure();
                return formula::eval::operand_value(std::move(*got));
            }
        }
    }
    return formula::eval::evaluate(expr, cells);
}

TEST(FormulaFailures, EveryRowsFormulaFailsWithItsMessageAndGivesItsError) {
    vm::Vm m;
    fill_fixture(m);
    const verdamo_types::CellMap& cells = *m.cells().value();
    size_t walked = 0;
    for (const FailureRow& row : formula::eval::failure_rows()) {
        if (row.example.empty()) continue;
        ++walked;
        const std::string text(row.example);
        SCOPED_TRACE(std::string(row.message) + " / " + text);
        const auto parsed = formula::parser::parse(text);
        if (!parsed.ok()) {
            ADD_FAILURE() << parsed.error();
            continue;
        }
        const bool workbook = formula::eval::references_another_sheet(parsed.value());
        std::string message;
        if (!workbook) {
            const Result<Variant> raw = raw_outcome(text, cells);
            if (raw.ok()) {
                ADD_FAILURE() << "no failure: " << verdamo_types::debug_text(raw.value());
                continue;
            }
            message = raw.error();
            const FailureRow* found = formula::eval::failure_row(message);
            EXPECT_EQ(found, &row) << "\"" << message << "\" reads as "
                                   << (found ? std::string(found->message) : std::string("no row"));
        }
        // Through the model: a far cell, so no example reads its own result.
        const auto set = m.set_cell_formula(5000, 50, text);
        if (!row.error) {
            EXPECT_FALSE(set.ok());
            if (!set.ok()) {
                EXPECT_EQ(set.error(), message);
            }
            continue;
        }
        if (!set.ok()) {
            ADD_FAILURE() << set.error();
            continue;
        }
        if (workbook) {
            const auto failures = m.recalculate_all();
            EXPECT_TRUE(failures.ok() && failures->empty());
        }
        EXPECT_EQ(verdamo_types::debug_text(m.get_cell(5000, 50).value()),
                  verdamo_types::debug_text(Variant::error(*row.error)));
    }
    EXPECT_GT(walked, formula::eval::failure_rows().size() * 9 / 10);
}

TEST(FormulaFailures, MostSpecificRowWins) {
    struct Case {
        const char* message;
        std::optional<ExcelError> error;
    };
    const Case cases[] = {
        {"#DIV/0!", ExcelError::DivZero},
        {"#div/0!", ExcelError::Value},  // not the literal
        {"KURT: no numeric values", ExcelError::DivZero},
        {"GEOMEAN: no numeric values", ExcelError::Num},
        {"Range too large (2000000 cells); maximum is 1,000,000", std::nullopt},
        {"ISFORMULA: range too large (2000000 cells); maximum is 1,000,000", std::nullopt},
        {"Too many values collected (10000001); maximum is 10,000,000", std::nullopt},
        {"BUDGET: VBA string size limit exceeded (9 bytes; maximum is 8)", std::nullopt},
        // A value quoted in a message never reads as the pattern it resembles.
        {"DATEDIF: unknown unit 'x: range too large (5 cells); maximum is 1,000,000'", ExcelError::Num},
        {"Cannot convert 'Range too large (5 cells); maximum is 1,000,000' to a number", ExcelError::Value},
        {"a message no function writes", ExcelError::Value},
    };
    for (const Case& c : cases) EXPECT_EQ(formula::eval::failure_value(c.message), c.error) << c.message;
    EXPECT_TRUE(formula::eval::fills_pattern("{}: {} of {}", "a: b: c of d"));
    EXPECT_TRUE(formula::eval::fills_pattern("x{}", "x"));
    EXPECT_FALSE(formula::eval::fills_pattern("{}: no values", "A: no value"));
}

// --- The sources -------------------------------------------------------------

std::optional<std::filesystem::path> source_root() {
    for (auto dir = std::filesystem::current_path(); !dir.empty(); dir = dir.parent_path()) {
        if (std::filesystem::exists(dir / "src" / "formula" / "eval" / "failures.cpp")) return dir;
        if (dir == dir.parent_path()) break;
    }
    return std::nullopt;
}

// A quote that opens a literal: a double quote, or a single one that is no
// digit separator (1'000, 0xFF'FF), whose token starts with a digit; U'*'
// opens one.
bool opens_literal(const std::string& s, size_t i) {
    if (s[i] == '"') return true;
    if (s[i] != '\'') return false;
    size_t start = i;
    while (start > 0 && (std::isalnum(static_cast<unsigned char>(s[start - 1])) || s[start - 1] == '\''))
        --start;
    return start == i || !std::isdigit(static_cast<unsigned char>(s[start]));
}

// Past the literal opening at `i`.
size_t literal_end(const std::string& s, size_t i) {
    const char q = s[i];
    size_t j = i + 1;
    while (j < s.size() && s[j] != q) j += s[j] == '\\' ? 2 : 1;
    return std::min(j + 1, s.size());
}

// The text with comments blanked out; string and character literals kept.
std::string without_comments(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        if (s.compare(i, 2, "//") == 0) {
            while (i < s.size() && s[i] != '\n') ++i;
        } else if (s.compare(i, 2, "/*") == 0) {
            const size_t end = s.find("*/", i + 2);
            i = end == std::string::npos ? s.size() : end + 2;
        } else if (opens_literal(s, i)) {
            const size_t end = literal_end(s, i);
            out.append(s, i, end - i);
            i = end;
        } else {
            out += s[i++];
        }
    }
    return out;
}

// The literal starting at `i` (a quote), escapes kept as written but for \".
std::string literal_at(const std::string& s, size_t& i) {
    std::string v;
    for (++i; i < s.size() && s[i] != '"'; ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        v += s[i];
    }
    ++i;
    return v;
}

struct Scan {
    std::set<std::string> messages;  // fail("...") texts and argument-count texts passed around
    std::set<std::string> literals;  // every string literal
    std::vector<std::string> computed;  // fail(...) sites whose message is built elsewhere
};

Scan scan_sources(const std::filesystem::path& root) {
    Scan out;
    for (const char* dir : {"src/formula/eval", "src/formula/functions", "src/formula/workbook"}) {
        for (const auto& e : std::filesystem::directory_iterator(root / dir)) {
            // The table itself writes every message again.
            if (e.path().extension() != ".cpp" || e.path().filename() == "failures.cpp") continue;
            std::ifstream in(e.path(), std::ios::binary);
            std::stringstream buf;
            buf << in.rdbuf();
            const std::string s = without_comments(buf.str());
            for (size_t i = 0; i < s.size();) {
                if (!opens_literal(s, i)) {
                    ++i;
                    continue;
                }
                if (s[i] == '\'') {
                    i = literal_end(s, i);
                    continue;
                }
                const std::string lit = literal_at(s, i);
                out.literals.insert(lit);
                // Argument-count messages travel as arguments and table entries.
                if (lit.find(" requires ") != std::string::npos || lit.find(" takes no arguments") != std::string::npos)
                    out.messages.insert(lit);
            }
            for (size_t at = s.find("fail"); at != std::string::npos; at = s.find("fail", at + 4)) {
                if (at > 0 && (std::isalnum(static_cast<unsigned char>(s[at - 1])) || s[at - 1] == '_')) continue;
                size_t i = at + 4;
                if (i < s.size() && s[i] == 'f') ++i;
                if (i >= s.size() || s[i] != '(') continue;
                ++i;
                while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
                if (s[i] == '"') {
                    std::string message;
                    while (s[i] == '"') {
                        message += literal_at(s, i);
                        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
                    }
                    out.messages.insert(message);
                } else {
                    const size_t end = s.find(';', at);
                    std::string site;
                    for (char c : s.substr(at, end - at))
                        if (!std::isspace(static_cast<unsigned char>(c))) site += c;
                    out.computed.push_back(e.path().filename().string() + ": " + site);
                }
            }
        }
    }
    return out;
}

TEST(FormulaFailures, EveryMessageOfTheSourcesHasItsRowAndEveryRowItsMessage) {
    const auto root = source_root();
    if (!root) GTEST_SKIP() << "sources not found from " << std::filesystem::current_path();
    const Scan scan = scan_sources(*root);
    ASSERT_GT(scan.messages.size(), 300u);
    std::set<std::string_view> rows;
    for (const FailureRow& r : formula::eval::failure_rows()) rows.insert(r.message);
    for (const std::string& m : scan.messages) EXPECT_TRUE(rows.count(m)) << "no row for \"" << m << "\"";

    // A row names a message the sources write (or an instance of one), an
    // error's literal, or a limit.
    for (const FailureRow& r : formula::eval::failure_rows()) {
        if (!r.error || verdamo_types::error_from_str(r.message)) continue;
        bool written = scan.literals.count(std::string(r.message)) > 0;
        for (const std::string& m : scan.messages)
            written = written || (m.find("{}") != std::string::npos && formula::eval::fills_pattern(m, r.message));
        EXPECT_TRUE(written) << "no source writes \"" << r.message << "\"";
    }

    // Failures whose message is made elsewhere: a limit's, a message handed
    // on, or a named constant of the file.
    const std::set<std::string> computed = {
        "collect.cpp: failf(limits::RANGE_CELLS.message,count?std::to_string(*count):std::string(\"18446744073709551616\"))",
        "collect.cpp: failf(limits::COLLECTED_VALUES.message,total)",
        "evaluate.cpp: failf(limits::FORMULA_EVAL_NESTING.message,MAX_EVAL_NESTING)",
        "tail.cpp: failf(limits::ARRAY_ELEMENTS.message,n?*n:UINT64_MAX)",
        "arrays_group.cpp: fail(p.error())",
        "bonds.cpp: fail(count_message)",
        "bonds.cpp: fail(MESSAGES[static_cast<int>(Kind)])",
        "combinatorics.cpp: fail(message)",
        "dates.cpp: fail(MESSAGES[static_cast<int>(P)])",
        "dates.cpp: fail(count_message)",
        "distributions.cpp: fail(count_message)",
        "distributions.cpp: fail(message)",
        "engineering.cpp: fail(std::string(BESSEL_OVERFLOW))",
        "finance.cpp: fail(count_message)",
        "info.cpp: fail(message)",
        "info.cpp: failf(limits::FUNCTION_RANGE_CELLS.message,\"ISFORMULA\",count?std::to_string(*count):std::string("
        "\"18446744073709551616\"))",
        "lambda.cpp: failf(limits::FUNCTION_RANGE_CELLS.message,name,count?std::to_string(*count):std::string("
        "\"18446744073709551616\"))",
        "lambda.cpp: fail(std::string(limits::MAKEARRAY_ELEMENTS.message))",
        "lambda.cpp: fail(parts_->error())",
        "names.cpp: failf(limits::FORMULA_NAME_NESTING.message,MAX_NAME_NESTING)",
        "names.cpp: failf(limits::FORMULA_AST_NODES.message,MAX_NODES)",
        "names.cpp: fail(x->error)",
        "reference.cpp: failf(limits::RANGE_CELLS.message,count?*count:UINT64_MAX)",
        "subtotal.cpp: failf(limits::RANGE_CELLS.message,area?*area:UINT64_MAX)",
    };
    for (const std::string& site : scan.computed) {
        // A choice between literals is read through the literals themselves,
        // and an error's literal has its row.
        if (site.find("?\"") != std::string::npos || site.find("error_literal(") != std::string::npos) continue;
        EXPECT_TRUE(computed.count(site)) << "a failure whose message this test cannot read: " << site;
    }
}

}  // namespace
