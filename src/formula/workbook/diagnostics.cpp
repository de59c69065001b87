#include "formula/workbook/diagnostics.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>

#include "formula/parser.h"
#include "types/deadline.h"
#include "types/unicode.h"

namespace formula::workbook {

using verdamo_types::sheet_key;

namespace {

// The running job (types/deadline.h) may stop the analysis: from then on
// every loop here ends at once, and the caller drops the partial result
// (its job's failure tells it so).
bool halted() { return !verdamo_types::work_tick().ok(); }
bool halted_at(uint64_t i) { return !verdamo_types::work_tick_at(i).ok(); }

// A comparison for the sorts of large lists: once the job has stopped, every
// comparison answers at once. The sorts copy it: the copies share their
// count and their stop, so none goes on comparing, in a list the others
// left out of order, after the stop.
template <typename Less>
auto weighed(Less less) {
    struct Count {
        uint64_t n = 0;
        bool stop = false;
    };
    return [less, count = std::make_shared<Count>()](const auto& a, const auto& b) {
        if (count->stop || (count->stop = halted_at(++count->n))) return false;
        return less(a, b);
    };
}

// A formula cell, by its sheet key, row and column.
struct At {
    const std::string* sheet;
    uint32_t row, col;
    const verdamo_types::FormulaText* formula;
};

// Formula cells in a fixed order (sheet key, row, column); none when the
// job stopped the listing.
std::vector<At> formula_cells_in_order(const SheetCells& cells) {
    std::vector<At> at;
    uint64_t n = 0;
    for (const auto& [key, map] : cells)
        for (const auto& e : map) {
            if (halted_at(n++)) return {};
            if (e.cell.formula) at.push_back({&key, e.row(), e.col(), &e.cell.formula});
        }
    std::sort(at.begin(), at.end(), weighed([](const At& a, const At& b) {
        return std::tie(*a.sheet, a.row, a.col) < std::tie(*b.sheet, b.row, b.col);
    }));
    return at;
}

// Calls f(at, parsed or null) for each formula cell in that order, parsing
// one at a time: a workbook of a million formulas never holds a million
// trees, nor frees them at once when the job stops it. False when stopped.
template <typename F>
bool each_parsed(const std::vector<At>& at, F&& f) {
    for (const At& a : at) {
        // A parse is a unit of its own.
        if (halted()) return false;
        const std::string text = **a.formula;
        auto r = parser::parse(text);
        f(a, r.ok() ? &r.value() : nullptr);
    }
    return true;
}

}  // namespace

std::vector<FormulaDependency> formula_dependencies(const SheetCells& cells, const TableShapes* tables,
                                                    const std::vector<std::string>& tab_order) {
    std::vector<FormulaDependency> out;
    std::vector<CellDependency> cs;  // reused: no allocation per formula
    std::vector<RangeDependency> rs;
    const bool done = each_parsed(formula_cells_in_order(cells), [&](const At& f, const ast::FormulaExpr* expr) {
        if (!expr) return;
        cs.clear();
        rs.clear();
        collect_dependencies(*expr, *f.sheet, cs, rs, tables, f.row, f.col, &tab_order);
        for (auto& c : cs)
            out.push_back({*f.sheet, f.row, f.col, std::move(c.sheet), "cell", c.row, c.col, c.row, c.col});
        for (auto& r : rs)
            out.push_back({*f.sheet, f.row, f.col, std::move(r.sheet), "range", r.first_row, r.first_col, r.last_row,
                           r.last_col});
    });
    if (!done) return {};
    // Sheet keys (folded as every per-sheet map folds them) computed once, not per comparison.
    std::vector<std::pair<std::string, std::string>> lowered;
    lowered.reserve(out.size());
    for (const auto& d : out) {
        if (halted_at(lowered.size())) return {};
        lowered.emplace_back(sheet_key(d.sheet), sheet_key(d.target_sheet));
    }
    std::vector<size_t> idx(out.size());
    for (size_t i = 0; i < idx.size(); ++i) idx[i] = i;
    auto key = [&](size_t i) {
        const FormulaDependency& d = out[i];
        return std::tie(lowered[i].first, d.row, d.col, lowered[i].second, d.target_kind, d.target_first_row,
                        d.target_first_col, d.target_last_row, d.target_last_col);
    };
    std::stable_sort(idx.begin(), idx.end(), weighed([&](size_t a, size_t b) { return key(a) < key(b); }));
    std::vector<FormulaDependency> sorted;
    sorted.reserve(out.size());
    for (size_t i : idx) {
        if (halted_at(sorted.size())) return {};
        sorted.push_back(std::move(out[i]));
    }
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    return sorted;
}

std::pair<std::vector<FormulaIoCandidate>, std::vector<FormulaIoCandidate>> formula_io_candidates(
    const SheetCells& cells, const TableShapes* tables, const std::vector<std::string>& tab_order) {
    return formula_io_candidates(cells, formula_dependencies(cells, tables, tab_order));
}

std::pair<std::vector<FormulaIoCandidate>, std::vector<FormulaIoCandidate>> formula_io_candidates(
    const SheetCells& cells, const std::vector<FormulaDependency>& deps) {
    // Sorted lists rather than trees: a million entries are let go of at
    // once when the job stops, not a node at a time.
    using Cell = std::tuple<std::string, uint32_t, uint32_t>;
    std::vector<Cell> formula_cells;
    uint64_t n = 0;
    for (const auto& [key, map] : cells) {
        const std::string lowered = sheet_key(key);
        for (const auto& e : map) {
            if (halted_at(n++)) return {};
            if (e.cell.formula) formula_cells.emplace_back(lowered, e.row(), e.col());
        }
    }
    std::sort(formula_cells.begin(), formula_cells.end(), weighed(std::less<Cell>()));
    formula_cells.erase(std::unique(formula_cells.begin(), formula_cells.end()), formula_cells.end());
    auto has = [](const std::vector<Cell>& list, const Cell& c) { return std::binary_search(list.begin(), list.end(), c); };

    std::vector<FormulaIoCandidate> inputs;
    for (const FormulaDependency& d : deps) {
        if (halted_at(n++)) return {};
        if (d.target_kind == "cell" &&
            has(formula_cells, Cell{sheet_key(d.target_sheet), d.target_first_row, d.target_first_col}))
            continue;
        inputs.push_back({d.target_sheet, d.target_kind, d.target_first_row, d.target_first_col});
    }
    auto in_key = [](const FormulaIoCandidate& c) {
        return std::make_tuple(sheet_key(c.sheet), c.row, c.col, c.kind);
    };
    std::stable_sort(inputs.begin(), inputs.end(), weighed([&](const FormulaIoCandidate& a, const FormulaIoCandidate& b) {
                         return in_key(a) < in_key(b);
                     }));
    inputs.erase(std::unique(inputs.begin(), inputs.end(),
                             [&](const FormulaIoCandidate& a, const FormulaIoCandidate& b) {
                                 return in_key(a) == in_key(b);
                             }),
                 inputs.end());

    // Read cells, and read ranges per sheet (narrow ones filed by column), so
    // that finding whether a formula cell is read does not scan every reference.
    std::vector<Cell> read_cells;
    struct Ranges {
        std::map<uint32_t, std::vector<const FormulaDependency*>> by_col;
        std::vector<const FormulaDependency*> wide;
    };
    std::map<std::string, Ranges> read_ranges;
    for (const FormulaDependency& d : deps) {
        if (halted_at(n++)) return {};
        std::string sheet = sheet_key(d.target_sheet);
        if (d.target_kind == "cell") {
            read_cells.emplace_back(std::move(sheet), d.target_first_row, d.target_first_col);
        } else if (d.target_last_col - d.target_first_col < 8) {
            for (uint32_t c = d.target_first_col; c <= d.target_last_col; ++c)
                read_ranges[sheet].by_col[c].push_back(&d);
        } else {
            read_ranges[sheet].wide.push_back(&d);
        }
    }
    std::sort(read_cells.begin(), read_cells.end(), weighed(std::less<Cell>()));
    std::vector<FormulaIoCandidate> outputs;
    for (const auto& [sheet, row, col] : formula_cells) {
        if (halted_at(n++)) return {};
        bool covered = has(read_cells, Cell{sheet, row, col});
        if (auto it = read_ranges.find(sheet); !covered && it != read_ranges.end()) {
            auto holds = [&](const FormulaDependency* d) {
                return row >= d->target_first_row && row <= d->target_last_row && col >= d->target_first_col &&
                       col <= d->target_last_col;
            };
            if (auto c = it->second.by_col.find(col); c != it->second.by_col.end())
                covered = std::any_of(c->second.begin(), c->second.end(), holds);
            covered = covered || std::any_of(it->second.wide.begin(), it->second.wide.end(), holds);
        }
        if (!covered) outputs.push_back({sheet, "formula", row, col});
    }
    return {std::move(inputs), std::move(outputs)};
}

bool has_formula_cycle(const SheetCells& cells, const TableShapes* tables,
                       const std::vector<std::string>& tab_order, const SpillMaps* spills) {
    // Every formula cell is a node; one that does not parse reads nothing,
    // so it closes no cycle.
    const std::vector<At> all = formula_cells_in_order(cells);
    // Where each formula is: (lowered sheet, row, column, node), sorted.
    // Flat lists rather than trees and a list per node: a million formulas
    // are let go of at once when the job stops, not a node at a time.
    struct Place {
        std::string sheet;
        uint32_t row, col;
        size_t node;
        auto key() const { return std::tie(sheet, row, col); }
    };
    std::vector<Place> at;
    at.reserve(all.size());
    // Formulas come grouped by sheet: the sheet's lowered key is made once
    // per group, not per formula.
    const std::string* group = nullptr;
    std::string lowered;
    for (size_t i = 0; i < all.size(); ++i) {
        if (halted_at(i)) return false;
        if (!group || *group != *all[i].sheet) {
            group = all[i].sheet;
            lowered = sheet_key(*group);
        }
        at.push_back({lowered, all[i].row, all[i].col, i});
    }
    std::sort(at.begin(), at.end(), weighed([](const Place& a, const Place& b) { return a.key() < b.key(); }));
    auto first_at = [&](const std::string& sheet, uint32_t row, uint32_t col) {
        return std::lower_bound(at.begin(), at.end(), std::tie(sheet, row, col),
                                [](const Place& p, const auto& k) { return p.key() < k; });
    };
    auto node_at = [&](const std::string& sheet, uint32_t row, uint32_t col) -> std::optional<size_t> {
        auto it = first_at(sheet, row, col);
        if (it == at.end() || it->sheet != sheet || it->row != row || it->col != col) return std::nullopt;
        return it->node;
    };

    // Formulas are nodes 0 .. all.size() - 1; each distinct range read is a
    // node after them, which follows the formulas inside it and comes before
    // its readers: as many edges as formulas inside plus readers, not their
    // product, and a cycle through a range is a cycle of its formulas.
    size_t nodes = all.size();
    std::vector<std::pair<size_t, size_t>> edges;  // (from, to): `to` follows `from`
    std::vector<size_t> indeg(all.size(), 0);
    std::map<std::tuple<std::string, uint32_t, uint32_t, uint32_t, uint32_t>, size_t> range_nodes;
    std::vector<CellDependency> cs;
    std::vector<RangeDependency> rs;
    std::vector<size_t> linked;  // sorted and made unique below
    // Spilled cells hold their anchor's result.
    auto read_spills = [&](const std::string& sheet, uint32_t r0, uint32_t c0, uint32_t r1, uint32_t c1) {
        if (!spills) return;
        auto m = spills->find(sheet);
        if (m == spills->end()) return;
        for (const auto& [anchor, rect] : m->second) {
            if (rect.rows == 0 || rect.cols == 0) continue;
            const uint64_t bottom = uint64_t(rect.top) + rect.rows - 1, right = uint64_t(rect.left) + rect.cols - 1;
            if (rect.top > r1 || bottom < r0 || rect.left > c1 || right < c0) continue;
            if (auto k = node_at(sheet, verdamo_types::key_row(anchor), verdamo_types::key_col(anchor)))
                linked.push_back(*k);
        }
    };
    // Links `node` after every node in `linked`, each once.
    auto link = [&](size_t node) {
        std::sort(linked.begin(), linked.end());
        linked.erase(std::unique(linked.begin(), linked.end()), linked.end());
        for (size_t d : linked) edges.emplace_back(d, node);
        indeg[node] = linked.size();
    };
    auto range_node = [&](const RangeDependency& g) {
        const auto [it, fresh] =
            range_nodes.try_emplace({g.sheet, g.first_row, g.first_col, g.last_row, g.last_col}, nodes);
        if (!fresh) return it->second;
        ++nodes;
        indeg.push_back(0);
        linked.clear();
        // Row by row through the rows that hold formulas, each from its
        // first column inside the range.
        for (auto p = first_at(g.sheet, g.first_row, g.first_col);
             p != at.end() && p->sheet == g.sheet && p->row <= g.last_row;) {
            if (p->col < g.first_col) {
                p = first_at(g.sheet, p->row, g.first_col);
                continue;
            }
            if (p->col <= g.last_col) {
                linked.push_back(p->node);
                ++p;
                continue;
            }
            if (p->row == UINT32_MAX) break;
            p = first_at(g.sheet, p->row + 1, g.first_col);
        }
        read_spills(g.sheet, g.first_row, g.first_col, g.last_row, g.last_col);
        link(it->second);
        return it->second;
    };
    group = nullptr;
    size_t n = 0;
    const bool done = each_parsed(all, [&](const At& f, const ast::FormulaExpr* expr) {
        const size_t node = n++;
        if (!expr) return;
        if (!group || *group != *f.sheet) {
            group = f.sheet;
            lowered = sheet_key(*group);
        }
        cs.clear();
        rs.clear();
        collect_dependencies(*expr, lowered, cs, rs, tables, f.row, f.col, &tab_order);
        std::vector<size_t> through;  // the range nodes this formula reads
        for (const auto& g : rs) through.push_back(range_node(g));
        linked.clear();
        for (const auto& c : cs)
            if (auto k = node_at(c.sheet, c.row, c.col)) linked.push_back(*k);
        for (const auto& c : cs) read_spills(c.sheet, c.row, c.col, c.row, c.col);
        linked.insert(linked.end(), through.begin(), through.end());
        link(node);
    });
    if (!done) return false;
    // Each node's followers, in one list (by node, in the order linked).
    std::vector<size_t> start(nodes + 1, 0), followers(edges.size());
    for (const auto& [from, _] : edges) ++start[from + 1];
    for (size_t i = 0; i < nodes; ++i) start[i + 1] += start[i];
    {
        std::vector<size_t> next(start.begin(), start.end() - 1);
        for (size_t e = 0; e < edges.size(); ++e) {
            if (halted_at(e)) return false;
            followers[next[edges[e].first]++] = edges[e].second;
        }
    }
    std::vector<size_t> queue;
    for (size_t i = 0; i < nodes; ++i)
        if (indeg[i] == 0) queue.push_back(i);
    size_t taken = 0;
    while (!queue.empty()) {
        if (halted_at(taken)) return false;
        const size_t i = queue.back();
        queue.pop_back();
        ++taken;
        for (size_t k = start[i]; k < start[i + 1]; ++k)
            if (--indeg[followers[k]] == 0) queue.push_back(followers[k]);
    }
    return taken < nodes;
}

std::vector<FormulaDependencyDiagnostic> formula_dependency_diagnostics(const SheetCells& cells,
                                                                       const TableShapes* tables,
                                                                       const std::vector<std::string>& tab_order,
                                                                       const SpillMaps* spills) {
    std::set<std::string> sheets;
    for (const auto& [key, _] : cells) sheets.insert(sheet_key(key));
    std::vector<FormulaDependencyDiagnostic> out;
    const bool done = each_parsed(formula_cells_in_order(cells), [&](const At& f, const ast::FormulaExpr* expr) {
        if (!expr) {
            out.push_back({*f.sheet, f.row, f.col, "parse_error", "formula could not be parsed"});
            return;
        }
        std::vector<CellDependency> cs;
        std::vector<RangeDependency> rs;
        collect_dependencies(*expr, *f.sheet, cs, rs, tables, f.row, f.col, &tab_order);
        std::set<std::string> missing;
        for (const auto& c : cs)
            if (!sheets.count(sheet_key(c.sheet))) missing.insert(sheet_key(c.sheet));
        for (const auto& r : rs)
            if (!sheets.count(sheet_key(r.sheet))) missing.insert(sheet_key(r.sheet));
        for (const std::string& m : missing) out.push_back({*f.sheet, f.row, f.col, "unresolved_sheet", m});
    });
    if (!done) return {};
    if (has_formula_cycle(cells, tables, tab_order, spills)) out.push_back({"", 0, 0, "cycle", "formula dependency graph contains a cycle"});
    auto key = [](const FormulaDependencyDiagnostic& d) {
        return std::make_tuple(sheet_key(d.sheet), d.row, d.col, d.kind, d.detail);
    };
    std::stable_sort(out.begin(), out.end(), weighed([&](const FormulaDependencyDiagnostic& a,
                                                         const FormulaDependencyDiagnostic& b) { return key(a) < key(b); }));
    return out;
}

}  // namespace formula::workbook
