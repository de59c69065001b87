// Formulas entered one at a time with the indexes entries keep (what earlier
// entries derived from ranges) against the same formulas entered without
// them: seeded sequences of criteria, lookup, SUM and spilling formulas over
// whole columns, bounded ranges, another sheet and names, with edits in
// between that write into the ranges the indexes cover (values, rectangles,
// clears, sorts, moves, pastes, formulas entered there, recalculations
// writing back, spills), undo and redo, transactions, row and column inserts
// and deletes, sheet renames, names redefined, the date system switched and
// forks, applied to two models alike. Every entry must give both the same
// value (or the same failure), and after every step both must hold the same
// cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "types/address.h"
#include "vm/vm.h"

using verdamo_types::ExcelError;
using vm::Rect;
using vm::Variant;

namespace {

constexpr uint32_t ROWS = 24, DATA_COLS = 4;
constexpr int SEQUENCES = 60, STEPS = 160;
const char* const MAIN = "sheet1";

class Gen {
public:
    explicit Gen(uint32_t seed) : rng_(seed) {
        for (int i = 0; i < 3; ++i) shapes_.push_back({pick(5), pick(4)});
    }

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    uint32_t row() { return uint32_t(1 + pick(int(ROWS))); }
    uint32_t data_col() { return uint32_t(1 + pick(int(DATA_COLS))); }

    Variant value() {
        static const char* const TEXTS[] = {"a", "A", "ab", "b", "x", "5", "", "key1", "KEY1"};
        switch (pick(11)) {
        case 0:
        case 1:
        case 2: return Variant(int64_t(pick(6)));
        case 3: return Variant(pick(6) * 0.5);
        case 4:
        case 5:
        case 6: return Variant(std::string(TEXTS[pick(9)]));
        case 7: return Variant(pick(2) == 1);
        case 8: return Variant::error(ExcelError::NA);
        // About day 1 of the 1904 system: another number there.
        case 9: return Variant(verdamo_types::Date{int64_t(1460 + pick(4))});
        default: return Variant();
        }
    }

    // A range of one column, or of two for the lookups that read a second,
    // drawn from the few the sequence plays with, so entries meet the
    // indexes earlier ones left.
    std::string range(const std::string& data_sheet, bool two_cols) {
        const Shape& s = shapes_[size_t(pick(int(shapes_.size())))];
        const char* const COLS[] = {"A", "B", "C", "D"};
        const int c = two_cols ? std::min(s.col, 2) : s.col;
        const std::string first = COLS[c], last = COLS[two_cols ? c + 1 : c];
        switch (s.form) {
        case 0: return first + ":" + last;
        case 1: return "$" + first + "$1:$" + last + "$" + std::to_string(ROWS);
        case 2: return first + "3:" + last + std::to_string(ROWS - 2);
        case 3: return "'" + data_sheet + "'!" + first + ":" + last;
        default: return two_cols ? first + ":" + last : pick(2) ? "Keys" : "Total";
        }
    }

    std::string criterion() {
        static const char* const LITERALS[] = {"\"a\"", "\">2\"", "\"<>x\"", "\"b*\"", "3", "\"=\"", "\"<>\"",
                                               "\"TRUE\"", "\"#N/A\"", "\"<=2.5\"", "\"key1\""};
        switch (pick(3)) {
        case 0: return LITERALS[pick(11)];
        case 1: return "\">\"&" + cell();
        default: return cell();
        }
    }

    std::string cell() { return std::string(pick(2) ? "A" : "C") + std::to_string(row()); }

    std::string formula(const std::string& data_sheet) {
        auto r = [&] { return range(data_sheet, false); };
        switch (pick(19)) {
        case 0: return "=COUNTIF(" + r() + "," + criterion() + ")";
        case 1: return "=COUNTIFS(" + r() + "," + criterion() + "," + r() + "," + criterion() + ")";
        case 2: return "=SUMIF(" + r() + "," + criterion() + "," + r() + ")";
        case 3: return "=SUMIFS(" + r() + "," + r() + "," + criterion() + ")";
        case 4: return "=AVERAGEIFS(" + r() + "," + r() + "," + criterion() + "," + r() + "," + criterion() + ")";
        case 5: return std::string(pick(2) ? "=MAXIFS(" : "=MINIFS(") + r() + "," + r() + "," + criterion() + ")";
        case 6: return "=VLOOKUP(" + cell() + "," + range(data_sheet, true) + ",2," + (pick(3) ? "FALSE" : "TRUE") + ")";
        case 7: return "=MATCH(" + cell() + "," + r() + "," + std::to_string(pick(3) - 1) + ")";
        case 8: return "=XLOOKUP(" + cell() + "," + r() + "," + r() + ",\"none\"," + std::to_string(pick(3)) + ")";
        case 9: return "=XMATCH(" + cell() + "," + r() + ")";
        case 10: return "=SUM(" + r() + ")";
        case 11: return "=TEXT(" + cell() + ",\"0.0\")";
        // Spills, which write into the cells below their anchor.
        case 12: return "=SORT(A1:A" + std::to_string(1 + pick(4)) + ")";
        // Nearest and binary searches, order statistics over kept ranges.
        case 13:
            return "=XLOOKUP(" + cell() + "," + r() + "," + r() + ",\"none\"," + std::to_string(pick(3) - 1) + "," +
                   std::to_string(pick(2) ? 1 - 2 * pick(2) : 2 - 4 * pick(2)) + ")";
        case 14: return "=XMATCH(" + cell() + "," + r() + "," + std::to_string(1 - 2 * pick(2)) + ",-1)";
        case 15: return "=LOOKUP(" + cell() + "," + r() + "," + r() + ")";
        case 16: return std::string(pick(2) ? "=LARGE(" : "=SMALL(") + r() + "," + std::to_string(1 + pick(5)) + ")";
        case 17: return "=PERCENTRANK(" + r() + "," + cell() + ")&RANK.EQ(" + cell() + "," + r() + ")";
        default: return "=COUNTIF(" + r() + "," + cell() + ")+" + cell();
        }
    }

private:
    struct Shape {
        int form, col;
    };
    std::mt19937 rng_;
    std::vector<Shape> shapes_;
};

std::string shown(const Variant& v) { return verdamo_types::debug_text(v); }

template <typename T>
verdamo_types::Status status_of(verdamo_types::Result<T> r) {
    if (r.ok()) return {};
    return std::move(r).failure();
}

// The two models alike: `kept` enters with the indexes, `plain` without.
struct Pair {
    std::unique_ptr<vm::Vm> kept, plain;

    template <typename F>
    std::string both(F f) {
        const verdamo_types::Status a = f(*kept), b = f(*plain);
        if (a.ok() != b.ok() || (!a.ok() && a.error() != b.error()))
            return "outcomes differ: " + (a.ok() ? std::string("ok") : a.error()) + " / " +
                   (b.ok() ? std::string("ok") : b.error());
        return {};
    }

    std::string same_cells() const {
        for (const auto& [key, map] : plain->all_cells()) {
            const vm::CellMap* other = kept->cells_by_key(key);
            if (!other) return "sheet " + key + " missing";
            if (!(*other == map)) {
                for (const auto& e : map) {
                    const vm::CellContent* o = other->find_key(e.key);
                    if (!o || !(*o == e.cell))
                        return key + "!" + verdamo_types::cell_a1(e.row(), e.col()) + ": plain " +
                               shown(e.cell.value) + ", kept " + (o ? shown(o->value) : std::string("none"));
                }
                return key + ": the kept model holds more cells";
            }
        }
        return {};
    }
};

std::unique_ptr<vm::Vm> model(bool keep) {
    auto m = std::make_unique<vm::Vm>();
    m->keep_entry_indexes(keep);
    EXPECT_TRUE(m->ensure_sheet_at("Data").ok());
    return m;
}

}  // namespace

TEST(VmEntryIndexes, EntriesGiveWhatAPlainEvaluationGives) {
    for (int seq = 0; seq < SEQUENCES; ++seq) {
        Gen g(uint32_t(seq) * 7919u + 13u);
        Pair p{model(true), model(false)};
        std::string data = "Data";
        std::vector<std::string> log;
        auto fail = [&](const std::string& why) {
            std::string steps;
            for (const std::string& s : log) steps += "  " + s + "\n";
            ADD_FAILURE() << "seed " << seq << ": " << why << "\nsteps:\n" << steps;
        };
        // Data in the columns the formulas read, on both sheets.
        for (const char* sheet : {MAIN, "data"}) {
            vm::Rows rows(ROWS, std::vector<Variant>(DATA_COLS));
            for (auto& r : rows)
                for (auto& v : r) v = g.value();
            ASSERT_TRUE(p.both([&](vm::Vm& m) { return m.write_rect(sheet, 1, 1, rows); }).empty());
        }
        ASSERT_TRUE(p.both([](vm::Vm& m) { return m.set_sheet_named_range(MAIN, "Keys", "A1:A20"); }).empty());
        p.kept->named_ranges["total"] = p.plain->named_ranges["total"] = "sheet1!A2:A22";
        // Half the sequences on sheets past the map's first block, whose
        // entries never move: the indexes then live until a write reaches
        // them (on smaller sheets a growing map drops them now and then).
        if (seq % 2) {
            const vm::Rows far(4100, std::vector<Variant>{Variant(int64_t(1))});
            for (const char* sheet : {MAIN, "data"})
                ASSERT_TRUE(p.both([&](vm::Vm& m) { return m.write_rect(sheet, 1, 40, far); }).empty());
        }

        for (int step = 0; step < STEPS; ++step) {
            std::string op, differs;
            const int kind = g.pick(41);
            if (kind < 16) {
                // An entry: mostly beside the data, sometimes into it.
                const uint32_t r = g.row(), c = g.pick(5) ? uint32_t(6 + g.pick(3)) : g.data_col();
                const std::string f = g.formula(data);
                // Some as a macro's Range.Formula enters them: plain formulas.
                const bool dynamic = g.pick(4);
                op = std::string(dynamic ? "enter " : "enter plain ") + verdamo_types::cell_a1(r, c) + " " + f;
                differs = p.both([&](vm::Vm& m) { return m.set_cell_formula(r, c, f, dynamic); });
                if (differs.empty()) {
                    const auto a = p.kept->get_cell(r, c), b = p.plain->get_cell(r, c);
                    if (shown(a.value()) != shown(b.value()))
                        differs = "entered value: kept " + shown(a.value()) + ", plain " + shown(b.value());
                }
            } else if (kind < 24) {
                const std::string sheet = g.pick(3) ? MAIN : "data";
                const uint32_t r = g.row(), c = g.data_col();
                const Variant v = g.value();
                op = "set " + sheet + "!" + verdamo_types::cell_a1(r, c) + " " + shown(v);
                differs = p.both([&](vm::Vm& m) { return m.set_cell_value_on_sheet(sheet, r, c, v); });
            } else if (kind < 26) {
                vm::Rows rows(1 + g.pick(3), std::vector<Variant>(1 + g.pick(2)));
                for (auto& r : rows)
                    for (auto& v : r) v = g.value();
                const uint32_t r = g.row(), c = g.data_col();
                op = "rect at " + verdamo_types::cell_a1(r, c);
                differs = p.both([&](vm::Vm& m) { return m.write_rect(MAIN, r, c, rows); });
            } else if (kind == 26) {
                const uint32_t r = g.row();
                op = "clear A" + std::to_string(r) + ":B" + std::to_string(r + 2);
                differs = p.both([&](vm::Vm& m) { return m.clear_range_on_sheet(MAIN, Rect{r, 1, r + 2, 2}, true); });
            } else if (kind == 27) {
                const uint32_t key = g.data_col();
                const bool down = g.pick(2);
                op = "sort by column " + std::to_string(key);
                differs = p.both(
                    [&](vm::Vm& m) { return m.sort_range_on_sheet(MAIN, Rect{1, 1, ROWS, DATA_COLS}, key, down, false); });
            } else if (kind == 28) {
                const uint32_t r = g.row(), to = g.row();
                op = "move A" + std::to_string(r) + ":B" + std::to_string(r + 1) + " to C" + std::to_string(to);
                differs = p.both([&](vm::Vm& m) { return m.move_range_on_sheet(MAIN, Rect{r, 1, r + 1, 2}, to, 3); });
            } else if (kind == 29) {
                const uint32_t r = g.row(), to = g.row();
                const std::string from = "C" + std::to_string(r) + ":C" + std::to_string(r + 2);
                op = "copy " + from + " paste A" + std::to_string(to);
                differs = p.both([&](vm::Vm& m) -> verdamo_types::Status {
                    VD_CHECK(m.copy_areas_to_clipboard(from, MAIN, {Rect{r, 3, r + 2, 3}}));
                    return m.do_paste("A" + std::to_string(to), false);
                });
            } else if (kind < 32) {
                op = "undo";
                differs = p.both([](vm::Vm& m) { return status_of(m.undo_edit()); });
            } else if (kind == 32) {
                op = "redo";
                differs = p.both([](vm::Vm& m) { return status_of(m.redo_edit()); });
            } else if (kind == 33) {
                const int t = g.pick(3);
                op = t == 0 ? "begin" : t == 1 ? "commit" : "abort";
                differs = p.both([&](vm::Vm& m) -> verdamo_types::Status {
                    if (t == 0) return m.transaction_open() ? verdamo_types::Status() : m.begin_edit_transaction();
                    if (t == 1) {
                        m.commit_edit_transaction();
                        return {};
                    }
                    return status_of(m.abort_edit_transaction());
                });
            } else if (kind == 34) {
                const std::string sheet = g.pick(2) ? MAIN : "data";
                const uint32_t at = 1 + uint32_t(g.pick(int(ROWS))), n = 1 + uint32_t(g.pick(2));
                const int how = g.pick(4);
                op = std::string(how == 0 ? "insert rows" : how == 1 ? "delete rows" : how == 2 ? "insert cols" : "delete cols") +
                     " on " + sheet + " at " + std::to_string(at);
                const uint32_t col_at = 1 + at % 3;
                differs = p.both([&](vm::Vm& m) {
                    switch (how) {
                    case 0: return m.insert_rows_on_sheet(sheet, at, n);
                    case 1: return m.delete_rows_on_sheet(sheet, at, n);
                    case 2: return m.insert_cols_on_sheet(sheet, col_at, n);
                    default: return m.delete_cols_on_sheet(sheet, col_at, n);
                    }
                });
            } else if (kind == 35) {
                const std::string next = data == "Data" ? "Info" : "Data";
                op = "rename " + data + " to " + next;
                differs = p.both([&](vm::Vm& m) { return m.rename_sheet(data, next); });
                data = next;
            } else if (kind == 36) {
                // A sheet's name or the workbook's.
                const std::string where = std::string(g.pick(2) ? "B" : "C") + "1:" + (g.pick(2) ? "B" : "C") + "20";
                const bool sheet_level = g.pick(2);
                op = std::string(sheet_level ? "Keys" : "Total") + " is " + where;
                differs = p.both([&](vm::Vm& m) -> verdamo_types::Status {
                    if (sheet_level) return m.set_sheet_named_range(MAIN, "Keys", where);
                    m.named_ranges["total"] = "sheet1!" + where;
                    return {};
                });
            } else if (kind < 39) {
                op = "recalculate";
                differs = p.both([](vm::Vm& m) { return status_of(m.recalculate_all()); });
            } else if (kind == 39) {
                op = "switch the date system";
                p.kept->date1904 = p.plain->date1904 = !p.plain->date1904;
            } else {
                // A fork: its edits never reach the model it came from; the
                // sequence goes on with one of the two.
                const bool go_on_with_fork = g.pick(2);
                const uint32_t r = g.row();
                op = go_on_with_fork ? "fork, go on with it" : "fork, edit it, go on with the origin";
                Pair f{p.kept->fork(), p.plain->fork()};
                differs = f.both([&](vm::Vm& m) { return m.set_cell_value_on_sheet(MAIN, r, 1, Variant("fork")); });
                if (go_on_with_fork) p = std::move(f);
            }
            log.push_back(op);
            if (differs.empty()) differs = p.same_cells();
            if (!differs.empty()) {
                fail(differs);
                break;
            }
        }
    }
}

// What an entry derived under one date system is not read under the other:
// a date is another number there.
TEST(VmEntryIndexes, DateSystemSwitchDropsThem) {
    vm::Vm m;
    // Enough cells that the entries below never make the map reallocate,
    // which would drop the indexes anyway.
    vm::Rows rows(40, std::vector<Variant>{Variant(int64_t(0))});
    rows[0][0] = Variant(verdamo_types::Date{1463});
    ASSERT_TRUE(m.write_rect(MAIN, 1, 1, rows).ok());
    for (uint32_t r = 1; r <= 3; ++r) ASSERT_TRUE(m.set_cell_formula(r, 3, "=COUNTIF(A:A,\">2\")").ok());
    EXPECT_EQ(m.get_cell(3, 3).value(), Variant(int64_t(1)));
    m.date1904 = true;  // 1463 is day 1 of the 1904 system
    ASSERT_TRUE(m.set_cell_formula(4, 3, "=COUNTIF(A:A,\">2\")").ok());
    EXPECT_EQ(m.get_cell(4, 3).value(), Variant(int64_t(0)));
}
