/*
 * Walks a formula's parsed tree to find what the formula reads: cells, ranges, table areas, and
 * calls whose reads its references do not show. collect_dependencies turns references into entries
 * keyed by sheet, resolving tables through find_table or table_named and resized sum ranges
 * through resized_read. call_reads covers what that leaves out, including resized calls whose
 * arguments cannot be placed. guard_grid is the one pass that changes the tree, putting an error
 * literal in place of references past the grid. Nothing is kept between calls, and the table
 * pointers handed out point into the caller's map.
 */
#include "formula/workbook/refs.h"

#include <algorithm>
#include <span>

#include "formula/parser.h"
#include "formula/workbook/cell_value.h"
#include "types/address.h"
#include "types/number.h"
#include "types/small_stack.h"
#include "types/unicode.h"

namespace formula::workbook {

using namespace formula::ast;
using verdamo_types::failf;
using verdamo_types::Result;

namespace {

// Children of a node in walk order.
template <typename F>
void for_each_child(const FormulaExpr& e, F&& f) {
    // Operands held by pointer may be null and are skipped, while call arguments are held by
    // value. Kinds not listed here are treated as leaves. The order of the calls to f is the order
    // in which collect_dependencies appends its entries.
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
    // Run for every formula entered: a usual tree allocates nothing.
    verdamo_types::SmallStack<const FormulaExpr*, 32> stack;
    // Turns the children round before they reach the stack. For A1+B2 they are gathered as A1, B2
    // and popped as B2, A1, which leaves A1 on top of the stack to be visited first. Pushing them
    // straight onto the stack would visit B2 first.
    verdamo_types::SmallStack<const FormulaExpr*, 16> kids;
    stack.push(&root);
    while (!stack.empty()) {
        const FormulaExpr* e = stack.pop();
        visit(*e);
        for_each_child(*e, [&](const FormulaExpr& c) { kids.push(&c); });
        while (!kids.empty()) stack.push(kids.pop());
    }
}

// A reference a call reads resized whose cells no walk of the tree can
// place: an argument that is no cell, range or table reference (a function's
// reference, a LET name).
bool resized_unplaced(const Call& c) {
    const auto r = eval::resized_argument(c);
    if (!r) return false;
    auto placed = [](const FormulaExpr& e) {
        return e.get_if<CellRef>() || e.get_if<Range>() || e.get_if<TableRef>();
    };
    // Either argument is enough: the area read depends on where the one starts and on the size of
    // the other.
    return !placed(c.args[r->read]) || !placed(c.args[r->shape]);
}

// Rows and columns count from 1, so row 1,048,576 is still inside and 1,048,577 is the first one
// out. Only the upper bounds are tested.
bool outside_grid(uint32_t row, uint32_t col) {
    return row > verdamo_types::MAX_ROWS || col > verdamo_types::MAX_COLS;
}

}  // namespace

std::string target_sheet(std::string_view current, const OptionalQualifier& qualifier) {
    if (qualifier) return verdamo_types::sheet_key(qualifier->name);
    return std::string(current);
}

const TableShape* find_table(const TableShapes& tables, const TableRef& ref, std::string_view sheet, uint32_t row,
                             uint32_t col) {
    if (!ref.table.empty()) return table_named(tables, ref.table);
    // Without a name the formula's own position picks the table, so the same reference can resolve
    // differently, or to null, from another cell.
    for (const auto& [_, t] : tables)
        if (t.sheet == sheet && t.table.holds(row, col)) return &t;
    return nullptr;
}

const TableShape* table_named(const TableShapes& tables, std::string_view name) {
    if (tables.empty()) return nullptr;
    // The map is keyed by the folded name, so a lookup with the name as typed has to go through
    // table_key first.
    auto it = tables.find(eval::table_key(name));
    return it == tables.end() ? nullptr : &it->second;
}

// Lets a bare table name go through the same area computation as a written structured reference.
// The other fields keep their defaults.
TableRef table_data_ref(std::string name) {
    TableRef t;
    t.table = std::move(name);
    t.rows = TableData;
    return t;
}

// For SUMIF(A1:A3,">0",B1) the argument read is B1 and the one giving the shape is A1:A3, so the
// area is B1:B3. The result points into `call` and `tables`, so both must outlive it.
std::optional<ResizedRead> resized_read(const Call& call, const TableShapes* tables, std::string_view current,
                                        uint32_t row, uint32_t col) {
    const auto resized = eval::resized_argument(call);
    if (!resized) return std::nullopt;
    ResizedRead out;
    auto area_of = [&](const FormulaExpr& e, const TableShape** table) -> std::optional<verdamo_types::Rect> {
        if (const auto r = eval::written_rect(e)) return r;
        const TableRef* t = e.get_if<TableRef>();
        const TableShape* shape = t && tables ? find_table(*tables, *t, current, row, col) : nullptr;
        if (!shape) return std::nullopt;
        const eval::TableArea a = eval::table_area(*t, shape->table, row);
        if (a.error) return std::nullopt;
        if (table) *table = shape;
        return verdamo_types::Rect{a.top, a.left, a.bottom, a.right};
    };
    out.read = &call.args[resized->read];
    const auto from = area_of(*out.read, &out.table);
    // No table is asked for here: this argument lends only its size, and the sheet of the area
    // comes from the argument that is read.
    const auto like = area_of(call.args[resized->shape], nullptr);
    if (!from || !like) return std::nullopt;
    out.area = eval::resized_area(*from, *like);
    return out;
}

void collect_dependencies(const FormulaExpr& expr, std::string_view current, std::vector<CellDependency>& cells,
                          std::vector<RangeDependency>& ranges, const TableShapes* tables, uint32_t row,
                          uint32_t col, const std::vector<std::string>* tab_order) {
    // The sheet keys a reference reads: none for another workbook's, which
    // nothing in this one changes.
    auto each_sheet = [&](const OptionalQualifier& q, auto&& f) {
        if (q && q->other_book()) return;
        if (!q || !q->is_span()) return f(target_sheet(current, q));
        const std::string first = verdamo_types::sheet_key(q->name), last = verdamo_types::sheet_key(q->last);
        if (tab_order) {
            auto a = std::find(tab_order->begin(), tab_order->end(), first);
            auto b = std::find(tab_order->begin(), tab_order->end(), last);
            if (a != tab_order->end() && b != tab_order->end()) {
                // The ends may be written in either order, so Mar:Jan gives the same sheets as
                // Jan:Mar. Both iterators point at real entries, and the loop includes the last
                // one: with tabs jan, feb, mar it calls f three times.
                if (b < a) std::swap(a, b);
                for (auto it = a; it <= b; ++it) f(*it);
                return;
            }
        }
        // With an end not found in the tab order, the sheets between cannot be told. A span whose
        // two ends are the same sheet gives one entry.
        f(first);
        if (last != first) f(last);
    };
    // The entry goes under the table's own sheet, which need not be the formula's. A reference
    // whose area is an error adds no range.
    auto table_range = [&](const TableRef& t, const TableShape& shape) {
        const eval::TableArea a = eval::table_area(t, shape.table, row);
        if (!a.error) ranges.push_back({shape.sheet, a.top, a.left, a.bottom, a.right});
    };
    // A sum range read past its reference: the area it is read in.
    auto resized = [&](const Call& call) {
        const auto r = resized_read(call, tables, current, row, col);
        if (!r) return;
        auto add = [&](const std::string& sheet) {
            ranges.push_back({sheet, r->area.first_row, r->area.first_col, r->area.last_row, r->area.last_col});
        };
        // A table set by resized_read means the argument was a structured reference. Otherwise its
        // area came from a written cell or range, whose own qualifier names the sheet, or several
        // for a span.
        if (r->table) return add(r->table->sheet);
        const CellRef* c = r->read->get_if<CellRef>();
        each_sheet(c ? c->sheet : r->read->as<Range>().sheet, add);
    };
    walk(expr, [&](const FormulaExpr& e) {
        // Stands apart from the chain below because the arguments are still visited as nodes of
        // their own. SUMIF(A1:A3,">0",B1) adds the range B1:B3 here, then the range A1:A3 and the
        // cell B1 as the walk reaches them.
        if (const auto* call = e.get_if<Call>()) resized(*call);
        if (const auto* c = e.get_if<CellRef>()) {
            each_sheet(c->sheet, [&](const std::string& sheet) { cells.push_back({sheet, c->row, c->col}); });
        } else if (const auto* t = e.get_if<TableRef>()) {
            const TableShape* shape = tables ? find_table(*tables, *t, current, row, col) : nullptr;
            if (shape) table_range(*t, *shape);
        } else if (const auto* c = e.get_if<Call>(); c && tables && c->bare && !c->sheet) {
            // A table's name standing alone: its data rows.
            if (const TableShape* shape = table_named(*tables, c->name)) table_range(table_data_ref(c->name), *shape);
        } else if (const auto* r = e.get_if<Range>()) {
            each_sheet(r->sheet, [&](const std::string& sheet) {
                // Corners can be written in any order: B5:A2 is stored as rows 2 to 5, columns 1
                // to 2, which is the normalized form RangeDependency promises.
                ranges.push_back({sheet, std::min(r->start_row, r->end_row), std::min(r->start_col, r->end_col),
                                  std::max(r->start_row, r->end_row), std::max(r->start_col, r->end_col)});
            });
        }
    });
}

bool contains_qualified_ref(const FormulaExpr& expr) {
    bool found = false;
    walk(expr, [&](const FormulaExpr& e) {
        if (const auto* c = e.get_if<CellRef>()) found = found || c->sheet.has_value();
        if (const auto* r = e.get_if<Range>()) found = found || r->sheet.has_value();
        if (e.get_if<TableRef>()) found = true;
    });
    return found;
}

// Uses its own stack since walk hands out const nodes. Only leaves are overwritten, in place, so
// the pointers still waiting on the stack stay valid. The order of visits does not matter here.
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
            // One corner past the grid turns the whole range into the error; it is not cut down to
            // the part inside.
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

// Makes the same test as guard_grid but leaves the tree alone, so it is false for a tree
// guard_grid has already gone over.
bool has_ref_outside_grid(const FormulaExpr& expr) {
    bool found = false;
    walk(expr, [&](const FormulaExpr& e) {
        if (const auto* c = e.get_if<CellRef>()) found = found || outside_grid(c->row, c->col);
        if (const auto* r = e.get_if<Range>())
            found = found || outside_grid(r->start_row, r->start_col) || outside_grid(r->end_row, r->end_col);
    });
    return found;
}

CallReads call_reads(const FormulaExpr& expr) {
    // Functions whose result follows the clock, or cells that no reference
    // written in the formula names.
    // A spilled range ("A1#") follows its anchor's result, whatever its size.
    static constexpr std::string_view UNNAMED[] = {"ANCHORARRAY", "CELL", "INDIRECT",    "INFO",  "NOW",
                                                   "OFFSET",      "RAND", "RANDARRAY",   "RANDBETWEEN", "TODAY"};
    static constexpr std::string_view HIDDEN[] = {"AGGREGATE", "SUBTOTAL"};
    // The match is exact, so it relies on call names being held in upper case, as the lists are.
    const auto names = [](std::span<const std::string_view> list, const std::string& name) {
        return std::find(list.begin(), list.end(), name) != list.end();
    };
    CallReads out;
    std::vector<const FormulaExpr*> stack{&expr};
    // Both flags only ever go from false to true, so once both are set the rest of the tree cannot
    // change the answer. With one set, the walk goes on for the other.
    while (!stack.empty() && !(out.unnamed_cells && out.hidden_rows)) {
        const FormulaExpr* e = stack.back();
        stack.pop_back();
        if (const Call* c = e->get_if<Call>()) {
            out.unnamed_cells = out.unnamed_cells || names(UNNAMED, c->name) || resized_unplaced(*c);
            out.hidden_rows = out.hidden_rows || names(HIDDEN, c->name);
        }
        push_operands(*e, stack);
    }
    return out;
}

}  // namespace formula::workbook
