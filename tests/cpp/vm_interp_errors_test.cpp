#include <gtest/gtest.h>

#include <chrono>

#include <fmt/format.h>

#include "vm_interp_helpers.h"

using namespace vm_test;

namespace {

struct ErrCase {
    const char* body;          // statements of Sub Main
    const char* result;        // "ok" or the run's failure
    int64_t number;            // Err.Number afterwards
    const char* description;   // Err.Description afterwards
};

}  // namespace

TEST(VmInterpErrors, ErrObjectAndOnError) {
    const ErrCase cases[] = {
        {"On Error Resume Next\nx = 1 / 0\ny = 2", "ok", 11, "Division by zero"},
        {"On Error Resume Next\nErr.Raise 6", "ok", 6, "Overflow"},
        {"On Error Resume Next\nErr.Raise 3.5", "ok", 4, "Application-defined or object-defined error"},
        {"On Error Resume Next\nErr.Raise 2.5", "ok", 2, "Application-defined or object-defined error"},
        {"On Error Resume Next\nErr.Raise 1000, \"MySource\", \"Type mismatch\"", "ok", 1000, "Type mismatch"},
        {"Err.Raise 513", "Application-defined or object-defined error", 0, ""},
        {"On Error Resume Next\nx = \"a\" + 1\nErr.Clear", "ok", 0, ""},
        // A refusal of the subset is no VBA error: On Error does not take it.
        {"On Error Resume Next\nx = Null + Undefined1", "Undefined variable: 'undefined1'", 0, ""},
        {"Dim a(3)\nOn Error Resume Next\nx = a(4)", "ok", 9, "Subscript out of range"},
        {"Dim a(3)\na(4) = 1", "Subscript out of range", 0, ""},
        // Leaving the procedure from its handler clears Err.
        {"On Error GoTo H\nx = 1 / 0\nExit Sub\nH:\nh = Err.Number", "ok", 0, ""},
        // While a handler runs, a failure is not trapped: it ends the procedure.
        {"On Error GoTo H\nx = 1 / 0\nExit Sub\nH:\ny = \"a\" + 1", "Type mismatch", 11, "Division by zero"},
        {"On Error GoTo H\nx = 1 / 0\nExit Sub\nH:\nOn Error Resume Next\ny = \"a\" + 1", "Type mismatch", 0, ""},
        {"On Error GoTo Missing\nx = 1 / 0", "On Error GoTo: label 'missing' not found", 0, ""},
        // Resume Next goes back after the failed statement; the handler stays armed.
        {"On Error GoTo H\nx = 1 / 0\nafter = 1\nq = 1 / 0\nExit Sub\nH:\nResume Next", "ok", 0, ""},
        {"Resume Next", "Resume without error", 0, ""},
        {"On Error Resume Next\nResume", "ok", 20, "Resume without error"},
        // Every trapped failure that is a VBA error carries VBA's number and description.
        {"On Error Resume Next\nx = CDbl(\"abc\")", "ok", 13, "Type mismatch"},
        {"On Error Resume Next\nx = -\"a\"", "ok", 13, "Type mismatch"},
        {"On Error Resume Next\nSet d = New Scripting.Dictionary\nd.Add \"k\", 1\nd.Add \"k\", 2", "ok", 457,
         "This key is already associated with an element of this collection"},
        {"On Error Resume Next\nx = CInt(40000)", "ok", 6, "Overflow"},
        {"On Error Resume Next\nx = 1 \\ 0.4", "ok", 11, "Division by zero"},
        {"On Error Resume Next\nx = Sqr(-1)", "ok", 5, "Invalid procedure call or argument"},
        {"On Error Resume Next\nx = nosuch.member", "ok", 424, "Object required"},
        {"On Error Resume Next\nSet o = Nothing\nx = o.Value", "ok", 91, "Object variable or With block variable not set"},
        {"On Error Resume Next\nx = CInt(Null)", "ok", 94, "Invalid use of Null"},
        {"On Error Resume Next\nSet c = New Collection\nx = c(\"none\")", "ok", 5, "Invalid procedure call or argument"},
        {"On Error Resume Next\nShell \"calc\"", "SECURITY: blocked external VBA effect: Shell \"calc\"", 0, ""},
        {"On Error Resume Next\nCall Inner\nafter = Err.Number", "ok", 11, "Division by zero"},
    };
    for (const auto& c : cases) {
        vm::Vm vm;
        std::string src = std::string("Sub Main()\n") + c.body + "\nEnd Sub\nSub Inner()\n q = 1 / 0\n r = 1\nEnd Sub\n";
        EXPECT_EQ(run(vm, src), c.result) << c.body;
        EXPECT_EQ(vm.err_number, c.number) << c.body;
        EXPECT_EQ(vm.err_description, c.description) << c.body;
    }
}

// Resume goes back to where the failure happened, however deep in blocks:
// after it (Next), to it again (Resume) or to a label; the handler stays armed.
TEST(VmInterpErrors, ResumeReturnsToTheFailure) {
    run_var_cases({
        {"s = \"\"\nn = 0\nOn Error GoTo H\nFor i = 1 To 4\n s = s & 12 / (i - 2) & \";\"\nNext\nExit Sub\nH:\nn = n + 1\nResume Next",
         "s", "Str(\"-12;12;6;\")"},
        {"n = 0\nOn Error GoTo H\nFor i = 1 To 4\n If i Mod 2 = 0 Then x = 1 / 0\nNext\nExit Sub\nH:\nn = n + 1\nResume Next",
         "n", "Integer(2)"},
        {"d = 0\nOn Error GoTo H\nr = 10 / d\nExit Sub\nH:\nd = 5\nResume", "r", "Integer(2)"},
        {"y = \"\"\nOn Error GoTo H\nDo\n x = 1 / 0\n y = 1\nLoop\nOut:\nr = Err.Number & \"|\" & y\nExit Sub\nH:\nResume Out", "r",
         "Str(\"0|\")"},
        // A failure in a called Sub resumes after the call.
        {"On Error GoTo H\nCall Inner\nr = \"back\"\nExit Sub\nH:\nResume Next", "r", "Str(\"back\")"},
        // Inside the handler Err holds the failure; a GoTo there is an ordinary jump.
        {"On Error GoTo H\nx = 1 / 0\nExit Sub\nH:\ne = Err.Number\nIf e = 11 Then GoTo Fix\nExit Sub\nFix:\nr = e", "r",
         "Integer(11)"},
    }, "Sub Inner()\n q = 1 / 0\n r = \"inner\"\nEnd Sub\n", 10000);
    // Retried without end, the instruction budget still stops it.
    vm::Vm vm;
    vm.max_instructions = 1000;
    EXPECT_EQ(run(vm, "Sub Main()\n On Error GoTo H\n x = 1 / 0\n Exit Sub\nH:\n Resume\nEnd Sub\n"),
              "BUDGET: VBA instruction limit exceeded (1001; maximum is 1000)");
}

// On Error takes the run-time errors VBA raises, with VBA's numbers; a
// refusal of the subset (something not modelled, here or in a called Sub)
// stops the run with its message under either mode, after an error trapped
// just before it.
TEST(VmInterpErrors, OnErrorTakesVbaErrorsButNoRefusal) {
    struct Trappable {
        const char* stmt;
        int64_t number;
    };
    const Trappable trappable[] = {
        {"x = Sqr(-1)", 5},
        {"x = CInt(40000)", 6},
        {"Dim a(3)\n x = a(4)", 9},
        {"x = 1 / 0", 11},
        {"x = CDbl(\"abc\")", 13},
        // Indexing a variable that holds no array.
        {"v = 5\n x = v(1, 1)", 13},
        {"Dim d As Double\n x = d(1)", 13},
        {"Set o = Nothing\n x = o.Value", 91},
        {"x = nosuch.member", 424},
        {"Set c = New Collection\n c.Add 1, \"k\"\n c.Add 2, \"k\"", 457},
        // The workbook refusing what the statement asks: VBA's 1004.
        {"Range(\"A1\").Formula = \"=SUM(\"", 1004},
        {"Err.Raise vbObjectError + 513", -2147220991},
    };
    struct Refusal {
        const char* stmt;
        const char* message;
    };
    const Refusal refusals[] = {
        {"Range(\"A1:A3\").Replace \"a\", \"b\"", "Range property/method 'replace' is not implemented"},
        {"x = Range(\"A1\").MergeArea.Address", "Range property/method 'mergearea' is not implemented"},
        {"Range(\"A1\").Sort Key1:=Range(\"A1\"), MatchCase:=True", "Range.Sort MatchCase:=True is not supported"},
        {"Range(\"A1\").Copy\n Range(\"B1\").PasteSpecial Operation:=xlMultiply",
         "Range.PasteSpecial with an Operation is not supported"},
        {"Sheets.Copy", "Sheets.copy is not implemented"},
        // Constructs the subset does not model, however On Error stands.
        {"ActiveCell.Value = 3", "ActiveCell is not supported: a workbook here has no active cell, selection or window"},
        {"x = Selection.Address", "Selection is not supported: a workbook here has no active cell, selection or window"},
        {"ActiveWindow.Zoom = 80", "ActiveWindow is not supported: a workbook here has no active cell, selection or window"},
        {"x = Range(\"A1,B2\").Value",
         "Range.Value: multi-area range has no single .Value — read through .Areas(n) instead"},
        {"Call Inner", "Range property/method 'replace' is not implemented"},
        // Evaluate alone is the Application's.
        {"x = Evaluate(\"1+1\")", "Evaluate is not supported: call the function through WorksheetFunction "
                                 "(WorksheetFunction.Sum(...)), or write the formula into a cell and read its value"},
    };
    const std::string inner = "Sub Inner()\n Range(\"A1:A3\").Replace \"a\", \"b\"\n Range(\"C1\") = 1\nEnd Sub\n";
    for (const auto& t : trappable) {
        for (const auto& r : refusals) {
            const std::string both = std::string(t.stmt) + "\n Range(\"A1\") = Err.Number\n " + r.stmt;
            const std::string modes[] = {
                "Const RATE = 0.1\nSub Main()\n On Error Resume Next\n " + both + "\n Range(\"B1\") = 1\nEnd Sub\n",
                "Const RATE = 0.1\nSub Main()\n On Error GoTo H\n " + both + "\n Range(\"B1\") = 1\n Exit Sub\nH:\n Range(\"D1\") = "
                "Err.Number\n Resume Next\nEnd Sub\n"};
            for (const std::string& src : modes) {
                vm::Vm vm;
                EXPECT_EQ(run(vm, src + inner), r.message) << src;
                const bool go_to = src.find("GoTo") != std::string::npos;
                // Resume Next trapped the error; GoTo's handler took it, and its Resume Next cleared Err.
                EXPECT_EQ(verdamo_types::debug_text(vm.get_cell(1, go_to ? 4 : 1).value()), fmt::format("Integer({})", t.number)) << src;
                EXPECT_EQ(verdamo_types::debug_text(vm.get_cell(1, go_to ? 1 : 4).value()), go_to ? "Integer(0)" : "Empty") << src;
                // Nothing after the refusal ran, in the Sub or after it.
                EXPECT_EQ(verdamo_types::debug_text(vm.get_cell(1, 2).value()), "Empty") << src;
                EXPECT_EQ(verdamo_types::debug_text(vm.get_cell(1, 3).value()), "Empty") << src;
            }
        }
    }
}

// A Public Const of one module is read by the others (a Private one is its
// module's own, so no two modules may give one name); a procedure's own
// Const of the name is its own.
TEST(VmInterpErrors, ModuleConstantsOfAProject) {
    vm::Vm vm;
    EXPECT_EQ(run_project(vm, {{"Rates", "Public Const RATE As Double = 0.1\nPublic Sub Noop()\nEnd Sub\n"},
                               {"Module1", "Sub Main()\n x = 100 * RATE\nEnd Sub\n"}}),
              "ok");
    EXPECT_EQ(dbg(vm, "x"), "Integer(10)");
    vm::Vm both;
    EXPECT_EQ(run_project(both, {{"Rates", "Private Const RATE = 0.1\n"},
                                 {"Module1", "Dim rate\nSub Main()\n x = 1\nEnd Sub\n"}}),
              "duplicate module-level name 'rate' across modules 'Rates', 'Module1' — a Const shares its name with "
              "another module's Const or variable, and module-level names aren't scoped per module yet; rename one "
              "of them");
    vm::Vm local;
    EXPECT_EQ(run_project(local, {{"Rates", "Public Const RATE = 0.1\n"},
                                  {"Module1", "Sub Main()\n Const RATE = 0.5\n x = 100 * RATE\nEnd Sub\n"}}),
              "ok");
    EXPECT_EQ(dbg(local, "x"), "Integer(50)");
}

TEST(VmInterpErrors, RaisedSourceAndSkippedRest) {
    vm::Vm vm;
    ASSERT_EQ(run(vm, "Sub Main()\n On Error Resume Next\n Err.Raise 1000, \"MySource\"\n s = Err.Source\n"
                      " Call Inner\nEnd Sub\nSub Inner()\n q = 1 / 0\n r = 1\nEnd Sub\n"),
              "ok");
    EXPECT_EQ(dbg(vm, "s"), "Str(\"MySource\")");
    // The caller's Resume Next trapped the Sub's failure at the Call: the rest of the Sub never ran.
    EXPECT_EQ(dbg(vm, "r"), "Str(\"<unset>\")");
    EXPECT_EQ(vm.err_source, "");
}

TEST(VmInterpErrors, SubscriptFailureIsRecordedForDiagnosis) {
    vm::Vm vm;
    EXPECT_EQ(run(vm, "Sub Main()\n Dim a(3)\n x = a(4)\nEnd Sub\n"), "Subscript out of range");
    auto* f = vm.resolution_failure ? std::get_if<vm::resolution::ArrayIndexOutOfBounds>(&*vm.resolution_failure)
                                    : nullptr;
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->name, "a");
    EXPECT_EQ(f->index, 4);
    EXPECT_EQ(f->lower, 0);
    EXPECT_EQ(f->upper, 3);
    // A wrong number of indices blames no single dimension.
    EXPECT_EQ(run(vm, "Sub Main()\n Dim m(1 To 3, 1 To 2)\n x = m(1)\nEnd Sub\n"), "Subscript out of range");
    EXPECT_FALSE(vm.resolution_failure.has_value());
}

TEST(VmInterpErrors, StrictModeTrapsNothing) {
    vm::Vm vm;
    vm.strict_resolution = true;
    EXPECT_EQ(run(vm, "Sub Main()\n On Error Resume Next\n x = 1 / 0\nEnd Sub\n"), "Division by zero");
    EXPECT_EQ(run(vm, "Sub Main()\n On Error GoTo H\n x = 1 / 0\nH:\nEnd Sub\n"), "Division by zero");
}

TEST(VmInterpBudgets, InstructionBudget) {
    vm::Vm vm;
    vm.max_instructions = 5;
    EXPECT_EQ(run(vm, "Sub Main()\n On Error Resume Next\n a = 1\n b = 2\n c = 3\n d = 4\n e = 5\nEnd Sub\n"),
              "BUDGET: VBA instruction limit exceeded (6; maximum is 5)");
    EXPECT_EQ(dbg(vm, "d"), "Integer(4)");
    // e is Main's from the call's start: Empty, never assigned.
    EXPECT_EQ(dbg(vm, "e"), "Empty");
    EXPECT_EQ(vm.err_number, 0);

    // A For loop of three iterations with one body statement: 1 + 3 + 3 units.
    vm.max_instructions = std::nullopt;
    ASSERT_EQ(run(vm, "Sub Main()\n For i = 1 To 3\n x = i\n Next\nEnd Sub\n"), "ok");
    EXPECT_EQ(vm.instruction_count, 7u);
}

TEST(VmInterpBudgets, ValueSizeBudgets) {
    vm::Vm vm;
    vm.max_string_bytes = 4;
    EXPECT_EQ(run(vm, "Sub Main()\n s = \"abcd\"\n t = s & 5\nEnd Sub\n"),
              "BUDGET: VBA string size limit exceeded (5 bytes; maximum is 4)");
    EXPECT_EQ(dbg(vm, "s"), "Str(\"abcd\")");
    // Bytes, not characters.
    EXPECT_EQ(run(vm, "Sub Main()\n s = \"\xc3\xa9\xc3\xa9\xc3\xa9\"\nEnd Sub\n"),
              "BUDGET: VBA string size limit exceeded (6 bytes; maximum is 4)");

    vm::Vm arrays;
    arrays.max_array_elements = 3;
    EXPECT_EQ(run(arrays, "Sub Main()\n Dim a(2)\n ReDim b(3)\nEnd Sub\n"),
              "BUDGET: VBA array element limit exceeded (4; maximum is 3)");
    EXPECT_EQ(run(arrays, "Type P\n x As Long\nEnd Type\nSub Main()\n Dim p(5) As P\nEnd Sub\n"),
              "BUDGET: VBA array element limit exceeded (6; maximum is 3)");
    // Without an array budget an array is still bounded before allocation,
    // by the memory budget, and the refusal names it; without that too, by
    // what the process can hold.
    arrays.max_array_elements = std::nullopt;
    const uint64_t slot = sizeof(verdamo_types::Variant);
    const auto memory = [](uint64_t bytes) {
        return fmt::format(limits::VBA_MEMORY_BYTES.message, bytes, limits::VBA_MEMORY_BYTES.value);
    };
    EXPECT_EQ(run(arrays, "Type P\n x As Long\nEnd Type\nSub Main()\n Dim p(100000000) As P\nEnd Sub\n"),
              memory(100'000'001 * slot));
    EXPECT_EQ(run(arrays, "Sub Main()\n Dim a(1 To 100000, 1 To 100000)\nEnd Sub\n"), memory(10'000'000'000 * slot));
    arrays.max_memory_bytes = std::nullopt;
    EXPECT_EQ(run(arrays, "Sub Main()\n Dim a(1 To 2000000000, 1 To 2000000000)\nEnd Sub\n"),
              fmt::format(limits::VBA_PROCESS_MEMORY.message, "None"));
}

TEST(VmInterpBudgets, ExternalEffectsAndMsgBox) {
    struct Case {
        const char* stmt;
        const char* want;
    };
    const Case cases[] = {
        {"Debug.Print 1", "ok"},
        {"MsgBox 1 + 1", "ok"},
        {"Kill \"a.txt\"", "SECURITY:"},
        {"ThisWorkbook.Save", "SECURITY:"},
        {"Open \"f\" For Input As #1", "SECURITY:"},
    };
    for (const auto& c : cases) {
        vm::Vm vm;
        std::string r = run(vm, std::string("Sub Main()\n On Error Resume Next\n ") + c.stmt + "\nEnd Sub\n");
        EXPECT_EQ(r.substr(0, std::string(c.want).size()), c.want) << c.stmt << " -> " << r;
    }
    vm::Vm vm;
    ASSERT_EQ(run(vm, "Sub Main()\n MsgBox 1 + 1\n MsgBox \"Done\"\nEnd Sub\n"), "ok");
    EXPECT_EQ(vm.msgbox_log, (std::vector<std::string>{"2", "Done"}));
    vm.msgbox_raises = true;
    EXPECT_EQ(run(vm, "Sub Main()\n MsgBox \"Done\"\nEnd Sub\n"), "MsgBox: Done");
    EXPECT_EQ(vm.msgbox_log, std::vector<std::string>{"Done"});
    ASSERT_EQ(run(vm, "Sub Main()\n On Error Resume Next\n MsgBox \"Done\"\n n = Err.Number\nEnd Sub\n"), "ok");
    EXPECT_EQ(dbg(vm, "n"), "Integer(1004)");
}

TEST(VmInterpBudgets, DeadlineEndsEveryKindOfEndlessRun) {
    const char* timeout = "TIMEOUT: loop execution exceeded the configured deadline";
    struct Case {
        const char* body;
        const char* want;
    };
    const Case cases[] = {
        {"Do\nLoop", timeout},
        // A trapped timeout cannot keep a GoTo loop alive: the repeat is untrappable.
        {"On Error Resume Next\nTop:\nDo\nLoop\nGoTo Top", timeout},
        {"On Error GoTo H\nDo\nLoop\nH:\nDo\nLoop", timeout},
        // Label jumps alone also reach the deadline.
        {"Top:\nx = 1\nGoTo Top", timeout},
    };
    for (const auto& c : cases) {
        vm::Vm vm;
        vm.max_instructions = std::nullopt;
        vm.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
        EXPECT_EQ(run(vm, std::string("Sub Main()\n") + c.body + "\nEnd Sub\n"), c.want) << c.body;
    }
    // The first deadline failure is trappable like any other, but the run
    // still ends with it: the next statement fails again, past any handler.
    vm::Vm vm;
    vm.deadline = std::chrono::steady_clock::now() - std::chrono::milliseconds(1);
    EXPECT_EQ(run(vm, "Sub Main()\n On Error Resume Next\n Do\n Loop\n n = Err.Number\nEnd Sub\n"), timeout);
    EXPECT_EQ(dbg(vm, "n"), "Empty");
    EXPECT_EQ(vm.err_description, timeout);
}

TEST(VmInterpBudgets, CellBudgetStopsAtTheStatementThatCrossesIt) {
    vm::Vm vm;
    for (uint32_t r = 1; r <= 3; ++r) ASSERT_TRUE(vm.set_cell_value(r, 1, verdamo_types::Variant(int64_t{r})).ok());
    vm.max_cells = 2;
    // A workbook past the budget already (loaded so, or left by a refused
    // run) still runs what adds no cell.
    EXPECT_EQ(run(vm, "Sub Main()\n x = 1\n Range(\"A1\").Value = 5\nEnd Sub\n"), "ok");
    EXPECT_EQ(run(vm, "Sub Main()\n x = 1\n On Error Resume Next\n Range(\"B1\").Value = 1\n y = 2\nEnd Sub\n"),
              "BUDGET: VBA cell count limit exceeded (4; maximum is 2)");
    // The statement ran; only the run stopped, past the handler.
    EXPECT_EQ(dbg(vm, "x"), "Integer(1)");
    EXPECT_EQ(dbg(vm, "y"), "Empty");
    EXPECT_EQ(vm.get_cell(1, 2).value(), verdamo_types::Variant(int64_t{1}));
}
