// The plan of one sheet's own formulas: which formulas read which, an
// evaluation order, and the cells and ranges each formula reads directly.
#include <algorithm>
#include <deque>

#include "formula/eval/evaluate.h"
#include "formula/parser.h"
#include "formula/workbook/refs.h"
#include "vm/model/recalc.h"
#include "vm/vm.h"

namespace vm {

using formula::ast::FormulaExpr;

namespace {

// The corners may come in either order, so a range from row 5 to row 2 becomes first_row 2,
// last_row 5; the overlap tests and lower_bound walks below rely on first <= last.
Rect normalized(const formula::ast::Range& r) {
    return Rect{std::min(r.start_row, r.end_row), std::min(r.start_col, r.end_col), std::max(r.start_row, r.end_row),
                std::max(r.start_col, r.end_col)};
}

// Visits the references in walk order (BinOp left then right, Neg, Call
// arguments, LambdaCall callee then arguments): cell(CellRef) for a cell,
// area(Rect) for a range, and for a call that reads a sum range past its
// reference (SUMIF, AVERAGEIF) the area it reads, before its arguments.
template <typename Cell, typename Area>
void for_each_ref(const FormulaExpr& root, Cell&& cell, Area&& area) {
    // An explicit stack replaces recursion, so a deeply nested formula cannot exhaust the call
    // stack.
    std::vector<const FormulaExpr*> stack{&root};
    std::vector<const FormulaExpr*> kids;
    while (!stack.empty()) {
        const FormulaExpr* e = stack.back();
        stack.pop_back();
        kids.clear();
        switch (e->kind()) {
        case FormulaExpr::Kind::CellRef: cell(e->as<formula::ast::CellRef>()); break;
        case FormulaExpr::Kind::Range: area(normalized(e->as<formula::ast::Range>())); break;
        case FormulaExpr::Kind::BinOp:
            if (e->as<formula::ast::BinOp>().lhs) kids.push_back(e->as<formula::ast::BinOp>().lhs.get());
            if (e->as<formula::ast::BinOp>().rhs) kids.push_back(e->as<formula::ast::BinOp>().rhs.get());
            break;
        case FormulaExpr::Kind::Neg:
            if (e->as<formula::ast::Neg>().operand) kids.push_back(e->as<formula::ast::Neg>().operand.get());
            break;
        case FormulaExpr::Kind::Call:
            if (const auto r = formula::workbook::resized_read(e->as<formula::ast::Call>(), nullptr, {}, 0, 0))
                area(r->area);
            for (const auto& a : e->as<formula::ast::Call>().args) kids.push_back(&a);
            break;
        case FormulaExpr::Kind::LambdaCall:
            if (const auto& callee = e->as<formula::ast::LambdaCall>().callee) kids.push_back(callee.get());
            for (const auto& a : e->as<formula::ast::LambdaCall>().args) kids.push_back(&a);
            break;
        default: break;
        }
        // Pushed last to first so that the first child is popped next: for A1+B1 the stack gets
        // B1, then A1, and A1 is visited first.
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
    }
}

}  // namespace

void collect_formula_dependencies(const FormulaExpr& expr, const std::unordered_map<CellKey, size_t>& cell_index,
                                  const RowIndex& rows, const SpillMap* spills, std::set<size_t>& out) {
    auto cell = [&](const formula::ast::CellRef& c) {
        CellKey k = cell_key(c.row, c.col);
        if (spills) {
            // A cell inside a spill gets its value from the anchor's formula, so the dependency
            // goes there: with a spill of three rows from A1, a reference to A3 yields the index
            // of A1.
            for (const auto& [anchor, rect] : *spills) {
                if (rect.rows != 0 && rect.cols != 0 && rect.contains(c.row, c.col)) {
                    k = anchor;
                    break;
                }
            }
        }
        // A cell without a planned formula, such as a constant, is not in the index and adds no
        // dependency.
        if (auto it = cell_index.find(k); it != cell_index.end()) out.insert(it->second);
    };
    auto area = [&](const Rect& r) {
        // Both levels are ordered maps, so the walk touches only the rows and columns that hold
        // planned formulas; a reference to a huge range costs no more than the formulas in it.
        for (auto row = rows.lower_bound(r.first_row); row != rows.end() && row->first <= r.last_row; ++row) {
            for (auto col = row->second.lower_bound(r.first_col); col != row->second.end() && col->first <= r.last_col;
                 ++col)
                out.insert(col->second);
        }
        if (!spills) return;
        // An anchor may lie outside the range while its spill reaches in, which the walk above
        // cannot find. Where it finds the anchor too, the set keeps one entry.
        for (const auto& [anchor, s] : *spills) {
            if (s.rows == 0 || s.cols == 0) continue;
            // Widened to 64 bits before adding, so the sum cannot wrap at 32. Top 5 with 3 rows
            // ends at row 7 and meets a range of rows 7 to 9; empty spills must be skipped first,
            // or the - 1 would put the end before the start.
            const uint64_t last_row = uint64_t(s.top) + s.rows - 1, last_col = uint64_t(s.left) + s.cols - 1;
            const bool meets = s.top <= r.last_row && last_row >= r.first_row && s.left <= r.last_col &&
                               last_col >= r.first_col;
            if (!meets) continue;
            if (auto it = cell_index.find(anchor); it != cell_index.end()) out.insert(it->second);
        }
    };
    for_each_ref(expr, cell, area);
}

// Unlike collect_formula_dependencies, this keeps references as written, with no move to a spill's
// anchor. Repeated cells merge in the set; repeated rectangles stay.
void collect_direct_formula_inputs(const FormulaExpr& expr, std::set<CellKey>& cells, std::vector<Rect>& rects) {
    for_each_ref(
        expr, [&](const formula::ast::CellRef& c) { cells.insert(cell_key(c.row, c.col)); },
        [&](const Rect& r) { rects.push_back(r); });
}

// With deps {1}, {}, {0, 1} the order is 1, 0, 2: formula 1 waits for nothing, then releases 0,
// and 0 releases 2.
std::vector<size_t> topo_sort_formulas(const std::vector<std::set<size_t>>& deps) {
    const size_t n = deps.size();
    std::vector<std::vector<size_t>> dependents(n);
    std::vector<size_t> indeg(n, 0);
    for (size_t l = 0; l < n; ++l) {
        for (size_t d : deps[l]) {
            // A self-read counted here would keep the formula's in-degree above zero forever, and
            // an index past the end would write outside dependents.
            if (d == l || d >= n) continue;
            dependents[d].push_back(l);
            ++indeg[l];
        }
    }
    std::deque<size_t> queue;
    for (size_t i = 0; i < n; ++i)
        if (indeg[i] == 0) queue.push_back(i);
    std::vector<size_t> order;
    order.reserve(n);
    std::vector<bool> done(n, false);
    while (!queue.empty()) {
        const size_t i = queue.front();
        queue.pop_front();
        order.push_back(i);
        done[i] = true;
        for (size_t d : dependents[i])
            if (--indeg[d] == 0) queue.push_back(d);
    }
    // This also takes formulas that merely read from a cycle, so every index appears exactly once.
    // If 0 and 1 read each other, 2 reads 1 and 3 reads nothing, the order is 3, 0, 1, 2.
    for (size_t i = 0; i < n; ++i)
        if (!done[i]) order.push_back(i);
    return order;
}

std::shared_ptr<const FormulaPlan> build_formula_plan(Vm& vm, const std::string& key) {
    const CellMap* map = vm.cells_by_key(key);
    if (!map) return nullptr;
    struct Listed {
        CellKey k;
        std::string text;
    };
    std::vector<Listed> listed;
    for (const CellEntry& e : *map)
        if (e.cell.formula) listed.push_back({e.key, *e.cell.formula});
    // Cache entries of cells that no longer hold a formula go.
    if (const FormulaCache* fc = vm.formulas(key)) {
        // Keys are gathered first because set_formula_entry changes the cache that this loop is
        // walking.
        std::vector<CellKey> gone;
        for (const auto& [k, _] : *fc) {
            const CellContent* c = map->find_key(k);
            if (!c || !c->formula) gone.push_back(k);
        }
        for (CellKey k : gone) vm.set_formula_entry(key, k, std::nullopt);
    }
    auto plan = std::make_shared<FormulaPlan>();
    for (Listed& l : listed) {
        SharedFormulaExpr expr;
        // Looked up anew each round, since set_formula_entry below may have changed the cache in
        // the round before.
        const FormulaCache* fc = vm.formulas(key);
        auto it = fc ? fc->find(l.k) : FormulaCache::const_iterator{};
        if (fc && it != fc->end() && it->second.text == l.text) {
            expr = it->second.parsed;
        } else {
            auto parsed = formula::parser::parse(l.text);
            if (parsed.ok()) expr = std::make_shared<const FormulaExpr>(std::move(parsed.value()));
            // A failed parse is stored too, with a null expr, so the same text is not parsed again
            // at the next build.
            vm.set_formula_entry(key, l.k, FormulaCacheEntry{l.text, expr});
        }
        // Such formulas keep their cache entry but get no place in the plan. This is also why the
        // dependency walk can ignore sheet prefixes.
        if (!expr || formula::eval::references_another_sheet(*expr)) continue;
        plan->formulas.push_back({key_row(l.k), key_col(l.k), std::move(expr)});
    }
    RowIndex rows;
    // From here on a formula is known by its position in plan->formulas: cell_index, order,
    // input_map and range_inputs all hold it, so the vector must not be reordered afterwards.
    for (size_t i = 0; i < plan->formulas.size(); ++i) {
        const PlannedFormula& f = plan->formulas[i];
        plan->cell_index.emplace(cell_key(f.row, f.col), i);
        rows[f.row][f.col] = i;
    }
    std::vector<std::set<size_t>> deps(plan->formulas.size());
    // Needs the finished indexes, as a formula may read one listed after it. The spills are those
    // the sheet has now, so the order holds for that layout.
    for (size_t i = 0; i < plan->formulas.size(); ++i)
        collect_formula_dependencies(*plan->formulas[i].expr, plan->cell_index, rows, vm.spills(key), deps[i]);
    plan->order = topo_sort_formulas(deps);
    for (size_t i = 0; i < plan->formulas.size(); ++i) {
        std::set<CellKey> cells;
        std::vector<Rect> rects;
        collect_direct_formula_inputs(*plan->formulas[i].expr, cells, rects);
        for (CellKey k : cells) plan->input_map[k].push_back(i);
        for (const Rect& r : rects) plan->range_inputs.emplace_back(r, i);
    }
    return plan;
}

}  // namespace vm
