#include "formula/workbook/refs.h"

#include <algorithm>

#include "formula/parser.h"
#include "formula/workbook/cell_value.h"
#include "types/address.h"
#include "types/number.h"
#include "types/unicode.h"

namespace formula::workbook {

using namespace formula::ast;
using verdamo_types::failf;
using verdamo_types::Result;

namespace {

// Children of a node in walk order.
template <typename F>
void for_each_child(const FormulaExpr& e, F&& f) {
    switch (e.kind()) {
    case FormulaExpr::Kind::BinOp:
        if (e.as<BinOp>().lhs) f(*e.as<BinOp>().lhs);
        if (e.as<BinOp>().rhs) f(*e.as<BinOp>().rhs);
        break;
    case FormulaExpr::Kind::Neg:
        if (e.as<Neg>().operand) f(*e.as<Neg>().operand);
        break;
    case FormulaExpr::Kind::Call:
        for (const auto& a : e.as<Call>().args) f(a);
        break;
    case FormulaExpr::Kind::LambdaCall:
        if (e.as<LambdaCall>().callee) f(*e.as<LambdaCall>().callee);
        for (const auto& a : e.as<LambdaCall>().args) f(a);
        break;
    default: break;
    }
}

// Visits every node, parents before children, children in walk order.
template <typename F>
void walk(const FormulaExpr& root, F&& visit) {
    std::vector<const FormulaExpr*> stack{&root};
    std::vector<const FormulaExpr*> kids;
    while (!stack.empty()) {
        const FormulaExpr* e = stack.back();
        stack.pop_back();
        visit(*e);
        kids.clear();
        for_each_child(*e, [&](const FormulaExpr& c) { kids.push_back(&c); });
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
    }
}

const std::string* lookup_name(const std::string& lower, const NameMap& names, const NameMap* sheet_names) {
    if (sheet_names) {
        if (auto it = sheet_names->find(lower); it != sheet_names->end()) return &it->second;
    }
    if (auto it = names.find(lower); it != names.end()) return &it->second;
    return nullptr;
}

Result<FormulaExpr> name_expression(const std::string& name, const std::string& address) {
    // A single cell stays a CellRef (parsed below), so that a name for one
    // cell works as a scalar.
    if (address.find('!') == std::string::npos && address.find(':') != std::string::npos) {
        if (auto r = verdamo_types::parse_range_addr(address)) {
            Range range;
            range.start_col = r->first.col;
            range.start_row = r->first.row;
            range.end_col = r->second.col;
            range.end_row = r->second.row;
            return FormulaExpr(std::move(range));
        }
    }
    auto parsed = parser::parse_with_refs(address);
    if (!parsed.ok()) return failf("named range has an invalid address: {}", name);
    return std::move(parsed.value().expr);
}

Result<FormulaExpr> expand(const FormulaExpr& e, const NameMap& names, const NameMap* sheet_names) {
    switch (e.kind()) {
    case FormulaExpr::Kind::BinOp: {
        const auto& b = e.as<BinOp>();
        BinOp out;
        out.op = b.op;
        if (b.lhs) out.lhs = std::make_unique<FormulaExpr>(VD_TRY(expand(*b.lhs, names, sheet_names)));
        if (b.rhs) out.rhs = std::make_unique<FormulaExpr>(VD_TRY(expand(*b.rhs, names, sheet_names)));
        return FormulaExpr(std::move(out));
    }
    case FormulaExpr::Kind::Neg: {
        Neg out;
        if (e.as<Neg>().operand)
            out.operand = std::make_unique<FormulaExpr>(VD_TRY(expand(*e.as<Neg>().operand, names, sheet_names)));
        return FormulaExpr(std::move(out));
    }
    case FormulaExpr::Kind::Call: {
        const auto& c = e.as<Call>();
        if (c.args.empty()) {
            if (const std::string* addr = lookup_name(verdamo_types::ascii_lower(c.name), names, sheet_names))
                return name_expression(c.name, *addr);
            return e;
        }
        Call out;
        out.name = c.name;
        out.args.reserve(c.args.size());
        for (const auto& a : c.args) out.args.push_back(VD_TRY(expand(a, names, sheet_names)));
        return FormulaExpr(std::move(out));
    }
    default: return e;
    }
}

bool outside_grid(uint32_t row, uint32_t col) {
    return row > verdamo_types::MAX_ROWS || col > verdamo_types::MAX_COLS;
}

bool is_word_byte(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

std::string hex_of(std::string_view s) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size() * 2);
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::optional<uint32_t> template_row(std::string_view s) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    auto v = verdamo_types::parse_uint64(s);
    if (!v || *v > UINT32_MAX) return std::nullopt;
    return uint32_t(*v);
}

// The text a This-Row template gives on (sheet, row), or none.
std::optional<std::string> apply_template(std::string_view v, std::string_view sheet_key, uint32_t row) {
    v.remove_prefix(THIS_ROW_TAG.size());
    const size_t bar = v.find('|');
    if (bar == std::string_view::npos) return std::nullopt;
    const std::string_view head = v.substr(0, bar), target = v.substr(bar + 1);
    const size_t rows_at = head.find(";rows:");
    if (rows_at == std::string_view::npos) return std::nullopt;
    const std::string_view sheet_hex = head.substr(0, rows_at), span = head.substr(rows_at + 6);
    const size_t dash = span.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const auto first = template_row(span.substr(0, dash)), last = template_row(span.substr(dash + 1));
    if (!first || !last) return std::nullopt;
    if (sheet_hex != hex_of(sheet_key) || row < *first || row > *last) return std::nullopt;
    return std::string(target) + std::to_string(row);
}

}  // namespace

std::string target_sheet(std::string_view current, const OptionalQualifier& qualifier) {
    if (qualifier) return verdamo_types::sheet_key(qualifier->name);
    return std::string(current);
}

void collect_dependencies(const FormulaExpr& expr, std::string_view current, std::vector<CellDependency>& cells,
                          std::vector<RangeDependency>& ranges) {
    walk(expr, [&](const FormulaExpr& e) {
        if (const auto* c = e.get_if<CellRef>()) {
            cells.push_back({target_sheet(current, c->sheet), c->row, c->col});
        } else if (const auto* r = e.get_if<Range>()) {
            ranges.push_back({target_sheet(current, r->sheet), std::min(r->start_row, r->end_row),
                              std::min(r->start_col, r->end_col), std::max(r->start_row, r->end_row),
                              std::max(r->start_col, r->end_col)});
        }
    });
}

bool contains_qualified_ref(const FormulaExpr& expr) {
    bool found = false;
    walk(expr, [&](const FormulaExpr& e) {
        if (const auto* c = e.get_if<CellRef>()) found = found || c->sheet.has_value();
        if (const auto* r = e.get_if<Range>()) found = found || r->sheet.has_value();
    });
    return found;
}

bool contains_named_range(const FormulaExpr& expr, const NameMap& names, const NameMap* sheet_names) {
    if (names.empty() && (!sheet_names || sheet_names->empty())) return false;
    bool found = false;
    walk(expr, [&](const FormulaExpr& e) {
        const auto* c = e.get_if<Call>();
        if (!found && c && c->args.empty())
            found = lookup_name(verdamo_types::ascii_lower(c->name), names, sheet_names) != nullptr;
    });
    return found;
}

Result<FormulaExpr> expand_named_ranges(const FormulaExpr& expr, const NameMap& names, const NameMap* sheet_names) {
    return expand(expr, names, sheet_names);
}

bool guard_grid(FormulaExpr& expr) {
    bool any = false;
    std::vector<FormulaExpr*> stack{&expr};
    while (!stack.empty()) {
        FormulaExpr* e = stack.back();
        stack.pop_back();
        if (const auto* c = e->get_if<CellRef>()) {
            if (outside_grid(c->row, c->col)) {
                *e = FormulaExpr(ErrorLit{verdamo_types::ExcelError::Ref});
                any = true;
            }
        } else if (const auto* r = e->get_if<Range>()) {
            if (outside_grid(r->start_row, r->start_col) || outside_grid(r->end_row, r->end_col)) {
                *e = FormulaExpr(ErrorLit{verdamo_types::ExcelError::Ref});
                any = true;
            }
        } else if (auto* b = e->get_if<BinOp>()) {
            if (b->lhs) stack.push_back(b->lhs.get());
            if (b->rhs) stack.push_back(b->rhs.get());
        } else if (auto* n = e->get_if<Neg>()) {
            if (n->operand) stack.push_back(n->operand.get());
        } else if (auto* call = e->get_if<Call>()) {
            for (auto& a : call->args) stack.push_back(&a);
        } else if (auto* l = e->get_if<LambdaCall>()) {
            if (l->callee) stack.push_back(l->callee.get());
            for (auto& a : l->args) stack.push_back(&a);
        }
    }
    return any;
}

bool has_ref_outside_grid(const FormulaExpr& expr) {
    bool found = false;
    walk(expr, [&](const FormulaExpr& e) {
        if (const auto* c = e.get_if<CellRef>()) found = found || outside_grid(c->row, c->col);
        if (const auto* r = e.get_if<Range>())
            found = found || outside_grid(r->start_row, r->start_col) || outside_grid(r->end_row, r->end_col);
    });
    return found;
}

std::string this_row_template(std::string_view sheet_key, uint32_t first_row, uint32_t last_row,
                              std::string_view target_prefix) {
    // The sheet goes in as hex so that no sheet name can break the split.
    std::string out(THIS_ROW_TAG);
    out += hex_of(sheet_key);
    out += ";rows:";
    out += std::to_string(first_row);
    out += '-';
    out += std::to_string(last_row);
    out += '|';
    out += target_prefix;
    return out;
}

StructuredIndex::StructuredIndex(const NameMap& structured, const TableShapes* shapes)
    : shapes_(shapes && !shapes->empty() ? shapes : nullptr) {
    for (const auto& [key, replacement] : structured) {
        const size_t bracket = key.find('[');
        if (bracket == std::string::npos) continue;  // cannot occur in formula text as a reference
        by_table_[key.substr(0, bracket)].push_back({key, replacement});
    }
    for (auto& [_, keys] : by_table_) {
        std::sort(keys.begin(), keys.end(), [](const Entry& a, const Entry& b) {
            return a.key.size() != b.key.size() ? a.key.size() > b.key.size() : a.key < b.key;
        });
    }
}

std::string StructuredIndex::apply(std::string_view text, std::string_view sheet_key, uint32_t row) const {
    if ((by_table_.empty() && !shapes_) || text.find('[') == std::string_view::npos) return std::string(text);
    const std::string lower = verdamo_types::ascii_lower(text);
    std::string out;
    size_t copied = 0;  // text before this is in `out`
    size_t quotes = 0, counted = 0;
    for (size_t p = lower.find('['); p != std::string::npos; p = lower.find('[', p + 1)) {
        if (p < copied) continue;
        // The table name before "[": word bytes, dots and non-ASCII bytes.
        size_t start = p;
        while (start > copied) {
            const unsigned char c = static_cast<unsigned char>(lower[start - 1]);
            if (!is_word_byte(c) && c != '.' && c < 0x80) break;
            --start;
        }
        for (size_t at = start; at < p; ++at) {
            if (at > 0 && is_word_byte(static_cast<unsigned char>(lower[at - 1]))) continue;
            const std::string name = lower.substr(at, p - at);
            auto it = by_table_.find(name);
            const TableShape* shape = nullptr;
            if (shapes_) {
                if (auto sh = shapes_->find(name); sh != shapes_->end()) shape = &sh->second;
            }
            if (it == by_table_.end() && !shape) continue;
            quotes += size_t(std::count(lower.begin() + counted, lower.begin() + at, '"'));
            counted = at;
            if (quotes % 2 == 1) break;  // inside a text literal
            std::optional<std::string> replacement;
            size_t end = 0;
            if (shape) replacement = span(lower, p, *shape, end);
            const std::vector<Entry>* entries = it == by_table_.end() ? nullptr : &it->second;
            for (size_t ei = 0; entries && ei < entries->size() && !replacement; ++ei) {
                const Entry& e = (*entries)[ei];
                if (lower.compare(at, e.key.size(), e.key) != 0) continue;
                end = at + e.key.size();
                if (end < lower.size() && is_word_byte(static_cast<unsigned char>(lower[end]))) continue;
                if (std::string_view(e.replacement).starts_with(THIS_ROW_TAG)) {
                    replacement = apply_template(e.replacement, sheet_key, row);
                } else {
                    replacement = e.replacement;
                }
                if (replacement) break;
            }
            if (!replacement) continue;
            out.append(text.substr(copied, at - copied));
            out += *replacement;
            copied = end;
            p = end - 1;
            break;
        }
    }
    out.append(text.substr(copied));
    return out;
}

// [[C]:[D]] or [[#Part],[C]:[D]] at `bracket`, C before D in the table.
std::optional<std::string> StructuredIndex::span(const std::string& lower, size_t bracket, const TableShape& t,
                                                 size_t& end) const {
    std::string_view rest = std::string_view(lower).substr(bracket);
    if (!rest.starts_with("[[")) return std::nullopt;
    rest.remove_prefix(2);
    uint32_t first = t.data_first, last = t.data_last;
    bool present = true;  // the plain span stands even for an empty data area
    if (rest.starts_with('#')) {
        const size_t close = rest.find("],[");
        if (close == std::string_view::npos) return std::nullopt;
        const std::string_view part = rest.substr(1, close - 1);
        if (part == "headers") {
            first = t.head_first, last = t.head_last, present = true;
        } else if (part == "all") {
            first = t.all_first, last = t.all_last, present = true;
        } else if (part == "data") {
            present = t.has_data;
        } else if (part == "totals") {
            first = t.totals_first, last = t.totals_last, present = t.has_totals;
        } else {
            return std::nullopt;
        }
        rest.remove_prefix(close + 3);
    }
    const size_t mid = rest.find("]:[");
    if (mid == std::string_view::npos) return std::nullopt;
    const std::string_view c = rest.substr(0, mid);
    rest.remove_prefix(mid + 3);
    const size_t close = rest.find("]]");
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view d = rest.substr(0, close);
    auto ci = std::find(t.columns.begin(), t.columns.end(), c);
    if (ci == t.columns.end()) return std::nullopt;
    auto di = std::find(ci + 1, t.columns.end(), d);
    if (di == t.columns.end() || !present) return std::nullopt;
    end = size_t(rest.data() - lower.data()) + close + 2;
    if (end < lower.size() && is_word_byte(static_cast<unsigned char>(lower[end]))) return std::nullopt;
    const uint32_t c1 = t.first_col + uint32_t(ci - t.columns.begin());
    const uint32_t c2 = t.first_col + uint32_t(di - t.columns.begin());
    return t.sheet_prefix + verdamo_types::cell_a1(first, c1) + ":" + verdamo_types::cell_a1(last, c2);
}

std::string normalize_structured_refs(std::string_view text, std::string_view sheet_key, uint32_t row,
                                      const NameMap& structured, const TableShapes* shapes) {
    if ((structured.empty() && (!shapes || shapes->empty())) || text.find('[') == std::string_view::npos)
        return std::string(text);
    return StructuredIndex(structured, shapes).apply(text, sheet_key, row);
}

bool reads_unnamed_cells(const FormulaExpr& expr) {
    // Functions whose result follows the clock, or cells that no reference
    // written in the formula names.
    static constexpr std::string_view NAMES[] = {"CELL", "INDIRECT", "INFO", "NOW", "OFFSET",
                                                 "RAND", "RANDARRAY", "RANDBETWEEN", "TODAY"};
    std::vector<const FormulaExpr*> stack{&expr};
    while (!stack.empty()) {
        const FormulaExpr* e = stack.back();
        stack.pop_back();
        if (const Call* c = e->get_if<Call>()) {
            for (std::string_view n : NAMES)
                if (c->name == n) return true;
        }
        push_operands(*e, stack);
    }
    return false;
}

}  // namespace formula::workbook
