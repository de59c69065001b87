#include "formula/workbook/recalc.h"

#include <algorithm>
#include <deque>

#include "formula/eval/evaluate.h"
#include "formula/parser.h"
#include "formula/workbook/cell_value.h"
#include "types/unicode.h"

namespace formula::workbook {

using namespace formula::ast;
using verdamo_types::CellContent;
using verdamo_types::CellKey;
using verdamo_types::fail;
using verdamo_types::Result;
using verdamo_types::Status;
using verdamo_types::Variant;

namespace {

using ExprPtrShared = std::shared_ptr<const FormulaExpr>;
constexpr uint32_t NO_SHEET = UINT32_MAX;

// (sheet, row, column) packed so that integer order is node order: sheets in
// sorted key order, then row, then column.
uint64_t pack(uint32_t sheet, uint32_t row, uint32_t col) {
    return (uint64_t(sheet) << 40) | (uint64_t(row) << 16) | col;
}
bool packable(uint32_t row, uint32_t col) { return row < (1u << 24) && col < (1u << 16); }

struct Node {
    uint32_t sheet = 0;
    uint32_t row = 0;
    uint32_t col = 0;
    std::string text;     // as stored, to notice a changed formula
    ExprPtrShared expr;   // null: left out (does not parse, or a name does not expand)
    ExprPtrShared remapped;
    bool merged = false;  // reads other sheets: evaluated against the merged map
};

struct RangeEntry {
    uint32_t first_row, last_row, first_col, last_col, node;
    bool contains(uint32_t r, uint32_t c) const {
        return r >= first_row && r <= last_row && c >= first_col && c <= last_col;
    }
};

// Ranges read on one sheet. Narrow ones are filed under each of their
// columns, so finding the ranges that hold a cell rarely scans them all.
struct SheetRanges {
    static constexpr uint32_t NARROW = 8;
    std::unordered_map<uint32_t, std::vector<RangeEntry>> by_col;
    std::vector<RangeEntry> wide;
    void add(const RangeEntry& e) {
        if (e.last_col - e.first_col < NARROW) {
            for (uint32_t c = e.first_col; c <= e.last_col; ++c) by_col[c].push_back(e);
        } else {
            wide.push_back(e);
        }
    }
    template <typename F>
    void holding(uint32_t r, uint32_t c, F&& f) const {
        if (auto it = by_col.find(c); it != by_col.end()) {
            for (const RangeEntry& e : it->second)
                if (e.contains(r, c)) f(e.node);
        }
        for (const RangeEntry& e : wide)
            if (e.contains(r, c)) f(e.node);
    }
};

}  // namespace

struct Recalculator::Impl {
    bool built = false;
    std::vector<std::string> sheets;  // sorted keys
    std::unordered_map<std::string, uint32_t> sheet_index;
    std::vector<uint32_t> tab_pos;  // by sheet index, 1-based
    uint32_t sheet_count = 1;
    std::vector<Node> nodes;  // in node order
    std::unordered_map<uint64_t, uint32_t> node_at;
    std::unordered_map<uint64_t, std::vector<uint32_t>> cell_readers;
    std::vector<SheetRanges> ranges;
    std::vector<uint32_t> full_order;
    bool full_order_valid = false;
    bool has_merged = false;
    CellMap merged;
    // Sheets the merged map holds: those of formulas that read other sheets,
    // and the sheets those formulas read.
    std::vector<uint8_t> in_merged;
    std::vector<uint32_t> offsets;  // by sheet index
    SheetOffsets offset_by_key;
    // The inputs the graph was built from.
    NameMap names, structured;
    TableShapes tables;
    std::unique_ptr<StructuredIndex> structured_index;
    SheetNames sheet_names;
    std::unordered_map<std::string, ExprPtrShared> parse_cache;  // text -> tree (null: no parse)
    std::vector<uint32_t> last;
    std::vector<uint64_t> link_cells;
    std::vector<const FormulaExpr*> link_stack;
    // seen[id] == epoch: reached by the current dirty walk. Stamps instead of
    // clearing keep a small run from touching every node.
    std::vector<uint32_t> seen;
    uint32_t epoch = 0;
    uint32_t next_epoch() {
        if (seen.size() != nodes.size() || ++epoch == 0) {
            seen.assign(nodes.size(), 0);
            epoch = 1;
        }
        return epoch;
    }

    Status rebuild(const WorkbookInputs& wb);
    void prepare(Node& n, std::unordered_map<std::string, ExprPtrShared>& cache) const;
    void link(uint32_t id);
    template <typename F>
    void readers(uint32_t sheet, uint32_t row, uint32_t col, F&& f) const {
        if (!packable(row, col)) return;
        if (auto it = cell_readers.find(pack(sheet, row, col)); it != cell_readers.end())
            for (uint32_t n : it->second) f(n);
        ranges[sheet].holding(row, col, f);
    }
    bool formula_changed(const SheetCells& cells, const DirtyCells& changed) const;
    bool formulas_differ(const SheetCells& cells) const;
    Status patch_merged(const SheetCells& cells, const DirtyCells& changed);
    std::vector<uint32_t> order(const std::vector<uint32_t>& members);
    Result<Variant> evaluate_node(Node& n, const CellMap* map);
    Status evaluate(const WorkbookInputs& wb, const std::vector<uint32_t>& order, ResultSink& sink);
};

Recalculator::Recalculator() : impl_(std::make_unique<Impl>()) {}
Recalculator::~Recalculator() = default;

bool Recalculator::only_plain_cells_changed(const WorkbookInputs& wb, const DirtyCells& changed) const {
    const Impl& m = *impl_;
    if (!m.built || changed.empty() || m.sheets.size() != wb.cells->size()) return false;
    if (m.names != wb.names || m.structured != wb.structured || m.tables != wb.tables ||
        m.sheet_names != wb.sheet_names)
        return false;
    for (const auto& [key, list] : changed) {
        auto sit = m.sheet_index.find(key);
        auto cit = wb.cells->find(key);
        if (sit == m.sheet_index.end() || cit == wb.cells->end()) return false;
        for (CellKey k : list) {
            const CellContent* cell = cit->second.find_key(k);
            if (cell && cell->formula) return false;
            const uint32_t r = verdamo_types::key_row(k), c = verdamo_types::key_col(k);
            if (packable(r, c) && m.node_at.count(pack(sit->second, r, c))) return false;
        }
    }
    return true;
}

size_t Recalculator::formula_count() const { return impl_->nodes.size(); }
size_t Recalculator::last_evaluated() const { return impl_->last.size(); }

std::vector<std::pair<std::string, CellKey>> Recalculator::last_order() const {
    std::vector<std::pair<std::string, CellKey>> out;
    for (uint32_t id : impl_->last) {
        const Node& n = impl_->nodes[id];
        out.emplace_back(impl_->sheets[n.sheet], verdamo_types::cell_key(n.row, n.col));
    }
    return out;
}

void Recalculator::Impl::prepare(Node& n, std::unordered_map<std::string, ExprPtrShared>& cache) const {
    const std::string& key = sheets[n.sheet];
    std::string text = structured_index ? structured_index->apply(n.text, key, n.row) : n.text;
    ExprPtrShared parsed;
    if (auto it = cache.find(text); it != cache.end()) {
        parsed = it->second;
    } else if (auto old = parse_cache.find(text); old != parse_cache.end()) {
        parsed = old->second;
        cache.emplace(std::move(text), parsed);
    } else {
        auto r = parser::parse(text);
        if (r.ok()) parsed = std::make_shared<const FormulaExpr>(std::move(r.value()));
        cache.emplace(std::move(text), parsed);
    }
    if (!parsed) return;
    const NameMap* sn = nullptr;
    if (auto it = sheet_names.find(key); it != sheet_names.end()) sn = &it->second;
    std::optional<FormulaExpr> owned;
    if (contains_named_range(*parsed, names, sn)) {
        auto expanded = expand_named_ranges(*parsed, names, sn);
        if (!expanded.ok()) return;  // left out; it keeps its stored value
        owned = std::move(expanded.value());
    }
    const FormulaExpr& cur = owned ? *owned : *parsed;
    if (has_ref_outside_grid(cur)) {
        if (!owned) owned = *parsed;
        guard_grid(*owned);
    }
    n.expr = owned ? std::make_shared<const FormulaExpr>(std::move(*owned)) : parsed;
    n.merged = contains_qualified_ref(*n.expr);
}

// Files node `id` as a reader of every cell and range it reads.
void Recalculator::Impl::link(uint32_t id) {
    const Node& n = nodes[id];
    // Scratch kept between calls: no allocation per linked formula.
    std::vector<uint64_t>& cells_read = link_cells;
    std::vector<const FormulaExpr*>& stack = link_stack;
    cells_read.clear();
    stack.assign(1, n.expr.get());
    auto sheet_of = [&](const OptionalQualifier& q) -> uint32_t {
        if (!q) return n.sheet;
        auto it = sheet_index.find(verdamo_types::sheet_key(q->name));
        if (it == sheet_index.end()) return NO_SHEET;
        in_merged[it->second] = 1;
        return it->second;
    };
    if (n.merged) in_merged[n.sheet] = 1;
    while (!stack.empty()) {
        const FormulaExpr* e = stack.back();
        stack.pop_back();
        switch (e->kind()) {
        case FormulaExpr::Kind::CellRef: {
            const auto& c = e->as<CellRef>();
            const uint32_t s = sheet_of(c.sheet);
            if (s != NO_SHEET && packable(c.row, c.col)) cells_read.push_back(pack(s, c.row, c.col));
            break;
        }
        case FormulaExpr::Kind::Range: {
            const auto& r = e->as<Range>();
            const uint32_t s = sheet_of(r.sheet);
            if (s == NO_SHEET) break;
            ranges[s].add({std::min(r.start_row, r.end_row), std::max(r.start_row, r.end_row),
                           std::min(r.start_col, r.end_col), std::max(r.start_col, r.end_col), id});
            break;
        }
        case FormulaExpr::Kind::BinOp:
            if (e->as<BinOp>().lhs) stack.push_back(e->as<BinOp>().lhs.get());
            if (e->as<BinOp>().rhs) stack.push_back(e->as<BinOp>().rhs.get());
            break;
        case FormulaExpr::Kind::Neg:
            if (e->as<Neg>().operand) stack.push_back(e->as<Neg>().operand.get());
            break;
        case FormulaExpr::Kind::Call:
            for (const auto& a : e->as<Call>().args) stack.push_back(&a);
            break;
        case FormulaExpr::Kind::LambdaCall:
            if (e->as<LambdaCall>().callee) stack.push_back(e->as<LambdaCall>().callee.get());
            for (const auto& a : e->as<LambdaCall>().args) stack.push_back(&a);
            break;
        default: break;
        }
    }
    std::sort(cells_read.begin(), cells_read.end());
    cells_read.erase(std::unique(cells_read.begin(), cells_read.end()), cells_read.end());
    for (uint64_t k : cells_read) cell_readers[k].push_back(id);
}

Status Recalculator::Impl::rebuild(const WorkbookInputs& wb) {
    built = false;
    full_order_valid = false;
    has_merged = false;
    merged.clear();
    nodes.clear();
    node_at.clear();
    cell_readers.clear();
    names = wb.names;
    structured = wb.structured;
    tables = wb.tables;
    structured_index = structured.empty() && tables.empty() ? nullptr
                                                            : std::make_unique<StructuredIndex>(structured, &tables);
    sheet_names = wb.sheet_names;

    sheets.clear();
    for (const auto& [key, _] : *wb.cells) sheets.push_back(key);
    std::sort(sheets.begin(), sheets.end());
    sheet_index.clear();
    for (uint32_t i = 0; i < sheets.size(); ++i) sheet_index.emplace(sheets[i], i);
    ranges.assign(sheets.size(), SheetRanges{});
    in_merged.assign(sheets.size(), 0);

    // Positions are ordered before any node is made: sorting the nodes
    // themselves would move their texts and trees around.
    std::vector<std::pair<uint64_t, const std::string*>> at;
    for (uint32_t s = 0; s < sheets.size(); ++s)
        for (const auto& e : wb.cells->at(sheets[s]))
            if (e.cell.formula && packable(e.row(), e.col()))
                at.emplace_back(pack(s, e.row(), e.col()), &*e.cell.formula);
    std::sort(at.begin(), at.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    nodes.reserve(at.size());
    for (const auto& [key, text] : at) {
        Node n;
        n.sheet = uint32_t(key >> 40);
        n.row = uint32_t(key >> 16) & 0xFFFFFFu;
        n.col = uint32_t(key & 0xFFFFu);
        n.text = *text;
        nodes.push_back(std::move(n));
    }
    // Only the texts still in use stay cached.
    std::unordered_map<std::string, ExprPtrShared> cache;
    bool any_merged = false;
    for (uint32_t id = 0; id < nodes.size(); ++id) {
        Node& n = nodes[id];
        node_at.emplace(pack(n.sheet, n.row, n.col), id);
        prepare(n, cache);
        if (!n.expr) continue;
        any_merged = any_merged || n.merged;
        link(id);
    }
    parse_cache = std::move(cache);

    offsets.assign(sheets.size(), 0);
    offset_by_key.clear();
    if (any_merged) {
        for (uint32_t i = 0; i < sheets.size(); ++i) {
            if (i == MAX_REMAP_SHEETS) return fail(std::string(TOO_MANY_SHEETS));
            offsets[i] = i * SHEET_BLOCK_ROWS;
            offset_by_key.emplace(sheets[i], offsets[i]);
        }
        for (uint32_t i = 0; i < sheets.size(); ++i) {
            if (!in_merged[i]) continue;
            for (const auto& e : wb.cells->at(sheets[i])) {
                const uint64_t r = uint64_t(e.row()) + offsets[i];
                if (r > UINT32_MAX) return fail(std::string(ROW_OVERFLOW));
                merged.set(uint32_t(r), e.col(), e.cell);
            }
        }
        has_merged = true;
    }
    built = true;
    return {};
}

bool Recalculator::Impl::formula_changed(const SheetCells& cells, const DirtyCells& changed) const {
    for (const auto& [key, list] : changed) {
        auto sit = sheet_index.find(key);
        auto cit = cells.find(key);
        if (sit == sheet_index.end() || cit == cells.end()) continue;
        for (CellKey k : list) {
            const uint32_t r = verdamo_types::key_row(k), c = verdamo_types::key_col(k);
            const CellContent* cell = cit->second.find_key(k);
            const bool has = cell && cell->formula && packable(r, c);
            const auto nit = packable(r, c) ? node_at.find(pack(sit->second, r, c)) : node_at.end();
            if (has != (nit != node_at.end())) return true;
            if (has && nodes[nit->second].text != *cell->formula) return true;
        }
    }
    return false;
}

bool Recalculator::Impl::formulas_differ(const SheetCells& cells) const {
    size_t seen = 0;
    for (uint32_t s = 0; s < sheets.size(); ++s) {
        auto it = cells.find(sheets[s]);
        if (it == cells.end()) return true;
        for (const auto& e : it->second) {
            if (!e.cell.formula || !packable(e.row(), e.col())) continue;
            ++seen;
            auto n = node_at.find(pack(s, e.row(), e.col()));
            if (n == node_at.end() || nodes[n->second].text != *e.cell.formula) return true;
        }
    }
    return seen != nodes.size();
}

Status Recalculator::Impl::patch_merged(const SheetCells& cells, const DirtyCells& changed) {
    if (!has_merged) return {};
    for (const auto& [key, list] : changed) {
        auto sit = sheet_index.find(key);
        auto cit = cells.find(key);
        if (sit == sheet_index.end() || cit == cells.end() || !in_merged[sit->second]) continue;
        const uint32_t off = offsets[sit->second];
        for (CellKey k : list) {
            const uint64_t r = uint64_t(verdamo_types::key_row(k)) + off;
            if (r > UINT32_MAX) return fail(std::string(ROW_OVERFLOW));
            if (const CellContent* cell = cit->second.find_key(k)) {
                merged.set(uint32_t(r), verdamo_types::key_col(k), *cell);
            } else {
                merged.erase(uint32_t(r), verdamo_types::key_col(k));
            }
        }
    }
    return {};
}

// Kahn's algorithm over `members` (sorted node ids): ties go by node order,
// and a node freed by another follows that node's readers in node order.
// Whatever a cycle holds up comes last, in node order.
std::vector<uint32_t> Recalculator::Impl::order(const std::vector<uint32_t>& members) {
    std::vector<size_t> start(members.size() + 1, 0);
    std::vector<uint32_t> succ;
    std::unordered_map<uint32_t, uint32_t> local;  // node id -> position in members
    local.reserve(members.size());
    for (uint32_t i = 0; i < members.size(); ++i) local.emplace(members[i], i);
    std::vector<uint32_t> indeg(members.size(), 0);
    std::vector<uint32_t> tmp;
    for (uint32_t i = 0; i < members.size(); ++i) {
        const Node& n = nodes[members[i]];
        tmp.clear();
        readers(n.sheet, n.row, n.col, [&](uint32_t r) {
            if (local.count(r)) tmp.push_back(r);
        });
        std::sort(tmp.begin(), tmp.end());
        tmp.erase(std::unique(tmp.begin(), tmp.end()), tmp.end());
        for (uint32_t r : tmp) {
            const uint32_t li = local.at(r);
            succ.push_back(li);
            ++indeg[li];
        }
        start[i + 1] = succ.size();
    }
    std::vector<uint32_t> out;
    out.reserve(members.size());
    std::deque<uint32_t> queue;
    for (uint32_t i = 0; i < members.size(); ++i)
        if (indeg[i] == 0) queue.push_back(i);
    std::vector<uint8_t> done(members.size(), 0);
    while (!queue.empty()) {
        const uint32_t i = queue.front();
        queue.pop_front();
        out.push_back(members[i]);
        done[i] = 1;
        for (size_t k = start[i]; k < start[i + 1]; ++k)
            if (--indeg[succ[k]] == 0) queue.push_back(succ[k]);
    }
    for (uint32_t i = 0; i < members.size(); ++i)
        if (!done[i]) out.push_back(members[i]);
    return out;
}

Result<Variant> Recalculator::Impl::evaluate_node(Node& n, const CellMap* map) {
    const FormulaExpr* expr = n.expr.get();
    if (n.merged) {
        if (!n.remapped) {
            auto remapped = remap_expr(*n.expr, sheets[n.sheet], offset_by_key);
            if (!remapped.ok()) return std::move(remapped).failure();
            n.remapped = std::make_shared<const FormulaExpr>(std::move(remapped.value()));
        }
        expr = n.remapped.get();
        map = &merged;
    }
    // A node left out of the merged map holds no sheet-qualified reference
    // (settled when it was parsed), so it skips that check. One captured
    // pointer keeps the callable within std::function's inline storage: no
    // allocation per formula.
    const struct {
        const FormulaExpr* expr;
        const CellMap* map;
        bool same_sheet;
    } job{expr, map, !n.merged};
    return eval::with_sheet_context(tab_pos[n.sheet], sheet_count, [&job]() {
        return job.same_sheet ? eval::evaluate_same_sheet(*job.expr, *job.map) : eval::evaluate(*job.expr, *job.map);
    });
}

Status Recalculator::Impl::evaluate(const WorkbookInputs& wb, const std::vector<uint32_t>& order, ResultSink& sink) {
    last.clear();
    std::vector<const CellMap*> maps(sheets.size(), nullptr);
    for (uint32_t s = 0; s < sheets.size(); ++s) {
        auto it = wb.cells->find(sheets[s]);
        if (it != wb.cells->end()) maps[s] = &it->second;
    }
    for (uint32_t id : order) {
        Node& n = nodes[id];
        if (!n.expr || !maps[n.sheet]) continue;
        if (wb.probe) VD_CHECK(wb.probe->tick(wb.deadline));
        last.push_back(id);
        Result<Variant> outcome = evaluate_node(n, maps[n.sheet]);
        Variant v;
        if (outcome.ok()) {
            v = formula_cell_value(std::move(outcome.value()));
        } else {
            // One formula's failure is its cell's error value; the pass goes on.
            if (ends_recalculation(outcome.error())) return std::move(outcome).failure();
            v = Variant::error(failure_error(outcome.error()));
            sink.failed(sheets[n.sheet], n.row, n.col, std::move(outcome).error());
        }
        if (has_merged && in_merged[n.sheet]) {
            const uint64_t r = uint64_t(n.row) + offsets[n.sheet];
            if (r > UINT32_MAX) return fail(std::string(ROW_OVERFLOW));
            if (CellContent* c = merged.find(uint32_t(r), n.col)) c->value = v;
        }
        sink.store(sheets[n.sheet], n.row, n.col, std::move(v));
    }
    return {};
}

Status Recalculator::run(const WorkbookInputs& wb, const DirtyCells* changed, bool tracked, bool full,
                         ResultSink& sink) {
    Impl& m = *impl_;
    m.last.clear();
    bool same_sheets = m.built && m.sheets.size() == wb.cells->size();
    if (same_sheets) {
        for (const auto& [key, _] : *wb.cells) same_sheets = same_sheets && m.sheet_index.count(key);
    }
    // New sheets or names change what formulas mean: everything runs again.
    const bool inputs_changed = m.built && (!same_sheets || m.names != wb.names || m.structured != wb.structured ||
                                            m.tables != wb.tables || m.sheet_names != wb.sheet_names);
    if (inputs_changed) full = true;
    bool stale = !m.built || !tracked || inputs_changed || (changed && m.formula_changed(*wb.cells, *changed));
    // A full run reads every formula anyway; comparing them with the graph
    // also catches formulas that a path stored without tracking them.
    if (!stale && full) stale = m.formulas_differ(*wb.cells);
    if (stale) {
        VD_CHECK(m.rebuild(wb));
    } else if (changed) {
        VD_CHECK(m.patch_merged(*wb.cells, *changed));
    }
    m.tab_pos.assign(m.sheets.size(), 1);
    for (uint32_t t = 0; t < wb.tab_order.size(); ++t) {
        if (auto it = m.sheet_index.find(wb.tab_order[t]); it != m.sheet_index.end() && m.tab_pos[it->second] == 1)
            m.tab_pos[it->second] = t + 1;
    }
    m.sheet_count = uint32_t(std::max<size_t>(wb.tab_order.size(), 1));

    if (full) {
        if (!m.full_order_valid) {
            std::vector<uint32_t> all;
            all.reserve(m.nodes.size());
            for (uint32_t id = 0; id < m.nodes.size(); ++id)
                if (m.nodes[id].expr) all.push_back(id);
            m.full_order = m.order(all);
            m.full_order_valid = true;
        }
        return m.evaluate(wb, m.full_order, sink);
    }
    if (!changed) return {};
    // Formulas downstream of the changed cells.
    std::vector<uint32_t> affected, queue;
    const uint32_t stamp = m.next_epoch();
    for (const auto& [key, list] : *changed) {
        auto sit = m.sheet_index.find(key);
        if (sit == m.sheet_index.end()) continue;
        for (CellKey k : list)
            m.readers(sit->second, verdamo_types::key_row(k), verdamo_types::key_col(k),
                      [&](uint32_t r) { queue.push_back(r); });
    }
    for (size_t qi = 0; qi < queue.size(); ++qi) {
        const uint32_t id = queue[qi];
        if (m.seen[id] == stamp) continue;
        m.seen[id] = stamp;
        affected.push_back(id);
        const Node& n = m.nodes[id];
        m.readers(n.sheet, n.row, n.col, [&](uint32_t r) {
            if (m.seen[r] != stamp) queue.push_back(r);
        });
    }
    std::sort(affected.begin(), affected.end());
    return m.evaluate(wb, m.order(affected), sink);
}

namespace {
class MapSink : public ResultSink {
public:
    explicit MapSink(SheetCells& cells) : cells_(cells) {}
    void store(const std::string& sheet, uint32_t row, uint32_t col, Variant value) override {
        auto it = cells_.find(sheet);
        if (it == cells_.end()) return;
        if (CellContent* c = it->second.find(row, col)) c->value = std::move(value);
    }

private:
    SheetCells& cells_;
};
}  // namespace

Status recalculate(SheetCells& cells, const WorkbookInputs& inputs, const DirtyCells* dirty, bool full) {
    WorkbookInputs wb = inputs;
    wb.cells = &cells;
    Recalculator r;
    MapSink sink(cells);
    return r.run(wb, dirty, false, full, sink);
}

}  // namespace formula::workbook
