/*
 * Drives a Vm through creating, moving, copying, renaming and deleting sheets and checks what must
 * follow: tab order, active sheet, formulas, defined names, held object references and error
 * texts. A new Vm starts with the single tab sheet1; the tests fill it through the helpers or by
 * writing its public maps, make an edit and read the maps back. Those maps are keyed by the
 * lower-cased sheet name, while the display name keeps its spelling, so the expectations use both
 * forms. Formula texts change with the edit itself, cached values only at a recalculation.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "reader/xlsx_defined_name.h"
#include "vm/vm.h"

using namespace vm;
using verdamo_types::CellContent;
using verdamo_types::Variant;

namespace {

// Takes int64_t so that a plain literal such as 5 reaches Variant as a 64-bit integer.
Variant I(int64_t v) { return Variant(v); }

// Writes straight into the cell map of an existing sheet, so no undo step is recorded. The formula
// text is stored as given, with or without a leading "=". A failed assertion leaves this helper
// only; the calling test goes on.
void put(Vm& vm, std::string_view sheet, uint32_t r, uint32_t c, Variant v, std::optional<std::string> f = {}) {
    auto m = vm.sheet_cells_mut(sheet);
    // The lookup can fail outright or succeed with nothing in it, and both must be ruled out
    // before the map is used.
    ASSERT_TRUE(m.ok() && m->has_value());
    (*m)->set(r, c, CellContent{std::move(v), std::move(f)});
}

// A missing sheet, a missing cell and a cell without a formula all give nullopt, so an expectation
// of nullopt does not tell them apart.
std::optional<std::string> formula_at(const Vm& vm, std::string_view sheet, uint32_t r, uint32_t c) {
    const CellMap* m = vm.get_sheet_cells(sheet);
    if (!m) return std::nullopt;
    const CellContent* cell = m->find(r, c);
    return cell ? cell->formula : std::nullopt;
}

// Tabs in order, created through the checked path.
void add_sheets(Vm& vm, std::initializer_list<const char*> names) {
    for (const char* n : names) ASSERT_TRUE(vm.ensure_sheet_at(n).ok()) << n;
}

}  // namespace

TEST(VmSheetsOps, CreationChecksNamesAndKeepsExistingSheets) {
    Vm vm;
    ASSERT_TRUE(vm.ensure_sheet_at("Data", 0).ok());
    EXPECT_EQ(vm.sheet_order, (std::vector<std::string>{"data", "sheet1"}));
    // Asking for an existing sheet in another letter case succeeds and changes nothing: index 5
    // does not move the tab and the display name stays Data.
    ASSERT_TRUE(vm.ensure_sheet_at("DATA", 5).ok());
    EXPECT_EQ(vm.sheet_order, (std::vector<std::string>{"data", "sheet1"}));
    EXPECT_EQ(vm.sheet_display_name("data"), "Data");

    struct Case {
        std::string name;
        std::string message;
    };
    const Case refused[] = {
        {"", "Sheet name must not be empty"},
        {"   ", "Sheet name must not be empty"},
        {"a/b", "worksheet name contains a forbidden character: a/b"},
        {std::string(32, 'n'), "worksheet name exceeds the 31-character limit: " + std::string(32, 'n')},
    };
    for (const auto& c : refused) {
        auto st = vm.ensure_sheet_at(c.name);
        ASSERT_FALSE(st.ok()) << c.name;
        EXPECT_EQ(st.error(), c.message);
    }
    // The refused names must leave no tab behind, so there are still just data and sheet1.
    EXPECT_EQ(vm.sheet_order.size(), 2u);
    // The loader's names were checked when the file was read.
    vm.ensure_sheet_at_unchecked(std::string(40, 'L'));
    EXPECT_EQ(vm.sheet_order.size(), 3u);
}

TEST(VmSheetsOps, ListingStateActiveAndIds) {
    Vm vm;
    add_sheets(vm, {"B", "a", "C"});
    // The listing is sorted by key, unlike the tab order, which is sheet1, b, a, c here.
    EXPECT_EQ(vm.sheet_names(), (std::vector<std::string>{"a", "b", "c", "sheet1"}));
    EXPECT_EQ(*vm.sheet_state("a"), SheetState::Visible);
    EXPECT_EQ(vm.sheet_state("nope").error(), "Sheet 'nope' not found");
    ASSERT_TRUE(vm.set_active_sheet("C").ok());
    EXPECT_EQ(vm.active_sheet(), "c");
    EXPECT_EQ(vm.set_active_sheet("Z").error(), "Sheet 'Z' not found");
    // Without a name the key of the active sheet is returned; a given name is looked up in any
    // letter case.
    EXPECT_EQ(*vm.resolve_sheet_key(std::nullopt), "c");
    EXPECT_EQ(*vm.resolve_sheet_key("A"), "a");
    EXPECT_EQ(vm.resolve_sheet_key("Q").error(), "Sheet 'Q' not found");

    vm.sheet_origins["a"].sheet_id = "7";
    // Stored ids are compared as they are. The leading space keeps b from counting as a second 7,
    // so the lookup below finds a alone.
    vm.sheet_origins["b"].sheet_id = " 7";
    EXPECT_EQ(*vm.sheet_name_for_id("7"), "a");
    EXPECT_EQ(vm.sheet_name_for_id("  ").error(), "sheetId must not be empty");
    EXPECT_EQ(vm.sheet_name_for_id("9").error(), "sheetId '9' not found");
    vm.sheet_origins["c"].sheet_id = "7";
    EXPECT_EQ(vm.sheet_name_for_id("7").error(), "sheetId '7' is duplicated");
    // Deleting c takes its id along, so 7 belongs to one sheet again and the lookup works once
    // more.
    ASSERT_TRUE(vm.delete_sheet("C").ok());
    EXPECT_EQ(*vm.sheet_name_for_id("7"), "a");
    ASSERT_TRUE(vm.delete_sheet("A").ok());
    EXPECT_EQ(vm.sheet_name_for_id("7").error(), "sheetId '7' not found");
}

TEST(VmSheetsOps, MovePlacesWithinBoundsOnce) {
    Vm vm;
    add_sheets(vm, {"B", "C"});
    // An index past the end means the last place, so 99 puts sheet1 behind b and c.
    ASSERT_TRUE(vm.move_sheet("sheet1", 99).ok());
    EXPECT_EQ(vm.sheet_order, (std::vector<std::string>{"b", "c", "sheet1"}));
    ASSERT_TRUE(vm.move_sheet("C", 0).ok());
    EXPECT_EQ(vm.sheet_order, (std::vector<std::string>{"c", "b", "sheet1"}));
    EXPECT_TRUE(vm.sheet_order_marker);
    EXPECT_TRUE(vm.structural_edit_marker());
    EXPECT_EQ(vm.move_sheet("nope", 0).error(), "Sheet 'nope' not found");
}

TEST(VmSheetsOps, CopyDuplicatesTheSheetWithFreshTables) {
    Vm vm;
    add_sheets(vm, {"Data"});
    put(vm, "Data", 1, 1, I(5));
    put(vm, "Data", 2, 1, I(10), "=Data!A1*2");
    vm.merges["data"] = {{{3, 1}, {3, 2}}};
    reader::TableDef t;
    t.name = t.display_name = "Sales";
    t.ref = Rect{1, 1, 4, 2};
    t.part_path = "xl/tables/table1.xml";
    // The part path and the queued edit belong to the source table. The copy must start without
    // both, or two tables would claim the same part.
    t.pending_edits.push_back(reader::TableEditOp{reader::TableEditOp::SetStyle{}});
    vm.tables["data"] = {t};
    // With Sales and SALES_2 both in use, and letter case ignored, the copy can take neither name
    // and becomes Sales_3.
    reader::TableDef taken = t;
    taken.name = taken.display_name = "SALES_2";
    vm.tables["sheet1"] = {taken};
    vm.data_validations["data"] = {reader::DataValidationRule{}};
    vm.sheet_states["data"] = SheetState::Hidden;

    ASSERT_TRUE(vm.copy_sheet("data", "Copy").ok());
    EXPECT_EQ(vm.sheet_order.back(), "copy");
    EXPECT_EQ(formula_at(vm, "Copy", 2, 1), "=Data!A1*2");  // qualifiers kept as written
    EXPECT_EQ(vm.get_sheet_cells("Copy")->value_at(1, 1), I(5));
    EXPECT_EQ(vm.merges["copy"], vm.merges["data"]);
    EXPECT_EQ(*vm.sheet_state("Copy"), SheetState::Hidden);
    // The copied sheet is marked as having edited validations although no rule was changed after
    // copying.
    EXPECT_TRUE(vm.edited_validation_sheets.count("copy"));
    EXPECT_EQ(vm.sheet_display_name("copy"), "Copy");
    ASSERT_EQ(vm.tables["copy"].size(), 1u);
    const reader::TableDef& c = vm.tables["copy"][0];
    EXPECT_EQ(c.name, "Sales_3");  // unique in any letter case across the workbook
    EXPECT_EQ(c.display_name, "Sales_3");
    EXPECT_TRUE(c.part_path.empty());
    EXPECT_TRUE(c.pending_edits.empty());
    EXPECT_EQ(vm.tables["data"][0], t);  // source untouched

    // The message quotes the new name as passed in, not the spelling of the sheet already there.
    EXPECT_EQ(vm.copy_sheet("Data", "data").error(), "Sheet 'data' already exists");
    EXPECT_EQ(vm.copy_sheet("Nope", "X").error(), "Sheet 'Nope' not found");
    EXPECT_EQ(vm.copy_sheet("Data", " ").error(), "Sheet name must not be empty");
    EXPECT_EQ(vm.copy_sheet("Data", "a?b").error(), "worksheet name contains a forbidden character: a?b");
}

// The search goes to the right of the removed tab first and only then to the left. Removing d
// while c and b are hidden finds nothing on the right and walks left past both to sheet1.
TEST(VmSheetsOps, RemovingTheActiveSheetActivatesTheNearestVisible) {
    struct Case {
        const char* remove;
        std::vector<const char*> hidden;
        std::string active_after;
    };
    // Tabs: sheet1, b, c, d.
    const Case cases[] = {
        {"b", {}, "c"},           // the next one
        {"d", {}, "c"},           // the previous one when it was last
        {"b", {"c"}, "d"},        // hidden sheets are passed over
        {"d", {"c", "b"}, "sheet1"},
    };
    for (const auto& c : cases) {
        Vm vm;
        add_sheets(vm, {"B", "C", "D"});
        // The sheet is made active first, since only the removal of the active sheet calls for a
        // successor.
        ASSERT_TRUE(vm.set_active_sheet(c.remove).ok());
        for (const char* h : c.hidden) vm.sheet_states[h] = SheetState::Hidden;
        ASSERT_TRUE(vm.delete_sheet(c.remove).ok()) << c.remove;
        EXPECT_EQ(vm.active_sheet(), c.active_after) << c.remove;
        EXPECT_FALSE(vm.sheet_exists(c.remove));
    }
}

TEST(VmSheetsOps, RemovalRefusals) {
    Vm vm;
    add_sheets(vm, {"Hidden"});
    vm.sheet_states["hidden"] = SheetState::Hidden;
    // A second tab exists, but it is hidden and does not count, so Sheet1 is the last visible one
    // and must stay.
    EXPECT_EQ(vm.delete_sheet("Sheet1").error(), "Workbook must contain at least one visible worksheet");
    EXPECT_TRUE(vm.sheet_exists("sheet1"));

    auto missing = vm.delete_sheet("Sheet2");
    EXPECT_EQ(missing.error(), "Sheet 'Sheet2' not found");
    // Besides the error text, the failed lookup leaves a structured record on the Vm. It holds the
    // expression and the closest sheet name: sheet2 is one edit away from sheet1.
    ASSERT_TRUE(vm.resolution_failure);
    const auto* nf = std::get_if<resolution::WorksheetNotFound>(&*vm.resolution_failure);
    ASSERT_TRUE(nf);
    EXPECT_EQ(nf->evidence.expression, "Worksheets(\"Sheet2\")");
    EXPECT_EQ(nf->evidence.suggested, std::optional<std::string>("sheet1"));
    // remove_sheet takes the key together with the spelling and reports a missing sheet with the
    // general subscript error, not with the text of delete_sheet.
    EXPECT_EQ(vm.remove_sheet("sheet2", "Sheet2").error(), "Subscript out of range");

    // Sheet1 remains visible, so the rule about the last visible sheet does not apply and
    // protection alone causes the refusal.
    vm.protected_sheets.insert("hidden");
    EXPECT_EQ(vm.delete_sheet("Hidden").error(), "Cannot edit: sheet 'Hidden' is protected");
    EXPECT_TRUE(vm.sheet_exists("hidden"));
}

TEST(VmSheetsOps, RemovalBreaksReferencesAndDropsOwnNames) {
    Vm vm;
    add_sheets(vm, {"Data"});
    // The two formulas differ on purpose: one names Data and also holds an unqualified A2, the
    // other is stored without "=" and reads its own sheet only.
    put(vm, "Sheet1", 1, 1, I(3), "=SUM(Data!A1:A3)+A2");
    put(vm, "Sheet1", 2, 1, I(4), "A1+1");
    ASSERT_TRUE(vm.set_sheet_named_range("Data", "Rate", "B2").ok());
    vm.simple_defined_names["total"] = "Data!$A$1:$A$3";
    vm.named_ranges["block"] = "Data!$B$2";
    vm.sheet_named_ranges["sheet1"]["keep"] = "SUM(Data!A1,Sheet1!A1)";
    vm.sheet_origins["data"].sheet_id = "4";
    ASSERT_TRUE(vm.set_cell_value(5, 5, I(1)).ok());
    // The one step comes from set_cell_value; the direct writes and the sheet name set above add
    // none. It is there to show that the deletion clears the history.
    ASSERT_EQ(vm.undo_depth(), 1u);
    vm.name_spellings["block"] = "Block";
    // As a save writes them: a sheet's own under its sheet, the model's
    // names without a spelling under their keys.
    EXPECT_EQ(vm.defined_names().value(), (std::map<std::string, std::string>{
                                              {"Data!Rate", "Data!$B$2"},
                                              {"Block", "Data!$B$2"},
                                              {"total", "Data!$A$1:$A$3"},
                                              {"sheet1!keep", "SUM(Data!A1,Sheet1!A1)"}}));

    ASSERT_TRUE(vm.delete_sheet("Data").ok());
    EXPECT_EQ(vm.undo_depth(), 0u);  // layout edits end the history
    // The reference is replaced together with its qualifier, so Data!A1:A3 becomes one #REF!,
    // while A2 belongs to Sheet1 and stays.
    EXPECT_EQ(formula_at(vm, "Sheet1", 1, 1), "=SUM(#REF!)+A2");
    EXPECT_EQ(formula_at(vm, "Sheet1", 2, 1), "A1+1");
    EXPECT_EQ(vm.get_sheet_cells("Sheet1")->value_at(1, 1), I(3));  // values wait for recalculation
    // Names that belong to the deleted sheet are dropped with it; names held elsewhere that only
    // refer to it are kept and broken.
    EXPECT_FALSE(vm.sheet_named_ranges.count("data"));
    // Names that named it read #REF!, as the saved file's own do.
    EXPECT_EQ(vm.simple_defined_names["total"], "#REF!");
    EXPECT_EQ(vm.sheet_named_ranges["sheet1"]["keep"], "SUM(#REF!,Sheet1!A1)");
    EXPECT_EQ(vm.defined_names().value(),
              (std::map<std::string, std::string>{
                  {"Block", "#REF!"}, {"total", "#REF!"}, {"sheet1!keep", "SUM(#REF!,Sheet1!A1)"}}));
    EXPECT_EQ(vm.sheet_order, std::vector<std::string>{"sheet1"});

    // A sheet created again under the same key must start fresh. Left-over names, the old id or
    // the old spelling Data would otherwise attach themselves to it.
    ASSERT_TRUE(vm.ensure_sheet_at("DATA").ok());
    EXPECT_FALSE(vm.sheet_named_ranges.count("data"));
    EXPECT_FALSE(vm.sheet_origins["data"].sheet_id);
    EXPECT_EQ(vm.sheet_display_name("data"), "DATA");
}

TEST(VmSheetsOps, RenameRewritesFormulasNamesAndObjectReferences) {
    Vm vm;
    add_sheets(vm, {"Data", "Other"});
    put(vm, "Other", 1, 1, I(6), "=SUM(Data!A1:A3)");
    // The blanks before "=" disappear once the formula is rewritten, and the qualifier is found in
    // any letter case. The formula in the next row names no sheet and stays as it is.
    put(vm, "Other", 2, 1, I(1), "  =data!B1");
    put(vm, "Other", 3, 1, I(1), "=A1");
    put(vm, "Data", 1, 1, I(1), "Data!B2");
    vm.simple_defined_names["total"] = "Data!$A$1:$A$3";
    vm.sheet_named_ranges["data"]["own"] = "Data!B2";
    vm.sheet_named_ranges["other"]["keep"] = "Data!C3";
    vm.named_ranges["block"] = "Data!$A$1:$B$2";  // a macro's Range.Name
    ASSERT_TRUE(vm.set_sheet_named_range("Data", "Mine", "D4").ok());
    vm.merges["data"] = {{{1, 1}, {1, 2}}};
    // Object variables, collection items, dictionary items and open With blocks hold a sheet by
    // its key, so each must be rewritten or it would point to a key that is gone. The variable
    // elsewhere refers to Other and must not change.
    vm.object_vars["ws"] = ObjectRef{ObjectRef::Worksheet{"data"}};
    vm.object_vars["rg"] = ObjectRef{ObjectRef::Range{RangeRef::single("data", Rect{1, 1, 2, 2})}};
    vm.object_vars["elsewhere"] = ObjectRef{ObjectRef::Range{RangeRef::single("other", Rect{1, 1, 1, 1})}};
    vm.collections[1].insert(0, {std::nullopt, ObjectRef{ObjectRef::Worksheet{"data"}}});
    vm.dictionaries[1].add("sr", Variant("r"), ObjectRef{ObjectRef::Range{RangeRef::single("data", Rect{1, 1, 1, 1})}});
    vm.with_stack.push_back(WithValue{WithValue::Sheet{"data"}});
    vm.with_stack.push_back(WithValue{WithValue::Range{RangeRef::single("data", Rect{1, 1, 1, 1})}});
    ASSERT_TRUE(vm.set_active_sheet("Data").ok());

    ASSERT_TRUE(vm.rename_sheet("Data", "Sales").ok());
    EXPECT_EQ(formula_at(vm, "Other", 1, 1), "=SUM(Sales!A1:A3)");
    EXPECT_EQ(formula_at(vm, "Other", 2, 1), "=Sales!B1");
    EXPECT_EQ(formula_at(vm, "Other", 3, 1), "=A1");
    EXPECT_EQ(formula_at(vm, "Sales", 1, 1), "Sales!B2");
    EXPECT_EQ(vm.simple_defined_names["total"], "Sales!$A$1:$A$3");
    EXPECT_EQ(vm.sheet_named_ranges["sales"]["own"], "Sales!B2");
    EXPECT_FALSE(vm.sheet_named_ranges.count("data"));
    EXPECT_EQ(vm.sheet_named_ranges["other"]["keep"], "Sales!C3");  // every sheet's names follow
    EXPECT_EQ(vm.named_ranges["block"], "Sales!$A$1:$B$2");
    EXPECT_EQ(vm.sheet_named_ranges["sales"]["mine"], "Sales!$D$4");
    EXPECT_EQ(vm.sheet_name_spellings["sales"], (vm::NameTexts{{"mine", "Mine"}}));
    EXPECT_FALSE(vm.sheet_name_spellings.count("data"));
    // count is used because operator[] would create the very entry whose absence is checked.
    EXPECT_EQ(vm.merges.count("data"), 0u);
    EXPECT_EQ(vm.merges["sales"].size(), 1u);
    EXPECT_EQ(vm.active_sheet(), "sales");
    // The renamed sheet keeps its place between its neighbours.
    EXPECT_EQ(vm.sheet_order, (std::vector<std::string>{"sheet1", "sales", "other"}));
    EXPECT_EQ(vm.object_vars["ws"], (ObjectRef{ObjectRef::Worksheet{"sales"}}));
    EXPECT_EQ(std::get<ObjectRef::Range>(vm.object_vars["rg"].value).range.sheet, "sales");
    EXPECT_EQ(std::get<ObjectRef::Range>(vm.object_vars["elsewhere"].value).range.sheet, "other");
    EXPECT_EQ(std::get<ObjectRef>(vm.collections[1].entries()[0].value), (ObjectRef{ObjectRef::Worksheet{"sales"}}));
    EXPECT_EQ(std::get<ObjectRef::Range>(std::get<ObjectRef>(*vm.dictionaries[1].find("sr")).value).range.sheet,
              "sales");
    EXPECT_EQ(std::get<WithValue::Sheet>(vm.with_stack[0].v).key, "sales");
    EXPECT_EQ(std::get<WithValue::Range>(vm.with_stack[1].v).range.sheet, "sales");
    EXPECT_EQ(vm.sheet_display_name("sales"), "Sales");
    EXPECT_TRUE(vm.sheet_rename_marker);

    // A name with a space has to be quoted in formulas, so the rewriting adds quotes that the old
    // text did not have.
    ASSERT_TRUE(vm.rename_sheet("Sales", "My Sales").ok());
    EXPECT_EQ(formula_at(vm, "Other", 1, 1), "=SUM('My Sales'!A1:A3)");
    // The key stays the same here, so the sheet must not be taken for a clash with itself, and
    // formulas still take the new spelling.
    ASSERT_TRUE(vm.rename_sheet("my sales", "MY SALES").ok());  // letter case only
    EXPECT_EQ(formula_at(vm, "Other", 1, 1), "=SUM('MY SALES'!A1:A3)");
    EXPECT_EQ(vm.sheet_display_name("my sales"), "MY SALES");
    // Three renames in a row leave one record, from the first key to the latest spelling: data to
    // MY SALES. The steps in between are not kept.
    EXPECT_EQ(vm.sheet_renames.size(), 1u);
    EXPECT_EQ(vm.sheet_renames["data"], "MY SALES");
}

TEST(VmSheetsOps, RenameRefusals) {
    Vm vm;
    add_sheets(vm, {"Data", "Other"});
    vm.protected_sheets.insert("other");
    struct Case {
        const char* from;
        std::string to;
        std::string message;
    };
    const Case cases[] = {
        {"Nope", "X", "Sheet 'Nope' not found"},
        {"Data", "   ", "Sheet name must not be empty"},
        {"Data", "Other", "Sheet 'Other' already exists"},
        {"Other", "Y", "Cannot rename: sheet 'Other' is protected"},
        {"Data", "a/b", "worksheet name contains a forbidden character: a/b"},
        {"Data", std::string(32, 'x'), "worksheet name exceeds the 31-character limit: " + std::string(32, 'x')},
    };
    for (const auto& c : cases) {
        auto st = vm.rename_sheet(c.from, c.to);
        ASSERT_FALSE(st.ok()) << c.to;
        EXPECT_EQ(st.error(), c.message);
    }
    // None of the refused renames may have touched the tabs.
    EXPECT_EQ(vm.sheet_order, (std::vector<std::string>{"sheet1", "data", "other"}));
    // A name of blanks alone is refused, but a leading blank before other text is kept, also in
    // the key.
    ASSERT_TRUE(vm.rename_sheet("Data", " Lead").ok());
    EXPECT_TRUE(vm.sheet_exists(" lead"));
}

TEST(VmSheetsOps, SimpleDefinedNamesFromDeclarations) {
    Vm vm;
    add_sheets(vm, {"Two"});
    // Each entry holds a name, an optional tab index counted from 0 and a text. Here index 1 is
    // Two, while index 2 lies past the last tab and that name is dropped.
    std::vector<reader::XlsxDefinedName> decls = {
        {"Range1", std::nullopt, "=Sheet1!$A$1:$A$3"},
        {"Twice", std::nullopt, " ==B2 "},
        {"Calc", std::nullopt, "SUM(A1:A3)"},
        {"Broken", std::nullopt, "#REF!"},
        {"Broken2", std::nullopt, "Sheet1!#REF!"},
        {"Label", std::nullopt, "\"text\""},
        {"Empty", std::nullopt, "  "},
        {"Local", 1, "Two!$C$1"},
        {"TooFar", 2, "A1"},
        {"Rate", std::nullopt, "A1"},
        {"RATE", std::nullopt, "A2"},
    };
    // Blanks around a text and all its leading "=" are removed, so " ==B2 " becomes B2, and a
    // blank text gives no name. Rate and RATE share one key, where the later A2 wins.
    vm.load_simple_defined_names_from_decls(decls);
    // Every name with a text: formulas evaluate whatever it holds.
    EXPECT_EQ(vm.simple_defined_names,
              (vm::NameTexts{{"range1", "Sheet1!$A$1:$A$3"},
                                                            {"twice", "B2"},
                                                            {"calc", "SUM(A1:A3)"},
                                                            {"broken", "#REF!"},
                                                            {"broken2", "Sheet1!#REF!"},
                                                            {"label", "\"text\""},
                                                            {"rate", "A2"}}));
    // The size is checked before operator[] is used below, since that could add an entry itself.
    ASSERT_EQ(vm.sheet_named_ranges.size(), 1u);
    EXPECT_EQ(vm.sheet_named_ranges["two"], (vm::NameTexts{{"local", "Two!$C$1"}}));
}

TEST(VmSheetsOps, SheetNamedRangeChecks) {
    Vm vm;
    // Both the sheet and the name are bad here; the message shows that the sheet is checked first.
    EXPECT_EQ(vm.set_sheet_named_range("Nope", " ", "A1").error(), "Sheet 'Nope' not found");
    EXPECT_EQ(vm.set_sheet_named_range("Sheet1", " ", "A1").error(), "named range name must not be empty");
    EXPECT_EQ(vm.set_sheet_named_range("Sheet1", "n", "B").error(), "invalid named range address: B");
    // A name no file could hold is refused, not left out of the next save.
    for (const char* name : {"my name", "A1", "R1C1", "TRUE", "1st"})
        EXPECT_EQ(vm.set_sheet_named_range("Sheet1", name, "A1").error(), std::string("invalid named range name: ") + name);
    EXPECT_TRUE(vm.sheet_named_ranges.empty());
    // A named range stays where it is: its address is held absolute, with
    // its own sheet, which the address may name and no other.
    ASSERT_TRUE(vm.set_sheet_named_range("SHEET1", "MyName", "$A$1:B$2").ok());
    EXPECT_EQ(vm.sheet_named_ranges["sheet1"]["myname"], "sheet1!$A$1:$B$2");
    EXPECT_TRUE(vm.formulas_changed());
    ASSERT_TRUE(vm.ensure_sheet_at("My Data").ok());
    ASSERT_TRUE(vm.set_sheet_named_range("my data", "Own", "'MY DATA'!B3").ok());
    // The stored qualifier takes the sheet's own spelling, not the one in the address, and is
    // quoted because of the space.
    EXPECT_EQ(vm.sheet_named_ranges["my data"]["own"], "'My Data'!$B$3");
    EXPECT_EQ(vm.set_sheet_named_range("My Data", "Own", "Sheet1!B3").error(),
              "named range address Sheet1!B3 names sheet 'Sheet1': a name of sheet 'My Data' must refer to cells of "
              "that sheet");
    // The list holds an address cut short, a missing address, a span of sheets, a reference into
    // another workbook and an expression. None of them is one area on the sheet.
    for (const char* bad : {"'My Data'!B", "'My Data'!", "Jan:Mar!A1", "[1]Sheet1!A1", "'My Data'!A1+1"})
        EXPECT_EQ(vm.set_sheet_named_range("My Data", "Own", bad).error(), std::string("invalid named range address: ") + bad);
    // The refused calls must leave the earlier address in place.
    EXPECT_EQ(vm.sheet_named_ranges["my data"]["own"], "'My Data'!$B$3");
}

// A span of sheets (Jan:Mar!B2) reads every sheet between its ends in tab
// order: sheets inserted or moved inside it join it without a change of
// text, an end renamed or deleted is written anew, and deleting every sheet
// of the span leaves #REF!.
TEST(VmSheetsOps, SheetSpansFollowSheetEdits) {
    using Step = std::function<void(Vm&)>;
    struct Case {
        const char* what;
        Step edit;
        const char* formula;  // Summary!A1, written =SUM(Jan:Mar!B2)
        Variant value;
    };
    auto ok = [](verdamo_types::Status s) { ASSERT_TRUE(s.ok()) << s.error(); };
    // The ends of a span may stand in either tab order. Moving Mar to index 1 gives Sheet1, Mar,
    // Jan, Feb, so the span covers Mar and Jan and sums to 101. A row inserted on Feb pushes its
    // 10 down to B3, while the span goes on reading B2, which also gives 101.
    const Case cases[] = {
        {"nothing", [](Vm&) {}, "=SUM(Jan:Mar!B2)", I(111)},
        {"insert inside", [&](Vm& vm) { ok(vm.ensure_sheet_at("Apr", 2)); put(vm, "Apr", 2, 2, I(1000)); },
         "=SUM(Jan:Mar!B2)", I(1111)},
        {"insert outside", [&](Vm& vm) { ok(vm.ensure_sheet_at("Apr", 0)); put(vm, "Apr", 2, 2, I(1000)); },
         "=SUM(Jan:Mar!B2)", I(111)},
        {"move a middle sheet out", [&](Vm& vm) { ok(vm.move_sheet("Feb", 0)); }, "=SUM(Jan:Mar!B2)", I(101)},
        {"move an end outward", [&](Vm& vm) { ok(vm.move_sheet("Jan", 0)); }, "=SUM(Jan:Mar!B2)", I(10111)},
        {"move an end past the other", [&](Vm& vm) { ok(vm.move_sheet("Mar", 1)); }, "=SUM(Jan:Mar!B2)", I(101)},
        {"rename an end", [&](Vm& vm) { ok(vm.rename_sheet("Jan", "Jan 2024")); }, "=SUM('Jan 2024:Mar'!B2)",
         I(111)},
        {"delete the first", [&](Vm& vm) { ok(vm.delete_sheet("Jan")); }, "=SUM(Feb:Mar!B2)", I(110)},
        {"delete the last", [&](Vm& vm) { ok(vm.delete_sheet("Mar")); }, "=SUM(Jan:Feb!B2)", I(11)},
        {"delete a middle sheet", [&](Vm& vm) { ok(vm.delete_sheet("Feb")); }, "=SUM(Jan:Mar!B2)", I(101)},
        {"delete down to one", [&](Vm& vm) { ok(vm.delete_sheet("Jan")); ok(vm.delete_sheet("Feb")); },
         "=SUM(Mar!B2)", I(100)},
        {"delete every sheet",
         [&](Vm& vm) {
             // With Feb gone the text is still Jan:Mar, without Jan it shrinks to Mar, and only
             // the last deletion leaves #REF!.
             for (const char* s : {"Feb", "Jan", "Mar"}) ok(vm.delete_sheet(s));
         },
         "=SUM(#REF!)", Variant(verdamo_types::ExcelError::Ref)},
        // A row edit on one sheet of the span leaves its cells as written.
        {"rows on an inner sheet", [&](Vm& vm) { ok(vm.insert_rows_on_sheet("feb", 1, 1)); }, "=SUM(Jan:Mar!B2)",
         I(101)},
    };
    for (const Case& c : cases) {
        // The assertions in put and ok report a place inside those helpers; the trace adds which
        // case was running.
        SCOPED_TRACE(c.what);
        Vm vm;
        // Tabs: Sheet1, Jan, Feb, Mar, Summary.
        add_sheets(vm, {"Jan", "Feb", "Mar", "Summary"});
        // Each sheet fills its own decimal place: Jan 1, Feb 10, Mar 100, an added Apr 1000 and
        // Sheet1 10000. A sum therefore tells which sheets were read: 10111 is Sheet1, Jan, Feb
        // and Mar.
        int64_t v = 1;
        for (const char* s : {"Jan", "Feb", "Mar"}) {
            put(vm, s, 2, 2, I(v));
            v *= 10;
        }
        put(vm, "Sheet1", 2, 2, I(10000));
        put(vm, "Summary", 1, 1, Variant(), "=SUM(Jan:Mar!B2)");
        c.edit(vm);
        // The text is compared before recalculating, because the sheet edit itself has to rewrite
        // it.
        EXPECT_EQ(formula_at(vm, "Summary", 1, 1), c.formula);
        ASSERT_TRUE(vm.recalculate_all().ok());
        EXPECT_EQ(vm.get_sheet_cells("Summary")->value_at(1, 1), c.value);
    }
}
