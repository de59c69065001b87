/*
 * Checks the VBA parser's grammar: operator order, calls and arguments, statements, declarations,
 * module-level lines, nesting limits, and the text and place of errors. Expression and statement
 * tests go through body and expr, which wrap a fragment in a Sub and compare the dumped tree, or
 * the message after ERR:, with a table. Module tests call parse themselves and look at the fields
 * of the program it returns. The last tests also cover the parser's use of the stack and the
 * mapping from a failure's offset to a line and column.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include "vba/parser.h"
#include "vba_ast_dump.h"

using namespace parser;
using vba_test::dump;

namespace {

// The body of one Sub holding `lines`, dumped, or "ERR: message".
std::string body(const std::string& lines) {
    // The text under test starts on the second line of the parsed source, which matters when a
    // span or line is compared. That is why the tests on positions call parse directly.
    auto r = parse("Sub T()\n" + lines + "\nEnd Sub\n");
    if (!r.ok()) return "ERR: " + r.error();
    // at(0) throws if no Sub was parsed, so a wrongly empty program fails the test and does not
    // read past the vector.
    return dump(r->subs.at(0).body);
}

std::string expr(const std::string& e) {
    std::string b = body("x = " + e);
    if (b.rfind("ERR: ", 0) == 0) return b;
    // [Assign(x, ...)]
    return b.substr(11, b.size() - 13);
}

struct Case {
    std::string src;
    std::string want;
};

// Going through all rows with EXPECT_EQ shows every mismatch in one run, each labelled with its
// VBA source.
void run(const std::vector<Case>& cases, std::string (*f)(const std::string&)) {
    for (const auto& c : cases) EXPECT_EQ(f(c.src), c.want) << c.src;
}

}  // namespace

// From tightest to loosest the order is ^, unary minus, *, \, Mod, + and -, &, comparisons, Not,
// And, Or, Xor. Operators of one level group from the left, powers included. Is counts as a
// comparison, so x Is Nothing = False compares the result of the Is test with False, and Not
// before an Is test negates the whole test.
TEST(VbaGrammar, Precedence) {
    run({
            {"1 + 2 * 3 ^ 2", "Add(Int(1), Mul(Int(2), Pow(Int(3), Int(2))))"},
            {"-2 ^ 2", "Neg(Pow(Int(2), Int(2)))"},
            {"2 ^ -2", "Pow(Int(2), Neg(Int(2)))"},
            {"2 ^ 3 ^ 2", "Pow(Pow(Int(2), Int(3)), Int(2))"},
            {"a Mod b * c", "Mod(Var(a), Mul(Var(b), Var(c)))"},
            {"a + b Mod c", "Add(Var(a), Mod(Var(b), Var(c)))"},
            {"7 \\ 2 * 3", "IntDiv(Int(7), Mul(Int(2), Int(3)))"},
            {"a Mod b \\ c", "Mod(Var(a), IntDiv(Var(b), Var(c)))"},
            {"Not a = b And c", "And(Not(Eq(Var(a), Var(b))), Var(c))"},
            {"Not Not x", "Not(Not(Var(x)))"},
            {"a Xor b Or c", "Xor(Var(a), Or(Var(b), Var(c)))"},
            {"\"s\" & 1 + 2", "Concat(Str(\"s\"), Add(Int(1), Int(2)))"},
            {"a < b < c", "Lt(Lt(Var(a), Var(b)), Var(c))"},
            {"x Is Nothing = False", "Eq(IsNothing(x), Bool(false))"},
            // Any other expression: the object it names, tested at run time.
            {"a.b Is Nothing", "Call(__is_nothing, Field(a.b))"},
            {"Not Intersect(t, r) Is Nothing", "Not(Call(__is_nothing, Call(intersect, Var(t), Var(r))))"},
            {"(1 + 2) * 3", "Mul(Add(Int(1), Int(2)), Int(3))"},
            {"10 - 2 - 3", "Sub(Sub(Int(10), Int(2)), Int(3))"},
        },
        expr);
}

// The shape after a name picks the node: one member is a Field, more make a FieldChain, and Item
// with one argument is an ItemAccess, but with two it is a general MemberCall. A leading dot gives
// the same nodes with a dash for the missing object. The sheet count has one tree, whether it is
// asked of Sheets, ThisWorkbook or ActiveWorkbook.
TEST(VbaGrammar, Primaries) {
    // Commas and not values fix the number of positions: f() has none, f(,) has two empty ones,
    // and f(, 1, ) has three with the 1 in the middle. In the InputBox row six stars keep the last
    // 1 in the eighth place, so it still reaches the right parameter.
    run({
            {"f()", "Call(f)"},
            {"f(1, g(2))", "Call(f, Int(1), Call(g, Int(2)))"},
            // Positions left empty, for a built-in's defaults.
            {"f(1, , 2)", "Call(f, Int(1), *, Int(2))"},
            {"f(, 1, )", "Call(f, *, Int(1), *)"},
            {"f(,)", "Call(f, *, *)"},
            // Named arguments keep their names until a run binds them.
            {"f(x:=1)", "Call(f, x:=Int(1))"},
            {"Left(String:=s, Length:=g(n:=2))", "Call(left, string:=Var(s), length:=Call(g, n:=Int(2)))"},
            {"f(1, , b:=2)", "Call(f, Int(1), *, b:=Int(2))"},
            {"Application.InputBox(\"a\", , , , , , , 1)",
             "Call(application.inputbox, Str(\"a\"), *, *, *, *, *, *, Int(1))"},
            {"WorksheetFunction.Max(Arg1:=1)", "Call(wsf_max, arg1:=Int(1))"},
            {"f(1).name", "CallMember(f, Int(1)).name"},
            {"obj.Item(1)", "ItemAccess(obj, Int(1))"},
            {"obj.Item(1, 2)", "MemberCall(obj, item, Int(1), Int(2))"},
            {"obj.M(1)", "MemberCall(obj, m, Int(1))"},
            {"x.a", "Field(x.a)"},
            {"x.a.b", "FieldChain(x.a.b)"},
            {".a.b", "WithField(a.b)"},
            {".Item(2)", "ItemAccess(-, Int(2))"},
            {".M(2)", "MemberCall(-, m, Int(2))"},
            {"Err.Number + Err.Description", "Add(ErrNumber, ErrDescription)"},
            {"True", "Bool(true)"},
            {"Nothing", "Var(nothing)"},
            {"Sheets.Count", "Call(__worksheets_count)"},
            {"ThisWorkbook.Sheets.Count", "Call(__worksheets_count)"},
            {"ActiveWorkbook.Worksheets.Count", "Call(__worksheets_count)"},
            {"ActiveSheet.Name", "Call(__worksheet_name, ActiveSheet)"},
            {"ThisWorkbook.Name", "Call(__workbook_name)"},
            {"2.5", "Float(2.5)"},
        },
        expr);
}

// Once a named argument is given, a positional one may not follow, and an empty place after a
// comma counts as positional. Names are compared without case, so x and X are the same argument
// given twice. The second list in a(1)(2, , 3) is an index list, and there an empty position is
// refused, unlike in a call.
TEST(VbaGrammar, Errors) {
    run({
            {"f(1 +, 2)", "ERR: unexpected token in expression: Comma"},
            {"a(1)(2, , 3)", "ERR: unexpected token in expression: Comma"},
            {"f(x:=1, 2)", "ERR: a positional argument follows a named one (VBA: Expected: named parameter)"},
            {"f(x:=1, )", "ERR: a positional argument follows a named one (VBA: Expected: named parameter)"},
            {"f(x:=1, X:=2)", "ERR: Named argument already specified: x"},
            {"+1", "ERR: unexpected token in expression: Plus"},
            {"(a, b)", "ERR: expected RParen, got Comma"},
            {"Err(number)", "ERR: expected Dot, got LParen"},
            {"x.", "ERR: expected identifier, got Newline"},
        },
        expr);
}

// The parser refuses trees deeper than 1000 levels with a message of its own, and each way of
// building depth is tried: parentheses, operator chains, repeated minus or Not, calls in calls,
// and blocks. Expressions and blocks have separate messages.
TEST(VbaGrammar, NestingLimit) {
    // Builds n parentheses round a single 1: for 2 it gives ((1)).
    auto nested_parens = [](int n) { return std::string(n, '(') + "1" + std::string(n, ')'); };
    // The loop starts at 1 because the first term is already there, so terms counts the ones:
    // chain(3) is 1+1+1, with two additions. As + groups from the left, the tree is as deep as the
    // chain is long.
    auto chain = [](int terms) {
        std::string s = "1";
        for (int i = 1; i < terms; ++i) s += "+1";
        return s;
    };
    const std::string expr_msg = "ERR: VBA expression nesting exceeds the maximum depth of 1000";
    EXPECT_EQ(expr(nested_parens(1001)), expr_msg);
    EXPECT_EQ(expr(chain(1001)), expr_msg);
    EXPECT_EQ(expr(std::string(1001, '-') + "1"), expr_msg);
    std::string not_chain;
    for (int i = 0; i < 1001; ++i) not_chain += "Not ";
    EXPECT_EQ(expr(not_chain + "x"), expr_msg);
    std::string calls;
    for (int i = 0; i < 1001; ++i) calls += "f(";
    EXPECT_EQ(expr(calls + "1" + std::string(1001, ')')), expr_msg);
    // Just under the limit parses, and the deep tree copies and goes away.
    EXPECT_NE(expr(nested_parens(999)).rfind("ERR", 0), 0u);
    // With the refusal of 1001 terms above, this fixes the limit for chains exactly: 1000 terms,
    // 999 additions, still parse. rfind from 0 gives 0 just for text that starts with ERR, so the
    // check is that it does not.
    EXPECT_NE(expr(chain(1000)).rfind("ERR", 0), 0u);
    {
        auto r = parse("Sub T()\nx = " + chain(1000) + "\nEnd Sub");
        ASSERT_TRUE(r.ok());
        // Copying the program copies the deep tree as well. Both programs are destroyed at the end
        // of this inner scope, so a copy or a teardown that ran out of stack would crash the test
        // here.
        ast::Program copy = *r;
        EXPECT_EQ(copy.subs[0].body.size(), 1u);
    }
    // Operands count too: a chain of deep operands is as deep as their sum.
    std::string mixed = "1";
    // Each round adds one parenthesis and one addition: 1, (1+1), ((1+1)+1). After 600 rounds
    // neither kind passes 1000 by itself, but together they make about 1200 levels, so a limit
    // that counted them apart would let this through.
    for (int i = 0; i < 600; ++i) mixed = "(" + mixed + "+1)";
    EXPECT_EQ(expr(mixed), expr_msg);

    std::string blocks;
    // The blocks are closed correctly, so depth is the one reason left for refusing them.
    for (int i = 0; i < 1001; ++i) blocks += "If a Then\n";
    for (int i = 0; i < 1001; ++i) blocks += "End If\n";
    EXPECT_EQ(body(blocks), "ERR: VBA block nesting exceeds the maximum depth of 1000");
    std::string ok_blocks;
    // 999 open Do blocks stay under the limit. The test uses Do here and If above, so both kinds
    // of block are seen to nest.
    for (int i = 0; i < 999; ++i) ok_blocks += "Do\n";
    for (int i = 0; i < 999; ++i) ok_blocks += "Loop\n";
    EXPECT_NE(body(ok_blocks).rfind("ERR", 0), 0u);
}

// Several spellings share one tree. ElseIf becomes an If alone in the else list, and While with
// Wend is the same DoLoop as Do While. A DoLoop has two condition slots, one tested before the
// body and one after it, with a dash in the slot not used. A single-line If takes the statements
// up to the end of its line, so in If a Then b = 1: c = 2 both depend on a.
TEST(VbaStatements, ControlFlow) {
    // A colon right after Then starts the block form, which needs End If. The source of For Each
    // is sorted by shape: a literal address is a Range, a path ending in Keys is Keys, a plain
    // name or member is a Collection, and other expressions are an Object to be worked out when
    // the loop starts. After End If a statement may follow on the same line, even without a colon.
    run({
            {"If a Then b = 1", "[If(Var(a), [Assign(b, Int(1))], [])]"},
            {"If a Then b = 1 Else c = 2", "[If(Var(a), [Assign(b, Int(1))], [Assign(c, Int(2))])]"},
            {"If a Then b = 1: c = 2", "[If(Var(a), [Assign(b, Int(1)); Assign(c, Int(2))], [])]"},
            {"If a Then 5", "ERR: single-line 'If ... Then ...' branch isn't a recognized statement shape: Int(5)"},
            {"If a Then: x = 1\nEnd If", "[If(Var(a), [Assign(x, Int(1))], [])]"},
            {"If a Then\nx = 1\nElseIf b Then\ny = 2\nElse\nz = 3\nEnd If",
             "[If(Var(a), [Assign(x, Int(1))], [If(Var(b), [Assign(y, Int(2))], [Assign(z, Int(3))])])]"},
            {"If a Then\nElse If b Then\ny = 2\nEnd If", "[If(Var(a), [], [If(Var(b), [Assign(y, Int(2))], [])])]"},
            {"For i = 1 To 3\nx = i\nNext j", "[For(i, Int(1), Int(3), -, [Assign(x, Var(i))])]"},
            {"For i = 1 To 10 Step 2\nNext", "[For(i, Int(1), Int(10), Int(2), [])]"},
            {"For Each c In Range(\"a1:b2\")\nNext", "[ForEach(c, Range(A1:B2), [])]"},
            {"For Each k In d.Keys\nNext k", "[ForEach(k, Keys(d), [])]"},
            {"For Each ws In Worksheets\nNext", "[ForEach(ws, Collection(worksheets), [])]"},
            {"Do\nLoop Until x > 3", "[DoLoop(-, Until Gt(Var(x), Int(3)), [])]"},
            {"Do While x < 3\nx = x + 1\nLoop", "[DoLoop(While Lt(Var(x), Int(3)), -, [Assign(x, Add(Var(x), Int(1)))])]"},
            {"While x < 3\nx = x + 1\nWend", "[DoLoop(While Lt(Var(x), Int(3)), -, [Assign(x, Add(Var(x), Int(1)))])]"},
            {"Select Case x\nCase 1, 2, 3\na = 1\nCase Is > 10\nCase 4 To 6\nCase Else\nb = 2\nEnd Select",
             "[SelectCase(Var(x), Case(Int(1), Int(2), Int(3)) [Assign(a, Int(1))], Case(Is 11 Int(10)) [], "
             "Case(Int(4) To Int(6)) [], Else [Assign(b, Int(2))])]"},
            {"Exit Do\nExit For\nExit Sub\nExit Function", "[ExitDo; ExitFor; ExitSub; ExitFunction]"},
            {"If a Then\nEnd If x = 1", "[If(Var(a), [], []); Assign(x, Int(1))]"},
            {"If a Then\nEnd If : x = 1", "[If(Var(a), [], []); Assign(x, Int(1))]"},
            {"For i = 1 To 2\nNext: x = 1", "[For(i, Int(1), Int(2), -, []); Assign(x, Int(1))]"},
            {"Exit Property", "ERR: unknown exit target: property"},
            {"Select Case x\ny = 1\nEnd Select", "ERR: expected 'Case' in Select Case, got Ident(\"y\")"},
            {"Select Case x\nCase Is 5\nEnd Select", "ERR: expected comparison operator, got Int(5)"},
            // Any other source is walked where the loop starts.
            {"For Each c In Range(addr)\nNext", "[ForEach(c, Object(Chain(ActiveSheet.range(Var(addr)))), [])]"},
            {"For Each w In Split(s)\nNext", "[ForEach(w, Object(Call(split, Var(s))), [])]"},
            {"For Each c In ws.UsedRange\nNext", "[ForEach(c, Collection(ws.usedrange), [])]"},
            {"For Each k In t.Counts.Keys\nNext", "[ForEach(k, Keys(t.counts), [])]"},
            {"For Each c In ws.Range(\"A1:B2\")\nNext", "[ForEach(c, Object(Chain(SheetVar(ws).range(Str(\"A1:B2\")))), [])]"},
            {"For Each c In .Range(\"A1:A2\")\nNext", "[ForEach(c, Object(Chain(With.range(Str(\"A1:A2\")))), [])]"},
            {"For Each ws In wb.Worksheets\nNext", "[ForEach(ws, Collection(wb.worksheets), [])]"},
            {"For Each o In ActiveWorkbook.Worksheets(\"S\").ListObjects\nNext",
             "[ForEach(o, Object(Chain(SheetVar(activeworkbook).worksheets(Str(\"S\")).listobjects)), [])]"},
            {"' only a comment\n\n", "[]"},
        },
        body);
    // A For without Next stops at End Sub rather than reading it as a statement.
    auto r = parse("Sub A()\nFor i = 1 To 2\nEnd Sub\n");
    // The error can be read just after a failure, so the test stops here if the source was
    // accepted.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "End Sub before the Next of an open block");
}

// A statement that starts with a name is sorted by what follows it. An equals sign makes it an
// assignment even when the name is a keyword, as in dim = 1, If = 1 or Let = 3. A parenthesis may
// open an index list, a call's arguments or just the first argument, and the token after the
// closing one decides: = for an array element, a comma or operator for an argument.
TEST(VbaStatements, SimpleAndIdentifierStatements) {
    // In obj.M (1) + 2 the parenthesis belongs to an expression, so M gets one argument, 3, and
    // not 1. A second value without a comma, as in Foo (1) 2, is refused. MsgBox keeps just its
    // prompt, but its other arguments are still checked, so an unknown or repeated name or a
    // missing prompt fails the parse.
    run({
            {"x = 1", "[Assign(x, Int(1))]"},
            {"dim = 1", "[Assign(dim, Int(1))]"},
            {"If = 1", "[Assign(if, Int(1))]"},
            {"a(1, 2) = 3", "[ArrayAssign(a, Int(1), Int(2) = Int(3))]"},
            {"a() = 3", "[ArrayAssign(a = Int(3))]"},
            {"a(1).name = \"x\"", "[ArrayItemFieldAssign(a, Int(1), name, Str(\"x\"))]"},
            // A member alone: called on what a(1) gives, an object where it runs.
            {"a(1).name", "[Chain(Call(a, Int(1)).name)]"},
            {"Foo(1, 2)", "[Call(foo, Int(1), Int(2))]"},
            // The parenthesis was the first argument's: arguments without Call.
            {"Foo (1), 2",
             "[Skipped('foo' as a bare statement (no Call keyword or parentheses) is not supported and was skipped "
             "| bare foo, Int(1), Int(2))]"},
            {"Foo (1) 2", "ERR: expected newline, got Int(2)"},
            {"Call Foo(1, 2)", "[Call(foo, Int(1), Int(2))]"},
            {"Call Foo(b:=1, a:=2)", "[Call(foo, b:=Int(1), a:=Int(2))]"},
            // MsgBox keeps its prompt, given by position or by name.
            {"MsgBox Title:=\"T\", Prompt:=\"x\" & n", "[MsgBox(Concat(Str(\"x\"), Var(n)))]"},
            {"If a Then MsgBox Prompt:=\"y\" Else MsgBox \"n\"",
             "[If(Var(a), [MsgBox(Str(\"y\"))], [MsgBox(Str(\"n\"))])]"},
            {"MsgBox Text:=\"x\"", "ERR: Named argument not found: text"},
            {"MsgBox , vbOKOnly", "ERR: Argument not optional: msgbox"},
            {"MsgBox Buttons:=1, Buttons:=2", "ERR: Named argument already specified: buttons"},
            {"Call Foo", "[Call(foo)]"},
            {"Call Foo 1", "ERR: expected newline, got Int(1)"},
            {"Call d.RemoveAll", "[MethodCall(d, removeall)]"},
            {"p.name = \"x\"", "[ObjectPropertyAssign(p.name, Str(\"x\"))]"},
            {"p.a.b = 1", "[FieldChainAssign(p.a.b, Int(1))]"},
            {"p.a.b", "[Skipped('p.a.b' read without assignment has no effect)]"},
            {"d.RemoveAll", "[MethodCall(d, removeall)]"},
            {"d.RemoveAll 1", "[MethodCall(d, removeall, Int(1))]"},
            {"c.Item(1) = 5", "[MemberCallAssign(c, item, Int(1) = Int(5))]"},
            // Without Call, a parenthesis that closes before an operator or a
            // comma is the first argument's.
            {"obj.M (1) + 2", "[MethodCall(obj, m, Add(Int(1), Int(2)))]"},
            {"obj.M (1), 2", "[MethodCall(obj, m, Int(1), Int(2))]"},
            {"Call obj.M(1)", "[MethodCall(obj, m, Int(1))]"},
            {"r.Offset(1, 0).Value = 5", "[Chain(SheetVar(r).offset(Int(1), Int(0)).value = Int(5))]"},
            {"r.Copy Destination:=Range(\"b2\")", "[Chain(SheetVar(r).copy(destination:=Call(range, Str(\"b2\"))))]"},
            {"r.Copy", "[Chain(SheetVar(r).copy)]"},
            // A destination by position is walked with the chain.
            {"r.Copy Range(\"B2\")", "[Chain(SheetVar(r).copy(Call(range, Str(\"B2\"))))]"},
            {"Start:\nGoTo Start", "[Label(start); GoTo(start)]"},
            {"Resume Next\nResume", "[Resume(next); Resume]"},
            {"Resume Label", "[Resume(label)]"},
            {"Resume 0", "[Resume]"},
            {"Resume 10", "ERR: Resume to a line number is not supported"},
            {"Private x As Long\nStatic y\nFriend z", "[Nop; Static(DimVar(y)); Nop]"},
            // A Static line declares as Dim does, and stays marked even with one name.
            {"Static a(1 To 3), n As Long, c As New Collection",
             "[Static(DimArray(a, Int(1) To Int(3)), DimVar(n), DimObject(c, collection, NewCollection))]"},
            {"Private Const K = 1", "[Assign(k, Int(1))]"},
            {"Debug.Print x", "[Skipped(Debug.Print/Debug.Assert has no effect (no-op))]"},
            {"Application.Foo.Bar", "[Skipped(Application.foo.bar is not implemented)]"},
            {"5 = x", "ERR: unexpected token starting statement: Int(5)"},
            {"Let x = 1", "[Assign(x, Int(1))]"},
            {"Let a(1) = 2", "[ArrayAssign(a, Int(1) = Int(2))]"},
            {"Let = 3", "[Assign(let, Int(3))]"},
        },
        body);
}

// A bare procedure call becomes a Skipped node that also holds the name and the arguments after
// the bar, so the call can still be rebuilt from the tree. Statements with a syntax of their own,
// such as Open ... For Output or Name a As b, don't fit an argument list and carry the message
// alone.
TEST(VbaStatements, BareStatementsKeepTheirArguments) {
    // The part of the message shared by the rows. It must match the parser's text word for word,
    // since the comparison is on the whole dump.
    const std::string skip = "as a bare statement (no Call keyword or parentheses) is not supported and was skipped";
    // Skipping ends at the statement's end and not at the line's: the assignment after Kill f: is
    // still parsed, and in a single-line If the first call stops at Else, so both branches keep
    // their own statement.
    run({
            {"MySub", "[Skipped('mysub' " + skip + " | bare mysub)]"},
            {"MySub 1, 2", "[Skipped('mysub' " + skip + " | bare mysub, Int(1), Int(2))]"},
            {"Shell \"x\"", "[Skipped('shell' " + skip + " | bare shell, Str(\"x\"))]"},
            {"DoEvents", "[Skipped('doevents' " + skip + " | bare doevents)]"},
            {"Open \"f\" For Output As #1", "[Skipped('open' " + skip + ")]"},
            {"Line Input #1, s", "[Skipped('line' " + skip + ")]"},
            {"Name a As b", "[Skipped('name' " + skip + ")]"},
            {"On x GoTo a, b", "[Skipped('on' " + skip + ")]"},
            {"Kill f: x = 1", "[Skipped('kill' " + skip + " | bare kill, Var(f)); Assign(x, Int(1))]"},
            {"If a Then MySub Else Other 1", "[If(Var(a), [Skipped('mysub' " + skip + " | bare mysub)], [Skipped('other' " +
                                                 skip + " | bare other, Int(1))])]"},
            {"MySub b:=1, a:=2", "[Skipped('mysub' " + skip + " | bare mysub, b:=Int(1), a:=Int(2))]"},
            {"MySub 1, , 3", "[Skipped('mysub' " + skip + " | bare mysub, Int(1), *, Int(3))]"},
        },
        body);
}

// One declared name gives its node alone, and several are wrapped in a DimList. Types such as Long
// or String leave a plain DimVar, while other type names are kept in lower case. Excel and VBA in
// front of a type are dropped, but Scripting stays as part of the name, and so does the name of a
// module or project.
TEST(VbaStatements, Declarations) {
    // Constants on one line become assignments in source order, which lets B = A + 1 use the A
    // before it. An array bound is a pair for 1 To 3 and a single value for 5, and may be any
    // expression, such as n + 1. A Set to a non-object is skipped when the target is a plain
    // variable but is an error for an array element or a property.
    run({
            {"Dim a, b As Long", "[DimList(DimVar(a), DimVar(b))]"},
            {"Dim x As String * 10", "[DimVar(x)]"},
            {"Dim x As Object", "[DimNamedType(x, object)]"},
            {"Dim r As Range", "[DimNamedType(r, range)]"},
            {"Dim p As LongPtr", "[DimNamedType(p, longptr)]"},
            {"Dim d As Scripting.Dictionary", "[DimNamedType(d, scripting.dictionary)]"},
            {"Dim c As New Collection", "[DimObject(c, collection, NewCollection)]"},
            {"Dim d As New Scripting.Dictionary", "[DimObject(d, scripting.dictionary, NewDictionary)]"},
            // A library's name before a type is where it comes from: the
            // type is the same. A module's Type keeps its qualifier.
            {"Dim r As Excel.Range, w As Excel.Worksheet", "[DimList(DimNamedType(r, range), DimNamedType(w, worksheet))]"},
            {"Dim c As New VBA.Collection", "[DimObject(c, collection, NewCollection)]"},
            {"Dim a(3) As Excel.Range", "[DimObjectArray(a, Int(3), range)]"},
            {"Dim p As Module1.Point", "[DimNamedType(p, module1.point)]"},
            {"Set c = New VBA.Collection", "[SetObject(c, NewCollection)]"},
            {"Set d = New Scripting.Dictionary", "[SetObject(d, NewDictionary)]"},
            {"Set k = New Project1.Class1", "[SetObject(k, NewClass(project1.class1))]"},
            {"ReDim a(2) As Excel.Range", "[ReDim(a, Int(2))]"},
            {"Const R As VBA.Long = 1", "[Assign(r, Int(1))]"},
            {"Dim k As New Class1", "[DimObject(k, class1, NewClass(class1))]"},
            {"Dim a()", "[DimArray(a)]"},
            {"Dim a(1 To 3, 5) As Double", "[DimArray(a, Int(1) To Int(3), Int(5))]"},
            {"Dim a(3) As Worksheet", "[DimObjectArray(a, Int(3), worksheet)]"},
            {"Dim a(n + 1)", "[DimArray(a, Add(Var(n), Int(1)))]"},
            {"Dim 5", "[Nop]"},
            {"ReDim Preserve a(1 To n)", "[ReDim(a, Int(1) To Var(n), preserve)]"},
            {"ReDim a(2, 3) As Long", "[ReDim(a, Int(2), Int(3))]"},
            {"ReDim a()", "ERR: unexpected token in expression: RParen"},
            {"ReDim a(1), b(2)", "ERR: expected newline, got Comma"},
            {"Erase a", "[Erase(a)]"},
            {"Erase a, b", "ERR: expected newline, got Comma"},
            {"Const Pi As Double = 3.14", "[Assign(pi, Float(3.14))]"},
            {"Const A = 1, B As Long = A + 1", "[DimList(Assign(a, Int(1)), Assign(b, Add(Var(a), Int(1))))]"},
            {"Dim x As New Foo Bar", "ERR: expected newline, got Ident(\"bar\")"},
            {"Set x = Nothing", "[SetObject(x, Name(nothing))]"},
            {"Set a(2) = ws", "[SetArrayItem(a, Int(2) = Name(ws))]"},
            {"Set obj.Child = other", "[SetProperty(obj, child = Name(other))]"},
            {"Set .Child(1) = other", "[SetProperty(-, child, Int(1) = Name(other))]"},
            {"Set x = 5", "[Skipped('Set x = <expression> ...' targets an unmodeled object expression and was skipped)]"},
            {"Set a(1) = 5", "ERR: object-array Set requires an object expression"},
            {"Set x.y = 5", "ERR: Property Set requires an object expression"},
        },
        body);
}

// One source holds nearly every kind of module-level line, with CR LF line ends, so the test also
// shows that they don't disturb each other. The checks below go by index and so depend on the
// order of the lines; a new line should go at the end of its kind or the indexes must be moved.
TEST(VbaModules, ModuleLevel) {
    auto r = parse(
        "VERSION 1.0 CLASS\r\nBEGIN\r\n  MultiUse = -1  'True\r\nEND\r\nAttribute VB_Name = \"Class1\"\r\n"
        "Attribute VB_Exposed = False\r\nOption Explicit\r\nOption Base 1\r\nImplements IShape\r\n"
        "Private Declare PtrSafe Function F Lib \"k\" () As Long\r\n"
        "Private WithEvents ws As Worksheet\r\nPublic x, y As Long\r\nDim m As New Collection\r\n"
        "Const K = 1\r\nPrivate Const J = 2\r\n"
        "Private Type Pt\r\n  X As Long\r\n  Names(1 To 5) As String\r\n  Y\r\nEnd Type\r\n"
        "Public Sub A(ByVal x As Long, y)\r\nEnd Sub\r\nPrivate Sub B()\r\nEnd Sub\r\nFriend Sub C()\r\nEnd Sub\r\n"
        "Public Sub D(): x = 1\r\nEnd Sub\r\nStatic Sub E()\r\nEnd Sub\r\n"
        "Function F() As Long\r\nEnd Function\r\nPrivate Static Function G()\r\nEnd Function\r\n"
        "Property Get P() As Long\r\nEnd Property\r\nProperty Let P(v)\r\nEnd Property\r\n"
        "Property Set Q(v As Object)\r\nEnd Property\r\n");
    // Everything below reads the parsed program, so the test has to stop here on failure. The
    // message then says what was refused.
    ASSERT_TRUE(r.ok()) << r.error();
    const auto& p = *r;
    // The VERSION ... CLASS header is what makes this a class module. The module name keeps its
    // capitals, unlike the declared names below, which are in lower case.
    EXPECT_TRUE(p.is_class);
    EXPECT_EQ(p.module_name, "Class1");
    EXPECT_EQ(p.option_base, 1);
    EXPECT_EQ(p.implements, std::vector<std::string>{"ishape"});
    // A Declare line names a procedure of outside code, not a variable.
    EXPECT_EQ(p.declares, std::vector<std::string>{"f"});
    // The size is asserted before the elements are read by index, because operator[] on a vector
    // does not check its bounds.
    ASSERT_EQ(p.fields.size(), 4u);
    EXPECT_EQ(p.fields[0].name, "withevents");
    EXPECT_EQ(p.fields[0].type_name, "worksheet");
    EXPECT_EQ(p.fields[0].visibility, ast::Visibility::Private);
    EXPECT_EQ(p.fields[1].name, "x");
    // In Public x, y As Long the type belongs to y alone, so x has none. An absent type is an
    // empty optional and not the text variant.
    EXPECT_FALSE(p.fields[1].type_name);
    EXPECT_EQ(p.fields[2].type_name, "long");
    EXPECT_EQ(p.fields[3].type_name, "collection");
    EXPECT_TRUE(p.fields[3].is_new);
    // Module-level constants are the module's: Const alone and Private Const are Private.
    EXPECT_TRUE(p.warnings.empty());
    // Const lines at module level go into constants and not into fields, with the value still an
    // expression tree.
    ASSERT_EQ(p.constants.size(), 2u);
    EXPECT_EQ(p.constants[0].name, "k");
    EXPECT_EQ(dump(p.constants[0].value), "Int(1)");
    EXPECT_EQ(p.constants[1].name, "j");
    EXPECT_EQ(p.constants[1].visibility, ast::Visibility::Private);
    ASSERT_EQ(p.types.size(), 1u);
    EXPECT_EQ(p.types[0].fields,
              (std::vector<std::pair<std::string, std::string>>{{"x", "long"}, {"names", "variant"}, {"y", "variant"}}));
    ASSERT_EQ(p.subs.size(), 5u);
    // The three lists run side by side, one entry per parameter: x is ("x", "long", by value), and
    // y, written with neither type nor ByVal, is ("y", no type, by reference). Code that adds a
    // parameter must extend all three.
    EXPECT_EQ(p.subs[0].params, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(p.subs[0].param_types, (std::vector<std::optional<std::string>>{"long", std::nullopt}));
    EXPECT_EQ(p.subs[0].param_byval, (std::vector<bool>{true, false}));
    EXPECT_EQ(p.subs[0].module, "Class1");
    EXPECT_EQ(p.subs[1].visibility, ast::Visibility::Private);
    EXPECT_EQ(p.subs[2].visibility, ast::Visibility::Friend);
    EXPECT_EQ(p.subs[3].visibility, ast::Visibility::Public);
    // The body starts right after the colon, on the same line as the Sub header.
    EXPECT_EQ(dump(p.subs[3].body), "[Assign(x, Int(1))]");
    EXPECT_FALSE(p.subs[3].is_static);
    // Static before Sub marks the whole procedure, and it does not change the visibility, which
    // stays Public when none is written.
    EXPECT_TRUE(p.subs[4].is_static);
    EXPECT_EQ(p.subs[4].visibility, ast::Visibility::Public);
    // No size is asserted for functions, so at() is used for the first access to each element; it
    // throws where operator[] would read out of bounds.
    EXPECT_EQ(p.functions.at(0).return_type, "long");
    EXPECT_FALSE(p.functions[0].is_static);
    // Static after the visibility: every variable of G is Static.
    EXPECT_TRUE(p.functions.at(1).is_static);
    EXPECT_EQ(p.functions[1].visibility, ast::Visibility::Private);
    // Get, Let and Set are kept as separate entries in source order, even when two of them share a
    // name, as P does here. A lookup by name must therefore compare the kind too.
    ASSERT_EQ(p.properties.size(), 3u);
    EXPECT_EQ(p.properties[0].kind, ast::PropertyKind::Get);
    EXPECT_EQ(p.properties[1].kind, ast::PropertyKind::Let);
    EXPECT_EQ(p.properties[1].name, "p");
    EXPECT_EQ(p.properties[2].kind, ast::PropertyKind::Set);
}

// A dotted type wherever a type stands: module variables, parameters,
// Function and Property types.
// Module-level Const lines in every spelling: (source, the constants as
// name[:type]=value/visibility, or the failure).
TEST(VbaModules, ModuleConstants) {
    // A constant with no keyword is private, Global counts as Public, and the keyword holds for
    // each name on its line, so B is public along with A. A type is recorded but does not convert
    // the value: A As Long = 2.5 still has Float(2.5). In a class module a Public constant is
    // refused, while private ones are accepted.
    const Case cases[] = {
        {"Const RATE = 0.2", "rate=Float(0.2)/private"},
        {"Public Const A As Long = 2.5, B = A * 3", "a:long=Float(2.5)/public b=Mul(Var(a), Int(3))/public"},
        {"Private Const S As String = \"x\": Const T = 1", "s:string=Str(\"x\")/private t=Int(1)/private"},
        {"Global Const G = vbTab & \"-\"", "g=Concat(Var(vbtab), Str(\"-\"))/public"},
        {"Const", "ERR: expected identifier, got Newline"},
        {"Const A 1", "ERR: expected Eq, got Int(1)"},
        {"Const A = 1 B = 2", "ERR: expected newline, got Ident(\"b\")"},
        {"VERSION 1.0 CLASS\nPublic Const K = 1",
         "ERR: Constants, fixed-length strings, arrays, user-defined types and Declare statements not allowed as "
         "Public members of object modules: declare the constant 'k' Private"},
        {"VERSION 1.0 CLASS\nPrivate Const K = 1\nConst L = 2", "k=Int(1)/private l=Int(2)/private"},
    };
    for (const auto& c : cases) {
        // The Sub after the constant gives the module something that follows, and the newline in
        // front of it ends the constant's line. An empty Const is thus reported as finding a
        // Newline.
        auto r = parse(c.src + "\nSub M()\nEnd Sub\n");
        std::string got;
        if (!r.ok()) {
            got = "ERR: " + r.error();
        } else {
            for (const auto& k : r->constants) {
                // Joins the constants with one blank between them and adds the type just when
                // there is one: k=Int(1)/private l=Int(2)/private. A visibility other than Public
                // prints as /private.
                got += (got.empty() ? "" : " ") + k.name + (k.type.empty() ? "" : ":" + k.type) + "=" + dump(k.value) +
                       (k.visibility == ast::Visibility::Public ? "/public" : "/private");
            }
            // An unrecognized line is skipped with a warning and not an error, so this makes sure
            // that the Const lines were taken as such.
            EXPECT_TRUE(r->warnings.empty()) << c.src;
        }
        EXPECT_EQ(got, c.want) << c.src;
    }
}

// Module variables, parameters, and the types of functions and properties must follow the same
// rule as Dim: the names Excel and VBA are dropped, and scripting.dictionary stays whole. If one
// place differed, the same type would have two names in the program.
TEST(VbaModules, DottedTypes) {
    auto r = parse(
        "Public ws As Excel.Worksheet, d As Scripting.Dictionary\nPrivate items As New VBA.Collection\n"
        "Function Groups(r As Excel.Range, ByVal c As VBA.Collection, n) As Scripting.Dictionary\nEnd Function\n"
        "Property Get Book() As Excel.Workbook\nEnd Property\n"
        "Property Set Book(b As Excel.Workbook)\nEnd Property\n");
    ASSERT_TRUE(r.ok()) << r.error();
    const auto& p = *r;
    ASSERT_EQ(p.fields.size(), 3u);
    EXPECT_EQ(p.fields[0].type_name, "worksheet");
    EXPECT_EQ(p.fields[1].type_name, "scripting.dictionary");
    EXPECT_EQ(p.fields[2].type_name, "collection");
    EXPECT_TRUE(p.fields[2].is_new);
    const auto& f = p.functions.at(0);
    EXPECT_EQ(f.param_types, (std::vector<std::optional<std::string>>{"range", "collection", std::nullopt}));
    EXPECT_EQ(f.return_type, "scripting.dictionary");
    ASSERT_EQ(p.properties.size(), 2u);
    EXPECT_EQ(p.properties[0].return_type, "workbook");
    EXPECT_EQ(p.properties[1].param_types, (std::vector<std::optional<std::string>>{"workbook"}));
}

// Lines the parser does not know at module level become warnings, each a text with its span, and
// parsing goes on to the Sub. The text names the first word in lower case, or nothing when the
// line starts with a number, as the 5 does.
TEST(VbaModules, WarningsAndSpans) {
    auto r = parse("BEGIN\nEvent Ping\n  Red\n5\nSub A()\n  x = 1\n  y = 2: z = 3\nEnd Sub\n");
    ASSERT_TRUE(r.ok()) << r.error();
    std::vector<std::string> texts;
    for (const auto& w : r->warnings) texts.push_back(w.first);
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "Module-level statement starting with 'begin' is not recognized and was skipped",
                         "Module-level statement starting with 'event' is not recognized and was skipped",
                         "Module-level statement starting with 'red' is not recognized and was skipped",
                         "Module-level statement is not recognized and was skipped",
                     }));
    // Spans are half open: BEGIN takes offsets 0 to 4 and its newline 5, and the next line starts
    // at 6, giving 0 to 6.
    EXPECT_EQ(r->warnings[0].second, (ast::SourceSpan{0, 6}));
    // BEGIN without a VERSION line does not make a class, and with no VB_Name attribute both the
    // program and its Sub are left without a module name.
    EXPECT_FALSE(r->is_class);
    EXPECT_FALSE(r->module_name);
    EXPECT_FALSE(r->subs[0].module);
    const auto& b = r->subs[0].body;
    ASSERT_EQ(b.size(), 3u);
    // A statement's span runs from its first token to the next statement's.
    EXPECT_EQ(b[0].span, (ast::SourceSpan{35, 43}));
    EXPECT_EQ(b[1].span, (ast::SourceSpan{43, 50}));
    EXPECT_EQ(b[2].span, (ast::SourceSpan{50, 56}));

    // Empty text is a valid module with nothing in it, and the array base is 0 unless Option Base
    // sets it.
    auto empty = parse("");
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->subs.empty() && empty->warnings.empty() && empty->option_base == 0);
}

// These sources must fail as a whole. A procedure has to be closed by its own kind of End, and a
// new procedure inside an open one is reported with the ending that is missing: End Sub when no
// block is open, End If when an If still is.
TEST(VbaModules, Errors) {
    // This local type hides the Case at the top of the file. Its error is the bare message,
    // without the ERR: prefix that body adds.
    struct Case {
        std::string src;
        std::string error;
    };
    const Case cases[] = {
        {"Sub A(Optional x)\nEnd Sub", "parameter modifier 'Optional' is not supported"},
        {"Sub A(ParamArray x)\nEnd Sub", "parameter modifier 'ParamArray' is not supported"},
        {"Sub A(a(1))\nEnd Sub", "expected identifier, got LParen"},
        {"Sub A(a = 1)\nEnd Sub", "expected identifier, got Eq"},
        {"Sub A()\nx = 1\n", "expected 'end', got Eof"},
        {"Function F() As String()\nEnd Function", "expected newline, got LParen"},
        {"Function F() As Scripting.Dictionary.Item\nEnd Function", "expected newline, got Dot"},
        {"Property P()\nEnd Property", "expected Get, Let, or Set after Property"},
        {"Sub Main\nEnd Sub", "expected LParen, got Newline"},
        {"Type T\nx As Long\n", "expected 'end', got Eof"},
        // Constructs the front end does not take fail naming them, rather than
        // being dropped or read as something else.
        {"Enum CountDown\n Launch = 0\nEnd Enum\nSub M()\nEnd Sub\n", "Enum 'countdown' is not supported"},
        {"Public Enum Color\n Red\nEnd Enum\n", "Enum 'color' is not supported"},
        {"Function F()\n F = 1\nEnd Sub\nSub G()\n x = 1\nEnd Sub\n", "Function 'f' is closed by End Sub"},
        {"Sub A()\n x = 1\nEnd Function\n", "Sub 'a' is closed by End Function"},
        {"Sub A()\n x = 1\nSub B()\nEnd Sub\n", "Sub 'b' starts inside Sub 'a': End Sub is missing"},
        {"Sub A()\n If x Then\nPrivate Function B()\nEnd Function\n",
         "Function 'b' starts inside Sub 'a': End If is missing"},
        {"Property Get P()\n For i = 1 To 2\nEnd Property\n", "End Property before the Next of an open block"},
        {"Sub A()\n With r\n  x = 1\n End If\nEnd Sub\n", "End If without a matching If"},
        {"Sub A()\n x = #13/45/2020#\nEnd Sub\n", "invalid date literal: #13/45/2020#"},
        {"Sub A()\n x = #1/2#\nEnd Sub\n", "invalid date literal: #1/2#"},
        {"Sub A()\n x = #25:00#\nEnd Sub\n", "invalid date literal: #25:00#"},
    };
    for (const auto& c : cases) {
        auto r = parse(c.src);
        // An accepted source has no error to compare, so the test stops at once, while a wrong
        // message below lets the other cases run.
        ASSERT_FALSE(r.ok()) << c.src;
        EXPECT_EQ(r.error(), c.error) << c.src;
    }
}

// Date literals are values, not arithmetic.
TEST(VbaGrammar, DateLiterals) {
    // A date is counted in days, with the time as a fraction of a day: 17:04:23 is 61463 seconds,
    // and 61463 / 86400 = 0.711377, added to day 36918. 5:30 PM alone is 17.5 / 24 = 0.729167 on
    // day 0. Literals with a time dump as Float, those without as Date. Two-digit years fall in
    // two centuries: 99 gives 1999 and 29 gives 2029.
    run({
            {"#9/16/1989#", "Date(32767)"},
            {"#2001-01-27#", "Date(36918)"},
            {"#12/31/99# - #1/1/29#", "Sub(Date(36525), Date(47119))"},
            {"#2001-01-27 17:04:23#", "Float(36918.711377314816)"},
            {"#5:30 PM#", "Float(0.7291666666666666)"},
        },
        expr);
}

TEST(VbaGrammar, DeepTreesOnASmallThreadStack) {
    // Parsing keeps its recursion off the caller's stack, and tearing down the
    // deepest trees takes none.
    struct Job {
        // Filled by the new thread and read by the test after the join, so no lock is needed.
        std::vector<std::string> outcomes;
        // pthread_create takes a plain function with a void pointer, so this is static and gets
        // its object through the argument.
        static void* run(void* p) {
            auto* job = static_cast<Job*>(p);
            std::string parens = "Sub T()\nx = " + std::string(999, '(') + "1" + std::string(999, ')') + "\nEnd Sub\n";
            std::string chain = "Sub T()\nx = 1";
            // 999 additions after the first 1 make 1000 terms, the longest chain that the limit
            // allows.
            for (int i = 0; i < 999; ++i) chain += "+1";
            chain += "\nEnd Sub\n";
            std::string blocks = "Sub T()\n";
            for (int i = 0; i < 999; ++i) blocks += "If a Then\n";
            for (int i = 0; i < 999; ++i) blocks += "End If\n";
            blocks += "End Sub\n";
            // Pointers in the list avoid copying the long sources. Each result is destroyed at the
            // end of its round, on this thread, so the teardown of the deep tree is tested on the
            // small stack as well.
            for (const std::string* src : {&parens, &chain, &blocks}) {
                auto r = parse(*src);
                if (!r.ok()) {
                    // The thread function returns a value, and ASSERT macros need a function that
                    // returns void, so the message is stored and compared later, after the join.
                    job->outcomes.push_back(r.error());
                    continue;
                }
                job->outcomes.push_back(r->subs.size() == 1 ? "ok" : "no sub");
            }
            return nullptr;
        }
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // 256 << 10 is 262144 bytes, or 256 KiB. The size has to be set before the thread is created,
    // as a running thread's stack is fixed.
    pthread_attr_setstacksize(&attr, 256 << 10);
    pthread_t th;
    ASSERT_EQ(pthread_create(&th, &attr, &Job::run, &job), 0);
    // The join must come before outcomes is read and before job goes out of scope, since the
    // thread writes to that local object.
    pthread_join(th, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(job.outcomes, (std::vector<std::string>{"ok", "ok", "ok"}));
}

// A block end with no block of its kind open is refused, and every failure
// carries the place of the token at fault, in lines of the source as given
// (CR LF, CR and LF each end a line).
TEST(VbaModules, FailuresArePlacedInTheSource) {
    // line and column both count from 1. This local type hides the file's own Case.
    struct Case {
        std::string src;
        std::string error;
        uint32_t line, column;
    };
    const Case cases[] = {
        {"Sub A()\n x = 1\n Next\nEnd Sub", "Next without a matching For", 3, 2},
        {"Sub A()\r\n Do\r\n  Next i\r\n Loop\r\nEnd Sub", "Next without a matching For", 3, 3},
        {"Sub A()\r Loop\rEnd Sub", "Loop without a matching Do", 2, 2},
        {"Sub A()\n For i = 1 To 2\n Wend\n Next\nEnd Sub", "Wend without a matching While", 3, 2},
        {"Sub A()\nEnd If\nEnd Sub", "End If without a matching If", 2, 1},
        {"Sub A()\n Do\n  x = 1\n EndIf\n Loop\nEnd Sub", "End If without a matching If", 4, 2},
        {"Sub A()\n With x\n End Select\n End With\nEnd Sub", "End Select without a matching Select", 3, 2},
        {"Sub A()\nEnd With\nEnd Sub", "End With without a matching With", 2, 1},
        {"Sub A()\n Else\nEnd Sub", "Else without a matching If", 2, 2},
        {"Sub A()\n Case 1\nEnd Sub", "Case without a matching Select Case", 2, 2},
        // The position of the token at fault, in characters, not bytes.
        {"Sub A()\n s = \"\xc3\xa9\" + \nEnd Sub", "unexpected token in expression: Newline", 2, 12},
        {"Sub A()\n x = Foo(1 +, 2)\nEnd Sub", "unexpected token in expression: Comma", 2, 13},
        {"Sub A()\n Dim 5x As Integer\n For Each c In Range(\"A1\") Step 2\nEnd Sub",
         "expected newline, got Ident(\"step\")", 3, 28},
        {"Sub A()\n x = 1\n", "expected 'end', got Eof", 3, 1},
        {"Sub A()\n d = #13/45/2024#\nEnd Sub", "invalid date literal: #13/45/2024#", 2, 6},
    };
    for (const auto& c : cases) {
        // The start value lies beyond the end of each source in the table, so it can't pass for a
        // real offset. parse is expected to replace it when it fails.
        ast::SourceSpan at{99, 99};
        auto r = parse(c.src, &at);
        ASSERT_FALSE(r.ok()) << c.src;
        EXPECT_EQ(r.error(), c.error) << c.src;
        // The offset counts in the source as given, so the table must be built from the same text,
        // with its CR and LF left in place.
        const LineColumn lc = LineTable(c.src).locate(at.start);
        EXPECT_EQ(lc.line, c.line) << c.src;
        EXPECT_EQ(lc.column, c.column) << c.src;
    }
    // Statements know their line; a variable may still be named like a block end.
    auto r = parse("Sub A()\r\n x = 1 _\r\n   + 2\r\n\r\n next = 3: loop = 4\r\nEnd Sub");
    ASSERT_TRUE(r.ok()) << r.error();
    const auto& b = r->subs.at(0).body;
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[0].line, 2u);
    EXPECT_EQ(b[1].line, 5u);
    EXPECT_EQ(b[2].line, 5u);
}
