#include "formula/workbook/names.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "formula/external_books.h"
#include "formula/parser.h"
#include "formula/text_scan.h"
#include "types/deadline.h"
#include "types/address.h"
#include "types/unicode.h"
#include "types/keyed_hash.h"

namespace formula::workbook {

using namespace formula::ast;
using verdamo_types::failf;
using verdamo_types::Result;

namespace {

constexpr uint32_t MAX_NAME_NESTING = limits::FORMULA_NAME_NESTING.value;
constexpr uint64_t MAX_NODES = parser::MAX_AST_NODES;
// A name's text past this many bytes is parsed a list piece at a time.
constexpr size_t LONG_AREA_LIST = 4096;

// A name may list a hundred thousand areas, a parse of a tenth of a second
// or more, which reads no deadline: a long list is parsed a piece at a time,
// the running job's deadline and interrupt read between them, and the
// pieces joined left to right by the union operator, the tree a parse of the
// whole gives. None when the text is no such list (some piece is no cell or
// range alone): it is parsed whole.
Result<std::optional<FormulaExpr>> parse_area_list(std::string_view text) {
    const std::string_view body = parser::formula_body(text);
    if (text.size() <= LONG_AREA_LIST || body.size() > parser::MAX_FORMULA_BYTES) return std::nullopt;
    const std::vector<std::string_view> pieces = formula::area_pieces(body);
    if (pieces.size() < 2) return std::nullopt;
    std::optional<FormulaExpr> out;
    for (std::string_view piece : pieces) {
        // Each piece is a parse of a microsecond or more, and several on a
        // busy machine: the stop is read at every one, as a sparser stride
        // leaves the clock unread for tens of milliseconds.
        VD_CHECK(verdamo_types::work_tick());
        auto parsed = parser::parse_name(piece);
        // Areas alone: a piece holding an operator could bind otherwise
        // inside the whole than alone.
        if (!parsed.ok() || (parsed->kind() != FormulaExpr::Kind::CellRef && parsed->kind() != FormulaExpr::Kind::Range))
            return std::nullopt;
        out = out ? make_binop(BinaryOp::Union, std::move(*out), std::move(parsed).value()) : std::move(parsed).value();
    }
    // Past the limits of one tree: what the parse of the whole says.
    uint64_t nodes = 0;
    if (!parser::validate_expr_shape(*out, 0, nodes).ok()) return std::nullopt;
    return out;
}

uint64_t count_nodes(const FormulaExpr& root) {
    uint64_t n = 0;
    std::vector<const FormulaExpr*> stack{&root};
    while (!stack.empty()) {
        const FormulaExpr* e = stack.back();
        stack.pop_back();
        ++n;
        push_operands(*e, stack);
    }
    return n;
}

// Some reference of the tree has a part written without "$".
bool has_relative_ref(const FormulaExpr& root) {
    std::vector<const FormulaExpr*> stack{&root};
    while (!stack.empty()) {
        const FormulaExpr* e = stack.back();
        stack.pop_back();
        if (const auto* c = e->get_if<CellRef>()) {
            if (!c->row_abs || !c->col_abs) return true;
        } else if (const auto* r = e->get_if<Range>()) {
            const bool rows = r->shape != RangeShape::Columns, cols = r->shape != RangeShape::Rows;
            if ((rows && (!r->start_row_abs || !r->end_row_abs)) || (cols && (!r->start_col_abs || !r->end_col_abs)))
                return true;
        }
        push_operands(*e, stack);
    }
    return false;
}

// A relative row or column moved by d, around a grid of `size` lines.
uint32_t wrap(uint32_t v, bool abs, int64_t d, uint32_t size) {
    if (abs || d == 0) return v;
    return verdamo_types::wrapped_line(int64_t(v) + d, size);
}

// The text holds "LAMBDA" in any case (a quick test, before any parse).
bool mentions_lambda(std::string_view text) {
    constexpr std::string_view WORD = "LAMBDA";
    for (size_t i = 0; i + WORD.size() <= text.size(); ++i) {
        size_t k = 0;
        while (k < WORD.size() && (text[i + k] & ~0x20) == WORD[k]) ++k;
        if (k == WORD.size()) return true;
    }
    return false;
}

bool is_bare_name(const FormulaExpr& e) {
    const Call* c = e.get_if<Call>();
    return c && c->bare && !c->sheet;
}

// LET or LAMBDA, which bind names for the expressions after them.
bool binds_names(const Call& c) { return !c.sheet && (c.name == "LET" || c.name == "LAMBDA"); }

// Argument i of such a call is a name it binds: LAMBDA's parameters, LET's
// names (its values between them), never the last argument.
bool binds_at(const Call& c, size_t i) {
    return i + 1 < c.args.size() && is_bare_name(c.args[i]) && (c.name == "LAMBDA" || i % 2 == 0);
}

// Appends, for each Call without arguments or sheet in `e` from left to
// right, whether LET or LAMBDA binds it; `bound` holds the names bound around `e`.
void mark_bound(const FormulaExpr& e, std::vector<std::string>& bound, std::vector<bool>& out) {
    switch (e.kind()) {
    case FormulaExpr::Kind::BinOp:
        if (e.as<BinOp>().lhs) mark_bound(*e.as<BinOp>().lhs, bound, out);
        if (e.as<BinOp>().rhs) mark_bound(*e.as<BinOp>().rhs, bound, out);
        break;
    case FormulaExpr::Kind::Neg:
        if (e.as<Neg>().operand) mark_bound(*e.as<Neg>().operand, bound, out);
        break;
    case FormulaExpr::Kind::LambdaCall:
        if (e.as<LambdaCall>().callee) mark_bound(*e.as<LambdaCall>().callee, bound, out);
        for (const FormulaExpr& a : e.as<LambdaCall>().args) mark_bound(a, bound, out);
        break;
    case FormulaExpr::Kind::Call: {
        const Call& c = e.as<Call>();
        if (c.args.empty()) {
            if (!c.sheet) out.push_back(std::find(bound.begin(), bound.end(), c.name) != bound.end());
            break;
        }
        if (!binds_names(c)) {
            for (const FormulaExpr& a : c.args) mark_bound(a, bound, out);
            break;
        }
        const size_t mark = bound.size();
        for (size_t i = 0; i < c.args.size(); ++i) {
            if (!binds_at(c, i)) {
                mark_bound(c.args[i], bound, out);
                continue;
            }
            out.push_back(true);
            const std::string& name = c.args[i].as<Call>().name;
            // A LET value comes before its name is bound.
            if (c.name == "LET" && i + 2 < c.args.size()) mark_bound(c.args[++i], bound, out);
            bound.push_back(name);
        }
        bound.resize(mark);
        break;
    }
    default: break;
    }
}

// The tree is a reference as written: cells, ranges and table parts joined
// by the reference operators, each on one sheet.
bool holds_reference(const FormulaExpr& root) {
    std::vector<const FormulaExpr*> stack{&root};
    while (!stack.empty()) {
        const FormulaExpr* e = stack.back();
        stack.pop_back();
        const OptionalQualifier* q = nullptr;
        switch (e->kind()) {
        case FormulaExpr::Kind::CellRef: q = &e->as<CellRef>().sheet; break;
        case FormulaExpr::Kind::Range: q = &e->as<Range>().sheet; break;
        case FormulaExpr::Kind::TableRef: break;
        case FormulaExpr::Kind::BinOp:
            if (!is_reference_op(e->as<BinOp>().op)) return false;
            push_operands(*e, stack);
            break;
        default: return false;
        }
        if (q && *q && (*q)->is_span()) return false;
    }
    return true;
}

// A name of another workbook (link `book`) that holds a reference, as its
// sheets are seen from this workbook: every reference qualified with that
// link. False for any other text (a formula, a constant, a reference of no
// sheet or to a table): a link caches cells alone, so such a name is #REF!.
bool in_other_book(FormulaExpr& root, uint32_t book) {
    if (!holds_reference(root)) return false;
    std::vector<FormulaExpr*> stack{&root};
    while (!stack.empty()) {
        FormulaExpr* e = stack.back();
        stack.pop_back();
        OptionalQualifier* q = nullptr;
        if (auto* c = e->get_if<CellRef>()) q = &c->sheet;
        if (auto* r = e->get_if<Range>()) q = &r->sheet;
        if (e->get_if<TableRef>()) return false;
        if (q) {
            if (!*q || (*q)->other_book()) return false;
            const std::string prefix = "[" + std::to_string(book) + "]";
            (*q)->name = prefix + (*q)->name;
            (*q)->raw = prefix + (*q)->raw;
            (*q)->book = book;
        }
        push_operands(*e, stack);
    }
    return true;
}

}  // namespace

struct NameBook::Impl {
    const NameMap& names;
    const SheetNames* sheet_names;
    const TableShapes* tables;  // null or empty: no table
    const ExternalBooks* external;  // null: the file links no other workbook
    bool any_lambda = false;  // some name holds a LAMBDA, so calls with arguments may name one
    bool none = true;         // no name at all

    // A name's expression with the names it uses put in, as used in A1.
    struct Expanded {
        std::shared_ptr<const FormulaExpr> expr;  // null: the name fails
        std::string error;
        uint64_t nodes = 0;
        bool relative = false;  // holds a relative reference: moves with the using cell
        bool lambda = false;    // a LAMBDA: the name is called like a function
        bool reference = false; // its text is a reference (holds_reference): INDIRECT may read it
        bool busy = false;      // being put together: a use inside it is a cycle
    };
    // By the using formula's sheet (inner names are looked up from there),
    // then by the definition's text in the maps.
    verdamo_types::TextMap<std::unordered_map<const std::string*, Expanded>> cache;
    std::string key;  // scratch for lookups

    // One expansion: the using formula's sheet and cell offset, the names
    // LET and LAMBDA bind around the node, and the nodes put in so far.
    struct Walk {
        const std::string& sheet;
        int64_t dr = 0, dc = 0;
        uint32_t depth = 0;
        std::vector<std::string> bound;
        uint64_t nodes = 0;
        bool relative = false;  // some name put in moved with the cell
    };

    Impl(const NameMap& n, const SheetNames* s, const TableShapes* t, const ExternalBooks* x)
        : names(n), sheet_names(s), tables(t), external(x) {
        auto scan = [&](const NameMap& m) {
            none = none && m.empty();
            for (const auto& [_, text] : m) any_lambda = any_lambda || mentions_lambda(text);
        };
        scan(names);
        if (sheet_names)
            for (const auto& [_, m] : *sheet_names) scan(m);
        none = none && (!tables || tables->empty());
        if (external)
            for (const ExternalBook& b : external->books) none = none && b.names.empty();
    }

    // The table a bare name (no sheet, no parentheses) names when it is no
    // defined name; null otherwise. PI() is the function even beside a table Pi.
    const TableShape* table_of(const std::string& sheet, const Call& c) {
        if (!tables || !c.bare || c.sheet) return nullptr;
        const TableShape* t = workbook::table_named(*tables, c.name);
        return t && !lookup(sheet, c) ? t : nullptr;
    }

    // The definition a call names, seen from `sheet`, or null. `scope`, when
    // given, is set to the key of the sheet whose name it is (null for the
    // workbook's or another workbook's): the names inside a sheet's name are
    // that sheet's, wherever it is used.
    const std::string* lookup(const std::string& sheet, const Call& c, const std::string** scope = nullptr) {
        if (scope) *scope = nullptr;
        if (c.sheet && c.sheet->other_book())
            return external ? external->name_formula(c.sheet->book, c.sheet->book_sheet(), c.name) : nullptr;
        key.clear();
        for (char ch : c.name) key += (ch >= 'A' && ch <= 'Z') ? char(ch - 'A' + 'a') : ch;
        if (sheet_names && !sheet_names->empty()) {
            auto s = c.sheet ? sheet_names->find(verdamo_types::sheet_key(c.sheet->name)) : sheet_names->find(sheet);
            if (s != sheet_names->end()) {
                if (auto it = s->second.find(key); it != s->second.end()) {
                    if (scope) *scope = &s->first;
                    return &it->second;
                }
            }
        }
        if (auto it = names.find(key); it != names.end()) return &it->second;
        return nullptr;
    }

    // The sheet a name found from `sheet` is expanded on.
    static const std::string& home(const std::string& sheet, const std::string* scope) { return scope ? *scope : sheet; }

    static bool is_bound(const Walk& w, const std::string& name) {
        return std::find(w.bound.begin(), w.bound.end(), name) != w.bound.end();
    }

    // `book`: the link whose name the text is; 0 for this workbook's.
    Result<const Expanded*> expanded(const std::string& sheet, const std::string& name, const std::string* text,
                                     uint32_t depth, uint32_t book = 0) {
        Expanded& x = cache[sheet][text];
        if (x.busy) return failf("Defined name refers to itself: {}", name);
        if (x.expr || !x.error.empty()) return &x;
        if (depth > MAX_NAME_NESTING) return failf(limits::FORMULA_NAME_NESTING.message, MAX_NAME_NESTING);
        auto listed = parse_area_list(*text);
        // Stopped: nothing is kept, and the stop is the answer.
        if (!listed.ok()) {
            VD_CHECK(verdamo_types::work_state());
            x.error = std::move(listed).error();
            return &x;
        }
        auto parsed = *listed ? Result<FormulaExpr>(std::move(**listed)) : parser::parse_name(*text);
        if (!parsed.ok()) {
            x.error = failf("named range has an invalid address: {}", name).message;
            return &x;
        }
        if (book && !in_other_book(*parsed, book)) *parsed = FormulaExpr(ErrorLit{verdamo_types::ExcelError::Ref});
        x.reference = holds_reference(*parsed);
        x.busy = true;
        Walk w{sheet, 0, 0, depth, {}, 0};
        auto inner = walk(*parsed, w);
        // `x` stays where it is while the walk adds entries: the maps are
        // node-based.
        x.busy = false;
        if (!inner.ok()) {
            x.error = std::move(inner).error();
            return &x;
        }
        x.nodes = count_nodes(*inner);
        x.relative = has_relative_ref(*inner);
        const Call* c = inner->get_if<Call>();
        x.lambda = c && c->name == "LAMBDA" && !c->sheet;
        x.expr = std::make_shared<const FormulaExpr>(std::move(inner).value());
        return &x;
    }

    // The name's expression as it lands in the using cell.
    Result<FormulaExpr> put_in(Walk& w, const Call& c, const std::string* text, const std::string* scope) {
        const Expanded* x =
            VD_TRY(expanded(home(w.sheet, scope), c.name, text, w.depth + 1, c.sheet ? c.sheet->book : 0));
        if (!x->expr) return verdamo_types::fail(x->error);
        w.nodes += x->nodes;
        if (w.nodes > MAX_NODES) return failf(limits::FORMULA_AST_NODES.message, MAX_NODES);
        FormulaExpr out = *x->expr;
        if (x->relative) {
            w.relative = true;
            move_relative(out, w.dr, w.dc);
        }
        return out;
    }

    Result<std::vector<FormulaExpr>> walk_list(const std::vector<FormulaExpr>& list, Walk& w) {
        std::vector<FormulaExpr> out;
        out.reserve(list.size());
        for (const FormulaExpr& a : list) out.push_back(VD_TRY(walk(a, w)));
        return out;
    }

    Result<FormulaExpr> walk_call(const Call& c, Walk& w) {
        const bool plain = !c.sheet;
        if (plain && is_bound(w, c.name)) {
            Call out{c.name, VD_TRY(walk_list(c.args, w)), {}, c.bare};
            return FormulaExpr(std::move(out));
        }
        if (c.bare) {
            const std::string* scope = nullptr;
            if (const std::string* text = lookup(w.sheet, c, &scope)) return put_in(w, c, text, scope);
            if (plain && tables && workbook::table_named(*tables, c.name)) return FormulaExpr(table_data_ref(c.name));
            return FormulaExpr(c);
        }
        if (binds_names(c)) {
            const size_t mark = w.bound.size();
            Call out{c.name, {}, {}};
            out.args.reserve(c.args.size());
            const size_t last = c.args.size() - 1;
            for (size_t i = 0; i < c.args.size(); ++i) {
                const FormulaExpr& a = c.args[i];
                if (!binds_at(c, i)) {
                    out.args.push_back(VD_TRY(walk(a, w)));
                    continue;
                }
                out.args.push_back(a);
                if (c.name == "LET" && i + 1 < last) {
                    // The value comes before its name is bound.
                    out.args.push_back(VD_TRY(walk(c.args[++i], w)));
                }
                w.bound.push_back(a.as<Call>().name);
            }
            w.bound.resize(mark);
            return FormulaExpr(std::move(out));
        }
        std::vector<FormulaExpr> args = VD_TRY(walk_list(c.args, w));
        // A name holding a LAMBDA, called: Twice(3), Now2(). Any other name
        // leaves the call to the functions.
        if (any_lambda || c.sheet) {
            const std::string* scope = nullptr;
            if (const std::string* text = lookup(w.sheet, c, &scope)) {
                auto x = expanded(home(w.sheet, scope), c.name, text, w.depth + 1, c.sheet ? c.sheet->book : 0);
                if (x.ok() && x.value()->lambda) {
                    LambdaCall lc;
                    lc.args = std::move(args);
                    lc.callee = std::make_unique<FormulaExpr>(VD_TRY(put_in(w, c, text, scope)));
                    return FormulaExpr(std::move(lc));
                }
            }
        }
        return FormulaExpr(Call{c.name, std::move(args), c.sheet});
    }

    Result<FormulaExpr> walk(const FormulaExpr& e, Walk& w) {
        switch (e.kind()) {
        case FormulaExpr::Kind::BinOp: {
            const auto& b = e.as<BinOp>();
            // Two operators (A1*Rate+Bonus) recurse once, cheaper than a loop's set-up.
            const BinOp* l = b.lhs ? b.lhs->get_if<BinOp>() : nullptr;
            if (!l || !l->lhs || l->lhs->kind() != FormulaExpr::Kind::BinOp) {
                BinOp out;
                out.op = b.op;
                if (b.lhs) out.lhs = std::make_unique<FormulaExpr>(VD_TRY(walk(*b.lhs, w)));
                if (b.rhs) out.rhs = std::make_unique<FormulaExpr>(VD_TRY(walk(*b.rhs, w)));
                return FormulaExpr(std::move(out));
            }
            // A chain of operators is rebuilt in a loop, left operand first.
            std::vector<const BinOp*> chain;
            const FormulaExpr* first = left_chain(b, chain, [](const BinOp&) { return true; });
            std::optional<FormulaExpr> acc;
            if (first) acc = VD_TRY(walk(*first, w));
            for (size_t i = chain.size(); i-- > 0;) {
                BinOp out;
                out.op = chain[i]->op;
                if (acc) out.lhs = std::make_unique<FormulaExpr>(std::move(*acc));
                if (chain[i]->rhs) out.rhs = std::make_unique<FormulaExpr>(VD_TRY(walk(*chain[i]->rhs, w)));
                acc = FormulaExpr(std::move(out));
            }
            return std::move(*acc);
        }
        case FormulaExpr::Kind::Neg: {
            Neg out;
            if (e.as<Neg>().operand) out.operand = std::make_unique<FormulaExpr>(VD_TRY(walk(*e.as<Neg>().operand, w)));
            return FormulaExpr(std::move(out));
        }
        case FormulaExpr::Kind::Call: return walk_call(e.as<Call>(), w);
        case FormulaExpr::Kind::LambdaCall: {
            const auto& l = e.as<LambdaCall>();
            LambdaCall out;
            if (l.callee) out.callee = std::make_unique<FormulaExpr>(VD_TRY(walk(*l.callee, w)));
            out.args = VD_TRY(walk_list(l.args, w));
            return FormulaExpr(std::move(out));
        }
        default: return e;
        }
    }

    bool mentions(const FormulaExpr& root, const std::string& sheet) {
        std::vector<const FormulaExpr*> stack{&root};
        while (!stack.empty()) {
            const FormulaExpr* e = stack.back();
            stack.pop_back();
            if (const Call* c = e->get_if<Call>()) {
                if ((c->bare || c->sheet || any_lambda) && lookup(sheet, *c)) return true;
                if (table_of(sheet, *c)) return true;
            }
            push_operands(*e, stack);
        }
        return false;
    }
};

std::vector<parser::Span> free_names(const parser::Parsed& parsed) {
    std::vector<std::string> scope;
    std::vector<bool> bound;
    mark_bound(parsed.expr, scope, bound);
    std::vector<parser::Span> out;
    // One mark per plain name, both from left to right; were they ever to
    // differ, no name is taken for free.
    if (bound.size() != parsed.plain_names.size()) return out;
    for (size_t i = 0; i < bound.size(); ++i)
        if (!bound[i] && !parsed.plain_names[i].parentheses) out.push_back(parsed.plain_names[i].span);
    return out;
}

std::vector<std::string> bound_names(const FormulaExpr& root) {
    std::vector<std::string> out;
    std::vector<const FormulaExpr*> stack{&root};
    while (!stack.empty()) {
        const FormulaExpr* e = stack.back();
        stack.pop_back();
        if (const Call* c = e->get_if<Call>(); c && binds_names(*c))
            for (size_t i = 0; i < c->args.size(); ++i)
                if (binds_at(*c, i)) out.push_back(c->args[i].as<Call>().name);
        push_operands(*e, stack);
    }
    return out;
}

NameBook::NameBook(const NameMap& names, const SheetNames* sheet_names, const TableShapes* tables,
                   const ExternalBooks* external)
    : impl_(std::make_unique<Impl>(names, sheet_names, tables, external)) {}
NameBook::~NameBook() = default;

bool NameBook::empty() const { return impl_->none; }

bool NameBook::has_lambdas() const { return impl_->any_lambda; }

const FormulaExpr* NameBook::lambda(std::string_view name, const std::string& sheet) const {
    if (!impl_->any_lambda) return nullptr;
    const Call call{std::string(name), {}, {}, true};
    const std::string* text = impl_->lookup(sheet, call);
    if (!text) return nullptr;
    auto x = impl_->expanded(sheet, call.name, text, 1);
    return x.ok() && x.value()->lambda ? x.value()->expr.get() : nullptr;
}

bool NameBook::defines(std::string_view name, std::string_view sheet) const {
    return impl_->lookup(std::string(sheet), Call{std::string(name), {}, {}, true}) != nullptr;
}

const TableShape* NameBook::table_named(std::string_view name, std::string_view sheet) const {
    return impl_->table_of(std::string(sheet), Call{std::string(name), {}, {}, true});
}

bool NameBook::mentions(const FormulaExpr& expr, std::string_view sheet) const {
    if (empty()) return false;
    return impl_->mentions(expr, std::string(sheet));
}

Result<FormulaExpr> NameBook::expand(const FormulaExpr& expr, std::string_view sheet, uint32_t row, uint32_t col,
                                     bool* relative) const {
    const std::string key(sheet);
    Impl::Walk w{key, row > 0 ? int64_t(row) - 1 : 0, col > 0 ? int64_t(col) - 1 : 0, 0, {}, 0};
    auto out = impl_->walk(expr, w);
    if (relative) *relative = w.relative;
    return out;
}

std::optional<FormulaExpr> NameBook::reference(const Call& name, std::string_view sheet, uint32_t row,
                                               uint32_t col) const {
    if (!name.bare || empty()) return std::nullopt;
    const std::string key(sheet);
    const std::string* scope = nullptr;
    if (const std::string* text = impl_->lookup(key, name, &scope)) {
        // The definition parsed once, in the cache expand() reads too.
        auto x = impl_->expanded(Impl::home(key, scope), name.name, text, 1, name.sheet ? name.sheet->book : 0);
        if (!x.ok() || !x.value()->expr || !x.value()->reference) return std::nullopt;
    } else if (!impl_->table_of(key, name)) {
        return std::nullopt;
    }
    auto out = expand(FormulaExpr(name), sheet, row, col);
    if (!out.ok()) return std::nullopt;
    return std::move(out).value();
}

void NameBook::move_relative(FormulaExpr& expr, int64_t dr, int64_t dc) {
    if (dr == 0 && dc == 0) return;
    constexpr uint32_t ROWS = verdamo_types::MAX_ROWS, COLS = verdamo_types::MAX_COLS;
    std::vector<FormulaExpr*> stack{&expr};
    while (!stack.empty()) {
        FormulaExpr* e = stack.back();
        stack.pop_back();
        if (auto* c = e->get_if<CellRef>()) {
            c->row = wrap(c->row, c->row_abs, dr, ROWS);
            c->col = wrap(c->col, c->col_abs, dc, COLS);
        } else if (auto* r = e->get_if<Range>()) {
            // A whole column keeps every row, a whole row every column.
            if (r->shape != RangeShape::Columns) {
                r->start_row = wrap(r->start_row, r->start_row_abs, dr, ROWS);
                r->end_row = wrap(r->end_row, r->end_row_abs, dr, ROWS);
            }
            if (r->shape != RangeShape::Rows) {
                r->start_col = wrap(r->start_col, r->start_col_abs, dc, COLS);
                r->end_col = wrap(r->end_col, r->end_col_abs, dc, COLS);
            }
        }
        push_operands(*e, stack);
    }
}

}  // namespace formula::workbook
