// Formula texts a macro writes to cells, read as the application reads
// them: .Formula, .Formula2 and .Value take an A1 formula as it is and read
// any other as R1C1 relative to its cell (recorded macros write R1C1 there);
// .FormulaR1C1 reads R1C1 only. A text that is neither is VBA's error 1004.
#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "formula/eval/reference.h"
#include "formula/parser.h"
#include "formula/workbook/names.h"
#include "types/address.h"
#include "types/unicode.h"
#include "vm/macro/interp.h"
#include "vm/model/recalc.h"
#include "vm/vm.h"

namespace vm::interp {

using verdamo_types::MAX_COLS;
using verdamo_types::MAX_ROWS;

Result<std::string> r1c1_to_a1(std::string_view f, uint32_t row, uint32_t col) {
    auto ident = [](char ch) {
        return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '.' || ch == '\\';
    };
    // One part: R or C, then a number, [offset] or nothing.
    struct Part {
        bool present = false, relative = true;
        int64_t n = 0;
    };
    auto read_part = [&](size_t& i, char letter) -> Part {
        Part p;
        if (i >= f.size() || std::toupper(static_cast<unsigned char>(f[i])) != letter) return p;
        size_t j = i + 1;
        if (j < f.size() && f[j] == '[') {
            size_t k = j + 1;
            bool neg = k < f.size() && f[k] == '-';
            if (neg || (k < f.size() && f[k] == '+')) ++k;
            const size_t digits = k;
            int64_t n = 0;
            while (k < f.size() && std::isdigit(static_cast<unsigned char>(f[k])) && n < 100000000) n = n * 10 + (f[k++] - '0');
            if (k == digits || k >= f.size() || f[k] != ']') return p;
            p = Part{true, true, neg ? -n : n};
            i = k + 1;
            return p;
        }
        int64_t n = 0;
        size_t k = j;
        while (k < f.size() && std::isdigit(static_cast<unsigned char>(f[k])) && n < 100000000) n = n * 10 + (f[k++] - '0');
        p = k > j ? Part{true, false, n} : Part{true, true, 0};
        i = k;
        return p;
    };
    struct Ref {
        Part r, c;
    };
    // A reference at i, or none; i moves past it.
    auto read_ref = [&](size_t& i) -> std::optional<Ref> {
        if (i > 0 && (ident(f[i - 1]) || f[i - 1] == '$')) return std::nullopt;
        size_t j = i;
        Ref ref{read_part(j, 'R'), {}};
        ref.c = read_part(j, 'C');
        if (!ref.r.present && !ref.c.present) return std::nullopt;
        // A bare R or C (a name such as R, or C alone) is no reference here,
        // nor is anything an identifier or a call goes on from.
        if ((ref.r.present != ref.c.present) && j == i + 1) return std::nullopt;
        if (j < f.size() && (ident(f[j]) || f[j] == '(' || f[j] == '!')) return std::nullopt;
        i = j;
        return ref;
    };
    std::string out;
    Status bad;
    auto line = [&](const Part& p, uint32_t base, bool columns) -> std::string {
        const int64_t at = p.relative ? int64_t(base) + p.n : p.n;
        if (at < 1 || at > (columns ? MAX_COLS : MAX_ROWS)) {
            bad = failf("'{}' is not a formula: an R1C1 reference lies outside the worksheet (Error 1004)", f);
            return {};
        }
        std::string t = columns ? verdamo_types::xlsx_col_letters(uint32_t(at)) : std::to_string(at);
        return p.relative ? t : "$" + t;
    };
    for (size_t i = 0; i < f.size();) {
        const char ch = f[i];
        if (ch == '"' || ch == '\'') {
            const size_t start = i++;
            while (i < f.size()) {
                if (f[i] == ch && (i + 1 >= f.size() || f[i + 1] != ch)) break;
                i += f[i] == ch ? 2 : 1;
            }
            i = std::min(i + 1, f.size());
            out.append(f.substr(start, i - start));
            continue;
        }
        size_t j = i;
        if (auto ref = read_ref(j)) {
            if (ref->r.present && ref->c.present) {
                out += line(ref->c, col, true) + line(ref->r, row, false);
            } else {
                // A whole row or column: R2 is 2:2, R1:R3 is 1:3.
                const bool cols = ref->c.present;
                const Part& p = cols ? ref->c : ref->r;
                std::string last = line(p, cols ? col : row, cols);
                size_t k = j;
                if (k < f.size() && f[k] == ':') {
                    ++k;
                    if (auto other = read_ref(k); other && other->c.present == cols && other->r.present != cols) {
                        last = line(cols ? other->c : other->r, cols ? col : row, cols);
                        j = k;
                    }
                }
                out += line(p, cols ? col : row, cols) + ":" + last;
            }
            VD_CHECK(bad);
            i = j;
            continue;
        }
        out.push_back(ch);
        ++i;
    }
    return out;
}

namespace {

// A name that is an R1C1 reference (R, C, RC, R2C3, R1C), which the
// application takes for no name in an A1 formula.
bool r1c1_name(std::string_view name) {
    size_t i = 0;
    auto part = [&](char letter) {
        if (i >= name.size() || std::toupper(static_cast<unsigned char>(name[i])) != letter) return false;
        ++i;
        while (i < name.size() && name[i] >= '0' && name[i] <= '9') ++i;
        return true;
    };
    const bool row = part('R');
    const bool col = part('C');
    return (row || col) && i == name.size();
}

// Why `text` is no A1 formula in (row, col) of `key`: it does not parse, it
// holds an R1C1 reference where a name would stand (and no defined name has
// that name), or a structured reference names no table or column there.
// None when it is one.
std::optional<std::string> a1_fault(const Vm& vm, const std::string& key, std::string_view text, uint32_t row,
                                    uint32_t col) {
    Result<formula::parser::Parsed> parsed = formula::parser::parse_with_refs(text);
    if (!parsed) return parsed.error();
    const std::string_view body = formula::parser::formula_body(text);
    auto piece = [&](formula::parser::Span s) {
        return std::string(verdamo_types::cp_substr(body, s.start, s.end - s.start));
    };
    const std::vector<formula::parser::Span> names = formula::workbook::free_names(*parsed);
    const bool r1c1 = std::any_of(names.begin(), names.end(), [&](auto s) { return r1c1_name(piece(s)); });
    if (!r1c1 && parsed->tables.empty()) return std::nullopt;
    const formula::workbook::TableShapes tables = table_shapes(vm);
    if (r1c1) {
        const auto workbook_names = vm.shared_workbook_names();
        const formula::workbook::NameBook book(*workbook_names, &vm.sheet_named_ranges, &tables);
        for (const formula::parser::Span s : names) {
            const std::string name = piece(s);
            if (r1c1_name(name) && !book.defines(name, key)) return fmt::format("'{}' is no name", name);
        }
    }
    std::vector<const formula::ast::FormulaExpr*> stack{&parsed->expr};
    while (!stack.empty() && !parsed->tables.empty()) {
        const formula::ast::FormulaExpr* e = stack.back();
        stack.pop_back();
        formula::ast::push_operands(*e, stack);
        const auto* ref = e->get_if<formula::ast::TableRef>();
        if (!ref) continue;
        const formula::workbook::TableShape* shape = formula::workbook::find_table(tables, *ref, key, row, col);
        if (!shape) {
            if (ref->table.empty()) return std::string("a reference without a table's name stands outside any table");
            return fmt::format("no table is named '{}'", ref->table);
        }
        const std::vector<std::string>& columns = shape->table.columns;
        for (const std::string* c : {&ref->first_col, &ref->last_col}) {
            if (!c->empty() && std::find(columns.begin(), columns.end(), formula::eval::table_key(*c)) == columns.end())
                return fmt::format("the table has no column '{}'", *c);
        }
    }
    return std::nullopt;
}

Failure not_a_formula(std::string_view text, std::string_view why) {
    return failf("'{}' is not a formula: {} (Error 1004)", text, why);
}

}  // namespace

Result<std::string> entered_formula(const Vm& vm, const std::string& key, const std::string& text, uint32_t row,
                                    uint32_t col, FormulaForm form) {
    std::optional<std::string> as_a1;
    if (form != FormulaForm::R1C1) {
        as_a1 = a1_fault(vm, key, text, row, col);
        if (!as_a1) return text;
    }
    std::string a1 = VD_TRY(r1c1_to_a1(text, row, col));
    // Nothing read as R1C1: the A1 reading's fault is the text's.
    if (as_a1 && a1 == text) return not_a_formula(text, *as_a1);
    if (auto fault = a1_fault(vm, key, a1, row, col)) return not_a_formula(text, *fault);
    return a1;
}

}  // namespace vm::interp
