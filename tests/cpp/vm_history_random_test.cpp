// A seeded mix of writes, reads, undos, redos, transactions and forks, checked
// after every step against a plain model that keeps whole snapshots, and with
// every large read compared between the cached and the uncached path. And
// seeded edits of a table: header writes of numbers, Booleans and texts with
// undo and redo, then a column removed from the table against the same
// column deleted from the sheet.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <random>
#include <set>

#include "formula/eval/value.h"
#include "vm/vm.h"

using namespace vm;
using verdamo_types::CellContent;
using verdamo_types::Variant;

namespace {

// One whole snapshot of what a history step restores. Undo in the model is nothing more than
// copying this struct. Its defaults have to match a new Vm, because check_state compares all five
// fields from the first step on, even when that step is only a read.
struct RefState {
    std::map<CellKey, CellContent> cells;
    // Row the next append goes to. No value means the row is worked out from the cells, as one
    // past the last non-empty row.
    std::optional<uint32_t> cursor;
    std::set<CellKey> changed;
    bool tracked = false;
    bool formulas_changed = true;
};

// The history exactly as whole snapshots: the newest 128 kept.
struct RefModel {
    RefState cur;
    std::deque<RefState> undo;
    std::vector<RefState> redo;
    // State and undo depth at the moment the transaction began. Commit turns the state into one
    // step; abort goes back to it and cuts the undo list to that depth.
    std::optional<std::pair<RefState, size_t>> txn;

    // Call it before changing cur, since the copy has to be the state before the edit. Inside a
    // transaction it does nothing, neither adding a step nor clearing redo, so all edits fold into
    // the single step that commit pushes.
    void record() {
        if (txn) return;
        undo.push_back(cur);
        if (undo.size() > UNDO_LIMIT) undo.pop_front();
        redo.clear();
    }
    bool do_undo() {
        if (undo.empty()) return false;
        redo.push_back(cur);
        cur = std::move(undo.back());
        undo.pop_back();
        return true;
    }
    // No trimming is needed here. Undo and redo only move one state from list to list, and each
    // new step clears redo and trims, so the two lists together never exceed UNDO_LIMIT.
    bool do_redo() {
        if (redo.empty()) return false;
        undo.push_back(cur);
        cur = std::move(redo.back());
        redo.pop_back();
        return true;
    }
    // Replaces the whole content, so a formula in the cell is dropped. An empty value still leaves
    // an entry in the map, which counts in the size that check_state compares.
    void write(uint32_t r, uint32_t c, const Variant& v) {
        CellKey k = cell_key(r, c);
        cur.cells[k] = CellContent{v, std::nullopt};
    }
    // Entries holding an empty value do not count as used. With no used cell the result is 0,
    // which makes row 1 the first append target.
    uint32_t max_used_row() const {
        uint32_t m = 0;
        for (const auto& [k, c] : cur.cells)
            if (!c.value.is_empty()) m = std::max(m, key_row(k));
        return m;
    }
    Variant value(uint32_t r, uint32_t c) const {
        auto it = cur.cells.find(cell_key(r, c));
        return it == cur.cells.end() ? Variant() : it->second.value;
    }
};

// Applies each random operation to the Vm and to the model, then compares the two. Both must take
// the same early returns, or they drift apart and later steps fail for no reason of their own.
class Runner {
public:
    explicit Runner(uint64_t seed) : rng_(seed), vm_(std::make_unique<Vm>()) {}

    void run(int steps) {
        for (step_ = 0; step_ < steps; ++step_) {
            one_op();
            check_state();
            // An ASSERT in a helper only returns from that helper, so the loop has to stop itself
            // once the Vm and the model have diverged.
            if (::testing::Test::HasFatalFailure()) return;
            deepest_ = std::max(deepest_, ref_.undo.size());
        }
    }
    size_t deepest() const { return deepest_; }

private:
    // Both ends are included: pick(0, 6) takes the remainder by 7. Needs lo <= hi, as hi = lo - 1
    // would divide by zero. Plain remainders of mt19937_64, whose output the C++ standard fixes,
    // make a seed replay the same way with any standard library.
    uint32_t pick(uint32_t lo, uint32_t hi) { return uint32_t(lo + rng_() % (hi - lo + 1)); }

    // Half of the values are integers; empties, texts and quarters get a sixth each. Quarters are
    // exact in binary, so they compare equal without rounding trouble.
    Variant value() {
        switch (rng_() % 6) {
        case 0: return Variant();
        case 1: return Variant("s" + std::to_string(rng_() % 50));
        case 2: return Variant(double(rng_() % 100) / 4);
        default: return Variant(int64_t(rng_() % 1000));
        }
    }

    // A ragged block has rows of differing length, possibly zero. The model writes only the values
    // present, so cells past the end of a short row must keep their content.
    Rows block(uint32_t rows, uint32_t cols, bool ragged) {
        Rows out(rows);
        for (auto& r : out) {
            const uint32_t n = ragged ? pick(0, cols) : cols;
            for (uint32_t j = 0; j < n; ++j) r.push_back(value());
        }
        return out;
    }

    void one_op() {
        // The bounds below are cumulative percentages: op < 18 is 18 in 100, op < 34 the next 16,
        // and the final else takes the 13 codes from 87 to 99.
        const uint32_t op = uint32_t(rng_() % 100);
        trail_.push_back(op);
        RefModel& ref = ref_;
        if (op < 18) {  // one cell
            const uint32_t r = pick(1, 600), c = pick(1, 600);
            const Variant v = value();
            ASSERT_TRUE(vm_->set_cell_value(r, c, v).ok());
            // The model follows only after the Vm accepted the edit, and records first, so that
            // the step holds the cells, cursor and flags from before the write.
            ref.record();
            ref.write(r, c, v);
            ref.cur.cursor.reset();
            ref.cur.changed.insert(cell_key(r, c));
            // A single-cell write raises this flag even over a plain value, whereas a block write
            // or an append raises it only when it replaced a formula.
            ref.cur.formulas_changed = true;
        } else if (op < 34) {  // a block: small, tile-densifying, or past the patch limit
            static const std::pair<uint32_t, uint32_t> shapes[] = {{1, 3}, {4, 5}, {10, 13}, {16, 32}, {17, 31}, {2, 40}};
            // Keep the sheet small enough that whole snapshots stay cheap.
            const auto [h, w] = shapes[rng_() % (ref.cur.cells.size() > 2500 ? 2 : 6)];
            // Starting at 560 at most, the 40-column shape ends at column 599, still inside the
            // 600 by 600 area that read_check covers.
            const uint32_t r0 = pick(1, 560), c0 = pick(1, 560);
            const Rows rows = block(h, w, rng_() % 4 == 0);
            ASSERT_TRUE(vm_->write_rect("Sheet1", r0, c0, rows).ok());
            ref.record();
            bool touched = false;
            for (size_t i = 0; i < rows.size(); ++i) {
                for (size_t j = 0; j < rows[i].size(); ++j) {
                    const CellKey k = cell_key(uint32_t(r0 + i), uint32_t(c0 + j));
                    // The formula has to be looked for before the write below, which erases it
                    // from the model.
                    if (auto it = ref.cur.cells.find(k); it != ref.cur.cells.end() && it->second.formula) touched = true;
                    ref.write(uint32_t(r0 + i), uint32_t(c0 + j), rows[i][j]);
                    ref.cur.changed.insert(k);
                }
            }
            ref.cur.cursor.reset();
            if (touched) ref.cur.formulas_changed = true;
        } else if (op < 40) {  // a range fill
            const uint32_t r0 = pick(1, 590), c0 = pick(1, 590);
            const Rect rect{r0, c0, r0 + pick(0, 6), c0 + pick(0, 6)};
            const Variant v = value();
            ASSERT_TRUE(vm_->set_scalar_range_on_sheet("sheet1", rect, v).ok());
            ref.record();
            for (uint32_t r = rect.first_row; r <= rect.last_row; ++r)
                for (uint32_t c = rect.first_col; c <= rect.last_col; ++c) {
                    ref.write(r, c, v);
                    ref.cur.changed.insert(cell_key(r, c));
                }
            ref.cur.cursor.reset();
            ref.cur.formulas_changed = true;
        } else if (op < 46) {  // append
            // Leaves before either side is touched, so they stay equal, and keeps appended rows
            // from running out of the area that reads cover.
            if (ref.max_used_row() > 590) return;
            std::vector<Variant> vals;
            const uint32_t n = pick(1, 4);
            for (uint32_t i = 0; i < n; ++i) vals.push_back(value());
            auto got = vm_->append_row_values("sheet1", vals);
            ASSERT_TRUE(got.ok());
            // With a cursor the append goes there; otherwise, if row 7 is the last non-empty one,
            // it goes to row 8.
            const uint32_t row = ref.cur.cursor ? *ref.cur.cursor : ref.max_used_row() + 1;
            EXPECT_EQ(got.value(), row);
            // Set before recording on purpose: the step then remembers the resolved row, and
            // undoing the append leaves the cursor on that row instead of without a value.
            ref.cur.cursor = row;
            ref.record();
            bool touched = false;
            for (uint32_t j = 0; j < n; ++j) {
                const CellKey k = cell_key(row, j + 1);
                if (auto it = ref.cur.cells.find(k); it != ref.cur.cells.end() && it->second.formula) touched = true;
                ref.write(row, j + 1, vals[j]);
                ref.cur.changed.insert(k);
            }
            if (touched) ref.cur.formulas_changed = true;
            bool any = false;
            for (const auto& v : vals) any = any || !v.is_empty();
            // A row of nothing but empty values does not move the cursor on, so the next append
            // goes to the same row again.
            ref.cur.cursor = any ? row + 1 : row;
        } else if (op < 52) {  // writes that record no step of their own
            // These writes change the current state in place: no step is pushed, redo survives and
            // no changed key is added. Only the tracked flag and the cursor are reset. A later
            // undo therefore discards them together with the newest step.
            auto h = vm_->cells_mut();
            ASSERT_TRUE(h.ok());
            ref.cur.tracked = false;
            ref.cur.cursor.reset();
            for (uint32_t i = pick(1, 3); i > 0; --i) {
                const uint32_t r = pick(1, 600), c = pick(1, 600);
                // The only source of formulas in this run. The blocks and appends that check for
                // an overwritten formula depend on the half of these writes that carry one.
                CellContent cc{value(), rng_() % 2 ? std::optional<std::string>("=A1") : std::nullopt};
                h.value().set(r, c, cc);
                ref.cur.cells[cell_key(r, c)] = cc;
            }
        } else if (op < 55) {  // removal through the sheet's map
            // An empty map has nothing to remove, and the remainder by its size below would divide
            // by zero.
            if (ref.cur.cells.empty()) return;
            auto it = ref.cur.cells.begin();
            std::advance(it, rng_() % ref.cur.cells.size());
            auto h = vm_->sheet_cells_mut("sheet1");
            ASSERT_TRUE(h.ok() && h.value().has_value());
            EXPECT_TRUE(h.value()->erase(key_row(it->first), key_col(it->first)));
            // Erased last, because the iterator still supplies the row and column for the Vm's
            // erase. Unlike the writes above, a removal leaves the tracked flag as it was.
            ref.cur.cells.erase(it);
            ref.cur.cursor.reset();
        } else if (op < 67) {
            EXPECT_EQ(vm_->undo_edit().value(), ref.do_undo());
        } else if (op < 75) {
            EXPECT_EQ(vm_->redo_edit().value(), ref.do_redo());
        } else if (op < 79) {
            const bool open = ref.txn.has_value();
            EXPECT_EQ(vm_->begin_edit_transaction().ok(), !open);
            // A begin while a transaction is open must fail and keep the first saved state, so the
            // model stores one only when none was open.
            if (!open) ref.txn.emplace(ref.cur, ref.undo.size());
        } else if (op < 82) {
            const bool open = ref.txn.has_value();
            EXPECT_EQ(vm_->commit_edit_transaction(), open);
            if (open) {
                // The begin state is pushed even if nothing was edited in between, so an empty
                // transaction also adds a step and clears redo.
                ref.undo.push_back(std::move(ref.txn->first));
                if (ref.undo.size() > UNDO_LIMIT) ref.undo.pop_front();
                ref.redo.clear();
                ref.txn.reset();
            }
        } else if (op < 85) {
            const bool open = ref.txn.has_value();
            auto got = vm_->abort_edit_transaction();
            ASSERT_TRUE(got.ok());
            EXPECT_EQ(got.value(), open);
            if (open) {
                ref.cur = std::move(ref.txn->first);
                // Redo inside the transaction can push steps past the begin depth: begun at 5, two
                // redos make 7, and abort cuts back to 5. Steps that an undo consumed are not put
                // back, and the redo list stays as it is.
                if (ref.undo.size() > ref.txn->second) ref.undo.resize(ref.txn->second);
                ref.txn.reset();
            }
        } else if (op < 87) {
            fork_check();
        } else {
            read_check();
        }
    }

    // The run carries on with the fork and drops the origin at the end. As check_state follows,
    // the fork must also have taken over the history depths, the cursor, the flags and the changed
    // keys.
    void fork_check() {
        std::unique_ptr<Vm> origin = std::move(vm_);
        vm_ = origin->fork();
        // A write in the origin never shows in the fork, nor the other way round.
        const uint32_t r = pick(1, 64), c = pick(1, 64);
        ASSERT_TRUE(origin->set_cell_value(r, c, Variant("origin only")).ok());
        auto fork_rows = vm_->read_rect("sheet1", 1, 1, 64, 64);
        ASSERT_TRUE(fork_rows.ok());
        EXPECT_EQ(fork_rows.value()[r - 1][c - 1], ref_.value(r, c));
        EXPECT_EQ(origin->read_rect("sheet1", 1, 1, 64, 64).value()[r - 1][c - 1], Variant("origin only"));
    }

    void read_check() {
        struct Shape {
            uint32_t h, w;
        };
        // The 512-row shapes sit at the tile-span limit; they are costly, so rarer.
        static const Shape shapes[] = {{31, 33}, {32, 32}, {40, 40}, {64, 600}, {100, 300}, {512, 512}, {512, 513}};
        // One read in eight takes one of the last two shapes, the others one of the first five.
        const Shape s = shapes[rng_() % 8 == 0 ? 5 + rng_() % 2 : rng_() % 5];
        // Keeps the rectangle within 600 rows and columns: 512 rows start at 89 at most and end at
        // 600, while 600 columns can only start at 1.
        const uint32_t r0 = pick(1, 601 - std::min(s.h, 600u)), c0 = pick(1, 601 - std::min(s.w, 600u));
        const uint32_t r1 = r0 + s.h - 1, c1 = c0 + s.w - 1;
        auto cached = vm_->read_rect("SHEET1", r0, c0, r1, c1);
        ASSERT_TRUE(cached.ok());
        ASSERT_LE(vm_->tile_count("sheet1"), TILES_PER_SHEET);
        const Rows plain = vm_->read_rect_uncached("sheet1", r0, c0, r1, c1).value();
        // The uncached result is the go-between: it must equal the cached one here and the model
        // below, which ties the cached path to the model too.
        ASSERT_EQ(cached.value(), plain) << "step " << step_;
        // Every stored reference value shows, and nothing else is non-Empty.
        size_t stored = 0, shown = 0;
        for (const auto& [k, cc] : ref_.cur.cells) {
            const uint32_t r = key_row(k), c = key_col(k);
            if (r < r0 || r > r1 || c < c0 || c > c1) continue;
            ASSERT_EQ(plain[r - r0][c - c0], cc.value) << "step " << step_ << " at " << r << "," << c;
            stored += !cc.value.is_empty();
        }
        for (const auto& row : plain)
            for (const Variant& v : row) shown += !v.is_empty();
        // Stored cells already matched one by one, so equal counts rule out strays: three
        // non-empty model cells in the window and a stale fourth in the result would give 4
        // against 3.
        ASSERT_EQ(shown, stored) << "step " << step_;
    }

    void check_state() {
        const CellMap& m = *vm_->cells().value();
        // Equal sizes plus every model key found in the Vm prove equal key sets, so no second loop
        // over the Vm's map is needed. The changed keys are checked likewise, from the other side.
        ASSERT_EQ(m.size(), ref_.cur.cells.size()) << "step " << step_ << " ops " << trail();
        for (const auto& [k, cc] : ref_.cur.cells) {
            const CellContent* got = m.find_key(k);
            ASSERT_TRUE(got && *got == cc) << "step " << step_ << " at " << key_row(k) << "," << key_col(k);
        }
        EXPECT_EQ(vm_->append_row("sheet1"), ref_.cur.cursor) << "step " << step_;
        const CellKeySet* changed = vm_->changed_cells("sheet1");
        // A null set counts as empty, as the sheet may have no changed cells recorded.
        ASSERT_EQ(changed ? changed->size() : 0, ref_.cur.changed.size()) << "step " << step_;
        if (changed) {
            for (CellKey k : *changed) ASSERT_TRUE(ref_.cur.changed.count(k)) << "step " << step_;
        }
        EXPECT_EQ(vm_->changes_tracked(), ref_.cur.tracked) << "step " << step_;
        EXPECT_EQ(vm_->formulas_changed(), ref_.cur.formulas_changed) << "step " << step_;
        EXPECT_EQ(vm_->undo_depth(), ref_.undo.size()) << "step " << step_;
        EXPECT_EQ(vm_->redo_depth(), ref_.redo.size()) << "step " << step_;
    }

    // The last few operation codes, for locating a failure.
    std::string trail() const {
        std::string t;
        for (size_t i = trail_.size() > 12 ? trail_.size() - 12 : 0; i < trail_.size(); ++i) {
            t += std::to_string(trail_[i]) + " ";
        }
        return t;
    }
    std::vector<uint32_t> trail_;
    std::mt19937_64 rng_;
    // Held by pointer so that fork_check can put the fork in its place.
    std::unique_ptr<Vm> vm_;
    RefModel ref_;
    int step_ = 0;
    size_t deepest_ = 0;
};

}  // namespace

TEST(VmHistoryRandom, MatchesWholeSnapshotModel) {
    for (uint64_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        Runner runner(seed);
        runner.run(1000);
        if (HasFatalFailure()) return;
        // Without this, a run that stayed shallow would pass while never dropping an old step.
        EXPECT_EQ(runner.deepest(), UNDO_LIMIT);  // the bound was reached
    }
}

namespace {

// A table T over Sheet1!A1 (3 to 5 columns, 2 to 5 data rows, nothing else
// on the sheet, so removing a column from it moves the cells deleting the
// column would), formulas on Calc and defined names over its cells and
// columns.
class TableRunner {
public:
    explicit TableRunner(uint64_t seed) : rng_(seed) {}

    // Header edits come first and the removal last, so the comparison starts from column names
    // that have been through renames, undos and redos.
    void run() {
        build();
        if (::testing::Test::HasFatalFailure()) return;
        for (int step = pick(5, 30); step > 0; --step) {
            const uint32_t op = pick(0, 9);
            if (op < 5) {
                const uint32_t col = pick(1, cols_);
                const Variant v = header_value();
                ASSERT_TRUE(vm_.set_cell_value_on_sheet("sheet1", 1, col, v).ok());
                // Named by the text the General format shows (numbered when taken).
                const std::string shown = formula::eval::to_str(v);
                EXPECT_EQ(names().at(col - 1).substr(0, shown.size()), shown) << trail_;
                trail_ += "w" + std::to_string(col) + "=" + shown + " ";
            } else if (op < 8) {
                // Only the header writes: the table and formulas stay.
                if (vm_.undo_depth() <= built_depth_) continue;
                ASSERT_TRUE(vm_.undo_edit().ok());
                trail_ += "u ";
            } else {
                // Often there is nothing to redo; that must still be a success, so only the status
                // is checked.
                ASSERT_TRUE(vm_.redo_edit().ok());
                trail_ += "r ";
            }
            check_names_follow();
            if (::testing::Test::HasFatalFailure()) return;
        }
        compare_removal();
    }

private:
    uint32_t pick(uint32_t lo, uint32_t hi) { return uint32_t(lo + rng_() % (hi - lo + 1)); }

    // Small ranges make equal headers on two columns likely, which forces numbering. Thirds and
    // multiples of 1e20 yield numbers whose text form is not simply their digits as written here.
    Variant header_value() {
        switch (rng_() % 5) {
        case 0: return Variant(bool(rng_() % 2));
        case 1: return Variant(double(rng_() % 40) / 3);
        case 2: return Variant(double(rng_() % 9 + 1) * 1e20);
        case 3: return Variant(int64_t(rng_() % 30));
        default: return Variant("w" + std::to_string(rng_() % 30));
        }
    }

    // Good for columns 1 to 26 only; the table has 5 at most.
    std::string col_letter(uint32_t c) const { return std::string(1, char('A' + c - 1)); }

    void build() {
        cols_ = pick(3, 5);
        rows_ = pick(2, 5);
        Rows cells(rows_ + 1, std::vector<Variant>(cols_));
        for (uint32_t c = 1; c <= cols_; ++c) cells[0][c - 1] = Variant("c" + std::to_string(c));
        for (uint32_t r = 1; r <= rows_; ++r)
            for (uint32_t c = 1; c <= cols_; ++c) cells[r][c - 1] = Variant(int64_t(rng_() % 100));
        ASSERT_TRUE(vm_.write_rect("Sheet1", 1, 1, cells).ok());
        ASSERT_TRUE(vm_.create_table_on_sheet("sheet1", Rect{1, 1, rows_ + 1, cols_}, "T", std::nullopt,
                                              std::nullopt)
                        .ok());
        ASSERT_TRUE(vm_.ensure_sheet_at("Calc").ok());
        ASSERT_TRUE(vm_.set_active_sheet("Calc").ok());
        // The column that the first formula and colname refer to by its header, and whose renames
        // check_names_follow traces.
        tracked_ = pick(1, cols_);
        std::vector<std::string> formulas = {"=SUM(T[c" + std::to_string(tracked_) + "])", "=SUM(cellsname)",
                                             "=SUM(colname)"};
        for (int i = 0; i < 12; ++i) {
            // The second corner is drawn from the first one upwards, so ranges are never reversed.
            // Rows start at 2 to leave out the header.
            const uint32_t c1 = pick(1, cols_), c2 = pick(c1, cols_), r1 = pick(2, rows_ + 1), r2 = pick(r1, rows_ + 1);
            switch (rng_() % 3) {
            case 0: formulas.push_back("=Sheet1!" + col_letter(c1) + std::to_string(r1) + "*2"); break;
            case 1:
                formulas.push_back("=SUM(Sheet1!" + col_letter(c1) + std::to_string(r1) + ":" + col_letter(c2) +
                                   std::to_string(r2) + ")");
                break;
            default:
                formulas.push_back("=SUM(T[[c" + std::to_string(c1) + "]:[c" + std::to_string(c2) + "]])");
                break;
            }
        }
        // Formulas go to column A of the active sheet, which is why Calc was activated above. The
        // first lands in A1, where check_names_follow looks for it.
        for (size_t i = 0; i < formulas.size(); ++i) ASSERT_TRUE(vm_.set_cell_formula(uint32_t(i + 1), 1, formulas[i]).ok());
        formulas_ = uint32_t(formulas.size());
        const uint32_t c = pick(1, cols_);
        // With c = 2, a last column of 4 and 3 data rows this gives Sheet1!$B$2:$D$4, the data
        // cells without the header.
        vm_.simple_defined_names["cellsname"] =
            "Sheet1!$" + col_letter(c) + "$2:$" + col_letter(pick(c, cols_)) + "$" + std::to_string(rows_ + 1);
        vm_.simple_defined_names["colname"] = "T[c" + std::to_string(tracked_) + "]";
        ASSERT_TRUE(vm_.set_active_sheet("Sheet1").ok());
        // Has to follow the two name definitions, because the second and third formulas refer to
        // them.
        ASSERT_TRUE(vm_.recalculate_all().ok());
        built_depth_ = vm_.undo_depth();
    }

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& c : vm_.tables.at("sheet1").at(0).columns) out.push_back(c.name);
        return out;
    }

    // The header cells hold the names as text, and whatever named the
    // tracked column names it still, after writes, undos and redos alike.
    void check_names_follow() {
        const std::vector<std::string> now = names();
        for (uint32_t c = 1; c <= cols_; ++c) {
            // The cell must hold text even after a number was written: 7 in a header becomes the
            // text 7, the same as the column name.
            const auto* cell = vm_.cells_by_key("sheet1")->find(1, c);
            ASSERT_TRUE(cell && cell->value == Variant(now[c - 1])) << trail_;
        }
        const std::string col = now[tracked_ - 1];
        EXPECT_EQ(vm_.simple_defined_names["colname"], "T[" + col + "]") << trail_;
        const auto* f = vm_.cells_by_key("calc")->find(1, 1);
        ASSERT_TRUE(f && f->formula);
        EXPECT_EQ(*f->formula, "=SUM(T[" + col + "])") << trail_;
    }

    void compare_removal() {
        // Forked before either change, so both removals start from the same cells, names and
        // table.
        std::unique_ptr<Vm> deleted = vm_.fork();
        const uint32_t gone = pick(1, cols_);
        ASSERT_TRUE(vm_.edit_table_on_sheet("sheet1", "T", std::nullopt, std::nullopt, std::nullopt, std::nullopt, {},
                                            {names()[gone - 1]})
                        .ok());
        ASSERT_TRUE(deleted->delete_cols_on_sheet("sheet1", gone, 1).ok());
        // Both sides are recalculated before comparing, so that the values reflect the column's
        // removal and not results from before it.
        ASSERT_TRUE(vm_.recalculate_all().ok());
        ASSERT_TRUE(deleted->recalculate_all().ok());
        trail_ += "removed " + std::to_string(gone);
        for (uint32_t r = 1; r <= formulas_; ++r) {
            const auto* a = vm_.cells_by_key("calc")->find(r, 1);
            const auto* b = deleted->cells_by_key("calc")->find(r, 1);
            ASSERT_TRUE(a && b);
            EXPECT_EQ(a->formula, b->formula) << trail_;
            EXPECT_EQ(a->value, b->value) << trail_ << " " << *a->formula;
        }
        // Formulas alone would not show everything: a defined name, the remaining columns or the
        // table's range could still differ between the two routes.
        EXPECT_EQ(vm_.simple_defined_names, deleted->simple_defined_names) << trail_;
        EXPECT_EQ(vm_.tables.at("sheet1").at(0).columns, deleted->tables.at("sheet1").at(0).columns) << trail_;
        EXPECT_EQ(vm_.tables.at("sheet1").at(0).ref, deleted->tables.at("sheet1").at(0).ref) << trail_;
    }

    std::mt19937_64 rng_;
    Vm vm_;
    uint32_t cols_ = 0, rows_ = 0, tracked_ = 1, formulas_ = 0;
    size_t built_depth_ = 0;
    std::string trail_;
};

}  // namespace

TEST(VmHistoryRandom, TableHeaderWritesAndColumnRemovalsMatchColumnDeletions) {
    // Each seed builds a new Vm, so table size, tracked column and formulas vary and no state
    // passes from one seed to the next.
    for (uint64_t seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE(seed);
        TableRunner(seed).run();
        if (HasFatalFailure()) return;
    }
}
