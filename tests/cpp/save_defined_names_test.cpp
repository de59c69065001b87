// The model's defined names as the writers take them.
#include <string>

#include <gtest/gtest.h>

#include "save/defined_names.h"
#include "vm/model/names.h"
#include "vm/vm.h"

namespace {

std::vector<save::WorksheetOutputPlan> plans_of(const vm::Vm& m) {
    std::vector<save::WorksheetOutputPlan> plans;
    for (const std::string& key : m.sheet_order) plans.push_back({.key = key, .name = m.sheet_display_name(key)});
    return plans;
}

}  // namespace

TEST(SaveDefinedNames, WhatANameMayBe) {
    for (const char* name : {"Rate", "_x", "\\x", "my.name", "Umsätze", "Rate2", "TRUEish", "RC1x"})
        EXPECT_TRUE(vm::valid_defined_name(name)) << name;
    for (const char* name : {"", "1abc", "A1", "xfd1048576", "R1C1", "R2", "C3", "R", "c", "TRUE", "my name", "a-b",
                             ".x"})
        EXPECT_FALSE(vm::valid_defined_name(name)) << name;
    EXPECT_TRUE(vm::valid_defined_name(std::string(255, 'n')));
    EXPECT_FALSE(vm::valid_defined_name(std::string(256, 'n')));
}

// Spelled as the loaded file had them; the workbook's first, then each
// sheet's in tab order, by name; reserved and unusable names left out.
TEST(SaveDefinedNames, WorkbookPartOfAModelWithoutSource) {
    vm::Vm m;
    m.ensure_sheet_at_unchecked("Data");
    m.ensure_sheet_at_unchecked("Summary");
    m.simple_defined_names = {{"rate", "Data!$A$2"}, {"amounts", "Data!$B$1:$B$6"}, {"my name", "Data!$A$1"}};
    m.named_ranges = {{"frommacro", "Data!$C$1"}};
    m.sheet_named_ranges["summary"] = {{"localr", "Summary!$B$1"}, {"_xlnm.print_area", "Summary!$A$1:$C$9"}};
    m.sheet_named_ranges["data"] = {{"localr", "Data!$A$3"}, {"total", "SUM(Data!$A$1:$A$6)"}};
    m.source_defined_names = {{"Rate", "Data!$A$2"}, {"LocalR", "Data!$A$3"}};
    EXPECT_EQ(save::workbook_defined_names_xml(m, std::nullopt, plans_of(m), {}),
              "<definedNames>"
              "<definedName name=\"Rate\">Data!$A$2</definedName>"
              "<definedName name=\"amounts\">Data!$B$1:$B$6</definedName>"
              "<definedName name=\"frommacro\">Data!$C$1</definedName>"
              "<definedName name=\"LocalR\" localSheetId=\"1\">Data!$A$3</definedName>"
              "<definedName name=\"total\" localSheetId=\"1\">SUM(Data!$A$1:$A$6)</definedName>"
              "<definedName name=\"LocalR\" localSheetId=\"2\">Summary!$B$1</definedName>"
              "</definedNames>");
    vm::Vm fresh;
    EXPECT_EQ(save::workbook_defined_names_xml(fresh, std::nullopt, plans_of(fresh), {}), std::nullopt);
}
