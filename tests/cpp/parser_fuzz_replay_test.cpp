// Damaged formulas and VBA modules through the parsers (and the formula
// reference rewrites): each gives a tree or a message, never a crash. Seeds
// cover the grammar; the mutations are seeded so a failure replays. Inputs
// the fuzzers found go into the tables of cases.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formula/fuzz_target.h"
#include "vba/fuzz_target.h"

namespace {

using Target = int (*)(const uint8_t*, size_t);

// Runs the target on each seed as it stands, then on 300 damaged copies, and expects 0 every time.
// One generator serves all seeds in turn, so adding, removing or reordering seeds changes the
// mutations of those that follow.
void run_mutations(Target target, const std::vector<std::string>& seeds, const std::string& alphabet, uint32_t seed) {
    std::mt19937 rng(seed);
    for (const std::string& s : seeds) {
        SCOPED_TRACE(s);
        EXPECT_EQ(target(reinterpret_cast<const uint8_t*>(s.data()), s.size()), 0);
        for (int round = 0; round < 300; ++round) {
            std::string m = s;
            // One to four edits, each applied to the result of the one before.
            const int edits = 1 + int(rng() % 4);
            // An erase can leave nothing, and the modulo by m.size() below would then divide by
            // zero.
            for (int e = 0; e < edits && !m.empty(); ++e) {
                const size_t at = rng() % m.size();
                switch (rng() % 3) {
                case 0: m[at] = alphabet[rng() % alphabet.size()]; break;
                // Erase and substr stop at the end of the string, so counts reaching past it are
                // harmless.
                case 1: m.erase(at, 1 + rng() % 8); break;
                default: m.insert(at, m.substr(rng() % m.size(), 1 + rng() % 16)); break;
                }
            }
            // Stops at the first failing input and prints it, ready to be added to a table of
            // cases.
            ASSERT_EQ(target(reinterpret_cast<const uint8_t*>(m.data()), m.size()), 0) << m;
        }
    }
}

}  // namespace

TEST(ParserFuzzReplay, FormulasNeverCrash) {
    // The 2000 nested parentheses probe recursion depth. The last seed straddles the grid limits:
    // XFD and row 1048576 are the last column and row, while XFE1, A0 and A1048577 lie outside.
    const std::vector<std::string> seeds = {
        "=SUM(A1:B2,Sheet2!$C$3,'My Sheet'!D:D,1:3)*-2%^2",
        "=IF(AND(A1>0,NOT(B1)),\"a\"\"b\",{1,2;3,#N/A})",
        "=LET(x,A1#,LAMBDA(y,y+x)(2))&T[[#Headers],[Col]]",
        "=[1]Sheet1!A1+Sheet1:Sheet3!B2+R1C1+INDEX(A:A,2):C5 B1:B4",
        "=_xlfn.XLOOKUP(\"k\",Tbl[Key],Tbl[Val],,0)",
        std::string(2000, '(') + "1" + std::string(2000, ')'),
        "=A1048576+XFD1+XFE1+A0+A1048577",
    };
    run_mutations(formula::fuzz_formula_parser, seeds, "=()!:$,;'\"{}[]#%^&<>AZ09 .-+", 20261214);
}

TEST(ParserFuzzReplay, VbaModulesNeverCrash) {
    const std::vector<std::string> seeds = {
        "Option Explicit\nType P\n x As Long\nEnd Type\nSub Main()\n Dim a(1 To 3) As Variant, s$\n"
        " For i = 1 To 3: a(i) = i * 2: Next i\n If a(1) > 1 Then s = \"x\" & a(2) Else s = \"y\"\n"
        " Select Case s\n Case \"x\", \"y\": Debug.Print s\n Case Else\n End Select\nEnd Sub\n",
        "Function F(ByVal n As Long, Optional ByRef m) As Double\n On Error GoTo bad\n"
        " With Range(\"A1:B2\")\n  .Value = n: .Offset(1, 0).Formula = \"=SUM(A1:A2)\"\n End With\n"
        " Do While n > 0: n = n - 1: Loop\n F = n\n Exit Function\nbad:\n Resume Next\nEnd Function\n",
        "Private Sub Worksheet_Change(ByVal Target As Range)\n Set d = CreateObject(\"Scripting.Dictionary\")\n"
        " For Each c In Target.Cells\n  d(c.Address) = Array(1, \"a\", #1/2/2024#, &HFF)\n Next\n"
        " Worksheets(\"S\").Cells(1, 2).Resize(2, 2).ClearContents\nEnd Sub\n",
        "Sub Deep()\n x = " + std::string(3000, '(') + "1" + std::string(3000, ')') + "\nEnd Sub\n",
    };
    // The alphabet includes the newline and colon that separate statements, so single replacements
    // can split or join them.
    run_mutations(parser::fuzz_vba_parser, seeds, "\n :_().,\"'&=<>#$!SubEndIfThenDimAs09", 20261215);
}
