// The model's defined names as the writers take them.
#include <functional>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "save/defined_names.h"
#include "vm/model/names.h"
#include "vm/vm.h"

namespace {

// Builds small models in memory, hands them with their output plans to
// save::workbook_defined_names_xml, and compares the returned element as a whole string, so order,
// spelling, escaping and white space all count. The plans come from plans_of in sheet_order, which
// makes a plan's index the sheet's tab number unless a carried tab is placed before it. One test
// covers the rule for a valid name, one a model with no element from a file, and the last the
// merge of a file's element with names defined after loading.
std::vector<save::WorksheetOutputPlan> plans_of(const vm::Vm& m) {
    std::vector<save::WorksheetOutputPlan> plans;
    for (const std::string& key : m.sheet_order) {
        save::WorksheetOutputPlan p;
        p.key = key;
        p.name = m.sheet_display_name(key);
        plans.push_back(std::move(p));
    }
    return plans;
}

}  // namespace

TEST(SaveDefinedNames, WhatANameMayBe) {
    // Near misses that stay names: TRUEish, Rate2 and RC1x begin like a boolean or a reference,
    // but the whole text is neither.
    for (const char* name : {"Rate", "_x", "\\x", "my.name", "Umsätze", "Rate2", "TRUEish", "RC1x"})
        EXPECT_TRUE(vm::valid_defined_name(name)) << name;
    // References are refused in both notations and in either case: A1 and xfd1048576 as cells, R2,
    // C3 and the bare R and c as rows or columns. The others fail as a boolean, or by a space, a
    // hyphen, a leading digit or a leading dot.
    for (const char* name : {"", "1abc", "A1", "xfd1048576", "R1C1", "R2", "C3", "R", "c", "TRUE", "my name", "a-b",
                             ".x"})
        EXPECT_FALSE(vm::valid_defined_name(name)) << name;
    // The limit is inclusive: 255 characters pass and 256 fail.
    EXPECT_TRUE(vm::valid_defined_name(std::string(255, 'n')));
    EXPECT_FALSE(vm::valid_defined_name(std::string(256, 'n')));
}

// Spelled as the loaded file had them; the workbook's first, then each
// sheet's in tab order, by name; reserved names left out, and one .xlsx
// cannot hold (an .ods file's) refused, naming it.
TEST(SaveDefinedNames, WorkbookPartOfAModelWithoutSource) {
    // A new model already has one sheet, so Data becomes tab 1 and Summary tab 2, as the
    // localSheetId values below show.
    vm::Vm m;
    m.ensure_sheet_at_unchecked("Data");
    m.ensure_sheet_at_unchecked("Summary");
    // Keys are lower case. Workbook names come from two maps, simple_defined_names and
    // named_ranges, and are written as one sorted group: frommacro stands with the others, not
    // after them in a group of its own.
    m.simple_defined_names = {{"rate", "Data!$A$2"}, {"amounts", "Data!$B$1:$B$6"}};
    m.named_ranges = {{"frommacro", "Data!$C$1"}};
    m.sheet_named_ranges["summary"] = {{"localr", "Summary!$B$1"}, {"_xlnm.print_area", "Summary!$A$1:$C$9"}};
    m.sheet_named_ranges["data"] = {{"localr", "Data!$A$3"}, {"total", "SUM(Data!$A$1:$A$6)"}};
    // Gives the spelling for names held under lower-case keys. The LocalR entry belongs to data,
    // yet summary's localr is written as LocalR too, while amounts and total have no entry here
    // and keep their key's spelling.
    m.source_defined_names = {{"Rate", "Data!$A$2", true, {}}, {"LocalR", "Data!$A$3", false, "data"}};
    EXPECT_EQ(save::workbook_defined_names_xml(m, std::nullopt, plans_of(m), {}).value(),
              "<definedNames>"
              "<definedName name=\"Rate\">Data!$A$2</definedName>"
              "<definedName name=\"amounts\">Data!$B$1:$B$6</definedName>"
              "<definedName name=\"frommacro\">Data!$C$1</definedName>"
              "<definedName name=\"LocalR\" localSheetId=\"1\">Data!$A$3</definedName>"
              "<definedName name=\"total\" localSheetId=\"1\">SUM(Data!$A$1:$A$6)</definedName>"
              "<definedName name=\"LocalR\" localSheetId=\"2\">Summary!$B$1</definedName>"
              "</definedNames>");
    // Without names the call succeeds with an empty optional, so no empty definedNames element is
    // written.
    vm::Vm fresh;
    EXPECT_EQ(save::workbook_defined_names_xml(fresh, std::nullopt, plans_of(fresh), {}).value(), std::nullopt);
    // An empty scope means a workbook name. num1 is a cell because NUM is column 10023, within the
    // 16384 columns that end at XFD. For a sheet's name the message gives the display name,
    // Summary, and not the key summary.
    for (const auto& [name, scope, fault] :
         {std::tuple{"num1", "", "num1 to .xlsx: a name cannot be a cell reference (A1 form)"},
          std::tuple{"CC", "summary", "Summary!CC to .xlsx: a name cannot be a cell reference (R1C1 form)"},
          std::tuple{"my name", "", "my name to .xlsx: a name holds no spaces"}}) {
        vm::Vm held;
        held.ensure_sheet_at_unchecked("Data");
        held.ensure_sheet_at_unchecked("Summary");
        if (*scope) {
            held.sheet_named_ranges[scope][name] = "Summary!$A$1";
        } else {
            held.simple_defined_names[name] = "Data!$A$1";
        }
        const auto refused = save::workbook_defined_names_xml(held, std::nullopt, plans_of(held), {});
        // The whole call fails on a name that cannot be written; the name is not silently dropped
        // from the output.
        ASSERT_FALSE(refused.ok()) << name;
        EXPECT_EQ(refused.error(), std::string("cannot write the defined name ") + fault);
    }
}

// A loaded package's own names stay as the file wrote them, but those defined
// anew since loading (by scope and name, any case), which are written from the
// model after them; new names count every written tab, legacy ones included.
TEST(SaveDefinedNames, LoadedPackageNamesMergeWithNamesDefinedSinceLoading) {
    // The comment attribute and its escaped ampersand exist only in the file's text, not in the
    // model entries set up below, so they survive only if the element is copied and not rebuilt.
    const std::string rate = "<definedName name=\"Rate\" comment=\"kept &amp; all\">Data!$A$2</definedName>";
    const std::string local = "<definedName name=\"RATE\" localSheetId=\"1\" hidden=\"1\">Summary!$B$1</definedName>";
    const std::string fn = "<definedName name=\"Fn\">SUM(Data!$A:$A)</definedName>";
    // An empty a or b stands for an element that was cut out: the line breaks and indents around
    // it stay. New names go in the tail, directly before the closing tag.
    auto file = [&](std::string_view a, std::string_view b, std::string_view tail = "") {
        return "<definedNames>\n  " + std::string(a) + "\n  " + std::string(b) + "\n  " + fn + "\n" + std::string(tail) +
               "</definedNames>";
    };
    struct Case {
        const char* what;
        std::function<void(vm::Vm&)> edit;
        std::optional<size_t> legacy_tab;  // written position of a part-less tab the file keeps
        std::optional<std::string> carried;
        std::optional<std::string> want;
    };
    const std::string source = file(rate, local);
    // The carried element already has the written tab numbers: with the kept tab at 1, Summary's
    // name carries 2 on the way in and is expected back unchanged.
    const std::string after_legacy = file(rate, "<definedName name=\"RATE\" localSheetId=\"2\">Summary!$B$1</definedName>");
    const std::vector<Case> cases = {
        {"untouched: the element as it is", [](vm::Vm&) {}, std::nullopt, source, source},
        {"a sheet's name defined anew: that sheet's goes, the workbook's stays",
         [](vm::Vm& m) { ASSERT_TRUE(m.set_sheet_named_range("Summary", "Rate", "C3").ok()); }, std::nullopt, source,
         file(rate, "", "<definedName name=\"Rate\" localSheetId=\"1\">Summary!$C$3</definedName>")},
        {"a macro's workbook name replaces the workbook's, spelled as defined",
         [](vm::Vm& m) {
             // named_ranges wins over the loaded simple_defined_names entry of the same key. The
             // file's element goes with its comment attribute, and the sheet's RATE stays because
             // its scope differs.
             m.named_ranges["rate"] = "Data!$D$4";
             m.name_spellings["rate"] = "rAte";
         },
         std::nullopt, source, file("", local, "<definedName name=\"rAte\">Data!$D$4</definedName>")},
        {"a new name after a legacy tab is scoped past it",
         [](vm::Vm& m) { ASSERT_TRUE(m.set_sheet_named_range("Summary", "Next", "A1").ok()); }, 1, after_legacy,
         file(rate, "<definedName name=\"RATE\" localSheetId=\"2\">Summary!$B$1</definedName>",
              "<definedName name=\"Next\" localSheetId=\"2\">Summary!$A$1</definedName>")},
        {"a new name with no element of the file's",
         [](vm::Vm& m) { ASSERT_TRUE(m.set_sheet_named_range("Data", "Mine", "B2:C3").ok()); }, std::nullopt,
         std::nullopt, "<definedNames><definedName name=\"Mine\" localSheetId=\"0\">Data!$B$2:$C$3</definedName></definedNames>"},
        {"the file's only name defined anew", [](vm::Vm& m) { m.named_ranges["only"] = "Data!$A$1"; m.name_spellings["only"] = "Only"; },
         std::nullopt, "<definedNames><definedName name=\"ONLY\">Data!$B$9</definedName></definedNames>",
         "<definedNames><definedName name=\"Only\">Data!$A$1</definedName></definedNames>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vm::Vm m;
        // Renaming the sheet a new model starts with puts Data at tab 0 and Summary at tab 1, one
        // lower than in the test above.
        ASSERT_TRUE(m.rename_sheet("Sheet1", "Data").ok());
        m.ensure_sheet_at_unchecked("Summary");
        // As loaded: the model holds the file's names.
        if (c.carried && c.carried->find("ONLY") != std::string::npos) {
            // The case whose file holds just ONLY is told apart by its text, and gets model
            // entries that match that one name.
            m.simple_defined_names = {{"only", "Data!$B$9"}};
            m.source_defined_names = {{"ONLY", "Data!$B$9", true, {}}};
        } else if (c.carried) {
            // The names stand in the model and in source_defined_names with equal text, so before
            // the edit nothing differs from the file. The case without a carried element skips
            // both branches and starts with no names.
            m.simple_defined_names = {{"rate", "Data!$A$2"}, {"fn", "SUM(Data!$A:$A)"}};
            m.sheet_named_ranges["summary"] = {{"rate", "Summary!$B$1"}};
            m.source_defined_names = {{"Rate", "Data!$A$2", true, {}},
                                      {"RATE", "Summary!$B$1", false, "summary"},
                                      {"Fn", "SUM(Data!$A:$A)", true, {}}};
        }
        // Runs after the loaded state is in place, so that its change counts as made since
        // loading. A failed ASSERT inside an edit leaves only that lambda; the comparison below
        // still runs.
        c.edit(m);
        std::vector<save::CarriedSheetPlan> legacy;
        if (c.legacy_tab) {
            save::CarriedSheetPlan tab;
            // With this tab at position 1, the plans Data and Summary are written at 0 and 2,
            // which is why Next gets localSheetId 2.
            tab.position = *c.legacy_tab;
            legacy.push_back(tab);
        }
        EXPECT_EQ(save::workbook_defined_names_xml(m, c.carried, plans_of(m), legacy).value(), c.want);
    }
}
