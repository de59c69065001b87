// Parsing speed of the VBA front end on a generated module of about 900,000
// tokens. Built and run by `make bench`.
// Prints the source size, the token count and the throughput in MB/s and
// tokens/s (best of five runs).
#include <chrono>
#include <cstdio>
#include <string>

#include "vba/parser.h"
#include "vba/token.h"

namespace {

std::string make_module(size_t target_tokens) {
    std::string src = "Attribute VB_Name = \"Bench\"\nOption Explicit\n";
    // The loop below estimates tokens from bytes, at 284 per 1,000, so a target of 900,000 stops
    // at about 3.17 MB. The size is tested only between procedures, so the last one is always
    // complete.
    size_t proc = 0;
    // About 300 tokens per procedure.
    while (src.size() * 284 / 1000 < target_tokens) {
        src += "Public Function Calc" + std::to_string(proc++) + "(ByVal a As Long, b)\n";
        src += "    Dim i As Long, total As Double, arr(1 To 10) As Double\n";
        src += "    For i = 1 To 10 Step 1\n";
        src += "        If i Mod 2 = 0 And Not b Then\n";
        src += "            total = total + (a * i - 3) ^ 2 / 7 & \"x\"\n";
        src += "        ElseIf i > 5 Then\n";
        src += "            arr(i) = Cells(i, 2).Value + Range(\"B1\").Value\n";
        src += "        Else\n";
        src += "            Cells(i, 3) = WorksheetFunction.Sum(arr(1), arr(2), 5)\n";
        src += "        End If\n";
        src += "    Next i\n";
        src += "    Select Case total\n";
        // The three arms cover a comparison, a range with a list, and the default, each with its
        // statement after a colon on the same line.
        src += "        Case Is > 100: total = 100\n";
        src += "        Case 1 To 5, 7: total = Len(CStr(total))\n";
        src += "        Case Else: Debug.Print total\n";
        src += "    End Select\n";
        src += "    Do While total > 0\n        total = total - 1\n    Loop\n";
        src += "    Calc" + std::to_string(proc) + " = total\n";
        src += "End Function\n\n";
    }
    return src;
}

}  // namespace

int main() {
    std::string src = make_module(900000);
    // An untimed pass that supplies the token count and stops the run early if the generated text
    // does not tokenize.
    auto toks = parser::tokenize(src);
    if (!toks.ok()) {
        std::printf("tokenize failed: %s\n", toks.error().c_str());
        return 1;
    }
    // The subtraction is unsigned, so it relies on the token list holding at least one entry.
    size_t n_tokens = toks->tokens.size() - 1;
    double best = 1e300;
    for (int run = 0; run < 5; ++run) {
        auto t0 = std::chrono::steady_clock::now();
        // The parser gets the source text, not the tokens from above, so the time covers the whole
        // way from text to result.
        auto r = parser::parse(src);
        auto t1 = std::chrono::steady_clock::now();
        if (!r.ok()) {
            std::printf("parse failed: %s\n", r.error().c_str());
            return 1;
        }
        // The fastest run counts; the start value of 1e300 is above any real time, so the first
        // run replaces it.
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    std::printf("vba_parse: %zu bytes, %zu tokens, %.3f s, %.1f MB/s, %.0f tokens/s\n", src.size(),
                n_tokens, best, src.size() / best / 1e6, n_tokens / best);
    return 0;
}
