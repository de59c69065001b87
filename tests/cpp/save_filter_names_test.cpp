// The filter database names written for sheet autofilters.
#include <gtest/gtest.h>

#include "save/filter_names.h"
#include "vm/vm.h"

using save::CarriedSheetPlan;
using save::WorksheetOutputPlan;

namespace {

// Checks how save::with_filter_database_names brings a definedNames element into line with the
// model's autofilters. The filters are looked up by the plans' keys, and the tab numbers follow
// from the plans' order together with the positions of carried tabs. The test feeds it different
// earlier elements and compares the complete result.
WorksheetOutputPlan plan(std::string key, std::string name) {
    WorksheetOutputPlan p;
    p.key = std::move(key);
    p.name = std::move(name);
    return p;
}

// A name that has nothing to do with filters; it has to come through untouched wherever it
// appears.
const std::string OTHER = "<definedName name=\"Total\">Data!$B$9</definedName>";

// The reference is inserted as given, so callers pass it already escaped, with &apos; for a quote.
std::string filter(int at, const std::string& ref) {
    return "<definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"" + std::to_string(at) + "\" hidden=\"1\">" +
           ref + "</definedName>";
}

}  // namespace

TEST(SaveFilterNames, OnePerSheetFilterAtItsTab) {
    vm::Vm m;
    // The four numbers are first row, first column, last row, last column: 1, 1, 9, 3 is
    // $A$1:$C$9.
    m.autofilters["b"].ref = {1, 1, 9, 3};
    m.autofilters["c"].ref = {2, 2, 4, 2};
    // "C" alone would read as a column reference: quoted.
    const std::vector<WorksheetOutputPlan> plans = {plan("a", "A"), plan("b", "Big Data"), plan("c", "C")};
    CarriedSheetPlan chart;
    chart.position = 1;  // a chart sheet between A and Big Data
    const std::vector<CarriedSheetPlan> carried = {chart};
    struct Case {
        const char* name;
        std::optional<std::string> before;
        std::optional<std::string> after;
    };
    // The chart sheet takes tab 1, so Big Data moves to 2 and C to 3.
    const std::string both = filter(2, "&apos;Big Data&apos;!$A$1:$C$9") + filter(3, "&apos;C&apos;!$B$2:$B$4");
    // New names are added after the others, in tab order. A stale one is corrected where it
    // stands, before Total in the third case, and the name for A goes because that sheet has no
    // filter.
    const Case cases[] = {
        {"none yet", std::nullopt, "<definedNames>" + both + "</definedNames>"},
        {"others kept", "<definedNames>" + OTHER + "</definedNames>", "<definedNames>" + OTHER + both + "</definedNames>"},
        // A carried name follows the filter's range; one without a filter goes.
        {"stale and orphaned", "<definedNames>" + filter(2, "&apos;Big Data&apos;!$A$1:$C$5") + filter(0, "A!$A$1:$A$2") + OTHER +
                                   filter(3, "&apos;C&apos;!$B$2:$B$4") + "</definedNames>",
         "<definedNames>" + filter(2, "&apos;Big Data&apos;!$A$1:$C$9") + OTHER + filter(3, "&apos;C&apos;!$B$2:$B$4") + "</definedNames>"},
        {"already right", "<definedNames>" + both + "</definedNames>", "<definedNames>" + both + "</definedNames>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(save::with_filter_database_names(m, plans, carried, c.before), c.after);
    }
    // When the last name is removed the result is an empty optional, not an empty definedNames
    // element.
    vm::Vm none;
    EXPECT_EQ(save::with_filter_database_names(none, plans, {}, std::nullopt), std::nullopt);
    EXPECT_EQ(save::with_filter_database_names(none, plans, {}, "<definedNames>" + filter(1, "x!$A$1") + "</definedNames>"),
              std::nullopt);
}
