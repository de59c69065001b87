#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>

#include "formula/parser.h"
#include "reader_test_package.h"
#include "save/save_dispatch.h"
#include "save_test_util.h"
#include "formula/workbook/recalc.h"
#include "formula/workbook/refs.h"
#include "types/address.h"
#include "vba/parser.h"
#include "vm/model/recalc.h"
#include "vm/vm.h"

using namespace vm;
using verdamo_types::CellContent;
using verdamo_types::ExcelError;
using verdamo_types::Variant;

namespace vm {
// Sheets without the sheet operations: just the cell map and the tab order.
struct RecalcTestAccess {
    static void add_sheet(Vm& m, const std::string& key) {
        m.st_.cells.emplace(key, CellMap{});
        m.sheet_order.push_back(key);
    }
    static void remove_sheet(Vm& m, const std::string& key) {
        m.st_.cells.erase(key);
        std::erase(m.sheet_order, key);
    }
    // The forms the last recalculation ran: copies of a formula share one.
    static size_t forms(const Vm& m) { return m.recalc_ ? m.recalc_->form_count() : 0; }
    // The cells the last recalculation evaluated, as A1 texts in order.
    static std::vector<std::string> evaluated(const Vm& m) {
        std::vector<std::string> out;
        if (m.recalc_)
            for (const auto& [sheet, k] : m.recalc_->last_order())
                out.push_back(verdamo_types::cell_a1(key_row(k), key_col(k)));
        return out;
    }
};
}  // namespace vm

namespace {

Variant I(int64_t v) { return Variant(v); }

// Debug text, so that a failure shows the value.
std::string at(const Vm& m, const std::string& sheet, uint32_t row, uint32_t col) {
    const CellMap* map = m.cells_by_key(sheet);
    return verdamo_types::debug_text(map ? map->value_at(row, col) : Variant());
}
std::string D(const Variant& v) { return verdamo_types::debug_text(v); }

void put(Vm& m, const std::string& sheet, uint32_t row, uint32_t col, Variant v) {
    ASSERT_TRUE(m.write_rect(sheet, row, col, Rows{{std::move(v)}}).ok());
}

void set_formula(Vm& m, uint32_t row, uint32_t col, const std::string& text) {
    auto s = m.set_cell_formula(row, col, text);
    ASSERT_TRUE(s.ok()) << text << ": " << s.error();
}

// A formula on any sheet, stored the way a loaded workbook holds one.
void load_formula(Vm& m, const std::string& sheet, uint32_t row, uint32_t col, const std::string& text,
                  Variant cached = Variant()) {
    auto h = m.sheet_cells_mut(sheet).value();
    h->set(row, col, CellContent{std::move(cached), text});
    m.set_changes_tracked(false);  // as after loading
}

void recalc(Vm& m) {
    auto s = m.recalculate_all();
    ASSERT_TRUE(s.ok()) << s.error();
}

}  // namespace

TEST(VmFormulaCells, SetFormulaEvaluatesAtOnceAndKeepsItsValueUntilRecalculation) {
    Vm m;
    put(m, "sheet1", 1, 1, I(1));
    set_formula(m, 1, 2, "=A1+1");
    EXPECT_EQ(at(m, "sheet1", 1, 2), D(I(2)));
    const CellContent* c = m.cells().value()->find(1, 2);
    ASSERT_TRUE(c && c->formula);
    EXPECT_EQ(*c->formula, "=A1+1");
    // The cell's text is all it keeps, as a loaded formula: no parsed copy.
    EXPECT_FALSE(m.formulas("sheet1") && m.formulas("sheet1")->count(cell_key(1, 2)));
    EXPECT_TRUE(m.formulas_changed());
    // Listing its own cell does not vouch for the untracked writes before it.
    EXPECT_FALSE(m.changes_tracked());

    put(m, "sheet1", 1, 1, I(10));
    EXPECT_EQ(at(m, "sheet1", 1, 2), D(I(2)));
    recalc(m);
    EXPECT_EQ(at(m, "sheet1", 1, 2), D(I(11)));
    EXPECT_FALSE(m.formulas_changed());

    // One undo step per formula.
    set_formula(m, 1, 3, "=B1*2");
    EXPECT_EQ(at(m, "sheet1", 1, 3), D(I(22)));
    ASSERT_TRUE(m.undo_edit().value());
    EXPECT_EQ(m.cells().value()->find(1, 3), nullptr);
}

// A formula entered is evaluated then; the next recalculation evaluates it
// again only when a change made after its entry reaches it.
TEST(VmFormulaCells, AnEnteredFormulaIsComputedOnce) {
    struct Step {
        uint32_t row, col;
        std::string formula;  // empty: write `value`
        int64_t value = 0;
    };
    struct Case {
        std::string what;
        bool settled;  // recalculated once before the steps (a new Vm's first is full)
        std::vector<Step> steps;
        std::vector<std::string> evaluated;
        std::vector<std::pair<std::string, int64_t>> values;
        std::vector<Step> before = {};  // then recalculated, with A1
    };
    auto apply = [](Vm& m, const std::vector<Step>& steps, const std::string& what) {
        for (const Step& s : steps) {
            if (s.formula.empty()) {
                ASSERT_TRUE(m.set_cell_value_on_sheet("sheet1", s.row, s.col, I(s.value)).ok()) << what;
            } else {
                set_formula(m, s.row, s.col, s.formula);
            }
        }
    };
    const Case cases[] = {
        {"alone, in a new Vm", false, {{2, 1, "=SUM(SEQUENCE(100))"}}, {}, {{"A2", 5050}}},
        {"alone", true, {{1, 2, "=A1*2"}}, {}, {{"B1", 6}}},
        {"an input written before", true, {{1, 1, "", 5}, {1, 2, "=A1*2"}}, {}, {{"B1", 10}}},
        {"an input written after", true, {{1, 2, "=A1*2"}, {1, 1, "", 5}}, {"B1"}, {{"B1", 10}}},
        {"a chain in order", true, {{1, 2, "=A1*2"}, {1, 3, "=B1+1"}}, {}, {{"C1", 7}}},
        {"a chain, then its input", true, {{1, 2, "=A1*2"}, {1, 3, "=B1+1"}, {1, 1, "", 4}}, {"B1", "C1"},
         {{"C1", 9}}},
        {"a reader entered before what it reads", true, {{1, 3, "=B1+1"}, {1, 2, "=A1*2"}}, {"C1"}, {{"C1", 7}}},
        {"one written over", true, {{1, 2, "=A1*2"}, {1, 2, "", 1}, {1, 3, "=B1+A1"}}, {}, {{"C1", 4}}},
        {"the clock's", true, {{1, 2, "=RAND()*0+A1"}}, {"B1"}, {{"B1", 3}}},
        // Its entry read a formula the write before it left out of date.
        {"one reading a formula a write before made stale", true, {{1, 1, "", 5}, {1, 3, "=B1*2"}}, {"B1", "C1"},
         {{"B1", 6}, {"C1", 12}}, {{1, 2, "=A1+1"}}},
    };
    for (const Case& c : cases) {
        Vm m;
        put(m, "sheet1", 1, 1, I(3));
        apply(m, c.before, c.what);
        if (c.settled) recalc(m);
        apply(m, c.steps, c.what);
        recalc(m);
        EXPECT_EQ(RecalcTestAccess::evaluated(m), c.evaluated) << c.what;
        for (const auto& [a1, want] : c.values) {
            const auto [r, col] = verdamo_types::parse_cell_addr(a1).value();
            EXPECT_EQ(at(m, "sheet1", r, col), D(I(want))) << c.what << " " << a1;
        }
    }
}

// A batch that fills a column and then enters the readers of the whole
// column is up to date once entered, however many readers there are; entered
// row by row, each reader but the last read a column still being filled, and
// those alone run again.
TEST(VmFormulaCells, ABatchOfReadersAfterTheColumnTheyReadIsComputedOnce) {
    struct Case {
        const char* what;
        uint32_t rows;
        bool column_first;
    };
    for (const Case c : {Case{"column first", 5000, true}, Case{"row by row", 200, false}}) {
        Vm m;
        std::vector<Vm::FormulaEntry> column, readers, entries;
        for (uint32_t r = 1; r <= c.rows; ++r) {
            put(m, "sheet1", r, 1, I(r));
            const std::string row = std::to_string(r), n = std::to_string(c.rows);
            column.push_back({r, 2, "=A" + row + "*2"});
            readers.push_back({r, 3, "=COUNTIF($B$1:$B$" + n + ",B" + row + ")"});
        }
        recalc(m);
        for (uint32_t i = 0; i < c.rows; ++i) {
            if (c.column_first) continue;
            entries.push_back(column[i]);
            entries.push_back(readers[i]);
        }
        if (c.column_first) {
            entries = column;
            entries.insert(entries.end(), readers.begin(), readers.end());
        }
        size_t done = 0;
        ASSERT_TRUE(m.set_cell_formulas(entries, done).ok()) << c.what;
        recalc(m);
        std::vector<std::string> again;
        for (uint32_t r = 1; !c.column_first && r < c.rows; ++r) again.push_back("C" + std::to_string(r));
        EXPECT_EQ(RecalcTestAccess::evaluated(m), again) << c.what;
        for (uint32_t r = 1; r <= c.rows; ++r) ASSERT_EQ(at(m, "sheet1", r, 3), D(I(1))) << c.what << " C" << r;
    }
}

// A name defined after the entry, before the model's first recalculation:
// the formula's value belongs to another context and it runs again.
TEST(VmFormulaCells, AnEnteredFormulaIsComputedAgainUnderAnotherContext) {
    Vm m;
    set_formula(m, 1, 1, "=Rate*2");
    EXPECT_EQ(at(m, "sheet1", 1, 1), D(Variant::error(ExcelError::Name)));
    m.simple_defined_names["rate"] = "5";
    recalc(m);
    EXPECT_EQ(RecalcTestAccess::evaluated(m), std::vector<std::string>{"A1"});
    EXPECT_EQ(at(m, "sheet1", 1, 1), D(I(10)));
}

// A full recalculation evaluates a loaded formula, and so one entered over
// it, whose entry read the value the file cached.
TEST(VmFormulaCells, AnEnteredFormulaReadingALoadedOneIsComputedAgain) {
    Vm m;
    put(m, "sheet1", 1, 1, I(3));
    load_formula(m, "sheet1", 1, 2, "=A1+1", I(0));
    set_formula(m, 1, 3, "=B1*2");
    EXPECT_EQ(at(m, "sheet1", 1, 3), D(I(0)));
    recalc(m);
    EXPECT_EQ(RecalcTestAccess::evaluated(m), (std::vector<std::string>{"B1", "C1"}));
    EXPECT_EQ(at(m, "sheet1", 1, 3), D(I(8)));
}

// The same from a macro in automatic calculation: the run's end leaves the
// formula as its statement computed it.
TEST(VmFormulaCells, AFormulaAMacroEntersIsComputedOnce) {
    Vm m;
    auto program = parser::parse(
        "Sub M()\n Range(\"A1\").Value = 3\n Range(\"B1\").Formula = \"=SUM(SEQUENCE(1000))*A1\"\n"
        " Range(\"C1\").Formula = \"=B1+1\"\nEnd Sub\n");
    ASSERT_TRUE(program.ok());
    auto st = m.run_sub(*program, "M");
    ASSERT_TRUE(st.ok()) << st.error();
    EXPECT_FALSE(m.formula_values_stale());
    EXPECT_EQ(RecalcTestAccess::evaluated(m), std::vector<std::string>{});
    EXPECT_EQ(at(m, "sheet1", 1, 3), D(I(1501501)));
}

TEST(VmFormulaCells, CachedTilesShowRecalculatedValues) {
    Vm m;
    put(m, "sheet1", 1, 1, I(1));
    set_formula(m, 2, 2, "=A1*5");
    ASSERT_TRUE(m.read_rect("sheet1", 1, 1, 64, 64).ok());  // large enough to build tiles
    ASSERT_GT(m.tile_count("sheet1"), 0u);
    put(m, "sheet1", 1, 1, I(2));
    recalc(m);
    auto rows = m.read_rect("sheet1", 1, 1, 64, 64);
    ASSERT_TRUE(rows.ok());
    EXPECT_EQ(D(rows.value()[1][1]), D(I(10)));
}

TEST(VmFormulaCells, RefusedFormulasChangeNothing) {
    struct Case {
        uint32_t row, col;
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {1, 1, "=1+", ""},  // the parser's own message
        {1, 1, "=COUNT(A1:B600000)", "Range too large (1200000 cells); maximum is 1,000,000"},
        {0, 1, "=1", "cell coordinates are 1-based and must be positive"},
        {1, 16385, "=1", "range exceeds sheet bounds (max row 1048576, max col 16384), got row 1, col 16385"},
    };
    for (const Case& c : cases) {
        Vm m;
        auto s = m.set_cell_formula(c.row, c.col, c.text);
        ASSERT_FALSE(s.ok()) << c.text;
        if (!c.message.empty()) {
            EXPECT_EQ(s.error(), c.message);
        }
        EXPECT_TRUE(m.cells().value()->empty()) << c.text;
        EXPECT_EQ(m.undo_depth(), 0u) << c.text;
    }
    Vm m;
    m.protected_sheets.insert("sheet1");
    auto s = m.set_cell_formula(1, 1, "=1");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "Cannot edit: sheet 'sheet1' is protected");
}

TEST(VmFormulaCells, ResultsThatAreNotFiniteAreStoredAsNum) {
    Vm m;
    put(m, "sheet1", 3, 1, Variant(1.0e308));
    set_formula(m, 1, 1, "=A3*10");
    EXPECT_EQ(at(m, "sheet1", 1, 1), D(Variant::error(ExcelError::Num)));
    // And in a recalculation.
    load_formula(m, "sheet1", 2, 1, "=A3*-10");
    recalc(m);
    EXPECT_EQ(at(m, "sheet1", 2, 1), D(Variant::error(ExcelError::Num)));
}

TEST(VmFormulaCells, ReferenceBeyondTheGridIsRef) {
    Vm m;
    RecalcTestAccess::add_sheet(m, "data");
    set_formula(m, 1, 1, "=$A$2000000");
    EXPECT_EQ(at(m, "sheet1", 1, 1), D(Variant::error(ExcelError::Ref)));
    set_formula(m, 1, 2, "=IFERROR(XFE1:XFE3,\"gone\")");
    EXPECT_EQ(at(m, "sheet1", 1, 2), D(Variant("gone")));
    // In the merged space row 2,000,001 of sheet "data" would be row 1 of the
    // next block; it must not read it.
    put(m, "sheet1", 5, 5, I(7));
    load_formula(m, "data", 1, 1, "=data!$A$2000001+sheet1!E5");
    recalc(m);
    EXPECT_EQ(at(m, "data", 1, 1), D(Variant::error(ExcelError::Ref)));
}

TEST(VmFormulaCells, CrossSheetFormulaEvaluatesAtOnce) {
    Vm m;
    RecalcTestAccess::add_sheet(m, "other");
    put(m, "other", 1, 1, I(5));
    set_formula(m, 1, 1, "=other!A1*2");
    EXPECT_EQ(at(m, "sheet1", 1, 1), D(I(10)));
    recalc(m);
    EXPECT_EQ(at(m, "sheet1", 1, 1), D(I(10)));
    // A formula on a sheet that is not active, whose input changed.
    load_formula(m, "other", 2, 1, "=A1+1");
    recalc(m);
    EXPECT_EQ(at(m, "other", 2, 1), D(I(6)));
    put(m, "other", 1, 1, I(50));
    recalc(m);
    EXPECT_EQ(at(m, "other", 2, 1), D(I(51)));
    EXPECT_EQ(at(m, "sheet1", 1, 1), D(I(100)));
}

TEST(VmFormulaCells, OnlyTheActiveSheetsFormulasWithoutCrossSheetRefsStillRecalculateEverySheet) {
    Vm m;
    RecalcTestAccess::add_sheet(m, "two");
    load_formula(m, "two", 1, 2, "=A1*3");
    put(m, "two", 1, 1, I(2));
    recalc(m);
    EXPECT_EQ(at(m, "two", 1, 2), D(I(6)));
}

TEST(VmFormulaCells, UnicodeSheetNamesFoldLikeSheetKeys) {
    Vm m;
    RecalcTestAccess::add_sheet(m, "übersicht");
    put(m, "übersicht", 1, 1, I(4));
    set_formula(m, 1, 1, "='Übersicht'!A1+1");
    recalc(m);
    EXPECT_EQ(at(m, "sheet1", 1, 1), D(I(5)));
}

TEST(VmFormulaCells, ManualToAutomaticRecalculatesOnce) {
    Vm m;
    put(m, "sheet1", 1, 1, I(1));
    set_formula(m, 1, 2, "=A1");
    ASSERT_TRUE(m.set_calc_mode(true).ok());
    put(m, "sheet1", 1, 1, I(2));
    ASSERT_TRUE(m.set_calc_mode(true).ok());
    EXPECT_EQ(at(m, "sheet1", 1, 2), D(I(1)));
    ASSERT_TRUE(m.set_calc_mode(false).ok());
    EXPECT_EQ(at(m, "sheet1", 1, 2), D(I(2)));
    put(m, "sheet1", 1, 1, I(3));
    ASSERT_TRUE(m.set_calc_mode(false).ok());  // automatic -> automatic
    EXPECT_EQ(at(m, "sheet1", 1, 2), D(I(2)));
}

TEST(VmFormulaCells, DirtyRecalculationTouchesOnlyDownstreamFormulas) {
    Vm m;
    put(m, "sheet1", 1, 1, I(1));
    put(m, "sheet1", 1, 2, I(1));
    load_formula(m, "sheet1", 2, 1, "=A1+1");
    load_formula(m, "sheet1", 3, 1, "=TEXTJOIN(\"+\",TRUE,A1:A2)");
    load_formula(m, "sheet1", 2, 2, "=B1+1");
    recalc(m);
    EXPECT_EQ(at(m, "sheet1", 3, 1), D(Variant("1+2")));
    // A stored value a re-run would overwrite: only downstream formulas re-run.
    {
        auto h = m.sheet_cells_mut("sheet1").value();
        h->set(2, 2, CellContent{I(99), std::string("=B1+1")});
    }
    m.set_changes_tracked(true);
    put(m, "sheet1", 1, 1, I(10));
    EXPECT_FALSE(m.formulas_changed());
    recalc(m);
    EXPECT_EQ(at(m, "sheet1", 2, 1), D(I(11)));
    EXPECT_EQ(at(m, "sheet1", 3, 1), D(Variant("10+11")));
    EXPECT_EQ(at(m, "sheet1", 2, 2), D(I(99)));

    // The single-cell setter raises formulas_changed; over a plain cell and
    // over a formula cell alike the run stays downstream of the change.
    ASSERT_TRUE(m.set_cell_value(1, 1, I(20)).ok());
    EXPECT_TRUE(m.formulas_changed());
    recalc(m);
    EXPECT_EQ(at(m, "sheet1", 2, 1), D(I(21)));
    EXPECT_EQ(at(m, "sheet1", 2, 2), D(I(99)));
    ASSERT_TRUE(m.set_cell_value(2, 1, I(0)).ok());
    recalc(m);
    EXPECT_EQ(at(m, "sheet1", 3, 1), D(Variant("20+0")));
    EXPECT_EQ(at(m, "sheet1", 2, 2), D(I(99)));
    // A formula entered runs with what reads it, and nothing else.
    ASSERT_TRUE(m.set_cell_formula(2, 1, "=A1*3").ok());
    recalc(m);
    EXPECT_EQ(at(m, "sheet1", 3, 1), D(Variant("20+60")));
    EXPECT_EQ(at(m, "sheet1", 2, 2), D(I(99)));
}

TEST(VmFormulaCells, UndoAcrossARecalculationRestoresAConsistentState) {
    Vm m;
    RecalcTestAccess::add_sheet(m, "s2");
    put(m, "s2", 1, 1, I(1));
    load_formula(m, "sheet1", 1, 1, "=s2!A1+1");
    recalc(m);
    put(m, "s2", 1, 1, I(5));
    recalc(m);
    EXPECT_EQ(at(m, "sheet1", 1, 1), D(I(6)));
    ASSERT_TRUE(m.undo_edit().value());
    EXPECT_EQ(at(m, "s2", 1, 1), D(I(1)));
    EXPECT_EQ(at(m, "sheet1", 1, 1), D(I(2)));
    put(m, "s2", 2, 1, I(0));  // an unrelated change: a dirty recalculation
    recalc(m);
    EXPECT_EQ(at(m, "sheet1", 1, 1), D(I(2)));
    put(m, "s2", 1, 1, I(7));
    recalc(m);
    EXPECT_EQ(at(m, "sheet1", 1, 1), D(I(8)));
}

TEST(VmFormulaCells, MovedCellsAreNeverOverwrittenByAStaleFormula) {
    // A row insertion moves C1 (=A1*2) to C2 and a plain value into C1; the
    // insertion calls the hook, and the next recalculation writes only C2.
    Vm m;
    put(m, "sheet1", 1, 1, I(4));
    load_formula(m, "sheet1", 1, 3, "=A1*2");
    recalc(m);
    {
        auto h = m.sheet_cells_mut("sheet1").value();
        h->set(2, 1, CellContent{I(4), std::nullopt});
        h->set(2, 3, CellContent{I(8), std::string("=A2*2")});
        h->set(1, 1, CellContent{I(1), std::nullopt});
        h->set(1, 3, CellContent{Variant("kept"), std::nullopt});
    }
    m.set_changes_tracked(true);  // as if the moves had been tracked writes
    drop_formula_plans_for_moved_cells(m);
    put(m, "sheet1", 2, 1, I(5));
    recalc(m);
    EXPECT_EQ(at(m, "sheet1", 1, 3), D(Variant("kept")));
    EXPECT_EQ(at(m, "sheet1", 2, 3), D(I(10)));
}

TEST(VmFormulaCells, ReferencesToARemovedSheetBecomeRef) {
    Vm m;
    RecalcTestAccess::add_sheet(m, "gone");
    RecalcTestAccess::add_sheet(m, "my data");
    put(m, "gone", 1, 1, I(3));
    load_formula(m, "sheet1", 1, 1, "=Gone!A1+1");
    load_formula(m, "sheet1", 2, 1, "=gone!A1&'my data'!A1");
    load_formula(m, "my data", 1, 2, "=IFERROR('GONE'!A1:B2,\"x\")");
    recalc(m);
    ASSERT_TRUE(rewrite_references_to_removed_sheet(m, "gone").ok());
    RecalcTestAccess::remove_sheet(m, "gone");
    EXPECT_EQ(*m.cells_by_key("sheet1")->find(1, 1)->formula, "=#REF!+1");
    EXPECT_EQ(*m.cells_by_key("sheet1")->find(2, 1)->formula, "=#REF!&'my data'!A1");
    recalc(m);
    EXPECT_EQ(at(m, "sheet1", 1, 1), D(Variant::error(ExcelError::Ref)));
    EXPECT_EQ(at(m, "sheet1", 2, 1), D(Variant::error(ExcelError::Ref)));
    EXPECT_EQ(at(m, "my data", 1, 2), D(Variant("x")));
}

TEST(VmFormulaCells, TableReferencesResolveToTheirOwnTable) {
    Vm m;
    RecalcTestAccess::add_sheet(m, "my data");
    RecalcTestAccess::add_sheet(m, "2024");
    RecalcTestAccess::add_sheet(m, "a|b");
    auto table = [](std::string name, uint32_t col, uint32_t rows) {
        reader::TableDef t;
        t.name = t.display_name = std::move(name);
        t.ref = Rect{1, col, rows + 1, col};
        t.columns = {{std::nullopt, "Amount", std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
        return t;
    };
    m.tables["my data"] = {table("Sales1", 1, 2), table("Sales2", 2, 2)};
    m.tables["2024"] = {table("Umsätze", 1, 2)};
    m.tables["a|b"] = {table("T", 1, 3)};
    reader::TableDef pair = table("Pair", 3, 2);  // columns C:D on "my data"
    pair.ref.last_col = 4;
    pair.columns.push_back({std::nullopt, "Extra", std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    m.tables["my data"].push_back(pair);
    put(m, "my data", 2, 3, I(7));
    put(m, "my data", 3, 4, I(8));
    load_formula(m, "sheet1", 2, 1, "=TEXTJOIN(\",\",TRUE,Pair[[Amount]:[Extra]])");
    for (uint32_t r = 2; r <= 3; ++r) {
        put(m, "my data", r, 1, I(r));        // Sales1: 2, 3
        put(m, "my data", r, 2, I(10 * r));   // Sales2: 20, 30
        put(m, "2024", r, 1, I(100 * r));     // Umsätze: 200, 300
    }
    for (uint32_t r = 2; r <= 4; ++r) put(m, "a|b", r, 1, I(r));
    load_formula(m, "sheet1", 1, 1, "=TEXTJOIN(\",\",TRUE,Sales1[Amount])");
    load_formula(m, "sheet1", 1, 2, "=TEXTJOIN(\",\",TRUE,Sales2[Amount])");
    load_formula(m, "sheet1", 1, 3, "=TEXTJOIN(\",\",TRUE,Umsätze[Amount])");
    load_formula(m, "sheet1", 1, 4, "=COUNTA(sales1[#All])&\"Sales1[Amount]\"");
    load_formula(m, "a|b", 3, 2, "=T[@Amount]*10");
    load_formula(m, "a|b", 9, 2, "=T[@Amount]");  // outside the table's data rows
    recalc(m);
    EXPECT_EQ(at(m, "sheet1", 1, 1), D(Variant("2,3")));
    EXPECT_EQ(at(m, "sheet1", 1, 2), D(Variant("20,30")));
    EXPECT_EQ(at(m, "sheet1", 1, 3), D(Variant("200,300")));
    EXPECT_EQ(at(m, "sheet1", 1, 4), D(Variant("2Sales1[Amount]")));
    EXPECT_EQ(at(m, "a|b", 3, 2), D(I(30)));
    EXPECT_EQ(at(m, "sheet1", 2, 1), D(Variant("7,8")));
    EXPECT_EQ(at(m, "a|b", 9, 2), D(Variant::error(ExcelError::Value)));

    // Set directly, a table formula and a defined name evaluate at once.
    m.simple_defined_names["two"] = "$C$9";
    put(m, "sheet1", 9, 3, I(2));
    set_formula(m, 5, 1, "=TEXTJOIN(\"-\",TRUE,Sales2[Amount])");
    set_formula(m, 5, 2, "=two*2");
    EXPECT_EQ(at(m, "sheet1", 5, 1), D(Variant("20-30")));
    EXPECT_EQ(at(m, "sheet1", 5, 2), D(I(4)));
    EXPECT_EQ(*m.cells().value()->find(5, 1)->formula, "=TEXTJOIN(\"-\",TRUE,Sales2[Amount])");
    recalc(m);
    EXPECT_EQ(at(m, "sheet1", 5, 1), D(Variant("20-30")));
    EXPECT_EQ(at(m, "sheet1", 5, 2), D(I(4)));

}

TEST(VmFormulaCells, TableWithoutTotalsOrHeaders) {
    Vm m;
    reader::TableDef t;
    t.name = t.display_name = "T";
    t.ref = Rect{1, 1, 3, 2};
    t.header_row_count = 0;
    t.columns = {{std::nullopt, "A", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                 {std::nullopt, "B", std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
    m.tables["sheet1"] = {t};
    for (uint32_t r = 1; r <= 3; ++r) {
        put(m, "sheet1", r, 1, I(r));
        put(m, "sheet1", r, 2, I(10 * r));
    }
    struct Case {
        const char* formula;
        Variant expected;
    };
    const Case cases[] = {
        {"=SUM(T[[A]:[B]])", I(66)},
        {"=SUM(T[[B]:[A]])", I(66)},  // a span written backwards covers the same columns
        {"=SUM(T[[#All],[A]:[B]])", I(66)},
        {"=ROWS(T[#All])", I(3)},
        {"=T[#Totals]", Variant::error(ExcelError::Ref)},
        {"=T[[#Headers],[A]:[B]]", Variant::error(ExcelError::Ref)},
        {"=SUM(T[[#Headers],[#Data],[B]])", I(60)},  // the part the table has
        {"=SUM(T[[#Data],[#Totals],[A]])", I(6)},
    };
    uint32_t row = 10;
    for (const Case& c : cases) load_formula(m, "sheet1", row++, 5, c.formula);
    recalc(m);
    row = 10;
    for (const Case& c : cases) EXPECT_EQ(at(m, "sheet1", row++, 5), D(c.expected)) << c.formula;
}

TEST(VmFormulaCells, DefinedNamesAndTheirFailures) {
    Vm m;
    RecalcTestAccess::add_sheet(m, "s2");
    put(m, "s2", 2, 2, I(21));
    put(m, "sheet1", 2, 2, I(1));
    m.simple_defined_names["rate"] = "s2!$B$2";
    m.simple_defined_names["local"] = "$B$2";
    m.simple_defined_names["broken"] = "#REF!+";
    m.sheet_named_ranges["sheet1"]["rate"] = "sheet1!$B$2";
    load_formula(m, "sheet1", 1, 1, "=RATE*2");
    load_formula(m, "s2", 1, 1, "=RATE*2");
    load_formula(m, "sheet1", 1, 5, "=TEXTJOIN(\",\",TRUE,local)");
    load_formula(m, "sheet1", 1, 3, "=broken+1", Variant("old"));
    recalc(m);
    EXPECT_EQ(at(m, "sheet1", 1, 1), D(I(2)));
    EXPECT_EQ(at(m, "s2", 1, 1), D(I(42)));
    EXPECT_EQ(at(m, "sheet1", 1, 5), D(Variant("1")));
    // A name that cannot be put in: the error of its failure, not the old value.
    EXPECT_EQ(at(m, "sheet1", 1, 3), D(Variant::error(ExcelError::Ref)));
    // A name that a macro adds changes what formulas mean: everything re-runs.
    m.named_ranges["local"] = "$B$3";
    put(m, "sheet1", 3, 2, I(9));
    recalc(m);
    EXPECT_EQ(at(m, "sheet1", 1, 5), D(Variant("9")));
}

TEST(VmFormulaCells, FailuresBecomeErrorValuesAndOnlyLimitsAreListed) {
    Vm m;
    RecalcTestAccess::add_sheet(m, "s2");
    put(m, "s2", 1, 1, I(1));
    load_formula(m, "sheet1", 1, 1, "=s2!A1+1");
    load_formula(m, "sheet1", 2, 1, "=nosuch!A1");
    load_formula(m, "sheet1", 3, 1, "=A2");
    load_formula(m, "s2", 2, 1, "=ROUND(1/0,2)");
    load_formula(m, "s2", 3, 1, "=COUNT(A1:B600000)");
    auto s = m.recalculate_all();
    ASSERT_TRUE(s.ok()) << s.error();
    std::vector<std::string> listed;
    for (const FormulaFailure& f : s.value())
        listed.push_back(f.sheet + "!" + verdamo_types::cell_a1(f.row, f.col) + " " + f.message);
    EXPECT_EQ(listed, (std::vector<std::string>{"s2!A3 Range too large (1200000 cells); maximum is 1,000,000"}));
    EXPECT_EQ(at(m, "s2", 3, 1), D(Variant::error(ExcelError::Num)));
    EXPECT_EQ(at(m, "sheet1", 1, 1), D(I(2)));
    EXPECT_EQ(at(m, "sheet1", 2, 1), D(Variant::error(ExcelError::Ref)));
    EXPECT_EQ(at(m, "sheet1", 3, 1), D(Variant::error(ExcelError::Ref)));
    EXPECT_EQ(at(m, "s2", 2, 1), D(Variant::error(ExcelError::DivZero)));
    // The run completed: the bookkeeping is that of a successful pass.
    EXPECT_FALSE(m.formulas_changed());
    auto again = m.recalculate_all();
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(again.value().empty());  // nothing changed, nothing evaluated
}

TEST(VmFormulaCells, ManySheets) {
    // Formulas read other sheets in place, however many the workbook has.
    Vm m;
    for (size_t i = 1; i < 3000; ++i) RecalcTestAccess::add_sheet(m, "s" + std::to_string(i));
    put(m, "s2999", 1, 1, I(3));
    load_formula(m, "sheet1", 1, 1, "=s2999!A1");
    auto s = m.recalculate_all();
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(at(m, "sheet1", 1, 1), D(I(3)));
}

TEST(VmFormulaCells, SheetReportsTabPositions) {
    Vm m;
    RecalcTestAccess::add_sheet(m, "zeta");
    RecalcTestAccess::add_sheet(m, "alpha");
    load_formula(m, "zeta", 1, 1, "=SHEET()");
    load_formula(m, "alpha", 1, 1, "=SHEET()+alpha!B1");
    load_formula(m, "alpha", 2, 1, "=SHEETS()");
    recalc(m);
    EXPECT_EQ(at(m, "zeta", 1, 1), D(I(2)));
    EXPECT_EQ(at(m, "alpha", 1, 1), D(I(3)));
    EXPECT_EQ(at(m, "alpha", 2, 1), D(I(3)));
}

// ---- The per-sheet plan ----

TEST(VmFormulaPlan, OrderDependenciesAndInputs) {
    Vm m;
    load_formula(m, "sheet1", 1, 3, "=B1*2");
    load_formula(m, "sheet1", 1, 2, "=A1+1");
    load_formula(m, "sheet1", 3, 3, "=SUM(C1:A2)");
    load_formula(m, "sheet1", 5, 1, "=E5");  // cycle pair
    load_formula(m, "sheet1", 5, 5, "=A5");
    load_formula(m, "sheet1", 6, 6, "=F6");  // reads itself: no edge
    load_formula(m, "sheet1", 7, 1, "=Sheet2!A1");
    load_formula(m, "sheet1", 8, 1, "=1+");
    auto plan = build_formula_plan(m, "sheet1");
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->formulas.size(), 6u);
    auto pos = [&](uint32_t r, uint32_t c) {
        const size_t idx = plan->cell_index.at(cell_key(r, c));
        return std::find(plan->order.begin(), plan->order.end(), idx) - plan->order.begin();
    };
    EXPECT_LT(pos(1, 2), pos(1, 3));
    EXPECT_LT(pos(1, 3), pos(3, 3));
    EXPECT_GT(pos(5, 1), pos(3, 3));
    EXPECT_GT(pos(5, 5), pos(6, 6));
    // The failed parse is cached and reused.
    ASSERT_TRUE(m.formulas("sheet1")->count(cell_key(8, 1)));
    EXPECT_FALSE(m.formulas("sheet1")->at(cell_key(8, 1)).parsed);
    const auto cached = m.formulas("sheet1")->at(cell_key(1, 2)).parsed;
    EXPECT_EQ(build_formula_plan(m, "sheet1")->formulas.size(), 6u);
    EXPECT_EQ(m.formulas("sheet1")->at(cell_key(1, 2)).parsed, cached);

    std::set<CellKey> cells;
    std::vector<Rect> rects;
    collect_direct_formula_inputs(formula::parser::parse("=A1+SUM(B1:C2)+A1").value(), cells, rects);
    EXPECT_EQ(cells, (std::set<CellKey>{cell_key(1, 1)}));
    EXPECT_EQ(rects, (std::vector<Rect>{Rect{1, 2, 2, 3}}));
}

// A sum range read in the criteria range's shape past the cell written
// (B1, read as B1:B3): the formula depends on the formulas there and reads
// every cell of it.
TEST(VmFormulaPlan, ResizedSumRangesReadTheirWholeArea) {
    const formula::ast::FormulaExpr e = formula::parser::parse("=SUMIF(A1:A3,\"a\",B1)").value();
    std::set<CellKey> cells;
    std::vector<Rect> rects;
    collect_direct_formula_inputs(e, cells, rects);
    EXPECT_EQ(cells, (std::set<CellKey>{cell_key(1, 2)}));
    EXPECT_EQ(rects, (std::vector<Rect>{Rect{1, 2, 3, 2}, Rect{1, 1, 3, 1}}));
    std::unordered_map<CellKey, size_t> index{{cell_key(3, 2), 0}};
    RowIndex rows{{3, {{2, 0}}}};
    std::set<size_t> out;
    collect_formula_dependencies(e, index, rows, nullptr, out);
    EXPECT_EQ(out, (std::set<size_t>{0}));
}

TEST(VmFormulaPlan, SpillAreasRedirectToTheirAnchor) {
    std::unordered_map<CellKey, size_t> index{{cell_key(1, 1), 0}};
    RowIndex rows{{1, {{1, 0}}}};
    SpillMap spills{{cell_key(1, 1), verdamo_types::SpillRect{1, 1, 3, 1}}};
    std::set<size_t> out;
    collect_formula_dependencies(formula::parser::parse("=A3").value(), index, rows, &spills, out);
    EXPECT_EQ(out, (std::set<size_t>{0}));
    out.clear();
    collect_formula_dependencies(formula::parser::parse("=SUM(A2:B9)").value(), index, rows, &spills, out);
    EXPECT_EQ(out, (std::set<size_t>{0}));
    out.clear();
    collect_formula_dependencies(formula::parser::parse("=A3").value(), index, rows, nullptr, out);
    EXPECT_TRUE(out.empty());
}

// Random edits, undos and recalculations on two sheets: after every
// recalculation each formula holds what a from-scratch full pass over the
// same cells gives. Formulas read only columns left of their own, so there
// are no cycles and the result does not depend on the order of evaluation.
TEST(VmFormulaCells, KeptGraphAgreesWithAFreshFullPass) {
    std::mt19937 rng(11);
    const char* sheets[] = {"sheet1", "s2"};
    auto ref = [&](uint32_t max_col) {
        const uint32_t c = 1 + rng() % max_col, r = 1 + rng() % 6;
        std::string a1 = verdamo_types::cell_a1(r, c);
        if (rng() % 3 == 0) return std::string(sheets[rng() % 2]) + "!" + a1;
        return a1;
    };
    auto random_formula = [&](uint32_t col) {
        switch (rng() % 4) {
        case 0: return "=" + ref(col - 1) + "+" + ref(col - 1);
        case 1: return "=COUNTA(" + verdamo_types::cell_a1(1, 1) + ":" + verdamo_types::cell_a1(6, col - 1) + ")";
        case 2: return "=IF(" + ref(col - 1) + ">3," + ref(col - 1) + ",7)";
        default: return "=" + ref(col - 1) + "*2";
        }
    };
    for (int round = 0; round < 20; ++round) {
        Vm m;
        RecalcTestAccess::add_sheet(m, "s2");
        for (const char* sh : sheets) {
            for (uint32_t r = 1; r <= 6; ++r) put(m, sh, r, 1, I(r));
            for (uint32_t r = 1; r <= 6; ++r)
                for (uint32_t c = 2; c <= 5; ++c) load_formula(m, sh, r, c, random_formula(c));
        }
        for (int step = 0; step < 40; ++step) {
            const uint32_t r = 1 + rng() % 6;
            switch (rng() % 6) {
            case 0: put(m, sheets[rng() % 2], r, 1, I(int64_t(rng() % 10))); break;
            case 1: ASSERT_TRUE(m.set_cell_value(r, 1, I(int64_t(rng() % 10))).ok()); break;
            case 2: {
                const uint32_t c = 2 + rng() % 4;
                ASSERT_TRUE(m.set_cell_formula(r, c, random_formula(c)).ok());
                break;
            }
            case 3: m.undo_edit().value(); break;
            default: break;
            }
            if (rng() % 2) continue;
            recalc(m);
            formula::workbook::SheetCells fresh = m.all_cells();
            formula::workbook::WorkbookInputs wb;
            wb.tab_order = m.sheet_order;
            ASSERT_TRUE(formula::workbook::recalculate(fresh, wb, nullptr, true).ok());
            for (const char* sh : sheets) {
                for (const auto& e : fresh.at(sh)) {
                    if (!e.cell.formula) continue;
                    EXPECT_EQ(at(m, sh, e.row(), e.col()), D(e.cell.value))
                        << "round " << round << " step " << step << " " << sh << "!"
                        << verdamo_types::cell_a1(e.row(), e.col()) << " " << *e.cell.formula;
                }
            }
            if (HasFailure()) return;
        }
    }
}

// Copies of one formula share one form however they came to be: entered one
// by one, moved by rows inserted and deleted through them, brought back by
// undo, forked, saved and loaded; a cell edited among them gets its own and
// the others keep theirs. Every value stays what its own text gives.
TEST(VmFormulaCells, CopiesOfOneFormulaShareOneForm) {
    const auto shape = [](uint32_t r) {
        const std::string a = "A" + std::to_string(r);
        return "=IF(" + a + ">20,SUM($A$1:" + a + "),ROUND(" + a + "/3,1)+ROW())";
    };
    // What the shape gives in row r over A1..An = 1..n, rows shifted by `gap`
    // at `from` (inserted rows hold nothing).
    const auto expect = [](int64_t a, int64_t sum, uint32_t row) {
        return a > 20 ? D(I(sum)) : D(Variant(std::round(double(a) / 3 * 10) / 10 + row));
    };
    Vm m;
    for (uint32_t r = 1; r <= 40; ++r) {
        put(m, "sheet1", r, 1, I(r));
        set_formula(m, r, 2, shape(r));
    }
    recalc(m);
    EXPECT_EQ(RecalcTestAccess::forms(m), 1u);
    // The cells keep one form of the text between them, each reading its own.
    const auto text_form = [&m](uint32_t r, uint32_t c) { return m.cells_by_key("sheet1")->find(r, c)->formula.form(); };
    EXPECT_FALSE(text_form(1, 2).empty());
    EXPECT_EQ(text_form(1, 2).data(), text_form(40, 2).data());
    EXPECT_EQ(*m.cells_by_key("sheet1")->find(40, 2)->formula, shape(40));
    EXPECT_EQ(at(m, "sheet1", 30, 2), expect(30, 465, 30));
    EXPECT_EQ(at(m, "sheet1", 7, 2), expect(7, 0, 7));

    set_formula(m, 10, 2, "=A10+100");
    recalc(m);
    EXPECT_EQ(RecalcTestAccess::forms(m), 2u);
    EXPECT_EQ(at(m, "sheet1", 10, 2), D(I(110)));
    EXPECT_EQ(at(m, "sheet1", 11, 2), expect(11, 0, 11));

    ASSERT_TRUE(m.undo_edit().ok());
    recalc(m);
    EXPECT_EQ(RecalcTestAccess::forms(m), 1u);
    EXPECT_EQ(at(m, "sheet1", 10, 2), expect(10, 0, 10));
    ASSERT_TRUE(m.redo_edit().ok());
    recalc(m);
    EXPECT_EQ(RecalcTestAccess::forms(m), 2u);

    // Two rows in at 5, then three out at 30 (old rows 28..30): the copies
    // below each edit read their moved cells, and the sums lose what left.
    ASSERT_TRUE(m.insert_rows(5, 2).ok());
    ASSERT_TRUE(m.delete_rows(30, 3).ok());
    recalc(m);
    EXPECT_EQ(RecalcTestAccess::forms(m), 2u);
    EXPECT_EQ(*m.cells_by_key("sheet1")->find(14, 2)->formula, shape(14));
    EXPECT_EQ(at(m, "sheet1", 12, 2), D(I(110)));  // the edited cell, moved down
    EXPECT_EQ(at(m, "sheet1", 13, 2), expect(11, 0, 13));
    EXPECT_EQ(at(m, "sheet1", 29, 2), expect(27, 378, 29));
    EXPECT_EQ(at(m, "sheet1", 30, 2), expect(31, 378 + 31, 30));

    auto copy = m.fork();
    recalc(*copy);
    EXPECT_EQ(RecalcTestAccess::forms(*copy), 2u);

    save_test::TempDir dir;
    ASSERT_TRUE(save::save_workbook_impl_with_sync(m, dir.file("shared.xlsx"), false).ok());
    Vm back;
    ASSERT_TRUE(back.load_workbook_file(dir.file("shared.xlsx")).ok());
    recalc(back);
    EXPECT_EQ(RecalcTestAccess::forms(back), 2u);
    for (uint32_t r = 1; r <= 39; ++r) {
        EXPECT_EQ(at(back, "sheet1", r, 2), at(m, "sheet1", r, 2)) << r;
        const CellContent* loaded = back.cells_by_key("sheet1")->find(r, 2);
        const CellContent* saved = m.cells_by_key("sheet1")->find(r, 2);
        ASSERT_EQ(loaded != nullptr, saved != nullptr) << r;  // the inserted rows hold nothing
        if (saved) {
            EXPECT_EQ(*loaded->formula, *saved->formula) << r;
        }
    }
}

// A file's shared formula (one text over a range) and the same formula
// written out in full in each cell of another column load as copies of one
// form, and compute what their own texts say.
TEST(VmFormulaCells, LoadedSharedAndWrittenOutFormulasShareOneForm) {
    test_package::Package p;
    std::string rows;
    for (int r = 1; r <= 40; ++r) {
        const std::string rs = std::to_string(r);
        rows += "<row r=\"" + rs + "\"><c r=\"A" + rs + "\"><v>" + rs + "</v></c>";
        rows += r == 1 ? "<c r=\"C1\"><f t=\"shared\" ref=\"C1:C40\" si=\"0\">IF(A1>20,A1*2,SUM($A$1:A1))</f><v>0</v></c>"
                       : "<c r=\"C" + rs + "\"><f t=\"shared\" si=\"0\"/><v>0</v></c>";
        rows += "<c r=\"D" + rs + "\"><f>IF(B" + rs + ">20,B" + rs + "*2,SUM($A$1:B" + rs + "))</f><v>0</v></c></row>";
    }
    p.parts["xl/worksheets/sheet1.xml"] = test_package::sheet_xml(rows);
    save_test::TempDir dir;
    {
        std::ofstream out(dir.file("shared.xlsx"), std::ios::binary);
        out << p.zip();
    }
    Vm m;
    ASSERT_TRUE(m.load_workbook_file(dir.file("shared.xlsx")).ok());
    recalc(m);
    EXPECT_EQ(RecalcTestAccess::forms(m), 1u);
    // Both columns keep one form of their texts.
    const CellMap& cells = *m.cells_by_key("data");
    EXPECT_FALSE(cells.find(1, 3)->formula.form().empty());
    EXPECT_EQ(cells.find(40, 3)->formula.form().data(), cells.find(7, 4)->formula.form().data());
    EXPECT_EQ(*cells.find(40, 3)->formula, "=IF(A40>20,A40*2,SUM($A$1:A40))");
    EXPECT_EQ(*cells.find(7, 4)->formula, "=IF(B7>20,B7*2,SUM($A$1:B7))");
    for (int64_t r = 1; r <= 40; ++r) {
        EXPECT_EQ(at(m, "data", uint32_t(r), 3), D(I(r > 20 ? 2 * r : r * (r + 1) / 2))) << r;
        EXPECT_EQ(at(m, "data", uint32_t(r), 4), D(I(r * (r + 1) / 2))) << r;
    }
}
