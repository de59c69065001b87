/*
 * Tests how parsed VBA modules behave once grouped into a project: finding a starting Sub by name,
 * reporting names defined more than once, and turning bare statements into calls. The first three
 * tests parse inline source through the shared helpers and compare names or dumped statement text.
 * The last one skips the helpers and feeds generated text straight to the parser, since failure is
 * an acceptable result there.
 */
#include <gtest/gtest.h>

#include <random>

#include "vba/parser.h"
#include "vba/project.h"
#include "vba_ast_dump.h"

using namespace parser;
using vba_test::dump;

namespace {

// A parse failure is recorded without stopping the test, because the fatal ASSERT macros need a
// void function. The caller then carries on with an empty program.
ast::Program must_parse(const std::string& src) {
    auto r = parse(src);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? std::move(r).value() : ast::Program{};
}

// Keeps modules in the order given, which the expected results below depend on.
ast::Project project(std::initializer_list<std::pair<const char*, const char*>> mods) {
    ast::Project p;
    for (const auto& [name, src] : mods) p.emplace_back(name, must_parse(src));
    return p;
}

}  // namespace

TEST(VbaProject, EntryPoints) {
    auto mods = project({
        {"class1", "VERSION 1.0 CLASS\nSub Main()\nx = 1\nEnd Sub\n"},
        {"module1", "Sub Main()\ny = 1\nEnd Sub\nFunction F()\nEnd Function\n"},
        {"module2", "Sub Main()\nz = 1\nEnd Sub\n"},
    });
    struct Case {
        const char* request;
        const char* body;  // nullptr: none
    };
    // A bare name picks module1, the first standard module with a match, passing over class1
    // although it comes earlier. Qualified names ignore case and yield null instead of falling
    // back to another module. F yields null because it is a Function, not a Sub.
    const Case cases[] = {
        {"Main", "[Assign(y, Int(1))]"},
        {"module2.main", "[Assign(z, Int(1))]"},
        {"MODULE2.Main", "[Assign(z, Int(1))]"},
        {"module9.main", nullptr},
        {"module1.nosuch", nullptr},
        {"class1.main", nullptr},
        {"f", nullptr},
    };
    for (const auto& c : cases) {
        const ast::SubDef* s = resolve_entrypoint(mods, c.request);
        if (!c.body) {
            EXPECT_EQ(s, nullptr) << c.request;
        } else {
            ASSERT_NE(s, nullptr) << c.request;
            EXPECT_EQ(dump(s->body), c.body) << c.request;
        }
    }
}

TEST(VbaProject, Collisions) {
    auto types = must_parse("Type Pt\nx\nEnd Type\nType Qt\ny\nEnd Type\nType Pt\nz\nEnd Type\n");
    // Names are reported in lower case, and once each even though Pt has two definitions.
    EXPECT_EQ(find_type_collisions(types), std::vector<std::string>{"pt"});

    auto mods = project({
        {"a", "Sub Init()\nEnd Sub\nFunction G()\nEnd Function\n"},
        {"b", "Private Sub Init()\nEnd Sub\nSub Init()\nEnd Sub\nFunction H()\nEnd Function\n"},
        {"c", "VERSION 1.0 CLASS\nSub Init()\nEnd Sub\nFunction G()\nEnd Function\n"},
        {"d", "Function H()\nEnd Function\n"},
    });
    auto subs = find_cross_module_sub_collisions(mods);
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_EQ(subs[0].first, "init");
    // One entry per definition, so b appears twice and its Private Sub counts too. Class module c
    // adds nothing.
    EXPECT_EQ(subs[0].second, (std::vector<std::string>{"a", "b", "b"}));
    auto funcs = find_cross_module_func_collisions(mods);
    // G is defined in a and c, but c is a class module, so only H collides.
    ASSERT_EQ(funcs.size(), 1u);
    EXPECT_EQ(funcs[0].first, "h");
    EXPECT_EQ(funcs[0].second, (std::vector<std::string>{"b", "d"}));
}

TEST(VbaProject, BareStatementsBecomeCallsOfProjectProcedures) {
    auto mods = project({
        {"m1",
         "Sub Main()\nMySub 1, 2\nMySub\nIf x Then\nOther\nEnd If\nShell \"x\"\nDoEvents\n"
         "Open \"f\" For Output As #1\nEnd Sub\nSub MySub(Optional_a, b)\nEnd Sub\n"},
        {"m2", "Function Other()\nEnd Function\n"},
    });
    // Edits the modules in place. Calls resolve to a Sub declared later, to a Function in another
    // module and inside an If block, while names the project does not define stay Skipped.
    resolve_project_bare_calls(mods);
    const std::string skip = "as a bare statement (no Call keyword or parentheses) is not supported and was skipped";
    EXPECT_EQ(dump(mods[0].second.subs[0].body),
              "[Call(mysub, Int(1), Int(2)); Call(mysub); If(Var(x), [Call(other)], []); "
              "Skipped('shell' " + skip + " | bare shell, Str(\"x\")); "
              "Skipped('doevents' " + skip + " | bare doevents); Skipped('open' " + skip + ")]");
}

TEST(VbaProject, FuzzedSourcesFailCleanly) {
    // Random and truncated modules built from VBA-ish fragments: every outcome
    // is a program or a message, never a crash.
    const char* const pieces[] = {
        "Sub ", "End Sub", "Function ", "End Function", "If ", " Then", "Else", "ElseIf ", "End If",
        "For ", " = ", " To ", "Next", "For Each ", " In ", "Do", "Loop", "While ", "Wend", "With ",
        "End With", "Select Case ", "Case ", "Case Else", "End Select", "Dim ", " As ", "New ",
        "Set ", "Range(\"A1\")", "Cells(1, 2)", ".Value", "Sheets(\"S\")", "x", "y", "(", ")", ",",
        ":", ":=", ".", "\n", "\r\n", "1", "2.5", "\"s\"", "+", "-", "*", "^", "&", "Not ", "And ",
        "Is Nothing", "Err.Raise ", "On Error ", "GoTo ", "Resume Next", "MsgBox ", "Call ", "Let ",
        "Type ", "End Type", "Property Get ", "Private ", "Attribute VB_Name = ", "'c\n", "_\n",
        "Exit ", "ReDim ", "Preserve ", "Const ", ".Add ", ".Item(", "Union(", "Areas(", "WorksheetFunction.",
    };
    // The fixed seed makes the raw generator sequence repeatable, so a failing round can be
    // reproduced.
    std::mt19937 rng(12345);
    std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
    int programs = 0;
    int failures = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string src = round % 2 ? "Sub A()\n" : "";
        size_t n = 1 + rng() % 60;
        for (size_t i = 0; i < n; ++i) src += pieces[pick(rng)];
        // The modulus of size plus one allows any length from empty to uncut. Cutting happens
        // before End Sub is appended, so odd rounds keep their closing line.
        if (round % 3 == 0) src.resize(rng() % (src.size() + 1));
        if (round % 2) src += "\nEnd Sub\n";
        auto r = parse(src);
        if (r.ok()) {
            ++programs;
            ast::Program copy = *r;  // copies and tears down cleanly too
            (void)copy;
        } else {
            ++failures;
            EXPECT_FALSE(r.error().empty());
        }
    }
    // Raw bytes, control characters and broken UTF-8 included.
    for (int round = 0; round < 1000; ++round) {
        std::string src(rng() % 200, '\0');
        for (auto& ch : src) ch = static_cast<char>(rng() % 256);
        auto r = parse(src);
        if (r.ok()) ++programs;
        else ++failures;
    }
    // Both outcomes must occur, otherwise the loops would pass while exercising only one path.
    EXPECT_GT(programs, 0);
    EXPECT_GT(failures, 0);
}
