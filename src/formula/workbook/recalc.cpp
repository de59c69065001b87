#include "formula/workbook/recalc.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <unordered_set>

#include "formula/eval/compact.h"
#include "formula/eval/date_system.h"
#include "formula/eval/dispatch.h"
#include "formula/eval/dynamic_reads.h"
#include "formula/eval/evaluate.h"
#include "formula/eval/failures.h"
#include "formula/eval/pass_cache.h"
#include "formula/eval/reference.h"
#include "formula/eval/tail.h"
#include "formula/parser.h"
#include "formula/workbook/cell_value.h"
#include "formula/workbook/cycle_order.h"
#include "formula/workbook/relative_form.h"
#include "types/work_memory.h"
#include "types/deadline.h"
#include "types/unicode.h"
#include "types/keyed_hash.h"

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
// A run downstream of changed cells that reaches more than 1/4 of the
// formulas, or looks at more than 1/4 of what a whole pass reads to find
// them, runs every formula instead; below a few thousand either way the
// difference is too small to matter and the run stays downstream.
constexpr size_t LARGE_EDIT_SHARE = 4;
constexpr size_t LARGE_EDIT_FLOOR = 4096;

// (sheet, row, column) packed so that integer order is node order: sheets in
// sorted key order, then row, then column.
uint64_t pack(uint32_t sheet, uint32_t row, uint32_t col) {
    return (uint64_t(sheet) << 40) | (uint64_t(row) << 16) | col;
}
bool packable(uint32_t row, uint32_t col) { return row < (1u << 24) && col < (1u << 16); }

// A compact form and the sheets its references name, as sheet ids.
struct CompactUse {
    std::shared_ptr<const eval::CompactFormula> f;
    std::vector<uint32_t> sheets;  // by the form's sheets()
    // The tree it was compiled from, which runs where the form declines.
    ExprPtrShared tree;
};

struct Template;

struct Node {
    uint32_t sheet = 0;
    uint32_t row = 0;
    uint32_t col = 0;
    // As stored, to notice a changed formula: a span of the texts pool (so
    // a rebuild makes no allocation per formula), or, for a copy of a
    // shared form (text_size FROM_FORM), that form: copies keep no text of
    // their own, their cells' texts are compared by their relative form.
    static constexpr uint32_t FROM_FORM = UINT32_MAX;
    uint32_t text_size = 0;
    union {
        uint64_t text_at = 0;
        const Template* form;
    };
    bool from_form() const { return text_size == FROM_FORM; }
    // The tree it runs at (dr, dc) from the cell the tree was read at: one
    // form shared by every copy of the formula. Null (with no compact form):
    // left out (does not parse, or a name does not expand).
    ExprPtrShared expr;
    // A formula of constants, cells and operators runs compact, shared by
    // its copies across the sheet and moved by (dr, dc); it has no tree.
    // Owned by the recalculator's list of compact forms.
    const CompactUse* compact = nullptr;
    int32_t dr = 0, dc = 0;
    // Why a formula is left out, 1-based in the recalculator's list of
    // messages: its text does not parse, or a name in it does not expand.
    // Reported by every run; the cell holds `left_out_error`.
    uint32_t left_out = 0;
    bool dynamic : 1 = false;       // a dynamic-array formula (FormulaText), as stored
    bool placed : 1 = false;        // an array formula's anchor: its result goes over the cells it fills
    bool volatile_ : 1 = false;     // reads cells no reference in its text names (INDIRECT, OFFSET) or the clock
    bool reads_hidden : 1 = false;  // its result follows which rows are hidden (SUBTOTAL, AGGREGATE)
    verdamo_types::ExcelError left_out_error = verdamo_types::ExcelError::Num;  // the value of a left-out cell
    bool live() const { return expr || compact; }
    // Evaluated as array formulas are: a dynamic one or an anchor.
    bool array_mode() const { return placed || dynamic; }
};
// A large workbook holds a node per formula: it stays this small.
static_assert(sizeof(Node) <= 64);

// The first formula of a relative form met since the last rebuild, parsed:
// its copies run its tree (or compact form), entered later ones too.
struct Template {
    ExprPtrShared tree;  // null: does not parse
    uint32_t row = 0, col = 0;
    bool sound = false;  // copies may be derived from it
    std::string_view form;  // its relative form: the key it is kept under
    // Copies run this tree at their offset (EvalEnv), else each takes a
    // moved copy: a LAMBDA a name holds runs its own tree as written, and
    // what the formula hands it must not move with it.
    bool shared = false;
    bool volatile_ = false;
    bool reads_hidden = false;
    const CompactUse* compact = nullptr;
};

// A call of a name no worksheet function has: a LAMBDA a defined name holds
// may answer it.
bool calls_unknown_function(const FormulaExpr& tree) {
    std::vector<const FormulaExpr*> stack{&tree};
    while (!stack.empty()) {
        const FormulaExpr* e = stack.back();
        stack.pop_back();
        if (const Call* c = e->get_if<Call>(); c && !c->bare && !eval::find_function(c->name)) return true;
        push_operands(*e, stack);
    }
    return false;
}

// Sorts (cell, reader) pairs appended in reader order: a stable sort by cell
// alone gives the order of the pairs. By 16-bit digits of the cell, least
// significant first, skipping digits every pair shares: linear where a
// comparison sort of a large workbook's pairs costs more than linking them.
void sort_by_cell(std::vector<std::pair<uint64_t, uint32_t>>& v) {
    std::vector<std::pair<uint64_t, uint32_t>> tmp(v.size());
    std::vector<size_t> count(size_t(1) << 16);
    for (unsigned shift = 0; shift < 64; shift += 16) {
        const uint64_t first = (v.front().first >> shift) & 0xFFFF;
        bool same = true;
        std::fill(count.begin(), count.end(), 0);
        for (const auto& e : v) {
            const uint64_t d = (e.first >> shift) & 0xFFFF;
            same = same && d == first;
            ++count[d];
        }
        if (same) continue;
        size_t at = 0;
        for (size_t& c : count) {
            const size_t n = c;
            c = at;
            at += n;
        }
        for (const auto& e : v) tmp[count[(e.first >> shift) & 0xFFFF]++] = e;
        v.swap(tmp);
    }
}

// One distinct range read (its sheet and corners): every formula reading
// the same cells shares it, so the order holds one node per range, after
// the formulas inside it and before its readers, instead of an edge from
// each formula inside to each reader.
struct RangeKey {
    uint32_t sheet, first_row, last_row, first_col, last_col;
    bool operator==(const RangeKey&) const = default;
};
// The corners are the formulas': keyed, so that no file chooses ranges
// whose keys crowd one bucket.
struct RangeKeyHash {
    size_t operator()(const RangeKey& k) const {
        static_assert(sizeof(RangeKey) == 5 * sizeof(uint32_t));
        return size_t(verdamo_types::keyed_hash(std::string_view(reinterpret_cast<const char*>(&k), sizeof k)));
    }
};

// Range nodes met by a walk or an ordering: stamps instead of clearing.
class RangeMarks {
public:
    void begin(size_t count) {
        if (stamp_.size() != count || ++epoch_ == 0) {
            stamp_.assign(count, 0);
            epoch_ = 1;
        }
    }
    // True the first time `range` is met since begin().
    bool first(uint32_t range) {
        if (stamp_[range] == epoch_) return false;
        stamp_[range] = epoch_;
        return true;
    }

private:
    std::vector<uint32_t> stamp_;
    uint32_t epoch_ = 0;
};

struct RangeEntry {
    uint32_t first_row, last_row, first_col, last_col, node;  // node: the range's id
    bool contains(uint32_t r, uint32_t c) const {
        return r >= first_row && r <= last_row && c >= first_col && c <= last_col;
    }
};

// Ranges read on one sheet, to find those that hold a cell. Each is filed
// by the number of its rows, in powers of two: one of class k that holds row
// r starts at most 2^k - 1 rows above it, so a search reads one window of
// first rows per class and few ranges that miss, however many ranges the
// sheet has (a large edit asks for every changed cell). Narrow ranges are
// filed under each of their columns, wide ones together.
class SheetRanges {
public:
    static constexpr uint32_t NARROW = 8;

    void add(const RangeEntry& e) {
        if (e.last_col - e.first_col < NARROW) {
            for (uint32_t c = e.first_col; c <= e.last_col; ++c) by_col_[c].add(e);
        } else {
            wide_.add(e);
        }
    }
    // Once every range is added.
    void finish() {
        for (auto& [_, c] : by_col_) c.finish();
        wide_.finish();
    }
    bool empty() const { return by_col_.empty() && wide_.empty(); }
    // Calls f(range id) for each range holding (r, c); answers how many ranges
    // and windows it looked at.
    template <typename F>
    size_t holding(uint32_t r, uint32_t c, F&& f) const {
        if (empty()) return 0;
        size_t looked = wide_.holding(r, c, f);
        if (auto it = by_col_.find(c); it != by_col_.end()) looked += it->second.holding(r, c, f);
        return looked;
    }

private:
    class ByLength {
    public:
        void add(const RangeEntry& e) {
            const unsigned k = unsigned(std::bit_width(uint64_t(e.last_row) - e.first_row));
            if (classes_.size() <= k) classes_.resize(k + 1);
            classes_[k].push_back(e);
        }
        void finish() {
            for (auto& v : classes_)
                std::sort(v.begin(), v.end(), [](const RangeEntry& a, const RangeEntry& b) { return a.first_row < b.first_row; });
        }
        bool empty() const { return classes_.empty(); }
        template <typename F>
        size_t holding(uint32_t r, uint32_t c, F&& f) const {
            size_t looked = 0;
            for (size_t k = 0; k < classes_.size(); ++k) {
                const std::vector<RangeEntry>& v = classes_[k];
                if (v.empty()) continue;
                const uint64_t reach = (uint64_t(1) << k) - 1;  // rows a range of the class spans, less one
                const uint32_t lowest = uint64_t(r) > reach ? uint32_t(r - reach) : 0;
                auto it = std::lower_bound(v.begin(), v.end(), lowest,
                                           [](const RangeEntry& e, uint32_t row) { return e.first_row < row; });
                ++looked;
                for (; it != v.end() && it->first_row <= r; ++it, ++looked)
                    if (it->contains(r, c)) f(it->node);
            }
            return looked;
        }

    private:
        std::vector<std::vector<RangeEntry>> classes_;  // by class, sorted by first row once finished
    };

    std::unordered_map<uint32_t, ByLength> by_col_;
    ByLength wide_;
};

}  // namespace

struct Recalculator::Impl {
    bool built = false;
    bool fast = true;
    std::vector<std::string> sheets;  // sorted keys
    verdamo_types::TextMap<uint32_t> sheet_index;
    std::vector<uint32_t> tab_pos;  // by sheet index, 1-based
    uint32_t sheet_count = 1;
    std::vector<Node> nodes;  // in node order
    std::string texts;        // every node's formula text, back to back
    size_t texts_live = 0;    // the bytes of them nodes still hold (a patch leaves the others)
    std::string_view text_of(const Node& n) const { return std::string_view(texts).substr(n.text_at, n.text_size); }
    // The stored formula is the one the node was built from, with its meaning.
    bool same_formula(const Node& n, const verdamo_types::FormulaText& f) const {
        if (n.dynamic != f.dynamic()) return false;
        if (!n.from_form()) return f == text_of(n);
        std::optional<std::string_view> form = held_form(f, n.sheet, n.row, n.col);
        if (!form) form = form_of(*f, n.sheet, n.row, n.col);
        return form && *form == n.form->form;
    }
    // The key of a text held as a relative form made at this very cell: the
    // form it holds, with no rendering and no scan (the form was made by
    // relative_form from the text it renders back). In form_buf, as form_of.
    std::optional<std::string_view> held_form(const verdamo_types::FormulaText& f, uint32_t sheet, uint32_t row,
                                              uint32_t col) const {
        const std::string_view form = f.form();
        if (form.empty() || f.form_row() != row || f.form_col() != col) return std::nullopt;
        const size_t size = sizeof(sheet) + form.size();
        if (form_buf.size() < size) form_buf.resize(std::max(size, size_t(256)));
        std::memcpy(form_buf.data(), &sheet, sizeof(sheet));
        std::memcpy(form_buf.data() + sizeof(sheet), form.data(), form.size());
        return std::string_view(form_buf.data(), size);
    }
    // The relative form of a text in (sheet, row, col), as templates are
    // kept: in form_buf, valid until the next call.
    mutable std::vector<char> form_buf;
    std::optional<std::string_view> form_of(std::string_view text, uint32_t sheet, uint32_t row, uint32_t col) const {
        const size_t bound = sizeof(sheet) + relative_form_bound(text.size());
        if (form_buf.size() < bound) form_buf.resize(std::max(bound, size_t(256)));
        std::memcpy(form_buf.data(), &sheet, sizeof(sheet));
        const auto written = relative_form(text, row, col, form_buf.data() + sizeof(sheet), nullptr);
        if (!written) return std::nullopt;
        return std::string_view(form_buf.data(), sizeof(sheet) + *written);
    }
    // Keeps the node's text in the pool unless it runs a shared form.
    void keep_text(Node& n, std::string_view text) {
        if (n.from_form()) return;
        n.text_at = texts.size();
        n.text_size = uint32_t(text.size());
        texts += text;
        texts_live += text.size();
    }
    // The compact forms nodes run, kept while they do.
    std::vector<std::unique_ptr<CompactUse>> compacts;
    // The cells of each sheet, by sheet id, while a pass evaluates.
    const std::vector<const CellMap*>* run_maps = nullptr;
    std::vector<uint64_t> node_keys;  // packed position by node id: ascending
    // (packed cell, reader) for every cell a formula reads, sorted: the
    // readers of one cell are a run, in node order.
    std::vector<std::pair<uint64_t, uint32_t>> cell_readers;
    // No formula reads another (formulas over inputs alone): every order is
    // node order. Settled once the graph is built.
    bool independent = false;
    // The node at a packed position, or NO_NODE.
    static constexpr uint32_t NO_NODE = UINT32_MAX;
    uint32_t node_at(uint64_t key) const {
        auto it = std::lower_bound(node_keys.begin(), node_keys.end(), key);
        return it != node_keys.end() && *it == key ? uint32_t(it - node_keys.begin()) : NO_NODE;
    }
    // By sheet: the distinct ranges read there, to find those holding a cell.
    std::vector<SheetRanges> ranges;
    // The distinct ranges by id, and the formulas reading each: those of
    // range i are range_readers[range_start[i], range_start[i + 1]), in node
    // order, each once.
    std::vector<RangeKey> range_keys;
    std::vector<uint32_t> range_start;
    std::vector<uint32_t> range_readers;
    // The id of each range; while the graph is built, (range, reader) as
    // linked. What evaluating every reader's range reads, for the cost of a
    // pass.
    std::unordered_map<RangeKey, uint32_t, RangeKeyHash> range_ids;
    std::vector<std::pair<uint32_t, uint32_t>> range_links;
    uint64_t range_cells = 0;
    void add_range(uint32_t sheet, uint32_t top, uint32_t bottom, uint32_t left, uint32_t right, uint32_t reader) {
        const RangeKey k{sheet, top, bottom, left, right};
        const auto [it, fresh] = range_ids.try_emplace(k, uint32_t(range_keys.size()));
        if (fresh) {
            range_keys.push_back(k);
            ranges[sheet].add({top, bottom, left, right, it->second});
        }
        range_links.emplace_back(it->second, reader);
    }
    void finish_ranges();
    // Ranges a walk has met (each range's readers join it once), and those
    // one spill write has.
    RangeMarks walk_marks, spill_marks;
    std::vector<uint32_t> range_at;  // scratch of order(): range id -> its place there
    std::vector<uint32_t> full_order;
    bool full_order_valid = false;
    std::vector<uint32_t> left_out;  // nodes whose formula is not evaluated, in node order
    std::vector<std::string> left_out_messages;  // by Node::left_out, less one
    void leave_out(Node& n, std::string message, verdamo_types::ExcelError error) {
        left_out_messages.push_back(std::move(message));
        n.left_out = uint32_t(left_out_messages.size());
        n.left_out_error = error;
    }
    std::vector<uint32_t> in_tab_order;  // sheet indexes in tab order
    std::vector<uint32_t> tab_of;        // tab position by sheet index
    std::vector<std::string> shown;      // names as shown by sheet index; empty: the key
    std::vector<uint32_t> volatiles;  // nodes every run evaluates again, in node order
    std::vector<uint32_t> hidden_readers;  // nodes that run again when hidden rows change, in node order
    verdamo_types::TextMap<eval::HiddenRows> hidden_seen;  // the hidden rows of the last run
    // The array formula anchors the graph was built with.
    std::shared_ptr<const ArrayAnchors> anchors_built;
    bool same_anchors(const std::shared_ptr<const ArrayAnchors>& now) const {
        if (anchors_built == now) return true;
        const bool none_then = !anchors_built || anchors_built->empty(), none_now = !now || now->empty();
        if (none_then || none_now) return none_then && none_now;
        return *anchors_built == *now;
    }
    // When each node last ran, on a counter that only grows: a spill write
    // later than a reader's run leaves that reader stale.
    std::vector<uint64_t> ran_at;
    uint64_t clock = 0;
    struct SpillWrite {
        uint32_t anchor;
        uint64_t at;
        std::vector<CellKey> cells;
    };
    std::vector<SpillWrite> spill_writes;
    // The cells each formula of this run reached through references built
    // as it ran (INDIRECT, OFFSET, "A1#"), by node: a rectangle of a sheet.
    struct DynamicArea {
        uint32_t sheet, top, left, bottom, right;
    };
    // By node id, kept with their room between runs; `reached` lists the
    // nodes of this run that hold some, each once (`reached_in` marks them
    // with the run's stamp).
    std::vector<std::vector<DynamicArea>> dynamic_reads;
    std::vector<uint32_t> reached;
    std::vector<uint32_t> reached_in;
    uint32_t reach_stamp = 0;
    std::vector<eval::Area> noted;  // scratch of evaluate_node()
    // Calls f(id) for each live formula inside the area, in node order,
    // while f answers true; false when f stopped it.
    template <typename F>
    bool nodes_in(const DynamicArea& a, F&& f) const {
        if (!packable(a.top, a.left)) return true;
        const uint32_t bottom = std::min(a.bottom, (1u << 24) - 1), right = std::min(a.right, (1u << 16) - 1);
        const auto lo = seek(pack(a.sheet, a.top, a.left));
        const uint64_t last = pack(a.sheet, bottom, right);
        // Past the area's last key, galloping from its first.
        auto hi = lo;
        for (size_t step = 1; hi != node_keys.end() && *hi <= last; step *= 2) {
            const auto next = size_t(node_keys.end() - hi) > step ? hi + ptrdiff_t(step) : node_keys.end();
            if (next == node_keys.end() || *next > last) {
                hi = std::upper_bound(hi, next, last);
                break;
            }
            hi = next;
        }
        // Few rows against many formulas beside them: a search per row.
        const uint64_t rows = uint64_t(bottom) - a.top + 1;
        if (uint64_t(hi - lo) > 4 * rows) {
            for (uint64_t r = a.top; r <= bottom; ++r) {
                auto it = std::lower_bound(lo, hi, pack(a.sheet, uint32_t(r), a.left));
                for (; it != hi && *it <= pack(a.sheet, uint32_t(r), right); ++it)
                    if (nodes[size_t(it - node_keys.begin())].live() && !f(uint32_t(it - node_keys.begin())))
                        return false;
            }
            return true;
        }
        for (auto it = lo; it != hi; ++it) {
            const uint32_t c = uint32_t(*it & 0xFFFFu);
            if (c >= a.left && c <= right && nodes[size_t(it - node_keys.begin())].live() &&
                !f(uint32_t(it - node_keys.begin())))
                return false;
        }
        return true;
    }
    // The first node key not below `key`, searched onward from the last one
    // found: the areas of formulas met in node order mostly come in order.
    mutable size_t seek_from = 0;
    std::vector<uint64_t>::const_iterator seek(uint64_t key) const {
        const auto begin = node_keys.begin();
        size_t at = std::min(seek_from, node_keys.size());
        if (at < node_keys.size() && node_keys[at] < key) {
            size_t step = 1;
            while (at + step < node_keys.size() && node_keys[at + step] < key) {
                at += step;
                step *= 2;
            }
            const auto it = std::lower_bound(begin + ptrdiff_t(at), begin + ptrdiff_t(std::min(at + step, node_keys.size())), key);
            seek_from = size_t(it - begin);
            return it;
        }
        const auto it = std::lower_bound(begin, begin + ptrdiff_t(at), key);
        seek_from = size_t(it - begin);
        return it;
    }
    // True when f answers true for a live formula inside one of the areas.
    template <typename F>
    bool any_node_in(const std::vector<DynamicArea>& areas, F&& f) const {
        for (const DynamicArea& a : areas)
            if (!nodes_in(a, [&](uint32_t id) { return !f(id); })) return true;
        return false;
    }
    const SpillMaps* spills = nullptr;
    const LegacyArrays* legacy_arrays = nullptr;
    const PivotLayouts* pivots = nullptr;
    // The workbook as formulas read it: sheets in tab order.
    class Book;
    std::unique_ptr<Book> book;
    // The inputs the graph was built from.
    NameMap names;
    TableShapes tables;
    SheetNames sheet_names;
    std::shared_ptr<const ExternalBooks> external;
    // Those names parsed, for the graph being built; over the two maps above.
    std::unique_ptr<NameBook> name_book;
    verdamo_types::TextMap<ExprPtrShared> parse_cache;  // text -> tree (null: no parse)
    // By sheet and relative form, since the last rebuild.
    verdamo_types::TextMap<Template> templates;
    std::string last_form;  // the form of the formula prepared last, and its template
    const Template* last_template = nullptr;
    std::vector<RefCorner> form_refs;
    std::vector<uint32_t> last;
    std::vector<uint64_t> link_cells;
    std::vector<uint32_t> member_at;  // scratch of order()
    eval::CompactScratch scratch;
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
    // Brings the graph up to date with the formulas stored, replaced or
    // removed among the changed cells, preparing only those; false when a
    // rebuild serves better (many of them), and nothing was changed then.
    bool patch(const WorkbookInputs& wb, const DirtyCells& changed);
    void prepare(Node& n, const verdamo_types::FormulaText& formula,
                 verdamo_types::TextMap<ExprPtrShared>& cache);
    // `form`: the formula's key (form_of or held_form); `text` its text,
    // rendered from `formula` only when a new template needs it.
    bool prepare_copy(Node& n, std::string_view form, const verdamo_types::FormulaText& formula,
                      std::string_view text);
    // The tree's compact form, kept with the others; null when it has none
    // (or names a sheet the workbook does not have: the tree answers #REF!).
    const CompactUse* compact_use(const ExprPtrShared& tree) {
        auto f = eval::CompactFormula::compile(*tree);
        if (!f) return nullptr;
        auto use = std::make_unique<CompactUse>();
        for (const std::string& name : f->sheets()) {
            auto it = sheet_index.find(verdamo_types::sheet_key(name));
            if (it == sheet_index.end()) return nullptr;
            use->sheets.push_back(it->second);
        }
        use->f = std::move(f);
        use->tree = tree;
        compacts.push_back(std::move(use));
        return compacts.back().get();
    }
    void link(uint32_t id);
    // Calls f(reader) for every formula that reads the cell; answers how
    // many entries it looked at.
    // With `marks`, the readers of a range already met there are skipped.
    template <typename F>
    size_t readers(uint32_t sheet, uint32_t row, uint32_t col, F&& f, RangeMarks* marks = nullptr) const {
        if (!packable(row, col)) return 0;
        const uint64_t key = pack(sheet, row, col);
        auto it = std::lower_bound(cell_readers.begin(), cell_readers.end(), std::pair<uint64_t, uint32_t>(key, 0));
        size_t looked = 1;
        for (; it != cell_readers.end() && it->first == key; ++it, ++looked) f(it->second);
        looked += ranges[sheet].holding(row, col, [&](uint32_t range) {
            if (marks && !marks->first(range)) return;
            for (uint32_t k = range_start[range]; k < range_start[range + 1]; ++k, ++looked) f(range_readers[k]);
        });
        return looked;
    }
    // Live formulas, and what a pass over all of them reads at least (a
    // unit per formula, per cell it names and per cell of its ranges).
    size_t live_count = 0;
    uint64_t pass_cost = 0;

    // A walk from formulas to every formula that reads them, each met once.
    // It gives up once it has met more formulas, or looked at more readers
    // and ranges, than its limits: past a share of a whole pass, the pass
    // costs less than finding what to leave out of it.
    struct Walk {
        Walk(Impl& m, size_t max_nodes, uint64_t max_work)
            : m(m), stamp(m.next_epoch()), max_nodes(max_nodes), max_work(max_work) {
            m.walk_marks.begin(m.range_keys.size());
        }
        void add(uint32_t id) {
            if (m.seen[id] == stamp) return;
            m.seen[id] = stamp;
            queue.push_back(id);
        }
        bool add_readers(uint32_t sheet, uint32_t row, uint32_t col) {
            work += m.readers(sheet, row, col, [this](uint32_t r) { add(r); }, &m.walk_marks);
            return queue.size() <= max_nodes && work <= max_work;
        }
        // Follows readers to the end: every formula met, in node order.
        bool finish(std::vector<uint32_t>& affected) {
            for (size_t i = 0; i < queue.size(); ++i) {
                const Node& n = m.nodes[queue[i]];
                if (!add_readers(n.sheet, n.row, n.col)) return false;
            }
            std::sort(queue.begin(), queue.end());
            affected = std::move(queue);
            return true;
        }

        Impl& m;
        const uint32_t stamp;
        const size_t max_nodes;
        const uint64_t max_work;
        uint64_t work = 0;
        std::vector<uint32_t> queue;
    };
    template <typename F>
    void each_changed(const SheetCells& cells, const DirtyCells& changed, F&& f) const;
    bool formula_changed(const SheetCells& cells, const DirtyCells& changed) const;
    // No changed cell is one of the graph's formulas, and each sheet holds
    // as many formulas as the graph has there: the graph's formulas are all
    // still there, so they are all the sheet's, and no changed cell holds
    // one. False when that does not show (the cells are then compared).
    bool changes_plain(const SheetCells& cells, const DirtyCells& changed) const;
    bool formulas_differ(const SheetCells& cells) const;
    // The changed cells holding a formula the graph does not have there.
    void edited_formulas(const SheetCells& cells, const DirtyCells& changed,
                         std::vector<std::pair<uint32_t, CellKey>>& out) const;
    bool no_formula_reads_another() const;
    // `after`: (formula, one it must follow) beyond what the graph holds.
    // `placed`: how many come first in dependency order, before what
    // cycles hold up.
    std::vector<uint32_t> order(const std::vector<uint32_t>& members,
                                const std::vector<std::pair<uint32_t, uint32_t>>& after = {},
                                size_t* placed = nullptr);
    Result<Variant> evaluate_node(Node& n, const CellMap* map, std::string* limit_hit);
    Result<Variant> evaluate_reaching(uint32_t id, const CellMap* map, std::string* limit_hit);
    Status evaluate(const WorkbookInputs& wb, const std::vector<uint32_t>& order, ResultSink& sink);
    // The nodes the run's own changes reach (WorkbookInputs::run_changes):
    // those at the changed cells and every formula reading them, directly or
    // through others; found at the first refusal of a pass.
    std::vector<uint8_t> run_reach;
    bool run_reach_found = false;
    bool reached_by_run(const DirtyCells& changes, uint32_t id);
    Status settle(const WorkbookInputs& wb, ResultSink& sink);
    // Whether a cell the spill write changed is empty now: room that an
    // anchor which found none may take.
    bool gave_room(const WorkbookInputs& wb, uint32_t sheet, const SpillWrite& w) const;
    // Adds the anchors of `sheet` whose spill found no room and that ran
    // before `at`.
    void add_blocked_before(uint32_t sheet, uint64_t at, Walk& walk) const;
    // The fresh formulas (WorkbookInputs) that no change listed after their
    // entry reaches, in node order.
    std::vector<uint32_t> still_fresh(const WorkbookInputs& wb);
    // Of those, the ones that read no formula this run evaluates, directly
    // or through others: their entry read values this run leaves alone.
    // `evaluated` null: every other formula.
    std::vector<uint32_t> untouched(const std::vector<uint32_t>& fresh, const std::vector<uint32_t>* evaluated);
    Status run(const WorkbookInputs& wb, const DirtyCells* changed, bool tracked, bool full, ResultSink& sink);
};

Recalculator::Recalculator() : impl_(std::make_unique<Impl>()) {}
Recalculator::~Recalculator() = default;

bool Recalculator::only_plain_cells_changed(const WorkbookInputs& wb, const DirtyCells& changed) const {
    const Impl& m = *impl_;
    if (!m.built || changed.empty() || m.sheets.size() != wb.cells->size()) return false;
    if (m.names != wb.names || m.tables != wb.tables || m.sheet_names != wb.sheet_names || m.external != wb.external)
        return false;
    uint64_t n = 0;
    for (const auto& [key, list] : changed) {
        auto sit = m.sheet_index.find(key);
        auto cit = wb.cells->find(key);
        if (sit == m.sheet_index.end() || cit == wb.cells->end()) return false;
        for (CellKey k : list) {
            // Stopped: the caller reads work_state.
            if (!verdamo_types::work_tick_at(n++).ok()) return false;
            const CellContent* cell = cit->second.find_key(k);
            if (cell && cell->formula) return false;
            const uint32_t r = verdamo_types::key_row(k), c = verdamo_types::key_col(k);
            if (packable(r, c) && m.node_at(pack(sit->second, r, c)) != Impl::NO_NODE) return false;
        }
    }
    return true;
}

void Recalculator::set_fast_paths(bool on) { impl_->fast = on; }

size_t Recalculator::formula_count() const { return impl_->nodes.size(); }
size_t Recalculator::last_evaluated() const { return impl_->last.size(); }

size_t Recalculator::form_count() const {
    std::unordered_set<const void*> forms;
    for (const Node& n : impl_->nodes) {
        if (n.compact) forms.insert(n.compact);
        else if (n.expr) forms.insert(n.expr.get());
    }
    return forms.size();
}

std::vector<std::pair<std::string, CellKey>> Recalculator::last_order() const {
    std::vector<std::pair<std::string, CellKey>> out;
    for (uint32_t id : impl_->last) {
        const Node& n = impl_->nodes[id];
        out.emplace_back(impl_->sheets[n.sheet], verdamo_types::cell_key(n.row, n.col));
    }
    return out;
}

// A formula that is a copy of one already parsed since the last rebuild runs
// that one's tree (or compact form) at its own offset instead of parsing.
bool Recalculator::Impl::prepare_copy(Node& n, std::string_view form, const verdamo_types::FormulaText& formula,
                                      std::string_view text) {
    // Cells filled across a row meet the same form one after another.
    const Template* found = last_template && form == last_form ? last_template : nullptr;
    if (!found) {
        auto it = templates.find(form);
        if (it == templates.end()) {
            Template t;
            t.row = n.row;
            t.col = n.col;
            // A text held as a form is rendered once, for the first of its copies.
            std::string rendered;
            if (text.data() == nullptr) text = formula.view(rendered);
            auto r = parser::parse(text);
            if (r.ok()) {
                form_refs.clear();
                std::vector<char> again(relative_form_bound(text.size()));
                relative_form(text, n.row, n.col, again.data(), &form_refs);
                t.sound = sound_template(*r, form_refs);
                if (t.sound && name_book->mentions(*r, sheets[n.sheet])) {
                    // Copies take the tree with its names put in, as long as
                    // they put in the same expression in every cell: a name
                    // moving with the cell may wrap around the grid.
                    bool relative = false;
                    auto expanded = name_book->expand(*r, sheets[n.sheet], n.row, n.col, &relative);
                    t.sound = expanded.ok() && !relative;
                    if (t.sound) r = std::move(expanded);
                }
                t.tree = std::make_shared<const FormulaExpr>(std::move(r.value()));
                t.sound = t.sound && !has_ref_outside_grid(*t.tree);
                const CallReads reads = call_reads(*t.tree);
                t.volatile_ = reads.unnamed_cells;
                t.reads_hidden = reads.hidden_rows;
                if (t.sound) t.compact = compact_use(t.tree);
                t.shared = t.sound && (name_book->empty() || !calls_unknown_function(*t.tree));
            }
            it = templates.emplace(std::string(form), std::move(t)).first;
            it->second.form = it->first;
        }
        found = &it->second;
        last_form.assign(form);
        last_template = found;
    }
    const Template& t = *found;
    if (!t.sound) return false;
    n.text_size = Node::FROM_FORM;
    n.form = &t;
    const int64_t dr = int64_t(n.row) - t.row, dc = int64_t(n.col) - t.col;
    n.volatile_ = t.volatile_;
    n.reads_hidden = t.reads_hidden;
    if (t.compact) {
        n.compact = t.compact;
        n.dr = int32_t(dr);
        n.dc = int32_t(dc);
    } else if (t.shared || (dr == 0 && dc == 0)) {
        // Runs the one tree at its own offset.
        n.expr = t.tree;
        n.dr = int32_t(dr);
        n.dc = int32_t(dc);
    } else {
        n.expr = std::make_shared<const FormulaExpr>(shifted(*t.tree, dr, dc));
    }
    return true;
}

void Recalculator::Impl::prepare(Node& n, const verdamo_types::FormulaText& held,
                                  verdamo_types::TextMap<ExprPtrShared>& cache) {
    const std::string& key = sheets[n.sheet];
    const std::optional<std::string_view> held_key =
        fast ? held_form(held, n.sheet, n.row, n.col) : std::optional<std::string_view>();
    if (held_key && prepare_copy(n, *held_key, held, std::string_view())) return;
    const std::string text = *held;
    // A held form refused above would be refused again from its text.
    if (fast && !held_key) {
        if (const std::optional<std::string_view> form = form_of(text, n.sheet, n.row, n.col);
            form && prepare_copy(n, *form, held, text))
            return;
    }
    const std::string_view formula = text;
    keep_text(n, formula);
    ExprPtrShared parsed;
    if (auto it = cache.find(text); it != cache.end()) {
        parsed = it->second;
    } else if (auto old = parse_cache.find(text); old != parse_cache.end()) {
        parsed = old->second;
        cache.emplace(text, parsed);
    } else {
        auto r = parser::parse(text);
        if (r.ok()) parsed = std::make_shared<const FormulaExpr>(std::move(r.value()));
        cache.emplace(text, parsed);
    }
    if (!parsed) {
        // Failures are rare: parsing again for the message costs less than
        // keeping every message in the cache. A text that cannot be read
        // cannot be computed, as one past a limit: #NUM!.
        leave_out(n, parser::parse(text).error(), verdamo_types::ExcelError::Num);
        return;
    }
    std::optional<FormulaExpr> owned;
    if (name_book->mentions(*parsed, key)) {
        auto expanded = name_book->expand(*parsed, key, n.row, n.col);
        if (!expanded.ok()) {
            std::string why = std::move(expanded).error();
            const verdamo_types::ExcelError error = failure_error(why);
            leave_out(n, std::move(why), error);
            return;
        }
        owned = std::move(expanded.value());
    }
    const FormulaExpr& cur = owned ? *owned : *parsed;
    if (has_ref_outside_grid(cur)) {
        if (!owned) owned = *parsed;
        guard_grid(*owned);
    }
    n.expr = owned ? std::make_shared<const FormulaExpr>(std::move(*owned)) : parsed;
    const CallReads reads = call_reads(*n.expr);
    n.volatile_ = reads.unnamed_cells;
    n.reads_hidden = reads.hidden_rows;
}

// Files node `id` as a reader of every cell and range it reads.
void Recalculator::Impl::link(uint32_t id) {
    const Node& n = nodes[id];
    // Scratch kept between calls: no allocation per linked formula.
    std::vector<uint64_t>& cells_read = link_cells;
    std::vector<const FormulaExpr*>& stack = link_stack;
    cells_read.clear();
    stack.clear();
    if (n.compact) {
        const CompactUse& u = *n.compact;
        auto sheet_of = [&](uint32_t slot) { return slot ? u.sheets[slot - 1] : n.sheet; };
        u.f->each_read(
            n.dr, n.dc,
            [&](uint32_t slot, uint32_t r, uint32_t c) {
                if (packable(r, c)) cells_read.push_back(pack(sheet_of(slot), r, c));
            },
            [&](uint32_t slot, uint32_t top, uint32_t left, uint32_t bottom, uint32_t right) {
                add_range(sheet_of(slot), std::min(top, bottom), std::max(top, bottom), std::min(left, right),
                          std::max(left, right), id);
            });
    } else {
        stack.push_back(n.expr.get());
    }
    // A shared form's references as this copy reads them.
    eval::EvalEnv moved;
    moved.dr = n.compact ? 0 : n.dr;
    moved.dc = n.compact ? 0 : n.dc;
    const eval::EvalEnvScope at_copy(moved);
    // The sheets a reference reads: its own, the one it names, or every
    // sheet of a span in tab order.
    auto sheets_of = [&](const OptionalQualifier& q, auto&& each) {
        if (!q) return each(n.sheet);
        auto first = sheet_index.find(verdamo_types::sheet_key(q->name));
        if (first == sheet_index.end()) return;
        if (!q->is_span()) return each(first->second);
        auto last = sheet_index.find(verdamo_types::sheet_key(q->last));
        if (last == sheet_index.end()) return;
        const uint32_t a = tab_of[first->second], b = tab_of[last->second];
        for (uint32_t t = std::min(a, b); t <= std::max(a, b) && t < in_tab_order.size(); ++t) each(in_tab_order[t]);
    };
    while (!stack.empty()) {
        const FormulaExpr* e = stack.back();
        stack.pop_back();
        switch (e->kind()) {
        case FormulaExpr::Kind::CellRef: {
            const auto& c = e->as<CellRef>();
            const uint32_t row = moved.row_of(c.row, c.row_abs), col = moved.col_of(c.col, c.col_abs);
            sheets_of(c.sheet, [&](uint32_t s) {
                if (packable(row, col)) cells_read.push_back(pack(s, row, col));
            });
            break;
        }
        case FormulaExpr::Kind::Range: {
            const auto& r = e->as<Range>();
            const eval::RangeCorners k = eval::range_corners(r);
            sheets_of(r.sheet, [&](uint32_t s) {
                add_range(s, std::min(k.start_row, k.end_row), std::max(k.start_row, k.end_row),
                          std::min(k.start_col, k.end_col), std::max(k.start_col, k.end_col), id);
            });
            break;
        }
        case FormulaExpr::Kind::TableRef: {
            // The cells the reference names as the table is now.
            const auto& t = e->as<TableRef>();
            const TableShape* shape = find_table(tables, t, sheets[n.sheet], n.row, n.col);
            if (!shape) break;
            auto s = sheet_index.find(shape->sheet);
            const eval::TableArea a = eval::table_area(t, shape->table, n.row);
            if (s == sheet_index.end() || a.error) break;
            add_range(s->second, a.top, a.bottom, a.left, a.right, id);
            break;
        }
        case FormulaExpr::Kind::Call: {
            // A sum range read past its reference: the area it is read in.
            if (const auto r = resized_read(e->as<Call>(), &tables, sheets[n.sheet], n.row, n.col)) {
                auto add = [&](uint32_t s) {
                    add_range(s, r->area.first_row, r->area.last_row, r->area.first_col, r->area.last_col, id);
                };
                if (r->table) {
                    if (auto s = sheet_index.find(r->table->sheet); s != sheet_index.end()) add(s->second);
                } else {
                    const CellRef* c = r->read->get_if<CellRef>();
                    sheets_of(c ? c->sheet : r->read->as<Range>().sheet, add);
                }
            }
            push_operands(*e, stack);
            break;
        }
        default: push_operands(*e, stack); break;
        }
    }
    if (cells_read.size() > 1) {
        std::sort(cells_read.begin(), cells_read.end());
        cells_read.erase(std::unique(cells_read.begin(), cells_read.end()), cells_read.end());
    }
    for (uint64_t k : cells_read) cell_readers.emplace_back(k, id);
}

Status Recalculator::Impl::rebuild(const WorkbookInputs& wb) {
    built = false;
    full_order_valid = false;
    nodes.clear();
    texts.clear();
    left_out_messages.clear();
    compacts.clear();
    node_keys.clear();
    cell_readers.clear();
    names = wb.names;
    tables = wb.tables;
    sheet_names = wb.sheet_names;
    external = wb.external;
    name_book = std::make_unique<NameBook>(names, &sheet_names, &tables, external.get());

    sheets.clear();
    for (const auto& [key, _] : *wb.cells) sheets.push_back(key);
    std::sort(sheets.begin(), sheets.end());
    sheet_index.clear();
    for (uint32_t i = 0; i < sheets.size(); ++i) sheet_index.emplace(sheets[i], i);
    ranges.assign(sheets.size(), SheetRanges{});
    range_keys.clear();
    range_ids.clear();
    range_links.clear();
    // Tab order: the listed sheets first, then any others by key.
    in_tab_order.clear();
    tab_of.assign(sheets.size(), UINT32_MAX);
    shown.assign(sheets.size(), std::string());
    for (size_t t = 0; t < wb.tab_order.size(); ++t) {
        auto it = sheet_index.find(wb.tab_order[t]);
        if (it == sheet_index.end() || tab_of[it->second] != UINT32_MAX) continue;
        if (t < wb.tab_names.size()) shown[it->second] = wb.tab_names[t];
        tab_of[it->second] = uint32_t(in_tab_order.size());
        in_tab_order.push_back(it->second);
    }
    for (uint32_t i = 0; i < sheets.size(); ++i) {
        if (tab_of[i] != UINT32_MAX) continue;
        tab_of[i] = uint32_t(in_tab_order.size());
        in_tab_order.push_back(i);
    }

    // Positions are ordered before any node is made: sorting the nodes
    // themselves would move their texts and trees around.
    std::vector<std::pair<uint64_t, const verdamo_types::FormulaText*>> at;
    size_t stored = 0;
    for (const auto& [_, map] : *wb.cells) stored += map.size();
    at.reserve(stored);
    for (uint32_t s = 0; s < sheets.size(); ++s)
        for (const auto& e : wb.cells->at(sheets[s]))
            if (e.cell.formula && packable(e.row(), e.col())) at.emplace_back(pack(s, e.row(), e.col()), &e.cell.formula);
    // Cells loaded from a file usually come in order already.
    auto by_position = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (!std::is_sorted(at.begin(), at.end(), by_position)) std::sort(at.begin(), at.end(), by_position);
    nodes.reserve(at.size());
    node_keys.reserve(at.size());
    for (const auto& [key, formula] : at) {
        Node& n = nodes.emplace_back();
        n.sheet = uint32_t(key >> 40);
        n.row = uint32_t(key >> 16) & 0xFFFFFFu;
        n.col = uint32_t(key & 0xFFFFu);
        n.dynamic = formula->dynamic();
        node_keys.push_back(key);
    }
    texts_live = 0;
    cell_readers.reserve(nodes.size());
    // Only the texts still in use stay cached.
    verdamo_types::TextMap<ExprPtrShared> cache;
    templates.clear();
    last_template = nullptr;
    left_out.clear();
    volatiles.clear();
    hidden_readers.clear();
    for (uint32_t id = 0; id < nodes.size(); ++id) {
        // Left half built, the graph is built again by the next run.
        VD_CHECK(verdamo_types::work_tick());
        Node& n = nodes[id];
        prepare(n, *at[id].second, cache);
        if (!n.live()) {
            if (n.left_out) left_out.push_back(id);
            continue;
        }
        if (n.volatile_) volatiles.push_back(id);
        if (n.reads_hidden) hidden_readers.push_back(id);
        n.placed = false;
        if (wb.array_anchors) {
            if (auto a = wb.array_anchors->find(sheets[n.sheet]); a != wb.array_anchors->end())
                n.placed = a->second.count({n.row, n.col}) != 0;
        }
        link(id);
    }
    anchors_built = wb.array_anchors;
    ran_at.assign(nodes.size(), 0);
    if (!std::is_sorted(cell_readers.begin(), cell_readers.end())) sort_by_cell(cell_readers);
    live_count = 0;
    for (const Node& n : nodes) live_count += n.live();
    finish_ranges();
    pass_cost = nodes.size() + cell_readers.size() + range_cells;
    parse_cache = std::move(cache);
    // The forms stay for the formulas patches add: a copy entered later
    // shares its form with those already here.
    independent = no_formula_reads_another();

    built = true;
    return {};
}

// Files the readers of each range by range, in node order, once each; what
// evaluating every reader's range reads, for the cost of a pass.
void Recalculator::Impl::finish_ranges() {
    for (SheetRanges& r : ranges) r.finish();
    range_start.assign(range_keys.size() + 1, 0);
    for (const auto& [range, _] : range_links) ++range_start[range + 1];
    for (size_t i = 1; i < range_start.size(); ++i) range_start[i] += range_start[i - 1];
    range_readers.resize(range_links.size());
    {
        std::vector<uint32_t> fill(range_start.begin(), range_start.end() - 1);
        for (const auto& [range, reader] : range_links) range_readers[fill[range]++] = reader;
    }
    // A formula naming one range twice reads it once. Links come in reader
    // order, but for those a patch adds after the others.
    uint32_t out = 0;
    range_cells = 0;
    for (size_t i = 0; i + 1 < range_start.size(); ++i) {
        const uint32_t from = range_start[i], to = range_start[i + 1];
        if (!std::is_sorted(range_readers.begin() + from, range_readers.begin() + to))
            std::sort(range_readers.begin() + from, range_readers.begin() + to);
        range_start[i] = out;
        for (uint32_t k = from; k < to; ++k)
            if (k == from || range_readers[k] != range_readers[k - 1]) range_readers[out++] = range_readers[k];
    }
    range_start.back() = out;
    range_readers.resize(out);
    range_readers.shrink_to_fit();
    range_links = {};
    for (size_t i = 0; i < range_keys.size(); ++i) {
        const RangeKey& k = range_keys[i];
        range_cells += (uint64_t(k.last_row) - k.first_row + 1) * (uint64_t(k.last_col) - k.first_col + 1) *
                       (range_start[i + 1] - range_start[i]);
    }
}

bool Recalculator::Impl::patch(const WorkbookInputs& wb, const DirtyCells& changed) {
    // (position, what the cell holds now: its formula, or null where none).
    std::vector<std::pair<uint64_t, const verdamo_types::FormulaText*>> now;
    std::vector<uint32_t> gone;  // ids of nodes replaced or removed
    size_t listed = 0;
    for (const auto& [_, list] : changed) listed += list.size();
    if (listed > std::max<size_t>(256, nodes.size() / 8)) return false;
    each_changed(*wb.cells, changed, [&](uint32_t sheet, CellKey k, const CellContent* cell, uint32_t id) {
        const verdamo_types::FormulaText* f = cell && cell->formula ? &cell->formula : nullptr;
        if (id != NO_NODE && f && same_formula(nodes[id], *f)) return true;
        if (id != NO_NODE) gone.push_back(id);
        if (f) now.emplace_back(pack(sheet, verdamo_types::key_row(k), verdamo_types::key_col(k)), f);
        return true;
    });
    // A walk cut short by a stop saw only some of the cells: the graph is
    // built again (which reads the stop) rather than patched from a part.
    if (!verdamo_types::work_state().ok()) return false;
    std::sort(gone.begin(), gone.end());
    gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
    std::sort(now.begin(), now.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    now.erase(std::unique(now.begin(), now.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
              now.end());
    if (gone.empty() && now.empty()) return true;
    // The texts replaced stay in the pool until they are most of it.
    if (texts.size() > 2 * texts_live + 4096) return false;
    for (uint32_t id : gone)
        if (!nodes[id].from_form()) texts_live -= nodes[id].text_size;

    // The nodes in position order again: those kept moved to their new ids,
    // the new ones merged in.
    std::vector<uint32_t> remap(nodes.size(), NO_NODE);
    std::vector<Node> merged;
    merged.reserve(nodes.size() - gone.size() + now.size());
    std::vector<uint32_t> added;
    std::vector<const verdamo_types::FormulaText*> added_texts;
    size_t g = 0, a = 0;
    for (uint32_t id = 0; id <= nodes.size(); ++id) {
        const uint64_t key = id < nodes.size() ? node_keys[id] : UINT64_MAX;
        for (; a < now.size() && now[a].first < key; ++a) {
            Node& n = merged.emplace_back();
            n.sheet = uint32_t(now[a].first >> 40);
            n.row = uint32_t(now[a].first >> 16) & 0xFFFFFFu;
            n.col = uint32_t(now[a].first & 0xFFFFu);
            n.dynamic = now[a].second->dynamic();
            added.push_back(uint32_t(merged.size() - 1));
            added_texts.push_back(now[a].second);
        }
        if (id == nodes.size()) break;
        if (g < gone.size() && gone[g] == id) {
            ++g;
            continue;
        }
        remap[id] = uint32_t(merged.size());
        merged.push_back(std::move(nodes[id]));
    }
    nodes = std::move(merged);
    node_keys.clear();
    for (const Node& n : nodes) node_keys.push_back(pack(n.sheet, n.row, n.col));

    // What the nodes kept read, under their new ids.
    std::erase_if(cell_readers, [&](const auto& e) { return remap[e.second] == NO_NODE; });
    for (auto& e : cell_readers) e.second = remap[e.second];
    range_links.clear();
    for (uint32_t i = 0; i + 1 < range_start.size(); ++i)
        for (uint32_t k = range_start[i]; k < range_start[i + 1]; ++k)
            if (const uint32_t to = remap[range_readers[k]]; to != NO_NODE) range_links.emplace_back(i, to);
    std::vector<uint64_t> ran(nodes.size(), 0);
    for (uint32_t id = 0; id < remap.size(); ++id)
        if (remap[id] != NO_NODE) ran[remap[id]] = ran_at[id];
    ran_at = std::move(ran);
    dynamic_reads.clear();
    reached_in.clear();

    // The new formulas, prepared and linked as a rebuild does.
    const size_t kept_readers = cell_readers.size();
    for (size_t i = 0; i < added.size(); ++i) {
        const uint32_t id = added[i];
        Node& n = nodes[id];
        prepare(n, *added_texts[i], parse_cache);
        if (!n.live()) continue;
        n.placed = false;
        if (wb.array_anchors) {
            if (auto an = wb.array_anchors->find(sheets[n.sheet]); an != wb.array_anchors->end())
                n.placed = an->second.count({n.row, n.col}) != 0;
        }
        link(id);
    }
    std::sort(cell_readers.begin() + ptrdiff_t(kept_readers), cell_readers.end());
    std::inplace_merge(cell_readers.begin(), cell_readers.begin() + ptrdiff_t(kept_readers), cell_readers.end());
    finish_ranges();

    left_out.clear();
    volatiles.clear();
    hidden_readers.clear();
    live_count = 0;
    for (uint32_t id = 0; id < nodes.size(); ++id) {
        const Node& n = nodes[id];
        if (!n.live()) {
            if (n.left_out) left_out.push_back(id);
            continue;
        }
        ++live_count;
        if (n.volatile_) volatiles.push_back(id);
        if (n.reads_hidden) hidden_readers.push_back(id);
    }
    pass_cost = nodes.size() + cell_readers.size() + range_cells;
    full_order_valid = false;
    independent = no_formula_reads_another();
    return true;
}

// f(sheet index, cell, its contents or null, the node there or NO_NODE) for
// each changed cell of a sheet the graph has, while f answers true.
// A statement may have changed a million cells: stopped part way (the
// caller reads work_state), the walk ends.
template <typename F>
void Recalculator::Impl::each_changed(const SheetCells& cells, const DirtyCells& changed, F&& f) const {
    uint64_t n = 0;
    for (const auto& [key, list] : changed) {
        auto sit = sheet_index.find(key);
        auto cit = cells.find(key);
        if (sit == sheet_index.end() || cit == cells.end()) continue;
        for (CellKey k : list) {
            if (!verdamo_types::work_tick_at(n++).ok()) return;
            const uint32_t r = verdamo_types::key_row(k), c = verdamo_types::key_col(k);
            if (!packable(r, c)) continue;
            if (!f(sit->second, k, cit->second.find_key(k), node_at(pack(sit->second, r, c)))) return;
        }
    }
}

bool Recalculator::Impl::formula_changed(const SheetCells& cells, const DirtyCells& changed) const {
    bool differs = false;
    each_changed(cells, changed, [&](uint32_t, CellKey, const CellContent* cell, uint32_t id) {
        const bool has = cell && cell->formula;
        differs = has != (id != NO_NODE) || (has && !same_formula(nodes[id], cell->formula));
        return !differs;
    });
    return differs;
}

bool Recalculator::Impl::changes_plain(const SheetCells& cells, const DirtyCells& changed) const {
    for (const auto& [key, list] : changed) {
        if (list.empty()) continue;
        auto sit = sheet_index.find(key);
        auto cit = cells.find(key);
        if (sit == sheet_index.end() || cit == cells.end()) return false;
        const uint32_t s = sit->second;
        const auto first = std::lower_bound(node_keys.begin(), node_keys.end(), pack(s, 0, 0));
        const auto last = std::lower_bound(first, node_keys.end(), pack(s + 1, 0, 0));
        if (uint64_t(last - first) != cit->second.formula_count()) return false;
        // The columns holding formulas, so most changed cells need no search.
        std::vector<bool> columns(verdamo_types::MAX_COLS + 1, false);
        for (auto it = first; it != last; ++it) columns[size_t(*it & 0xFFFFu)] = true;
        for (CellKey k : list) {
            const uint32_t r = verdamo_types::key_row(k), c = verdamo_types::key_col(k);
            if (!packable(r, c)) return false;
            if (c < columns.size() && !columns[c]) continue;
            if (std::binary_search(first, last, pack(s, r, c))) return false;
        }
    }
    return true;
}

void Recalculator::Impl::edited_formulas(const SheetCells& cells, const DirtyCells& changed,
                                         std::vector<std::pair<uint32_t, CellKey>>& out) const {
    each_changed(cells, changed, [&](uint32_t sheet, CellKey k, const CellContent* cell, uint32_t id) {
        if (cell && cell->formula && (id == NO_NODE || !same_formula(nodes[id], cell->formula)))
            out.emplace_back(sheet, k);
        return true;
    });
}

bool Recalculator::Impl::formulas_differ(const SheetCells& cells) const {
    size_t seen = 0;
    for (uint32_t s = 0; s < sheets.size(); ++s) {
        auto it = cells.find(sheets[s]);
        if (it == cells.end()) return true;
        for (const auto& e : it->second) {
            if (!e.cell.formula || !packable(e.row(), e.col())) continue;
            ++seen;
            const uint32_t id = node_at(pack(s, e.row(), e.col()));
            if (id == NO_NODE || !same_formula(nodes[id], e.cell.formula)) return true;
        }
    }
    return seen != nodes.size();
}

// No range is read and no cell read holds a formula: the graph has no
// edges. Both lists are sorted by position.
bool Recalculator::Impl::no_formula_reads_another() const {
    if (!std::all_of(ranges.begin(), ranges.end(), [](const SheetRanges& r) { return r.empty(); })) return false;
    for (size_t a = 0, b = 0; a < cell_readers.size() && b < node_keys.size();) {
        if (cell_readers[a].first < node_keys[b]) {
            ++a;
        } else if (node_keys[b] < cell_readers[a].first) {
            ++b;
        } else {
            return false;
        }
    }
    return true;
}

// Kahn's algorithm over `members` (sorted node ids): ties go by node order,
// and a node freed by another follows that node's readers in node order.
// Whatever a cycle holds up comes last, in node order.
std::vector<uint32_t> Recalculator::Impl::order(const std::vector<uint32_t>& members,
                                                const std::vector<std::pair<uint32_t, uint32_t>>& after,
                                                size_t* placed) {
    if (placed) *placed = members.size();
    if (independent && after.empty()) return members;
    std::vector<size_t> start(members.size() + 1, 0);
    std::vector<uint32_t> succ;
    succ.reserve(members.size());
    // Node id -> position in members, NO_NODE for the others; reset on the way out.
    std::vector<uint32_t>& local = member_at;
    if (local.size() != nodes.size()) local.assign(nodes.size(), NO_NODE);
    for (uint32_t i = 0; i < members.size(); ++i) local[members[i]] = i;
    struct Reset {
        std::vector<uint32_t>& local;
        const std::vector<uint32_t>& members;
        ~Reset() {
            for (uint32_t id : members) local[id] = NO_NODE;
        }
    } reset{local, members};
    std::vector<uint32_t> indeg(members.size(), 0);
    // A range holding a member is a node of its own: after the members
    // inside it, before the members reading it. Its place among the ranges
    // met here by range id (reset on the way out), its readers among the
    // members, and how many members inside it are still to come.
    constexpr uint32_t RANGE = 1u << 31;
    std::vector<uint32_t>& range_local = range_at;
    if (range_local.size() != range_keys.size()) range_local.assign(range_keys.size(), NO_NODE);
    std::vector<uint32_t> met_ranges, range_succ, range_indeg;
    std::vector<size_t> range_first{0};
    struct ResetRanges {
        std::vector<uint32_t>& local;
        const std::vector<uint32_t>& met;
        ~ResetRanges() {
            for (uint32_t r : met) local[r] = NO_NODE;
        }
    } reset_ranges{range_local, met_ranges};
    // Members come in position order, as the cell readers do: walk both
    // together (or search ahead, for a few members among many readers).
    const bool walk = members.size() * 8 >= cell_readers.size();
    size_t j = 0;
    for (uint32_t i = 0; i < members.size(); ++i) {
        const Node& n = nodes[members[i]];
        const uint64_t key = node_keys[members[i]];
        if (walk) {
            while (j < cell_readers.size() && cell_readers[j].first < key) ++j;
        } else {
            j = size_t(std::lower_bound(cell_readers.begin() + ptrdiff_t(j), cell_readers.end(),
                                        std::pair<uint64_t, uint32_t>(key, 0)) -
                       cell_readers.begin());
        }
        // The readers of one cell come once each, in node order.
        for (size_t k = j; k < cell_readers.size() && cell_readers[k].first == key; ++k) {
            const uint32_t li = local[cell_readers[k].second];
            if (li == NO_NODE) continue;
            succ.push_back(li);
            ++indeg[li];
        }
        ranges[n.sheet].holding(n.row, n.col, [&](uint32_t range) {
            uint32_t& v = range_local[range];
            if (v == NO_NODE) {
                v = uint32_t(met_ranges.size());
                met_ranges.push_back(range);
                for (uint32_t k = range_start[range]; k < range_start[range + 1]; ++k) {
                    const uint32_t li = local[range_readers[k]];
                    if (li == NO_NODE) continue;
                    range_succ.push_back(li);
                    ++indeg[li];
                }
                range_first.push_back(range_succ.size());
                range_indeg.push_back(0);
            }
            // A range no member reads orders nothing.
            if (range_first[v + 1] == range_first[v]) return;
            succ.push_back(RANGE | v);
            ++range_indeg[v];
        });
        start[i + 1] = succ.size();
    }
    // The extra edges, from the member followed to the member that follows.
    std::vector<std::pair<uint32_t, uint32_t>> extra;
    for (const auto& [reader, read] : after) {
        const uint32_t a = local[read], b = local[reader];
        if (a == NO_NODE || b == NO_NODE || a == b) continue;
        extra.emplace_back(a, b);
        ++indeg[b];
    }
    std::sort(extra.begin(), extra.end());
    std::vector<uint32_t> out;
    out.reserve(members.size());
    // Each member joins the queue at most once: a vector read from the front.
    std::vector<uint32_t> queue;
    queue.reserve(members.size());
    size_t head = 0;
    for (uint32_t i = 0; i < members.size(); ++i)
        if (indeg[i] == 0) queue.push_back(i);
    auto release = [&](uint32_t li) {
        if (--indeg[li] == 0) queue.push_back(li);
    };
    while (head < queue.size()) {
        const uint32_t i = queue[head++];
        out.push_back(members[i]);
        for (size_t k = start[i]; k < start[i + 1]; ++k) {
            const uint32_t s = succ[k];
            if (!(s & RANGE)) {
                release(s);
                continue;
            }
            // The last member inside a range frees the range, and so its readers.
            const uint32_t v = s & ~RANGE;
            if (--range_indeg[v] == 0)
                for (size_t r = range_first[v]; r < range_first[v + 1]; ++r) release(range_succ[r]);
        }
        if (extra.empty()) continue;
        for (auto it = std::lower_bound(extra.begin(), extra.end(), std::pair<uint32_t, uint32_t>(i, 0));
             it != extra.end() && it->first == i; ++it)
            release(it->second);
    }
    if (placed) *placed = out.size();
    if (out.size() == members.size()) return out;
    // What a cycle holds up still waits for a reader: the members and
    // ranges left, numbered members first, with the edges among them; each
    // cycle then runs whole before what reads it.
    std::vector<uint32_t> id_of(members.size() + met_ranges.size(), NO_NODE), key;
    for (uint32_t i = 0; i < id_of.size(); ++i) {
        const bool left = i < members.size() ? indeg[i] != 0 : range_indeg[i - members.size()] != 0;
        if (!left) continue;
        id_of[i] = uint32_t(key.size());
        key.push_back(i < members.size() ? i + 1 : 0);
    }
    std::vector<uint32_t> adj_start(key.size() + 1, 0), adj;
    auto edge = [&](uint32_t to) {
        if (id_of[to] != NO_NODE) adj.push_back(id_of[to]);
    };
    for (uint32_t i = 0; i < id_of.size(); ++i) {
        if (id_of[i] == NO_NODE) continue;
        if (i < members.size()) {
            for (size_t k = start[i]; k < start[i + 1]; ++k)
                edge(succ[k] & RANGE ? uint32_t(members.size()) + (succ[k] & ~RANGE) : succ[k]);
            for (auto it = std::lower_bound(extra.begin(), extra.end(), std::pair<uint32_t, uint32_t>(i, 0));
                 it != extra.end() && it->first == i; ++it)
                edge(it->second);
        } else {
            const uint32_t v = i - uint32_t(members.size());
            for (size_t r = range_first[v]; r < range_first[v + 1]; ++r) edge(range_succ[r]);
        }
        adj_start[id_of[i] + 1] = uint32_t(adj.size());
    }
    std::vector<uint32_t> local_of(key.size());
    for (uint32_t i = 0; i < id_of.size(); ++i)
        if (id_of[i] != NO_NODE) local_of[id_of[i]] = i;
    for (const uint32_t id : order_by_parts(adj_start, adj, key))
        if (key[id] != 0) out.push_back(members[local_of[id]]);
    return out;
}

// The workbook's sheets in tab order, as formulas read them.
class Recalculator::Impl::Book : public eval::WorkbookView {
public:
    Book(const Impl& m, const std::vector<const CellMap*>& maps, const HiddenRowsBySheet& hidden)
        : m_(m), maps_(maps), hidden_(m.in_tab_order.size(), nullptr) {
        for (const auto& [key, shape] : m.tables) {
            auto s = m.sheet_index.find(shape.sheet);
            if (s == m.sheet_index.end()) continue;
            eval::TableInfo& t = tables_.emplace(key, shape.table).first->second;
            t.sheet = m.tab_of[s->second];
        }
        for (const auto& [key, rows] : hidden) {
            auto s = m.sheet_index.find(key);
            if (s != m.sheet_index.end() && !rows.empty()) hidden_[m.tab_of[s->second]] = &rows;
        }
    }
    const eval::HiddenRows* hidden_rows(uint32_t sheet) const override {
        return sheet < hidden_.size() ? hidden_[sheet] : nullptr;
    }
    const eval::TableInfo* find_table(std::string_view key) const override {
        auto it = tables_.find(std::string(key));
        return it == tables_.end() ? nullptr : &it->second;
    }
    const eval::TableInfo* table_at(uint32_t sheet, uint32_t row, uint32_t col) const override {
        for (const auto& [_, t] : tables_)
            if (t.sheet == sheet && t.holds(row, col)) return &t;
        return nullptr;
    }
    uint32_t sheet_count() const override { return uint32_t(m_.in_tab_order.size()); }
    const CellMap* sheet_cells(uint32_t i) const override {
        const CellMap* c = i < m_.in_tab_order.size() ? maps_[m_.in_tab_order[i]] : nullptr;
        return c ? c : &eval::no_cells();
    }
    std::optional<uint32_t> find_sheet(std::string_view name) const override {
        auto it = m_.sheet_index.find(verdamo_types::sheet_key(name));
        if (it == m_.sheet_index.end()) return std::nullopt;
        return m_.tab_of[it->second];
    }
    std::optional<verdamo_types::SpillRect> spill_at(uint32_t sheet, uint32_t row, uint32_t col) const override {
        if (!m_.spills || sheet >= m_.in_tab_order.size()) return std::nullopt;
        auto s = m_.spills->find(m_.sheets[m_.in_tab_order[sheet]]);
        if (s == m_.spills->end()) return std::nullopt;
        auto it = s->second.find(verdamo_types::cell_key(row, col));
        if (it == s->second.end()) return std::nullopt;
        return it->second;
    }
    std::optional<verdamo_types::Rect> legacy_array_range(uint32_t sheet, uint32_t row, uint32_t col) const override {
        if (!m_.legacy_arrays || sheet >= m_.in_tab_order.size()) return std::nullopt;
        auto s = m_.legacy_arrays->find(m_.sheets[m_.in_tab_order[sheet]]);
        if (s == m_.legacy_arrays->end()) return std::nullopt;
        return eval::legacy_array_holding(s->second, row, col);
    }
    const PivotLayout* pivot_at(uint32_t sheet, uint32_t row, uint32_t col) const override {
        if (!m_.pivots || sheet >= m_.in_tab_order.size()) return nullptr;
        auto s = m_.pivots->find(m_.sheets[m_.in_tab_order[sheet]]);
        return s == m_.pivots->end() ? nullptr : pivot_holding(s->second, row, col);
    }
    std::string sheet_name(uint32_t i) const override {
        if (i >= m_.in_tab_order.size()) return {};
        const uint32_t s = m_.in_tab_order[i];
        return m_.shown[s].empty() ? m_.sheets[s] : m_.shown[s];
    }
    const ExternalBooks* external_books() const override { return m_.external.get(); }

private:
    const Impl& m_;
    const std::vector<const CellMap*>& maps_;
    verdamo_types::TextMap<eval::TableInfo> tables_;  // by table key
    std::vector<const eval::HiddenRows*> hidden_;              // by tab position
};

bool Recalculator::Impl::reached_by_run(const DirtyCells& changes, uint32_t id) {
    if (!run_reach_found) {
        run_reach.assign(nodes.size(), 0);
        RangeMarks marks;
        marks.begin(range_keys.size());
        std::vector<uint32_t> queue;
        auto add = [&](uint32_t n) {
            if (run_reach[n]) return;
            run_reach[n] = 1;
            queue.push_back(n);
        };
        for (const auto& [key, list] : changes) {
            auto sit = sheet_index.find(key);
            if (sit == sheet_index.end()) continue;
            for (CellKey k : list) {
                const uint32_t r = verdamo_types::key_row(k), c = verdamo_types::key_col(k);
                if (!packable(r, c)) continue;
                if (const uint32_t n = node_at(pack(sit->second, r, c)); n != NO_NODE) add(n);
                readers(sit->second, r, c, add, &marks);
            }
        }
        for (size_t i = 0; i < queue.size(); ++i) {
            const Node& n = nodes[queue[i]];
            readers(n.sheet, n.row, n.col, add, &marks);
        }
        run_reach_found = true;
    }
    return id < run_reach.size() && run_reach[id];
}

Result<Variant> Recalculator::Impl::evaluate_node(Node& n, const CellMap* map, std::string* limit_hit) {
    if (n.compact) {
        const CompactUse& u = *n.compact;
        Result<Variant> out = Variant();
        // Positions in the workbook view, for the OFFSET windows it notes.
        uint32_t tabs[eval::CompactFormula::MAX_SHEETS + 1] = {tab_of[n.sheet]};
        if (u.sheets.empty()) {
            out = u.f->run(*map, nullptr, n.dr, n.dc, scratch, tabs);
        } else {
            const CellMap* others[eval::CompactFormula::MAX_SHEETS];
            for (size_t i = 0; i < u.sheets.size(); ++i) {
                const CellMap* m = (*run_maps)[u.sheets[i]];
                others[i] = m ? m : &eval::no_cells();
                tabs[i + 1] = tab_of[u.sheets[i]];
            }
            out = u.f->run(*map, others, n.dr, n.dc, scratch, tabs);
        }
        if (!scratch.declined()) return out;
    }
    const FormulaExpr* expr = n.compact ? n.compact->tree.get() : n.expr.get();
    eval::EvalEnv e{book.get(), tab_of[n.sheet], n.row, n.col, n.array_mode(), 0, nullptr, limit_hit};
    e.dr = n.dr;
    e.dc = n.dc;
    std::optional<SheetNameCalls> calls;
    if (name_book && !name_book->empty()) e.names = &calls.emplace(*name_book, sheets[n.sheet]);
    const eval::EvalEnvScope env(e);
    // A result with a tail (a whole column's rows alike) goes to the cells
    // as it is: a spill finds its room, or none, without writing it out.
    const eval::TailsScope tails(true, eval::may_keep_tail(*expr));
    // One captured pointer keeps the callable within std::function's inline
    // storage: no allocation per formula.
    const struct {
        const FormulaExpr* expr;
        const CellMap* map;
    } job{expr, map};
    return eval::with_sheet_context(tab_pos[n.sheet], sheet_count,
                                    [&job]() { return eval::evaluate_same_sheet(*job.expr, *job.map); });
}

// evaluate_node, noting the cells the formula reaches through references it
// builds, to be checked once the pass is done.
Result<Variant> Recalculator::Impl::evaluate_reaching(uint32_t id, const CellMap* map, std::string* limit_hit) {
    noted.clear();
    Result<Variant> outcome = Variant();
    {
        const eval::DynamicReadsScope reads(noted);
        outcome = evaluate_node(nodes[id], map, limit_hit);
    }
    std::vector<DynamicArea>& areas = dynamic_reads[id];
    areas.clear();
    for (const eval::Area& a : noted)
        if (a.sheet < in_tab_order.size()) areas.push_back({in_tab_order[a.sheet], a.top, a.left, a.bottom, a.right});
    if (!areas.empty() && reached_in[id] != reach_stamp) {
        reached_in[id] = reach_stamp;
        reached.push_back(id);
    }
    return outcome;
}

Status Recalculator::Impl::evaluate(const WorkbookInputs& wb, const std::vector<uint32_t>& order, ResultSink& sink) {
    std::vector<const CellMap*> maps(sheets.size(), nullptr);
    for (uint32_t s = 0; s < sheets.size(); ++s) {
        auto it = wb.cells->find(sheets[s]);
        if (it != wb.cells->end()) maps[s] = &it->second;
    }
    // Ranges, criteria and lookup indexes shared by the formulas of this
    // pass; every result stored below is reported to it.
    // Sheets whose results the sink lets the pass write in place.
    std::vector<CellMap*> direct(sheets.size(), nullptr);
    std::vector<uint8_t> asked(sheets.size(), 0);
    // A kept cache sees the pass's writes itself; a pass's own is told.
    std::optional<eval::PassCacheScope> shared;
    std::optional<eval::KeptCacheScope> kept;
    if (fast && wb.kept) kept.emplace(*wb.kept, wb.kept_context);
    else if (fast) shared.emplace();
    book = std::make_unique<Book>(*this, maps, wb.hidden_rows);
    run_maps = &maps;
    struct DropBook {
        std::unique_ptr<Book>& b;
        const std::vector<const CellMap*>*& maps;
        ~DropBook() {
            b.reset();
            maps = nullptr;
        }
    } drop{book, run_maps};
    last.reserve(order.size());
    std::string limit_hit;
    for (uint32_t id : order) {
        Node& n = nodes[id];
        if (!n.live() || !maps[n.sheet]) continue;
        VD_CHECK(verdamo_types::work_tick());
        // What the formula made is gone once its value is in its cells
        // (those count where they are).
        const verdamo_types::MemoryMark made;
        limit_hit.clear();
        Result<Variant> outcome = n.volatile_ && id < dynamic_reads.size()
                                      ? evaluate_reaching(id, maps[n.sheet], &limit_hit)
                                      : evaluate_node(n, maps[n.sheet], &limit_hit);
        // Stopped inside the formula: whatever it came to is no answer, and
        // its cell keeps its value for the next run. A macro run's memory
        // budget refusing work pending from before the run is the exception:
        // that formula alone gives way, marked for a later pass.
        auto give_way = [&](Status& stopped) {
            if (!wb.run_changes || !verdamo_types::work_refused() || reached_by_run(*wb.run_changes, id)) return false;
            verdamo_types::work_forgive_refusal();
            sink.held(sheets[n.sheet], n.row, n.col, std::move(stopped).error());
            return true;
        };
        if (Status stopped = verdamo_types::work_state(); !stopped.ok()) {
            if (!give_way(stopped)) return stopped;
            outcome = Variant::error(verdamo_types::ExcelError::Num);
            limit_hit.clear();
        }
        last.push_back(id);
        if (!outcome.ok()) {
            // One formula's failure is its cell's error value; the pass goes on.
            const verdamo_types::ExcelError e = failure_error(outcome.error());
            // An error condition is a value like any result; only a limit is
            // reported as the formula's failure.
            if (!eval::failure_value(outcome.error())) {
                sink.failed(sheets[n.sheet], n.row, n.col, std::move(outcome).error());
                limit_hit.clear();
            }
            outcome = Variant::error(e);
        }
        // A limit the formula met and answered with an error value of its own.
        if (!limit_hit.empty()) sink.failed(sheets[n.sheet], n.row, n.col, limit_hit);
        Variant& v = outcome.value();
        ran_at[id] = ++clock;
        // A dynamic-array formula's result of several values spills; from
        // then on this pass places its results as an anchor's.
        if (n.dynamic && !n.placed && v.is_array() && eval::element_total(v) > 1) n.placed = true;
        if (n.placed) {
            // The sink places an array formula's result over the cells it
            // fills; formulas that read those cells before now are stale.
            SpillWrite w{id, clock, {}};
            bool reshaped = sink.store_array(sheets[n.sheet], n.row, n.col, formula_cell_value(std::move(v)), w.cells);
            // The cells of its spill refused: the same, its spill gone.
            if (Status placing = verdamo_types::work_state(); !placing.ok()) {
                if (!give_way(placing)) return placing;
                sink.store_array(sheets[n.sheet], n.row, n.col, Variant::error(verdamo_types::ExcelError::Num),
                                 w.cells);
                reshaped = true;
            }
            // Cells added or removed move others in their map: nothing kept
            // from it may be read again.
            if (reshaped && shared) {
                shared->reset();
            } else if (shared) {
                shared->note_write(maps[n.sheet], n.row, n.col);
                for (CellKey k : w.cells)
                    shared->note_write(maps[n.sheet], verdamo_types::key_row(k), verdamo_types::key_col(k));
            }
            if (!w.cells.empty()) spill_writes.push_back(std::move(w));
            continue;
        }
        // A plain formula holds one value: an array result gives its first.
        if (v.is_array()) {
            const Variant* first = eval::element_total(v) ? eval::array_at(v.as_array(), 0, 0) : nullptr;
            v = first ? Variant(*first) : Variant();
        }
        // A finite number is stored as it is; the rest goes through the rule.
        if (!v.is_integer() && !(v.is_float() && std::isfinite(v.as_float()))) v = formula_cell_value(std::move(v));
        if (shared) shared->note_write(maps[n.sheet], n.row, n.col);
        if (!asked[n.sheet]) {
            direct[n.sheet] = sink.writable(sheets[n.sheet]);
            asked[n.sheet] = 1;
        }
        if (CellMap* d = direct[n.sheet]) {
            if (CellContent* c = d->find(n.row, n.col)) d->set_value(*c, std::move(v));
        } else {
            sink.store(sheets[n.sheet], n.row, n.col, std::move(v));
        }
    }
    return {};
}

Status Recalculator::run(const WorkbookInputs& wb, const DirtyCells* changed, bool tracked, bool full,
                         ResultSink& sink) {
    const eval::CalculationClockScope one_instant;
    VD_CHECK(impl_->run(wb, changed, tracked, full, sink));
    // Formulas that are not evaluated are never silent: every run lists them.
    for (uint32_t id : impl_->left_out) {
        const Node& n = impl_->nodes[id];
        sink.failed(impl_->sheets[n.sheet], n.row, n.col, impl_->left_out_messages[n.left_out - 1]);
    }
    return {};
}

Status Recalculator::Impl::run(const WorkbookInputs& wb, const DirtyCells* changed, bool tracked, bool full,
                               ResultSink& sink) {
    Impl& m = *this;
    m.last.clear();
    m.run_reach_found = false;
    bool same_sheets = m.built && m.sheets.size() == wb.cells->size();
    if (same_sheets) {
        for (const auto& [key, _] : *wb.cells) same_sheets = same_sheets && m.sheet_index.count(key);
    }
    // New sheets or names change what formulas mean: everything runs again.
    // A table that grew, moved or was renamed changes what its references
    // read: the graph is rebuilt from the tables as they are now.
    const bool inputs_changed = m.built && (!same_sheets || m.names != wb.names || m.tables != wb.tables ||
                                            m.sheet_names != wb.sheet_names || m.external != wb.external);
    if (inputs_changed) full = true;
    // Formulas stored since the last run, listed among the changed cells,
    // run with what reads them; the graph they were missing from is built
    // again first. Without a graph to compare with, every formula runs.
    if (wb.formulas_edited && !full && (!m.built || !tracked || !changed)) full = true;
    std::vector<std::pair<uint32_t, CellKey>> edited;  // (sheet index, cell) of the graph before
    // Values written over values alone (the common edit) leave the graph as
    // it is: found without looking at each changed cell's content.
    const bool plain = m.built && changed && m.changes_plain(*wb.cells, *changed);
    if (!full && changed && !plain) m.edited_formulas(*wb.cells, *changed, edited);
    bool stale = !m.built || !tracked || inputs_changed || !m.same_anchors(wb.array_anchors);
    // Formulas stored or removed since: the graph takes those alone.
    const bool formulas_moved = !stale && changed && !plain &&
                                (!edited.empty() || m.formula_changed(*wb.cells, *changed));
    // The walks over the changed cells end where a stop comes: nothing changed yet.
    VD_CHECK(verdamo_types::work_state());
    if (formulas_moved) stale = !m.patch(wb, *changed);
    // A full run reads every formula anyway; comparing them with the graph
    // also catches formulas that a path stored without tracking them.
    if (!stale && full) stale = m.formulas_differ(*wb.cells);
    if (stale) VD_CHECK(m.rebuild(wb));
    m.tab_pos.assign(m.sheets.size(), 1);
    for (uint32_t t = 0; t < wb.tab_order.size(); ++t) {
        if (auto it = m.sheet_index.find(wb.tab_order[t]); it != m.sheet_index.end() && m.tab_pos[it->second] == 1)
            m.tab_pos[it->second] = t + 1;
    }
    m.sheet_count = uint32_t(std::max<size_t>(wb.tab_order.size(), 1));
    m.spills = wb.spills;
    m.legacy_arrays = wb.legacy_arrays;
    m.pivots = wb.pivots;
    m.spill_writes.clear();
    // A formula left out holds the error value of its failure, never a value
    // it was saved with; the formulas that read it run again when it takes it.
    for (uint32_t id : m.left_out) {
        const Node& n = m.nodes[id];
        const Variant error = Variant::error(n.left_out_error);
        auto cells = wb.cells->find(m.sheets[n.sheet]);
        const CellContent* cell = cells == wb.cells->end() ? nullptr : cells->second.find(n.row, n.col);
        if (!cell || cell->value == error) continue;
        sink.store(m.sheets[n.sheet], n.row, n.col, error);
        full = true;
    }
    m.reached.clear();
    // Only a workbook with formulas that reach cells at run time keeps room
    // for what they reach.
    if (m.volatiles.empty()) {
        m.dynamic_reads.clear();
        m.reached_in.clear();
    } else if (m.dynamic_reads.size() != m.nodes.size() || ++m.reach_stamp == 0) {
        m.dynamic_reads.assign(m.nodes.size(), {});
        m.reached_in.assign(m.nodes.size(), 0);
        m.reach_stamp = 1;
    }
    // Rows hidden or shown since the last run change what SUBTOTAL and
    // AGGREGATE read without any cell changing.
    const bool hiding_changed = m.hidden_seen != wb.hidden_rows;
    if (hiding_changed) m.hidden_seen = wb.hidden_rows;

    // Formulas entered since the last run were evaluated then: a run leaves
    // those that nothing it changes or evaluates reaches.
    const std::vector<uint32_t> fresh = m.still_fresh(wb);
    // One mark per node: a batch of entered formulas is most of the nodes.
    std::vector<uint8_t> marks;
    auto without = [&](std::vector<uint32_t>& ids, const std::vector<uint32_t>& kept) {
        if (kept.empty()) return;
        marks.assign(m.nodes.size(), 0);
        for (uint32_t id : kept) marks[id] = 1;
        std::erase_if(ids, [&](uint32_t id) { return marks[id] != 0; });
    };
    auto run_all = [&]() -> Status {
        if (!m.full_order_valid) {
            std::vector<uint32_t> all;
            all.reserve(m.nodes.size());
            for (uint32_t id = 0; id < m.nodes.size(); ++id)
                if (m.nodes[id].live()) all.push_back(id);
            m.full_order = m.order(all);
            m.full_order_valid = true;
        }
        const std::vector<uint32_t> kept = fresh.empty() ? fresh : m.untouched(fresh, nullptr);
        if (kept.empty()) {
            VD_CHECK(m.evaluate(wb, m.full_order, sink));
        } else {
            std::vector<uint32_t> order = m.full_order;
            without(order, kept);
            VD_CHECK(m.evaluate(wb, order, sink));
        }
        return m.settle(wb, sink);
    };
    if (full) return run_all();
    if (!changed && !hiding_changed) return {};
    // Formulas downstream of the changed cells. Formulas that read the clock
    // or cells their text does not name run every time, with what reads
    // them; so do spills that found no room, and the readers of hidden rows
    // when the hiding changed. A large edit that reaches a share of the
    // formulas runs them all: its bookkeeping stays a small part of a whole
    // pass.
    Walk walk(m, std::max(m.live_count / LARGE_EDIT_SHARE, LARGE_EDIT_FLOOR),
              std::max<uint64_t>(m.pass_cost / LARGE_EDIT_SHARE, 16 * LARGE_EDIT_FLOOR));
    for (uint32_t id : m.volatiles) walk.add(id);
    for (const auto& [sheet, k] : edited) {
        // The sheets are the ones the graph had: a new sheet runs everything.
        const uint32_t id = m.node_at(pack(sheet, verdamo_types::key_row(k), verdamo_types::key_col(k)));
        if (id != NO_NODE && m.nodes[id].live()) walk.add(id);
    }
    if (hiding_changed)
        for (uint32_t id : m.hidden_readers) walk.add(id);
    for (const auto& [key, list] : wb.rerun) {
        auto sit = m.sheet_index.find(key);
        if (sit == m.sheet_index.end()) continue;
        for (CellKey k : list) {
            const uint32_t r = verdamo_types::key_row(k), c = verdamo_types::key_col(k);
            if (!packable(r, c)) continue;
            if (const uint32_t id = m.node_at(pack(sit->second, r, c)); id != NO_NODE && m.nodes[id].live())
                walk.add(id);
        }
    }
    if (changed)
        for (const auto& [key, list] : *changed) {
            auto sit = m.sheet_index.find(key);
            if (sit == m.sheet_index.end()) continue;
            for (CellKey k : list)
                if (!walk.add_readers(sit->second, verdamo_types::key_row(k), verdamo_types::key_col(k)))
                    return run_all();
        }
    std::vector<uint32_t> affected;
    if (!walk.finish(affected)) return run_all();
    if (!fresh.empty()) {
        std::vector<uint32_t> evaluated = affected;
        without(evaluated, fresh);
        without(affected, m.untouched(fresh, &evaluated));
    }
    VD_CHECK(m.evaluate(wb, m.order(affected), sink));
    return m.settle(wb, sink);
}

std::vector<uint32_t> Recalculator::Impl::still_fresh(const WorkbookInputs& wb) {
    std::vector<uint32_t> out;
    if (wb.fresh.empty()) return out;
    // Each formula a late change reaches, with the last change that does:
    // the changes are taken newest first, and a formula is met once.
    // Meeting a formula costs less than running it, so any number may be
    // met (a batch whose formulas read a range its earlier ones fill meets
    // every reader, and finds them up to date); only looking through many
    // readers and ranges gives up.
    constexpr uint64_t UNREACHED = UINT64_MAX;
    std::vector<uint64_t> reached_by(nodes.size(), UNREACHED);
    Walk walk(*this, SIZE_MAX, std::max<uint64_t>(pass_cost / LARGE_EDIT_SHARE, 16 * LARGE_EDIT_FLOOR));
    size_t done = 0;
    for (size_t i = wb.late.size(); i-- > 0;) {
        const auto& [s, k] = wb.late[i];
        auto sit = s < wb.late_sheets.size() ? sheet_index.find(wb.late_sheets[s]) : sheet_index.end();
        if (sit == sheet_index.end()) continue;
        // Finding out costs more than a share of a pass: every one runs.
        if (!walk.add_readers(sit->second, verdamo_types::key_row(k), verdamo_types::key_col(k))) return out;
        for (; done < walk.queue.size(); ++done) {
            const uint32_t id = walk.queue[done];
            reached_by[id] = i;
            if (!walk.add_readers(nodes[id].sheet, nodes[id].row, nodes[id].col)) return out;
        }
    }
    // Spills that found no room try again.
    std::unordered_set<uint64_t> rerun;
    for (const auto& [key, list] : wb.rerun) {
        auto sit = sheet_index.find(key);
        if (sit == sheet_index.end()) continue;
        for (CellKey k : list) rerun.insert(pack(sit->second, verdamo_types::key_row(k), verdamo_types::key_col(k)));
    }
    // The graph's sheet of each listed one, found once.
    std::vector<uint32_t> sheet_of(wb.late_sheets.size(), UINT32_MAX);
    for (size_t i = 0; i < wb.late_sheets.size(); ++i)
        if (auto sit = sheet_index.find(wb.late_sheets[i]); sit != sheet_index.end()) sheet_of[i] = sit->second;
    for (const WorkbookInputs::Fresh& f : wb.fresh) {
        const uint32_t sheet = f.sheet < sheet_of.size() ? sheet_of[f.sheet] : UINT32_MAX;
        const uint32_t r = verdamo_types::key_row(f.cell), c = verdamo_types::key_col(f.cell);
        if (sheet == UINT32_MAX || !packable(r, c)) continue;
        const uint64_t at = pack(sheet, r, c);
        const uint32_t id = node_at(at);
        if (id == NO_NODE || !nodes[id].live() || nodes[id].volatile_ || rerun.count(at)) continue;
        if (reached_by[id] != UNREACHED && reached_by[id] >= f.seq) continue;
        out.push_back(id);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<uint32_t> Recalculator::Impl::untouched(const std::vector<uint32_t>& fresh,
                                                   const std::vector<uint32_t>* evaluated) {
    Walk walk(*this, SIZE_MAX, UINT64_MAX);
    auto from = [&](uint32_t id) { walk.add_readers(nodes[id].sheet, nodes[id].row, nodes[id].col); };
    if (evaluated) {
        for (uint32_t id : *evaluated) from(id);
    } else {
        // Every other live formula, in one walk beside the sorted list.
        auto next = fresh.begin();
        for (uint32_t id = 0; id < nodes.size(); ++id) {
            while (next != fresh.end() && *next < id) ++next;
            if (nodes[id].live() && !(next != fresh.end() && *next == id)) from(id);
        }
    }
    std::vector<uint32_t> reached;
    walk.finish(reached);
    std::vector<uint32_t> out;
    std::set_difference(fresh.begin(), fresh.end(), reached.begin(), reached.end(), std::back_inserter(out));
    return out;
}

bool Recalculator::Impl::gave_room(const WorkbookInputs& wb, uint32_t sheet, const SpillWrite& w) const {
    const auto it = wb.cells->find(sheets[sheet]);
    if (it == wb.cells->end()) return false;
    return std::any_of(w.cells.begin(), w.cells.end(), [&](CellKey k) {
        const CellContent* c = it->second.find(verdamo_types::key_row(k), verdamo_types::key_col(k));
        return !c || (!c->formula && c->value.is_empty());
    });
}

void Recalculator::Impl::add_blocked_before(uint32_t sheet, uint64_t at, Walk& walk) const {
    if (!spills) return;
    const auto it = spills->find(sheets[sheet]);
    if (it == spills->end()) return;
    for (const auto& [anchor, rect] : it->second) {
        if (rect.rows != 0 && rect.cols != 0) continue;
        const uint32_t r = verdamo_types::key_row(anchor), c = verdamo_types::key_col(anchor);
        if (!packable(r, c)) continue;
        if (const uint32_t id = node_at(pack(sheet, r, c)); id != NO_NODE && nodes[id].live() && ran_at[id] < at)
            walk.add(id);
    }
}

// Two kinds of reads nothing orders: the cells an array formula fills, and
// the cells a formula reaches through references built as it runs (INDIRECT,
// OFFSET, "A1#"). A formula that read such a cell before this pass wrote it,
// and what reads that formula, run again, after the formulas they reached,
// until no formula read a cell before it was written. Formulas that feed each
// other that way stop after a few rounds; one reading its own cells is a
// cycle and runs once.
Status Recalculator::Impl::settle(const WorkbookInputs& wb, ResultSink& sink) {
    constexpr int MAX_ROUNDS = 16;
    // Formulas that reach each other at run time form a cycle: its members
    // ran once in this pass, as a cycle's do, and are left alone.
    std::unordered_set<uint32_t> cyclic;
    // The columns holding formulas, by sheet: most areas reached at run time
    // (an OFFSET window over amounts) hold none, and are passed at once.
    std::vector<std::vector<uint64_t>> formula_columns;
    if (!reached.empty())
        for (const uint64_t key : node_keys) {
            const size_t s = size_t(key >> 40), c = size_t(key & 0xFFFFu);
            if (s >= formula_columns.size()) formula_columns.resize(s + 1);
            auto& bits = formula_columns[s];
            if (bits.empty()) bits.assign((size_t(1) << 16) / 64, 0);
            bits[c / 64] |= uint64_t(1) << (c % 64);
        }
    auto may_hold_formulas = [&](const DynamicArea& a) {
        if (a.sheet >= formula_columns.size() || formula_columns[a.sheet].empty()) return false;
        const auto& bits = formula_columns[a.sheet];
        const size_t right = std::min<size_t>(a.right, (size_t(1) << 16) - 1);
        for (size_t c = a.left; c <= right; ++c) {
            if (c % 64 == 0 && c + 63 <= right) {
                if (bits[c / 64]) return true;
                c += 63;
            } else if (bits[c / 64] >> (c % 64) & 1) {
                return true;
            }
        }
        return false;
    };
    for (int round = 0; round < MAX_ROUNDS && (!spill_writes.empty() || !reached.empty()); ++round) {
        const std::vector<SpillWrite> writes = std::move(spill_writes);
        spill_writes.clear();
        Walk walk(*this, SIZE_MAX, UINT64_MAX);
        for (const SpillWrite& w : writes) {
            const uint32_t s = nodes[w.anchor].sheet;
            uint32_t top = UINT32_MAX, left = UINT32_MAX, bottom = 0, right = 0;
            spill_marks.begin(range_keys.size());
            for (CellKey k : w.cells) {
                const uint32_t r = verdamo_types::key_row(k), c = verdamo_types::key_col(k);
                top = std::min(top, r), bottom = std::max(bottom, r);
                left = std::min(left, c), right = std::max(right, c);
                readers(
                    s, r, c,
                    [&](uint32_t reader) {
                        if (reader != w.anchor && ran_at[reader] < w.at) walk.add(reader);
                    },
                    &spill_marks);
            }
            // Room the spill gave up may let an anchor that found none
            // before it spill now.
            if (gave_room(wb, s, w)) add_blocked_before(s, w.at, walk);
            // Reached at run time: any overlap with what the spill wrote.
            for (const uint32_t id : reached) {
                if (id == w.anchor || ran_at[id] >= w.at || w.cells.empty()) continue;
                for (const DynamicArea& a : dynamic_reads[id])
                    if (a.sheet == s && a.top <= bottom && a.bottom >= top && a.left <= right && a.right >= left) {
                        walk.add(id);
                        break;
                    }
            }
        }
        // Formulas that reached a formula evaluated after them. Many reach
        // the same cells (every row reading one spill): each area's latest
        // run is found once.
        std::unordered_map<RangeKey, uint64_t, RangeKeyHash> latest;
        for (const uint32_t id : reached) {
            if (cyclic.count(id)) continue;
            for (const DynamicArea& a : dynamic_reads[id]) {
                if (!may_hold_formulas(a)) continue;
                const auto [it, fresh] = latest.try_emplace(RangeKey{a.sheet, a.top, a.bottom, a.left, a.right}, 0);
                if (fresh)
                    nodes_in(a, [&](uint32_t read) {
                        it->second = std::max(it->second, ran_at[read]);
                        return true;
                    });
                // Its own run is no later than itself.
                if (it->second > ran_at[id]) {
                    walk.add(id);
                    break;
                }
            }
        }
        if (walk.queue.empty()) break;
        // What reads a formula that runs again runs again after it, whether
        // it names it or reached it.
        auto met = [&](uint32_t id) { return seen[id] == walk.stamp; };
        for (size_t done = 0;;) {
            for (; done < walk.queue.size(); ++done) {
                const Node& n = nodes[walk.queue[done]];
                walk.add_readers(n.sheet, n.row, n.col);
            }
            for (const uint32_t id : reached)
                if (!met(id) && !cyclic.count(id) &&
                    any_node_in(dynamic_reads[id], [&](uint32_t read) { return read != id && met(read); }))
                    walk.add(id);
            if (done == walk.queue.size()) break;
        }
        // Those reached at run time come first.
        std::vector<std::pair<uint32_t, uint32_t>> after;
        for (const uint32_t id : reached) {
            if (!met(id)) continue;
            for (const DynamicArea& a : dynamic_reads[id])
                nodes_in(a, [&](uint32_t read) {
                    if (read != id && met(read)) after.emplace_back(id, read);
                    return true;
                });
        }
        // Every reader is in: the walk is done.
        std::vector<uint32_t> affected = std::move(walk.queue);
        std::sort(affected.begin(), affected.end());
        size_t placed = 0;
        std::vector<uint32_t> again = order(affected, after, &placed);
        if (placed < again.size() && !after.empty()) {
            for (size_t i = placed; i < again.size(); ++i) cyclic.insert(again[i]);
            again.resize(placed);
        }
        VD_CHECK(evaluate(wb, again, sink));
    }
    spill_writes.clear();
    return {};
}

namespace {
class MapSink : public ResultSink {
public:
    explicit MapSink(SheetCells& cells) : cells_(cells) {}
    void store(const std::string& sheet, uint32_t row, uint32_t col, Variant value) override {
        auto it = cells_.find(sheet);
        if (it == cells_.end()) return;
        if (CellContent* c = it->second.find(row, col)) it->second.set_value(*c, std::move(value));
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
