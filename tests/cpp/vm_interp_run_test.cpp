/*
 * Runs short macro sources through vm::Vm and checks what the caller sees afterwards: "ok" or the
 * exact failure text, then the variables, call stack and message log the Vm still holds. Single
 * modules go through run(), while projects are parsed module by module into a parser::ast::Project
 * and handed to run_sub_multi. Some tests use one Vm for two runs, because what carries over is
 * the point; table-driven ones make a fresh Vm per case so that nothing leaks between rows. One
 * test skips macro source and calls the argument binding functions directly, where bind must be
 * paired with restore.
 */
#include <gtest/gtest.h>

#include "vba/project.h"
#include "vm/macro/interp.h"
#include "vm_interp_helpers.h"

using namespace vm_test;

TEST(VmInterpRun, EntryLookupAndMissingProcedures) {
    struct Case {
        const char* src;
        const char* name;
        const char* want;
    };
    // Lookup ignores case: "Main" finds MAIN. A missing entry is quoted as the caller spelt it
    // ('Nope'), while a name called from the source appears in lower case ('bar'). F exists but is
    // a Function, so it cannot be the entry.
    const Case cases[] = {
        {"Sub MAIN()\n x = 1\nEnd Sub\n", "Main", "ok"},
        {"Sub Main()\nEnd Sub\n", "Nope", "Sub 'Nope' not found"},
        {"Sub Main()\n Call Bar\nEnd Sub\n", "Main", "Sub/Function 'bar' not found"},
        {"Function F()\nEnd Function\n", "F", "Sub 'F' not found"},
        {"VERSION 1.0 CLASS\nAttribute VB_Name = \"Widget\"\nPublic Size As Long\nSub Grow()\nEnd Sub\n", "Grow",
         "Sub 'Grow' belongs to class module 'Widget': call it through an object of the class "
         "(Set obj = New Widget: obj.Grow)"},
        {"Type T\n a As Long\nEnd Type\nType T\n b As Long\nEnd Type\nSub Main()\nEnd Sub\n", "Main",
         "duplicate Type 't' in one module — UDT declarations must be unique"},
        {"Type A\n b As B\nEnd Type\nType B\n a As A\nEnd Type\nSub Main()\nEnd Sub\n", "Main",
         "Type 'a' contains itself"},
        {"Sub Main()\n x = Nope(1)\nEnd Sub\n", "Main", "Unknown VBA function: 'nope'"},
    };
    for (const auto& c : cases) {
        vm::Vm vm;
        // run() puts "PARSE: " before a parser error. No expected text here has that prefix, so
        // these sources must parse and be refused by run_sub.
        EXPECT_EQ(run(vm, c.src, c.name), c.want) << c.src;
    }
}

TEST(VmInterpRun, ClassModuleStaysRegistered) {
    vm::Vm vm;
    // Running a class module's text adds the class and runs nothing.
    EXPECT_EQ(run(vm, "VERSION 1.0 CLASS\nAttribute VB_Name = \"Widget\"\nPublic Size As Long\n", "x"), "ok");
    // The key is the VB_Name in lower case, so a lookup with "Widget" would miss it.
    EXPECT_EQ(vm.classes.count("widget"), 1u);
}

TEST(VmInterpRun, ParametersShadowCallerVariablesAndComeBack) {
    vm::Vm vm;
    // S gets 5 in its own x and sets that to 100, yet Main's x must still read 1 for `after`. Bad
    // fails with a parameter also named x; Main resumes at `after_bad = x`, so the caller's x has
    // to come back on the failure path too.
    const char* src =
        "Dim inside, z\n"
        "Sub Main()\n x = 1\n Call S(5)\n after = x\n Call S2(7)\n"
        " On Error Resume Next\n Call Bad(9)\n after_bad = x\n n = Err.Number\nEnd Sub\n"
        "Sub S(x)\n inside = x\n x = 100\nEnd Sub\n"
        "Sub S2(y)\n z = y\nEnd Sub\n"
        "Sub Bad(x)\n q = 1 / 0\nEnd Sub\n";
    ASSERT_EQ(run(vm, src), "ok");
    EXPECT_EQ(dbg(vm, "inside"), "Integer(5)");
    EXPECT_EQ(dbg(vm, "after"), "Integer(1)");
    // A parameter the caller never had is gone after the call, and so is a
    // callee's local; module-level variables keep what callees stored.
    EXPECT_EQ(dbg(vm, "y"), "Str(\"<unset>\")");
    EXPECT_EQ(dbg(vm, "q"), "Str(\"<unset>\")");
    EXPECT_EQ(dbg(vm, "z"), "Integer(7)");
    EXPECT_EQ(dbg(vm, "after_bad"), "Integer(1)");
    EXPECT_EQ(dbg(vm, "n"), "Integer(11)");
    // Bad's frame must be popped although it ended by an error.
    EXPECT_TRUE(vm.call_stack.empty());
}

TEST(VmInterpRun, FunctionResultsAndRecursion) {
    vm::Vm vm;
    // Fact(10) multiplies down to Fact(1) = 1, giving 3628800. Nothing1 never assigns its own
    // name, so its result is Empty, and IsEmptyResult passes that on unchanged.
    const char* src =
        "Function Fact(n)\n If n <= 1 Then\n  Fact = 1\n Else\n  Fact = n * Fact(n - 1)\n End If\nEnd Function\n"
        "Function Nothing1()\nEnd Function\n"
        "Sub Main()\n f = Fact(10)\n e = IsEmptyResult()\nEnd Sub\n"
        "Function IsEmptyResult()\n IsEmptyResult = Nothing1()\nEnd Function\n";
    ASSERT_EQ(run(vm, src), "ok");
    EXPECT_EQ(dbg(vm, "f"), "Integer(3628800)");
    EXPECT_EQ(dbg(vm, "e"), "Empty");
    // A Function's result is held under its own name only during the call; it must not remain as a
    // variable.
    EXPECT_EQ(dbg(vm, "fact"), "Str(\"<unset>\")");
}

TEST(VmInterpRun, CallDepthBudget) {
    // limit is module-level: every level of R reads the one Main set.
    const char* src =
        "Dim limit\nSub Main()\n limit = Range(\"A1\").Value\n Call R(1)\nEnd Sub\n"
        "Sub R(n)\n depth = n\n If n < limit Then Call R(n + 1)\nEnd Sub\n";
    // Main takes one frame and R one per level, so a limit of L needs L + 1 frames: 256 levels
    // make 257 and fail under a maximum of 256. With no maximum set, a ceiling of 4096 still
    // applies.
    struct Case {
        int64_t limit;
        std::optional<uint64_t> max_depth;
        const char* want;
    };
    const Case cases[] = {
        {255, 256, "ok"},  // Main plus 255 levels: 256 frames
        {256, 256, "BUDGET: VBA call depth limit exceeded (257; maximum is 256)"},
        {5000, std::nullopt, "BUDGET: VBA call depth limit exceeded (4097; maximum is 4096)"},
    };
    for (const auto& c : cases) {
        vm::Vm vm;
        vm.max_call_depth = c.max_depth;
        // Without an instruction budget, only the depth check can be what stops the deep cases.
        vm.max_instructions = std::nullopt;
        ASSERT_TRUE(vm.set_cell_value(1, 1, verdamo_types::Variant(c.limit)).ok());
        EXPECT_EQ(run(vm, src), c.want) << c.limit;
        EXPECT_TRUE(vm.call_stack.empty());
    }
}

TEST(VmInterpRun, ProjectRuns) {
    parser::ast::Project project;
    auto add = [&](const char* name, const char* src) {
        auto p = parser::parse(src);
        // ASSERT_TRUE returns from the enclosing function, so the lambda must return void; on a
        // parse failure the module is not added.
        ASSERT_TRUE(p.ok()) << p.error();
        project.emplace_back(name, std::move(*p));
    };
    add("Module1", "Sub Main()\n x = Twice(4)\n Call Init\nEnd Sub\n");
    // inited and a are Module2's module-level variables: Init's own would end with it.
    add("Module2",
        "Option Base 1\nDim inited, a\nFunction Twice(v)\n Twice = v * 2\nEnd Function\n"
        "Sub Init()\n ReDim a(3)\n lb = 0\n inited = True\nEnd Sub\n");
    {
        vm::Vm vm;
        ASSERT_EQ(vm.run_sub_multi(project, "Module1.Main").ok(), true);
        EXPECT_EQ(dbg(vm, "x"), "Integer(8)");
        EXPECT_EQ(dbg(vm, "inited"), "Boolean(true)");
        EXPECT_EQ(vm.subs.at("init")->option_base, 1);  // its own, not the project's
        // ReDim a(3) gives only the upper bound, so the lower one comes from Module2's Option Base
        // 1, even though the run started in Module1.
        EXPECT_EQ(vm.globals.at("a").as_vba_array().bounds[0].lower, 1);
        // run_sub takes the whole text as a Sub name. The "Module.Sub" form accepted by
        // run_sub_multi above is therefore not found, although this module does contain Init.
        auto st = vm.run_sub(project[1].second, "Module2.Init");
        EXPECT_EQ(st.error(), "Sub 'Module2.Init' not found");
    }
    add("Module3", "Sub Init()\nEnd Sub\n");
    vm::Vm vm;
    auto st = vm.run_sub_multi(project, "Main");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(),
              "duplicate Sub 'init' across modules 'Module2', 'Module3' — cross-module name collisions aren't "
              "supported yet; own-module-first/Private scoping isn't modeled — rename one of them");
}

// Option Explicit in one module: the other modules' Public variables and the
// interpreter's named constants need no declaration there; Private ones do.
TEST(VmInterpRun, OptionExplicitAcrossModules) {
    struct Case {
        const char* main;
        const char* want;
    };
    // Module2 declares `shared` Public and `hidden` Private, so only the first is visible from
    // Module1. `other` is declared nowhere and is refused, while the local n beside it passes.
    const Case cases[] = {
        {"Option Explicit\nSub Main()\n shared = Twice(2) + xlUp & vbTab\nEnd Sub\n", "ok"},
        {"Option Explicit\nSub Main()\n shared = hidden\nEnd Sub\n", "Variable not defined: 'hidden'"},
        {"Option Explicit\nSub Main()\n Dim n\n n = Twice(2)\n other = n\nEnd Sub\n", "Variable not defined: 'other'"},
    };
    for (const auto& c : cases) {
        parser::ast::Project project;
        // Both pairs must deduce to the same type, pair of const char*, or the braced list would
        // not compile.
        for (const auto& [name, src] : {std::pair{"Module1", c.main},
                                        std::pair{"Module2", "Public shared\nPrivate hidden\nFunction Twice(v)\n"
                                                             " Twice = v * 2\nEnd Function\n"}}) {
            auto p = parser::parse(src);
            ASSERT_TRUE(p.ok()) << p.error();
            project.emplace_back(name, std::move(*p));
        }
        vm::Vm vm;
        const auto st = vm.run_sub_multi(project, "Main");
        EXPECT_EQ(st.ok() ? "ok" : st.error(), c.want) << c.main;
    }
}

TEST(VmInterpRun, StateBetweenRuns) {
    vm::Vm vm;
    ASSERT_EQ(run(vm, "Dim s\nSub Main()\n s = \"01234567890123456789\"\n MsgBox \"hi\"\nEnd Sub\n"), "ok");
    EXPECT_EQ(vm.msgbox_log, std::vector<std::string>{"hi"});
    // A budget lowered after a value was stored applies at the next run, to
    // the module-level variables that keep their values between runs.
    vm.max_string_bytes = 10;
    // This source neither declares nor touches s; the 20 bytes are the string kept from the first
    // run. The log is emptied even though this run is refused.
    EXPECT_EQ(run(vm, "Sub Main()\nEnd Sub\n"), "BUDGET: VBA string size limit exceeded (20 bytes; maximum is 10)");
    EXPECT_TRUE(vm.msgbox_log.empty());
}

TEST(VmInterpRun, ClassArgumentsHideBothKindsOfVariable) {
    vm::Vm vm;
    vm.globals["a"] = verdamo_types::Variant(int64_t{1});
    vm.object_vars["b"] = vm::ObjectRef{vm::ObjectRef::Collection{4}};
    vm.object_var_types["b"] = "collection";
    std::vector<vm::RuntimeArg> args(2);
    args[0].value = vm::ObjectRef{vm::ObjectRef::Dictionary{2}};
    args[1].value = verdamo_types::Variant(std::string("x"));
    // Values live in globals and objects in object_vars, so binding must clear the name from the
    // other table: a turns from a value into an object, b from an object into a value. `saved`
    // holds what the caller had and must go back through restore_runtime_args.
    auto saved = vm::interp::bind_runtime_args(vm, {"a", "b", "c"}, {std::string("dictionary"), std::nullopt}, std::move(args));
    EXPECT_EQ(vm.globals.count("a"), 0u);
    EXPECT_EQ(vm.object_vars.at("a"), (vm::ObjectRef{vm::ObjectRef::Dictionary{2}}));
    EXPECT_EQ(vm.object_var_types.at("a"), "dictionary");
    EXPECT_EQ(dbg(vm, "b"), "Str(\"x\")");
    EXPECT_EQ(vm.object_vars.count("b"), 0u);
    vm.globals["b"] = verdamo_types::Variant(int64_t{9});  // the callee's assignment is discarded
    vm::interp::restore_runtime_args(vm, std::move(saved));
    EXPECT_EQ(dbg(vm, "a"), "Integer(1)");
    EXPECT_EQ(vm.object_vars.count("a"), 0u);
    EXPECT_EQ(vm.object_vars.at("b"), (vm::ObjectRef{vm::ObjectRef::Collection{4}}));
    EXPECT_EQ(vm.object_var_types.at("b"), "collection");
    // b was only an object before the call, so restoring must erase the 9 as well as bring the
    // Collection back.
    EXPECT_EQ(vm.globals.count("b"), 0u);
}

TEST(VmInterpRun, BuiltinFormsFailClearlyForNow) {
    struct Case {
        const char* stmt;
        const char* want;
    };
    // Len() parses; the argument count is checked when the macro is run, hence no "PARSE: "
    // prefix.
    const Case cases[] = {
        {"x = Len()", "Len requires 1 argument"},
    };
    for (const auto& c : cases) {
        vm::Vm vm;
        EXPECT_EQ(run(vm, std::string("Sub Main()\n ") + c.stmt + "\nEnd Sub\n"), c.want) << c.stmt;
    }
}
