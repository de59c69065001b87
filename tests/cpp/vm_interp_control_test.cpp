#include <gtest/gtest.h>

#include "vm_interp_helpers.h"

using namespace vm_test;

namespace {

void run_cases(const std::vector<VarCase>& cases) { run_var_cases(cases, "", 100000); }

}  // namespace

TEST(VmInterpControl, Loops) {
    run_cases({
        {"s = \"\"\nFor i = 1 To 2 Step 0.5\n s = s & i & \";\"\nNext", "s", "Str(\"1;1.5;2;\")"},
        // The variable is the counter: a finished loop leaves the first value
        // past the end, a loop that never ran the start.
        {"For i = 1 To 2 Step 0.5\nNext", "i", "Float(2.5)"},
        {"For i = 1 To 3\nNext i", "i", "Integer(4)"},
        {"For i = 10 To 1 Step -3\nNext", "i", "Integer(-2)"},
        {"i = 7\nFor i = 3 To 1\nNext", "i", "Integer(3)"},
        {"For i = 1 To 10\n If i = 4 Then Exit For\nNext", "i", "Integer(4)"},
        {"s = \"\"\nFor i = 10 To 1 Step -3\n s = s & i\nNext", "s", "Str(\"10741\")"},
        {"For i = 1 To 3 Step 0\nNext", "i", "ERR: For loop: step cannot be zero"},
        {"For i = 1 To 3 Step -0\nNext", "i", "ERR: For loop: step cannot be zero"},
        // The body's assignments to it count.
        {"n = 0\nFor i = 1 To 3\n n = n + 1\n i = 100\nNext", "n", "Integer(1)"},
        {"n = 0\nFor i = 1 To 10\n n = n + 1\n i = i + 1\nNext\nr = n & \"/\" & i", "r", "Str(\"5/11\")"},
        {"For i = 1 To 3\n i = \"x\"\nNext", "i", "ERR: Cannot convert 'x' to number"},
        {"n = 0\nDo\n n = n + 1\nLoop Until True", "n", "Integer(1)"},
        {"n = 0\nDo While False\n n = n + 1\nLoop", "n", "Integer(0)"},
        {"n = 0\nWhile n < 4\n n = n + 1\nWend", "n", "Integer(4)"},
        {"n = 0\nFor i = 1 To 5\n Do\n  n = n + 1\n  Exit For\n Loop\n n = 99\nNext", "n", "Integer(1)"},
        {"n = 0\nDo\n For i = 1 To 5\n  n = n + 1\n  Exit Do\n Next\n n = 99\nLoop\nm = n", "m", "Integer(1)"},
    });
}

TEST(VmInterpControl, SelectCase) {
    run_cases({
        // Texts compare by their bytes.
        {"Select Case \"abc\"\n Case \"ABC\"\n r = 1\n Case Else\n r = 2\nEnd Select", "r", "Integer(2)"},
        {"Select Case \"b\"\n Case \"A\" To \"Z\"\n r = 1\n Case \"a\" To \"z\"\n r = 2\nEnd Select", "r", "Integer(2)"},
        {"Select Case 5\n Case 1 To 5\n r = 1\n Case 5\n r = 2\nEnd Select", "r", "Integer(1)"},
        {"Select Case 10\n Case Is >= 10\n r = 1\nEnd Select", "r", "Integer(1)"},
        // A number meets a text as the comparison operators have it: a literal
        // on either side is typed; two Variants never match.
        {"r = 0\nSelect Case 5\n Case \"5\"\n r = 1\n Case Else\n r = 2\nEnd Select", "r", "Integer(1)"},
        {"x = \"5\"\nSelect Case x\n Case 5\n r = 1\n Case Else\n r = 2\nEnd Select", "r", "Integer(1)"},
        {"x = 5\ny = \"5\"\nSelect Case x\n Case y\n r = 1\n Case Else\n r = 2\nEnd Select", "r", "Integer(2)"},
        {"Select Case Null\n Case 1\n r = 1\n Case Else\n r = 2\nEnd Select", "r", "Integer(2)"},
        {"r = 0\nSelect Case 7\n Case 1, 2\n r = 1\nEnd Select", "r", "Integer(0)"},
    });
}

TEST(VmInterpControl, GoTo) {
    run_cases({
        // A GoTo as the last statement of a procedure or loop body is taken.
        {"n = 0\nTop:\nn = n + 1\nIf n < 3 Then GoTo Top", "n", "Integer(3)"},
        {"n = 0\nFor i = 1 To 3\nAgain:\n n = n + 1\n If n = 2 Then GoTo Again\nNext", "n", "Integer(4)"},
        // A GoTo out of a loop body ends the loop and skips the rest of the body.
        {"n = 0\nFor i = 1 To 10\n n = n + 1\n GoTo Out\n n = 100\nNext\nOut:\nm = n", "m", "Integer(1)"},
        {"n = 0\nIf True Then\n GoTo Done\n n = 5\nEnd If\nn = 9\nDone:", "n", "Integer(0)"},
        {"GoTo Inner\nIf False Then\nInner:\n x = 1\nEnd If", "x", "ERR: GoTo: label 'inner' not found"},
        {"x = 1\nExit Sub\nx = 2", "x", "Integer(1)"},
    });
}

TEST(VmInterpControl, NoJumpOrExitSurvivesARun) {
    vm::Vm vm;
    vm.pending_goto = std::string("left_over");
    vm.pending_control = vm::ExitSignal::ExitFor;
    EXPECT_EQ(run(vm, "Sub Main()\n x = 1\nEnd Sub\n"), "ok");
    EXPECT_EQ(dbg(vm, "x"), "Integer(1)");
    // An Exit For outside a loop ends the Sub and does not end the caller's loop.
    EXPECT_EQ(run(vm, "Sub Main()\n n = 0\n For i = 1 To 3\n  Call S\n  n = n + 1\n Next\nEnd Sub\nSub S()\n Exit For\nEnd Sub\n"),
              "ok");
    EXPECT_EQ(dbg(vm, "n"), "Integer(3)");
    EXPECT_FALSE(vm.pending_goto || vm.pending_control);
}

TEST(VmInterpControl, NestedRunHandsBackTheInterruptedState) {
    vm::Vm vm;
    // Its own Err, written to a cell: a handler's variables end with it.
    auto handler = parser::parse(
        "Sub Handler()\n MsgBox \"inner\"\n On Error Resume Next\n x = 1 / 0\n Range(\"A1\").Value = Err.Number\nEnd Sub\n");
    ASSERT_TRUE(handler.ok());
    // The state of a macro interrupted by an event handler.
    vm.call_stack.push_back(vm::CallFrame{"outer", vm::ErrorMode::GoToLabel, std::string("h")});
    vm.class_instance_stack.push_back(3);
    vm.err_number = 5;
    vm.err_description = "Invalid procedure call or argument";
    vm.pending_raise = vm::RaisedError{"raised", "src", "", 77, 0};
    vm.deferred_error = verdamo_types::fail("deferred");
    vm.option_base = 1;
    vm.current_module = std::string("module9");
    vm.msgbox_log = {"outer"};
    vm.instruction_count = 40;
    vm.max_instructions = 1000;

    ASSERT_TRUE(vm.run_sub(*handler, "Handler").ok());
    EXPECT_EQ(verdamo_types::debug_text(*vm.get_cell(1, 1)), "Integer(11)");
    EXPECT_EQ(dbg(vm, "x"), "Str(\"<unset>\")");
    ASSERT_EQ(vm.call_stack.size(), 1u);
    EXPECT_EQ(vm.call_stack[0].error_mode, vm::ErrorMode::GoToLabel);
    EXPECT_EQ(vm.call_stack[0].error_label, std::optional<std::string>("h"));
    EXPECT_EQ(vm.class_instance_stack, std::vector<uint64_t>{3});
    EXPECT_EQ(vm.err_number, 5);
    EXPECT_EQ(vm.err_description, "Invalid procedure call or argument");
    ASSERT_TRUE(vm.pending_raise);
    EXPECT_EQ(vm.pending_raise->number, 77);
    ASSERT_TRUE(vm.deferred_error);
    EXPECT_EQ(vm.deferred_error->message, "deferred");
    EXPECT_EQ(vm.option_base, 1);
    EXPECT_EQ(vm.current_module, std::optional<std::string>("module9"));
    EXPECT_EQ(vm.msgbox_log, (std::vector<std::string>{"outer", "inner"}));
    // The handler's statements count on top of the interrupted run's.
    EXPECT_EQ(vm.instruction_count, 44u);

    // The outer budget still fires inside a handler.
    vm.max_instructions = 45;
    auto st = vm.run_sub(*handler, "Handler");
    EXPECT_EQ(st.error(), "BUDGET: VBA instruction limit exceeded (46; maximum is 45)");
    EXPECT_EQ(vm.call_stack.size(), 1u);
}
