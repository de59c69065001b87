// Event dispatch: explicit events by name, Workbook_Open before a macro, and
// Worksheet_Change after writes with its queue and chain limits.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vba/parser.h"
#include "vm_interp_helpers.h"

namespace {

using verdamo_types::Variant;

// Folds the three possible results into one string, so a table can hold a single expected value:
// the error text, "ran" for true, "skipped" for false.
std::string outcome(const verdamo_types::Result<bool>& r) {
    if (!r.ok()) return r.error();
    return *r ? "ran" : "skipped";
}

// A parse failure is recorded without ending the test, and an empty Program is returned in place
// of the missing value. The test then goes on, so a bad source can show a second failure further
// down.
parser::ast::Program parse(const std::string& src) {
    auto p = parser::parse(src);
    EXPECT_TRUE(p.ok()) << (p.ok() ? "" : p.error());
    return p.ok() ? std::move(*p) : parser::ast::Program{};
}

// The Vm stays with the caller, who can look at its cells and dispatch state after the run. A
// failed run comes back as its error text.
std::string with_events(vm::Vm& vm, const std::string& src, const std::string& name = "Main") {
    auto st = vm.run_sub_with_events(parse(src), name);
    return st.ok() ? "ok" : st.error();
}

std::string log_count(const vm::Vm& vm) {
    const vm::CellMap* map = vm.cells_by_key("log");
    const auto* c = map ? map->find(1, 1) : nullptr;
    return c ? verdamo_types::debug_text(c->value) : "<none>";
}

// A handler that counts its runs in log!A1 (another sheet: no dispatch).
const char* COUNTING = "Sub Worksheet_Change(ByVal Target As Range)\n"
                       "  Sheets(\"log\").Cells(1, 1) = Sheets(\"log\").Cells(1, 1) + 1\n"
                       "End Sub\n";

TEST(VmMacroEvents, RunEventByName) {
    struct Case {
        const char* src;
        const char* name;
        const char* want;
    };
    // The first row shows that blanks around the name are ignored, and the fourth that handler
    // names differing only in case count as duplicates.
    const Case cases[] = {
        {"Sub Workbook_Open()\n x = 1\nEnd Sub\n", " Workbook_Open ", "ran"},
        {"Sub Workbook_Open()\nEnd Sub\n", "Worksheet_Open",
         "unsupported event 'Worksheet_Open': explicit event dispatch supports Workbook_Open, Workbook_BeforeClose, "
         "Worksheet_Change, Worksheet_Calculate, and Worksheet_SelectionChange"},
        {"Sub Workbook_Open()\nEnd Sub\n", "  ", "event name cannot be empty"},
        {"Sub Workbook_Open()\nEnd Sub\nSub WORKBOOK_OPEN()\nEnd Sub\n", "Workbook_Open",
         "duplicate event 'Workbook_Open' in one module — dispatch order is ambiguous"},
        {"Sub Main()\nEnd Sub\n", "Workbook_BeforeClose", "event 'Workbook_BeforeClose' not found"},
        {"Sub Worksheet_Calculate(x)\nEnd Sub\n", "Worksheet_Calculate",
         "event 'Worksheet_Calculate' requires arguments; Target binding is not implemented"},
    };
    for (const auto& c : cases) {
        vm::Vm vm;
        EXPECT_EQ(outcome(vm.run_event(parse(c.src), c.name)), c.want) << c.name;
    }
    // The empty name and the program without any handler raise no error here, so the switch is
    // looked at before either check.
    vm::Vm off;
    off.events_enabled = false;
    EXPECT_EQ(outcome(off.run_event(parse("Sub Main()\nEnd Sub\n"), "")), "skipped");
}

TEST(VmMacroEvents, RunWorksheetChangeChecksTheHandler) {
    struct Case {
        const char* src;
        const char* target;
        const char* want;
    };
    // The last row pairs a valid handler with a bad address, so only the target can be what is
    // refused.
    const Case cases[] = {
        {COUNTING, "B2", "ran"},
        {"Sub Worksheet_Change(ByVal Target As Variant)\nEnd Sub\n", "B2",
         "event 'Worksheet_Change' requires exactly one parameter declared As Range"},
        {"Sub Main()\nEnd Sub\n", "B2", "event 'Worksheet_Change' not found"},
        {COUNTING, "A0", "Worksheet_Change: invalid target range 'A0'"},
    };
    for (const auto& c : cases) {
        vm::Vm vm;
        // COUNTING refers to Sheets("log") by name, so the sheet has to exist before the handler
        // runs.
        ASSERT_TRUE(vm.ensure_sheet_at("log").ok());
        EXPECT_EQ(outcome(vm.run_worksheet_change(parse(c.src), c.target)), c.want) << c.src;
    }
    // Outside a run with events the handler's own writes dispatch nothing: it runs once.
    vm::Vm once;
    ASSERT_TRUE(once.ensure_sheet_at("log").ok());
    const std::string self_writing = "Sub Worksheet_Change(ByVal Target As Range)\n Cells(1, 1) = 1\n"
                                     " Sheets(\"log\").Cells(1, 1) = Sheets(\"log\").Cells(1, 1) + 1\nEnd Sub\n";
    EXPECT_EQ(outcome(once.run_worksheet_change(parse(self_writing), "A1")), "ran");
    EXPECT_EQ(log_count(once), "Integer(1)");
    // The Target name gets its earlier binding back.
    EXPECT_EQ(once.object_vars.count("target"), 0u);
}

TEST(VmMacroEvents, WritesDispatchDuringARunWithEvents) {
    struct Case {
        const char* body;
        const char* want;
        const char* count;
    };
    // Events count writes, not cells: filling the four cells of A1:B2 in one assignment gives 1,
    // while two assignments on one line give 2. The last row turns events off inside the macro,
    // which takes effect for the very next write.
    const Case cases[] = {
        {"Range(\"A1:B2\").Formula = \"=1+1\"", "ok", "Integer(1)"},
        {"Range(\"A1:B2\").Value = 3", "ok", "Integer(1)"},
        {"Cells(1, 1) = 1: Cells(2, 1) = 2", "ok", "Integer(2)"},
        {"Sheets(\"log\").Range(\"C1\") = 1", "ok", "<none>"},
        {"Application.EnableEvents = False: Cells(1, 1) = 1", "ok", "<none>"},
    };
    for (const auto& c : cases) {
        vm::Vm vm;
        ASSERT_TRUE(vm.ensure_sheet_at("log").ok());
        EXPECT_EQ(with_events(vm, std::string(COUNTING) + "Sub Main()\n" + c.body + "\nEnd Sub\n"), c.want)
            << c.body;
        EXPECT_EQ(log_count(vm), c.count) << c.body;
        // The program kept for dispatch must not outlast the run, or later writes on this Vm could
        // still reach its handlers.
        EXPECT_FALSE(vm.event_program);
    }
}

// A statement over several areas writes every area before any handler runs;
// then each area's event follows, in order.
TEST(VmMacroEvents, AStatementOverSeveralAreasSendsItsEventsOnceAllAreWritten) {
    struct Case {
        const char* body;
        const char* log;
    };
    // Each entry is the area's address, then A1 and C3 as the handler sees them. Were A1's event
    // sent before C3 was written, the first log would begin $A$1=71; instead of $A$1=77;.
    const Case cases[] = {
        {"Range(\"A1,C3\").Value = 7", "$A$1=77;$C$3=77;"},
        {"Union(Range(\"A1\"), Range(\"C3\")).Formula = \"=2+5\"", "$A$1=77;$C$3=77;"},
        {"Range(\"A1,C3\").ClearContents", "$A$1=;$C$3=;"},
        {"Range(\"A1,C3\").Clear", "$A$1=;$C$3=;"},
    };
    for (const auto& c : cases) {
        vm::Vm vm;
        ASSERT_TRUE(vm.ensure_sheet_at("log").ok());
        // Puts 1 in A1 and C3, so that an area not yet written or cleared shows up in the log as a
        // 1. Without it the clearing cases could not tell early dispatch from late.
        for (uint32_t at : {1u, 3u}) ASSERT_TRUE(vm.set_cell_value(at, at, Variant(int64_t{1})).ok());
        const std::string src = "Sub Worksheet_Change(ByVal Target As Range)\n"
                                " Sheets(\"log\").Cells(1, 1) = Sheets(\"log\").Cells(1, 1) & Target.Address & \"=\" & "
                                "Range(\"A1\").Value & Range(\"C3\").Value & \";\"\n"
                                "End Sub\n"
                                "Sub Main()\n " +
                                std::string(c.body) + "\nEnd Sub\n";
        EXPECT_EQ(with_events(vm, src), "ok") << c.body;
        EXPECT_EQ(log_count(vm), fmt::format("Str(\"{}\")", c.log)) << c.body;
    }
}

TEST(VmMacroEvents, TheHandlerReadsItsTarget) {
    vm::Vm vm;
    vm.source_file_name = "Book.xlsx";
    // B2 is the top left cell of the target B2:C4, so the three ways of indexing the first cell
    // must all read this 9.
    ASSERT_TRUE(vm.set_cell_value(2, 2, Variant(int64_t{9})).ok());
    // The handler's undeclared variables are still in vm.globals after it returns, which is how
    // the checks below read them.
    const std::string src = "Sub Worksheet_Change(ByVal Target As Range)\n"
                            " a = Target.Address: r = Target.Row: c = Target.Column: n = Target.Rows.Count\n"
                            " w = Target.Parent.Name: b = ThisWorkbook.Name: k = ThisWorkbook.Worksheets.Count\n"
                            " v = Target.Value: v2 = Target.Value(): a2 = Target.Address(): i = Target(1, 1): j = Target.Cells(1, 1): h = Target.Item(1)\n"
                            "End Sub\n";
    EXPECT_EQ(outcome(vm.run_worksheet_change(parse(src), "B2:C4")), "ran");
    EXPECT_EQ(vm_test::dbg(vm, "a"), "Str(\"$B$2:$C$4\")");
    EXPECT_EQ(vm_test::dbg(vm, "r"), "Integer(2)");
    EXPECT_EQ(vm_test::dbg(vm, "c"), "Integer(2)");
    // Rows 2 to 4 make 3.
    EXPECT_EQ(vm_test::dbg(vm, "n"), "Integer(3)");
    EXPECT_EQ(vm_test::dbg(vm, "w"), "Str(\"sheet1\")");  // the default sheet is named in lower case
    EXPECT_EQ(vm_test::dbg(vm, "b"), "Str(\"Book.xlsx\")");
    EXPECT_EQ(vm_test::dbg(vm, "k"), "Integer(1)");
    // The value of a range of several cells is an array, and empty parentheses after Value change
    // nothing.
    EXPECT_EQ(vm.globals.at("v").kind(), Variant::Kind::VbaArray);
    EXPECT_EQ(vm.globals.at("v2"), vm.globals.at("v"));
    EXPECT_EQ(vm_test::dbg(vm, "a2"), "Str(\"$B$2:$C$4\")");
    for (const char* name : {"i", "j", "h"}) EXPECT_EQ(vm_test::dbg(vm, name), "Integer(9)") << name;
}

TEST(VmMacroEvents, ChainAndQueueLimits) {
    // The handler writes B1 each time it runs, so every dispatch queues one more and the chain
    // would never end without the limit.
    vm::Vm chain;
    EXPECT_EQ(with_events(chain, "Sub Worksheet_Change(ByVal Target As Range)\n Range(\"B1\") = 1\nEnd Sub\n"
                                 "Sub Main()\n Range(\"A1\") = 1\nEnd Sub\n"),
              "Worksheet_Change event chain exceeded 64 dispatches");
    // The failed run must leave no queued change and no active flag behind, since either would
    // carry over into the next run on this Vm.
    EXPECT_TRUE(chain.change_queue.empty());
    EXPECT_FALSE(chain.change_chain_active);

    // Here one handler run queues 65 changes, one over the limit, so the queue fills long before
    // 64 dispatches are reached. The loop above has one change waiting at a time and meets the
    // other limit.
    vm::Vm queue;
    EXPECT_EQ(with_events(queue, "Sub Worksheet_Change(ByVal Target As Range)\n"
                                 " For i = 1 To 65: Cells(i, 5) = i: Next\nEnd Sub\n"
                                 "Sub Main()\n Range(\"A1\") = 1\nEnd Sub\n"),
              "Worksheet_Change event chain exceeded 64 queued changes");
}

TEST(VmMacroEvents, WorkbookOpenRunsFirstAndAFailureStopsTheMacro) {
    // Main copies A1 to B1, so B1 can hold "open" only if Workbook_Open ran first.
    vm::Vm vm;
    EXPECT_EQ(with_events(vm, "Sub Workbook_Open()\n Cells(1, 1) = \"open\"\nEnd Sub\n"
                              "Sub Main()\n Cells(1, 2) = Cells(1, 1).Value\nEnd Sub\n"),
              "ok");
    EXPECT_EQ(verdamo_types::debug_text(*vm.get_cell(1, 2)), "Str(\"open\")");

    vm::Vm failing;
    EXPECT_EQ(with_events(failing, "Sub Workbook_Open()\n Err.Raise 5\nEnd Sub\nSub Main()\n Cells(1, 1) = 1\nEnd Sub\n")
                  .empty(),
              false);
    // Only Main writes A1, so an empty cell shows that the error in Workbook_Open kept Main from
    // starting.
    EXPECT_TRUE(failing.get_cell(1, 1)->is_empty());

    // The same failing handler does no harm with events off: it is not run, and Main writes its
    // cell.
    vm::Vm off;
    off.events_enabled = false;
    EXPECT_EQ(with_events(off, "Sub Workbook_Open()\n Err.Raise 5\nEnd Sub\nSub Main()\n Cells(1, 1) = 1\nEnd Sub\n"),
              "ok");
    EXPECT_FALSE(off.get_cell(1, 1)->is_empty());
}

TEST(VmMacroEvents, AHandlerLeavesTheInterruptedRunIntact) {
    vm::Vm vm;
    ASSERT_TRUE(vm.ensure_sheet_at("log").ok());
    // The handler runs its own For loop and clears Err while Main is inside a loop with error 5
    // pending. Loop state and Err both have to be kept apart for Main to finish as expected.
    const std::string src = std::string("Sub Worksheet_Change(ByVal Target As Range)\n"
                                        " For j = 1 To 10: Next\n Err.Clear\n"
                                        " Sheets(\"log\").Cells(1, 1) = Sheets(\"log\").Cells(1, 1) + 1\n"
                                        "End Sub\n") +
                            "Sub Main()\n On Error Resume Next\n Err.Raise 5\n For i = 1 To 3\n  Cells(i, 1) = i\n Next\n"
                            " Cells(5, 1) = i\n Cells(6, 1) = Err.Number\nEnd Sub\n";
    EXPECT_EQ(with_events(vm, src), "ok");
    EXPECT_EQ(verdamo_types::debug_text(*vm.get_cell(3, 1)), "Integer(3)");
    // A For loop to 3 leaves its counter one step past the limit.
    EXPECT_EQ(verdamo_types::debug_text(*vm.get_cell(5, 1)), "Integer(4)");  // as without events
    // Err.Clear has already run in the handler after four earlier writes, yet Main still reads its
    // own error number.
    EXPECT_EQ(verdamo_types::debug_text(*vm.get_cell(6, 1)), "Integer(5)");
    // Three writes in the loop, then A5 and A6, each sending one event.
    EXPECT_EQ(log_count(vm), "Integer(5)");
}

}  // namespace
