// What a macro asks for that the sandbox does not carry out: effects outside
// the workbook are refused with the SECURITY failure (the run stops, what it
// wrote before stays, On Error does not hide it), harmless members run as
// no-ops, and members the object model here does not define fail.
#include <gtest/gtest.h>

#include <map>

#include "vba/effects.h"
#include "vba/parser.h"
#include "vm_interp_helpers.h"

using namespace vm_test;

namespace {

using verdamo_types::Variant;

// A refused statement: its source lines inside Sub Main, and the statement
// as written that the failure names.
struct Refusal {
    // May hold several lines, with the setup a refused statement needs ahead of it.
    const char* body;
    // Compared exactly, as the text after the fixed SECURITY prefix, so case, spacing and a
    // leading dot all count.
    const char* written;
};

// Each entry of the refused table, reached in at least two ways.
const std::map<std::string, std::vector<Refusal>>& refusals() {
    // Keyed by the lower-case names the refused table uses, and built once on the first call. The
    // expected text shows how much of a line the failure names: a call inside an expression is
    // named alone, as Shell("calc", 1) is out of x = Shell("calc", 1), while a Set, Call, Dim or
    // plain statement is named whole. A one-line If is left out and only its inner statement
    // named. A bare function name without parentheses comes back in lower case, as curdir does.
    static const std::map<std::string, std::vector<Refusal>> cases = {
        // Statements and functions.
        {"shell", {{"Shell \"calc\"", "Shell \"calc\""}, {"x = Shell(\"calc\", 1)", "Shell(\"calc\", 1)"}}},
        {"sendkeys", {{"SendKeys \"x\"", "SendKeys \"x\""}, {"Call SendKeys(\"x\")", "Call SendKeys(\"x\")"}}},
        {"appactivate", {{"AppActivate \"x\"", "AppActivate \"x\""}, {"Call AppActivate(\"x\")", "Call AppActivate(\"x\")"}}},
        {"environ", {{"x = Environ(\"PATH\")", "Environ(\"PATH\")"}, {"If Environ$(\"HOME\") = \"\" Then y = 1", "Environ$(\"HOME\")"}}},
        {"createobject", {{"Set o = CreateObject(\"WScript.Shell\")", "Set o = CreateObject(\"WScript.Shell\")"},
                          {"x = CreateObject(\"x\")", "CreateObject(\"x\")"}}},
        {"getobject", {{"Set o = GetObject(\"f.xlsx\")", "Set o = GetObject(\"f.xlsx\")"}, {"x = GetObject(\"f\")", "GetObject(\"f\")"}}},
        {"wscript", {{"WScript.Echo \"x\"", "WScript.Echo \"x\""}, {"WScript.Quit", "WScript.Quit"}}},
        {"filesystemobject", {{"Set f = New FileSystemObject", "Set f = New FileSystemObject"},
                              {"Dim f As New Scripting.FileSystemObject", "Dim f As New Scripting.FileSystemObject"}}},
        {"chdir", {{"ChDir \"C:\\\"", "ChDir \"C:\\\""}, {"If True Then ChDir \"d\"", "ChDir \"d\""}}},
        {"chdrive", {{"ChDrive \"D\"", "ChDrive \"D\""}, {"Call ChDrive(\"D\")", "Call ChDrive(\"D\")"}}},
        {"mkdir", {{"MkDir \"d\"", "MkDir \"d\""}, {"Call MkDir(\"d\")", "Call MkDir(\"d\")"}}},
        {"rmdir", {{"RmDir \"d\"", "RmDir \"d\""}, {"If True Then RmDir \"d\"", "RmDir \"d\""}}},
        {"kill", {{"Kill \"a.txt\"", "Kill \"a.txt\""}, {"Call Kill(\"a.txt\")", "Call Kill(\"a.txt\")"}}},
        {"filecopy", {{"FileCopy \"a\", \"b\"", "FileCopy \"a\", \"b\""}, {"Call FileCopy(\"a\", \"b\")", "Call FileCopy(\"a\", \"b\")"}}},
        {"name", {{"Name \"a\" As \"b\"", "Name \"a\" As \"b\""}, {"If True Then Name \"a\" As \"b\"", "Name \"a\" As \"b\""}}},
        {"setattr", {{"SetAttr \"f\", 0", "SetAttr \"f\", 0"}, {"Call SetAttr(\"f\", 0)", "Call SetAttr(\"f\", 0)"}}},
        {"dir", {{"x = Dir(\"*.xlsx\")", "Dir(\"*.xlsx\")"}, {"If Dir(\"f\") = \"\" Then y = 1", "Dir(\"f\")"}}},
        {"curdir", {{"x = CurDir()", "CurDir()"}, {"x = CurDir", "curdir"}}},
        {"filelen", {{"x = FileLen(\"f\")", "FileLen(\"f\")"}, {"If FileLen(\"f\") > 0 Then y = 1", "FileLen(\"f\")"}}},
        {"filedatetime", {{"x = FileDateTime(\"f\")", "FileDateTime(\"f\")"}, {"y = 1 + FileDateTime(\"f\")", "FileDateTime(\"f\")"}}},
        {"getattr", {{"x = GetAttr(\"f\")", "GetAttr(\"f\")"}, {"If GetAttr(\"f\") Then y = 1", "GetAttr(\"f\")"}}},
        {"open", {{"Open \"f\" For Output As #1", "Open \"f\" For Output As #1"},
                  {"If True Then Open \"f\" For Input As #2", "Open \"f\" For Input As #2"}}},
        {"close", {{"Close #1", "Close #1"}, {"Close", "Close"}}},
        {"print", {{"Print #1, \"x\"", "Print #1, \"x\""}, {"If True Then Print #1, 5", "Print #1, 5"}}},
        {"write", {{"Write #1, \"x\", 2", "Write #1, \"x\", 2"}, {"If True Then Write #1, 5", "Write #1, 5"}}},
        {"input", {{"Input #1, x", "Input #1, x"}, {"x = Input(5, #1)", "Input(5, #1)"}}},
        {"line", {{"Line Input #1, x", "Line Input #1, x"}, {"If True Then Line Input #1, x", "Line Input #1, x"}}},
        {"get", {{"Get #1, , x", "Get #1, , x"}, {"If True Then Get #1, 1, x", "Get #1, 1, x"}}},
        {"put", {{"Put #1, , x", "Put #1, , x"}, {"If True Then Put #1, 1, x", "Put #1, 1, x"}}},
        {"seek", {{"Seek #1, 3", "Seek #1, 3"}, {"x = Seek(1)", "Seek(1)"}}},
        {"lock", {{"Lock #1", "Lock #1"}, {"If True Then Lock #1, 2", "Lock #1, 2"}}},
        {"unlock", {{"Unlock #1", "Unlock #1"}, {"If True Then Unlock #1, 2", "Unlock #1, 2"}}},
        {"reset", {{"Reset", "Reset"}, {"If True Then Reset", "Reset"}}},
        {"freefile", {{"x = FreeFile()", "FreeFile()"}, {"x = FreeFile", "freefile"}}},
        {"eof", {{"x = EOF(1)", "EOF(1)"}, {"Do While Not EOF(1)\nLoop", "EOF(1)"}}},
        {"lof", {{"x = LOF(1)", "LOF(1)"}, {"If LOF(1) > 0 Then y = 1", "LOF(1)"}}},
        {"loc", {{"x = Loc(1)", "Loc(1)"}, {"If Loc(1) > 0 Then y = 1", "Loc(1)"}}},
        {"savesetting", {{"SaveSetting \"a\", \"b\", \"c\", 1", "SaveSetting \"a\", \"b\", \"c\", 1"},
                         {"Call SaveSetting(\"a\", \"b\", \"c\", 1)", "Call SaveSetting(\"a\", \"b\", \"c\", 1)"}}},
        {"getsetting", {{"x = GetSetting(\"a\", \"b\", \"c\")", "GetSetting(\"a\", \"b\", \"c\")"},
                        {"If GetSetting(\"a\", \"b\", \"c\") = \"\" Then y = 1", "GetSetting(\"a\", \"b\", \"c\")"}}},
        {"getallsettings", {{"x = GetAllSettings(\"a\", \"b\")", "GetAllSettings(\"a\", \"b\")"},
                            {"y = UBound(GetAllSettings(\"a\", \"b\"))", "GetAllSettings(\"a\", \"b\")"}}},
        {"deletesetting", {{"DeleteSetting \"a\"", "DeleteSetting \"a\""}, {"Call DeleteSetting(\"a\")", "Call DeleteSetting(\"a\")"}}},
        // Members, through the workbook's names, variables, collections and With blocks.
        {"save", {{"ThisWorkbook.Save", "ThisWorkbook.Save"}, {"Set wb = ActiveWorkbook\nwb.Save", "wb.Save"},
                  {"With ThisWorkbook\n.Save\nEnd With", ".Save"}}},
        {"saveas", {{"ActiveWorkbook.SaveAs \"x.xlsx\"", "ActiveWorkbook.SaveAs \"x.xlsx\""},
                    {"Workbooks(1).SaveAs \"x.xlsx\"", "Workbooks(1).SaveAs \"x.xlsx\""},
                    {"Application.ActiveWorkbook.SaveAs \"x\"", "Application.ActiveWorkbook.SaveAs \"x\""}}},
        {"savecopyas", {{"ThisWorkbook.SaveCopyAs \"c.xlsx\"", "ThisWorkbook.SaveCopyAs \"c.xlsx\""},
                        {"Set wb = ThisWorkbook\nwb.SaveCopyAs \"c.xlsx\"", "wb.SaveCopyAs \"c.xlsx\""}}},
        {"saveworkspace", {{"Application.SaveWorkspace \"w\"", "Application.SaveWorkspace \"w\""},
                           {"With Application\n.SaveWorkspace\nEnd With", ".SaveWorkspace"}}},
        {"printout", {{"ActiveSheet.PrintOut", "ActiveSheet.PrintOut"}, {"Sheets(\"Sheet1\").PrintOut", "Sheets(\"Sheet1\").PrintOut"},
                      {"Range(\"A1:B2\").PrintOut", "Range(\"A1:B2\").PrintOut"}, {"Set ws = ActiveSheet\nws.PrintOut", "ws.PrintOut"},
                      {"ActiveWorkbook.PrintOut", "ActiveWorkbook.PrintOut"}}},
        {"printpreview", {{"ActiveSheet.PrintPreview", "ActiveSheet.PrintPreview"},
                          {"With Worksheets(\"Sheet1\")\n.PrintPreview\nEnd With", ".PrintPreview"}}},
        {"exportasfixedformat", {{"ActiveWorkbook.ExportAsFixedFormat 0, \"x.pdf\"", "ActiveWorkbook.ExportAsFixedFormat 0, \"x.pdf\""},
                                 {"Set ws = ActiveSheet\nws.ExportAsFixedFormat 0, \"x.pdf\"", "ws.ExportAsFixedFormat 0, \"x.pdf\""}}},
        {"sendmail", {{"ActiveWorkbook.SendMail \"a@b.c\"", "ActiveWorkbook.SendMail \"a@b.c\""},
                      {"Set wb = ThisWorkbook\nwb.SendMail \"a@b.c\"", "wb.SendMail \"a@b.c\""}}},
        {"protect", {{"ThisWorkbook.Protect \"pw\"", "ThisWorkbook.Protect \"pw\""}, {"With ActiveWorkbook\n.Protect\nEnd With", ".Protect"}}},
        {"unprotect", {{"ThisWorkbook.Unprotect \"pw\"", "ThisWorkbook.Unprotect \"pw\""},
                       {"Set wb = ActiveWorkbook\nwb.Unprotect", "wb.Unprotect"}}},
        {"followhyperlink", {{"ActiveWorkbook.FollowHyperlink \"http://x\"", "ActiveWorkbook.FollowHyperlink \"http://x\""},
                             {"With ThisWorkbook\n.FollowHyperlink \"http://x\"\nEnd With", ".FollowHyperlink \"http://x\""}}},
        {"run", {{"Application.Run \"Other\"", "Application.Run \"Other\""}, {"Application.Run(\"Other\")", "Application.Run(\"Other\")"},
                 {"With Application\n.Run \"Other\"\nEnd With", ".Run \"Other\""}}},
        {"ontime", {{"Application.OnTime Now, \"Other\"", "Application.OnTime Now, \"Other\""},
                    {"With Application\n.OnTime Now, \"Other\"\nEnd With", ".OnTime Now, \"Other\""}}},
        {"onkey", {{"Application.OnKey \"^a\", \"Other\"", "Application.OnKey \"^a\", \"Other\""},
                   {"With Application\n.OnKey \"^a\"\nEnd With", ".OnKey \"^a\""}}},
        {"quit", {{"Application.Quit", "Application.Quit"}, {"With Application\n.Quit\nEnd With", ".Quit"}}},
        {"wait", {{"Application.Wait Now", "Application.Wait Now"}, {"Application.Wait(Now)", "Application.Wait(Now)"}}},
        {"opentext", {{"Workbooks.OpenText \"f.csv\"", "Workbooks.OpenText \"f.csv\""},
                      {"Application.Workbooks.OpenText \"f.csv\"", "Application.Workbooks.OpenText \"f.csv\""}}},
        {"openxml", {{"Workbooks.OpenXML \"f.xml\"", "Workbooks.OpenXML \"f.xml\""},
                     {"Application.Workbooks.OpenXML \"f.xml\"", "Application.Workbooks.OpenXML \"f.xml\""}}},
    };
    return cases;
}

// The members whose name is also a statement of the table.
const std::map<std::string, std::vector<Refusal>>& member_refusals() {
    // These names need a second set because the cases in refusals() show them as statements: Close
    // #1 there, Workbooks.Close here. Without it the member entries would be tested with the
    // statement forms, and the member path would go unchecked.
    static const std::map<std::string, std::vector<Refusal>> cases = {
        {"close", {{"ActiveWorkbook.Close", "ActiveWorkbook.Close"}, {"Workbooks(1).Close False", "Workbooks(1).Close False"},
                   {"Workbooks.Close", "Workbooks.Close"}}},
        {"sendkeys", {{"Application.SendKeys \"x\"", "Application.SendKeys \"x\""},
                      {"With Application\n.SendKeys \"x\"\nEnd With", ".SendKeys \"x\""}}},
        {"open", {{"Workbooks.Open \"x.xlsx\"", "Workbooks.Open \"x.xlsx\""},
                  {"Set wb = Workbooks.Open(\"x.xlsx\")", "Set wb = Workbooks.Open(\"x.xlsx\")"}}},
    };
    return cases;
}

// Wraps a body between two marker writes. The prelude goes ahead of Sub Main because Declare lines
// and Option Explicit belong at module level. On Error Resume Next stands just before the body, so
// an ordinary runtime error there would be skipped and A2 would get its 2; only a failure that
// ignores the handler leaves A2 empty.
std::string main_of(const std::string& body, const std::string& prelude = "") {
    return prelude + "Sub Main()\n Range(\"A1\").Value = 1\n On Error Resume Next\n" + body +
           "\n Range(\"A2\").Value = 2\nEnd Sub\n";
}

// Runs one body in a new Vm, so no cell or error state carries over between cases, and checks four
// things: the exact failure text, the write before the body, the absence of the write after it,
// and an untouched error number. The body is appended to each message because one loop runs many
// cases.
void expect_refused(const std::string& body, const std::string& written, const std::string& prelude = "") {
    vm::Vm vm;
    // For the body x = Shell("calc", 1) the whole expected text is: SECURITY: blocked external VBA
    // effect: Shell("calc", 1).
    EXPECT_EQ(run(vm, main_of(body, prelude)), "SECURITY: blocked external VBA effect: " + written) << body;
    // What ran before stays; nothing after it runs, and On Error hid nothing.
    EXPECT_EQ(vm.get_cell(1, 1).value(), Variant(int64_t{1})) << body;
    // Row 2, column 1 is A2, the marker that a resumed run would have written.
    EXPECT_TRUE(vm.get_cell(2, 1).value().is_empty()) << body;
    // The refusal is not recorded in Err either, so a macro could not have noticed it and carried
    // on.
    EXPECT_EQ(vm.err_number, 0) << body;
}

}  // namespace

// Driven by the refused table itself and not by the cases, so an entry added to the table without
// a case here fails the test by name.
TEST(VmMacroEffects, EveryRefusedEffectFailsWithTheStatementAsWritten) {
    for (const auto& entry : check::refused_effects()) {
        const std::string name(entry.name);
        // The kind decides the first lookup, since Close, Open and SendKeys each exist both as a
        // statement and as a member.
        const auto& table = entry.kind == check::NameKind::Statement ? refusals() : member_refusals();
        // A member also written as a statement (Close, Open, SendKeys) has cases of its own.
        auto found = table.find(name);
        // Members whose names are not shared, such as save or quit, have their cases in refusals()
        // and are found on this second lookup. For a statement entry the lookup only repeats the
        // first one.
        if (found == table.end()) found = refusals().find(name);
        // Must be an ASSERT: the lines below read through the iterator, which a missing case would
        // leave at the end of the map.
        ASSERT_NE(found, refusals().end()) << name << " has no case";
        EXPECT_GE(found->second.size(), 2u) << name << " is reached one way only";
        for (const auto& c : found->second) expect_refused(c.body, c.written);
    }
}

// A Declare line alone is accepted; it is the call that is refused. The single-module cases go
// through expect_refused with the declarations as prelude, and the last part repeats the check
// across two modules.
TEST(VmMacroEffects, DeclaredProceduresAreRefusedWhenCalled) {
    // One Sub with PtrSafe and one Function without it, so both declaration forms and both kinds
    // of call are covered.
    const std::string prelude =
        "Private Declare PtrSafe Sub Sleep Lib \"kernel32\" (ByVal ms As Long)\n"
        "Declare Function GetTickCount Lib \"kernel32\" () As Long\n";
    // The same naming rule as for built-in functions holds in expressions: x = GetTickCount + 1 is
    // named by GetTickCount alone. Here, though, the bare name keeps the case it was written in.
    const Refusal cases[] = {
        {"Sleep 100", "Sleep 100"},
        {"Call Sleep(100)", "Call Sleep(100)"},
        {"x = GetTickCount()", "GetTickCount()"},
        {"x = GetTickCount + 1", "GetTickCount"},
    };
    for (const auto& c : cases) expect_refused(c.body, c.written, prelude);
    // Declared in one module, called from another.
    vm::Vm vm;
    auto decl = parser::parse("Public Declare PtrSafe Sub Sleep Lib \"kernel32\" (ByVal ms As Long)\n");
    auto mod = parser::parse("Sub Main()\n Range(\"A1\").Value = 1\n Sleep 10\n x = Sleep(1)\nEnd Sub\n");
    // Both parses are checked before either result is dereferenced below.
    ASSERT_TRUE(decl.ok() && mod.ok());
    auto st = vm.run_sub_multi({{"Api", *decl}, {"Module1", *mod}}, "Main");
    // Across modules the failure gives only the procedure's name in lower case, without arguments,
    // and not the statement as written.
    EXPECT_EQ(st.ok() ? "ok" : st.error(), "SECURITY: blocked external VBA effect: sleep");
    // The write ahead of the call stays, which shows that the refusal comes when the call is
    // reached and not when the declaring module is taken in.
    EXPECT_EQ(vm.get_cell(1, 1).value(), Variant(int64_t{1}));
}

// Every way to an effect outside the workbook meets the refusal of the
// direct form, naming the statement as written: With on VBA's library, on the
// Workbooks collection or on an object of outside code, and CallByName.
TEST(VmMacroEffects, EveryPathToAnEffectIsRefusedNamingIt) {
    // The expected text depends on the path. Inside With VBA or one of its modules the leading dot
    // is dropped, so .Shell "ls" is named Shell "ls"; inside With Workbooks or With Application it
    // stays. A function call on the With subject, Set wb = .Open(...), is named Workbooks.open.
    // When the subject itself is the effect, the With line is named and its body is never reached.
    // In the case with m = "Run" the member is known only from the variable's value, yet the
    // failure shows the source text, m included.
    const Refusal cases[] = {
        {"With VBA\n.Shell \"ls\"\nEnd With", "Shell \"ls\""},
        {"With VBA\nx = .Environ(\"PATH\")\nEnd With", "Environ(\"PATH\")"},
        {"With VBA.Interaction\n.SendKeys \"x\"\nEnd With", "SendKeys \"x\""},
        {"With FileSystem\n.Kill \"a.txt\"\nEnd With", "Kill \"a.txt\""},
        {"Interaction.Shell \"ls\"", "Interaction.Shell \"ls\""},
        {"With Application.Workbooks\n.Open \"x.xlsx\"\nEnd With", ".Open \"x.xlsx\""},
        {"With Workbooks\n.Close\nEnd With", ".Close"},
        {"With Workbooks\n.Open \"x.xlsx\", , True\nEnd With", ".Open \"x.xlsx\", , True"},
        {"With Application\nWith .Workbooks\n.Open \"x.xlsx\"\nEnd With\nEnd With", ".Open \"x.xlsx\""},
        {"With Workbooks\nSet wb = .Open(\"x.xlsx\")\nEnd With", "Workbooks.open"},
        {"With CreateObject(\"WScript.Shell\")\n.Run \"x\"\nEnd With", "With CreateObject(\"WScript.Shell\")"},
        {"With New FileSystemObject\nEnd With", "With New FileSystemObject"},
        {"CallByName Application, \"Quit\", VbMethod", "CallByName Application, \"Quit\", VbMethod"},
        {"CallByName ThisWorkbook, \"SaveAs\", VbMethod, \"x.xlsx\"", "CallByName ThisWorkbook, \"SaveAs\", VbMethod, \"x.xlsx\""},
        {"Call CallByName(ActiveWorkbook, \"Close\", VbMethod)", "Call CallByName(ActiveWorkbook, \"Close\", VbMethod)"},
        {"x = CallByName(ThisWorkbook, \"Save\", VbMethod)", "CallByName(ThisWorkbook, \"Save\", VbMethod)"},
        {"m = \"Run\"\nCallByName Application, m, VbMethod, \"Other\"", "CallByName Application, m, VbMethod, \"Other\""},
        {"Set wb = ThisWorkbook\nCallByName wb, \"PrintOut\", VbMethod", "CallByName wb, \"PrintOut\", VbMethod"},
        // By name and with positions left empty, as by position.
        {"Application.Run Macro:=\"Other\", Arg1:=5", "Application.Run Macro:=\"Other\", Arg1:=5"},
        {"Application.Run \"Shell\", , \"ls\"", "Application.Run \"Shell\", , \"ls\""},
        // CallByName of the collections, by statement and as a function.
        {"CallByName Workbooks, \"Open\", VbMethod, \"x\"", "CallByName Workbooks, \"Open\", VbMethod, \"x\""},
        {"x = CallByName(Workbooks, \"Open\", VbMethod, \"x\")", "CallByName(Workbooks, \"Open\", VbMethod, \"x\")"},
        {"Call CallByName(Application.Workbooks, \"Close\", VbMethod)",
         "Call CallByName(Application.Workbooks, \"Close\", VbMethod)"},
        // A workbook by index or name, which the model need not hold: the
        // body's first call of an effect on it.
        {"With Workbooks(1)\n.Close\nEnd With", ".Close"},
        {"With Workbooks(\"Book1.xlsx\")\nRange(\"B1\").Value = 1\nIf True Then .SaveAs \"x.xlsx\"\nEnd With",
         ".SaveAs \"x.xlsx\""},
        {"With Application.Workbooks(\"Book1.xlsx\")\n.Close SaveChanges:=False\nEnd With", ".Close SaveChanges:=False"},
    };
    for (const auto& c : cases) expect_refused(c.body, c.written);
    // The library's modules are names Option Explicit knows.
    expect_refused("With FileSystem\n.Kill \"a.txt\"\nEnd With", "Kill \"a.txt\"", "Option Explicit\n");
    // Their neighbours that are no effect: VBA's other names, the one open
    // workbook, and CallByName of anything else, which is not carried.
    const char* cls = "VERSION 1.0 CLASS\nAttribute VB_Name = \"Doc\"\nSub Save()\nEnd Sub\n";
    // One column serves both outcomes, so forms that work and forms that fail in an ordinary way
    // can share a loop.
    struct Case {
        const char* body;
        const char* result;  // "ok" and x's debug text, or the failure
    };
    // None of these may give the SECURITY failure. In the first, Left gives "ab" and Len gives 4,
    // which join to "ab4". A CallByName on a Range or a class object fails as unsupported, even
    // when the class has a method named Save. A With on Workbooks("Book1.xlsx") that touches only
    // cells fails because no such workbook is found, whereas the refused cases above use the same
    // subject and fail on the effect in their body.
    const Case others[] = {
        {"With VBA\n x = .Left(\"abc\", 2) & .Len(\"abcd\")\nEnd With", "Str(\"ab4\")"},
        {"With Workbooks\n x = .Count\nEnd With", "Integer(1)"},
        {"With Workbooks\n .Frob 1\nEnd With", "Workbooks method 'frob' is not implemented"},
        {"CallByName Range(\"A1\"), \"Value\", VbLet, 5",
         "CallByName is not supported: call the member 'Value' directly on its object"},
        {"Set d = New Doc\nCallByName d, \"Save\", VbMethod",
         "CallByName is not supported: call the member 'Save' directly on its object"},
        {"With Workbooks(\"Book1.xlsx\")\n.Worksheets(1).Range(\"A1\").Value = 1\nEnd With", "Workbook 'Book1.xlsx' not found"},
    };
    for (const auto& c : others) {
        vm::Vm vm;
        // The Doc class goes into every project, though only the case with New Doc uses it. There
        // is no On Error here, so a failure comes back as its own text.
        const std::string r = run_project(vm, {{"Doc", cls}, {"Module1", std::string("Sub Main()\n") + c.body + "\nEnd Sub\n"}});
        // On success the value of x is compared in debug form, type included; otherwise the
        // failure text itself is.
        EXPECT_EQ(r == "ok" ? dbg(vm, "x") : r, c.result) << c.body;
    }
}

// Refusal goes by the object as well as by the name: Save and Close on an object of the project's
// own class must run that class's code, both called directly and through With.
TEST(VmMacroEffects, ClassMethodsNamedLikeRefusedMembersRunTheirCode) {
    vm::Vm vm;
    // Both methods change the public field saved, so its final value tells which of them ran and
    // how often.
    auto cls = parser::parse("VERSION 1.0 CLASS\nAttribute VB_Name = \"Doc\"\nPublic saved\n"
                             "Sub Save()\n saved = saved + 1\nEnd Sub\nSub Close(x)\n saved = saved + x\nEnd Sub\n");
    auto mod = parser::parse("Sub Main()\n Set d = New Doc\n d.Save\n d.Close 10\n With d\n .Save\n End With\n"
                             " n = d.saved\nEnd Sub\n");
    ASSERT_TRUE(cls.ok() && mod.ok());
    auto st = vm.run_sub_multi({{"Doc", *cls}, {"Module1", *mod}}, "Main");
    ASSERT_TRUE(st.ok()) << st.error();
    // saved starts empty: Save makes it 1, Close 10 makes it 11, and the Save inside With makes it
    // 12. A call that was skipped or treated as a no-op would give another number.
    EXPECT_EQ(dbg(vm, "n"), "Integer(12)");
}

// Like the refused effects, this walks the table itself, so a name added there is tested in every
// form below without a change here.
TEST(VmMacroEffects, HarmlessNamesRunAsNoOps) {
    for (const auto& entry : check::harmless_no_ops()) {
        const std::string name(entry.name);
        std::vector<std::string> bodies;
        if (entry.kind == check::NameKind::Statement) {
            // A statement is tried alone and after a one-line If, which are separate places for
            // the parser to meet it. Debug is not a statement by itself, so it gets .Print 1 in
            // one form and .Assert True in the other.
            bodies = {name + (name == "debug" ? ".Print 1" : ""), "If True Then " + name + (name == "debug" ? ".Assert True" : "")};
        } else {
            // Each member is tried in four forms: called on a Range, assigned through a variable,
            // called inside With on a workbook, and assigned on Application. The same name goes to
            // each object, whether or not it is usual there, so being harmless depends on the name
            // and not on its owner. Calculation is assigned its own constant where the others get
            // 1.
            bodies = {"Range(\"B1\")." + name, "Set r = Range(\"B1\")\n r." + name + " = 1",
                      "With ActiveWorkbook\n ." + name + "\n End With", "Application." + name + (name == "calculation" ? " = xlCalculationAutomatic" : " = 1")};
        }
        for (const auto& b : bodies) {
            vm::Vm vm;
            // No error handler is set, so any failure would be returned in place of "ok".
            EXPECT_EQ(run(vm, "Sub Main()\n" + b + "\n x = 1\nEnd Sub\n"), "ok") << b;
            // The assignment after the body shows that the run went on past the no-op.
            EXPECT_EQ(dbg(vm, "x"), "Integer(1)") << b;
        }
    }
}

// Members the object model here does not define, on every kind of object the
// interpreter models, as statements and in expressions.
TEST(VmMacroEffects, UnknownMembersFailNamingTheMemberAndTheObject) {
    const char* setup =
        "Set r = Range(\"A1\")\nSet ws = ActiveSheet\nSet wb = ThisWorkbook\nSet c = New Collection\n"
        "Set d = New Scripting.Dictionary\n";
    // The failure is compared whole, so wording, lower-case member name and any line number are
    // all fixed by these cases.
    struct Case {
        const char* body;
        const char* failure;
    };
    // The wording follows how the member was used. Through a variable, a call is reported as a
    // method; for most objects a read or an assignment is reported as a property. Where the form
    // does not settle it, as with Range("A1").Frobnicate, the text says property/method. In a
    // chain such as r.Frob.Bold the first unknown link, frob, is named, while wb.Sheets.Frobnicate
    // and d.Keys.Count are reported with the chain joined by dots.
    const Case cases[] = {
        {"Range(\"A1\").Frobnicate", "Range property/method 'frobnicate' is not implemented"},
        {"r.Frobnicate", "Range method 'frobnicate' is not implemented"},
        {"r.Frobnicate 1, 2", "Range method 'frobnicate' is not implemented"},
        {"r.Frobnicate = 1", "Range property/method 'frobnicate' is not implemented"},
        {"r.Frob.Bold = True", "Range property/method 'frob' is not implemented"},
        {"x = r.Frobnicate", "Range property/method 'frobnicate' is not implemented"},
        {"x = r.Frobnicate(1)", "Range method 'frobnicate' is not implemented"},
        {"x = r.Rows.Frob", "Range property/method 'frob' is not implemented"},
        {"With r\n .Frobnicate = 1\nEnd With", "Range property/method 'frobnicate' is not implemented"},
        // Reads inside With are the Range's value alone.
        {"With r\n x = .Frobnicate\nEnd With", "Range property/method 'frobnicate' is not implemented"},
                // A formatting member has no value here to read.
        {"x = r.Font.Bold", "Reading Range property 'font.bold' is not supported (line 7)"},
        {"With r\n x = .Font.Bold\nEnd With", "Reading Range property 'font.bold' is not supported (line 8)"},
        {"With r\n .Cells(1, 1).Frobnicate = 1\nEnd With", "Range property/method 'frobnicate' is not implemented"},
        {"Range(\"A1\").EntireRow.Frob", "Range property/method 'frob' is not implemented"},
        {"Rows(1).Frobnicate", "Range property/method 'frobnicate' is not implemented"},
        {"ws.Frobnicate", "Worksheet method 'frobnicate' is not implemented"},
        {"ws.Frobnicate = 1", "Worksheet property 'frobnicate' is not implemented"},
        {"x = ws.Frobnicate", "Worksheet property 'frobnicate' is not implemented"},
        {"Sheets(\"Sheet1\").Frobnicate", "Worksheet property/method 'frobnicate' is not implemented"},
        {"Sheets.Frobnicate", "Sheets.frobnicate is not implemented"},
        {"wb.Frobnicate", "Workbook method 'frobnicate' is not implemented"},
        {"ActiveWorkbook.Frobnicate 1", "Workbook method 'frobnicate' is not implemented"},
        {"ThisWorkbook.Frobnicate = 1", "Workbook property 'frobnicate' is not implemented"},
        {"x = ThisWorkbook.Frobnicate", "Workbook property 'frobnicate' is not implemented"},
        {"wb.Sheets.Frobnicate", "Workbook member 'sheets.frobnicate' is not implemented"},
        {"Workbooks(1).Frobnicate", "Workbooks(...) is only supported followed by .Worksheets(...)/.Sheets(...)"},
        {"Workbooks.Add", "Workbooks.add is not implemented"},
        {"Application.Frobnicate", "Application method 'frobnicate' is not implemented"},
        {"Application.Frobnicate = 1", "Application property 'frobnicate' is not implemented"},
        {"With Application\n .Frobnicate = 1\nEnd With", "Application property 'frobnicate' is not implemented"},
        {"c.Frobnicate", "Collection method 'frobnicate' is not implemented"},
        {"c.Frobnicate = 1", "Collection property 'frobnicate' is not implemented"},
        {"x = c.Frobnicate", "Collection property 'frobnicate' is not implemented"},
        {"With c\n x = .Frobnicate\nEnd With", "Collection property 'frobnicate' is not implemented"},
        {"d.Foo", "Dictionary method 'foo' is not implemented"},
        {"d.Foo = 1", "Dictionary property 'foo' is not implemented"},
        {"x = d.Foo", "Dictionary property 'foo' is not implemented"},
        {"x = d.Foo(1)", "Dictionary method 'foo' is not implemented"},
        {"x = d.Keys.Count", "Dictionary property 'keys.count' is not implemented"},
    };
    for (const auto& c : cases) {
        // A new Vm for each case, since a failed run leaves its variables and cells behind.
        vm::Vm vm;
        EXPECT_EQ(run(vm, std::string("Sub Main()\n") + setup + c.body + "\nEnd Sub\n"), c.failure) << c.body;
    }
    // Harmless members and mere reads still run.
    const char* harmless[] = {
        "r.Font.Bold = True", "r.NumberFormat = \"0.00\"", "r.Select", "Range(\"A1\").Interior.Color = 5",
        "ws.Tab.Color = 5", "ActiveSheet.PageSetup.Orientation = 2", "r.Value",
        "With r\n .Font.Bold = True\n .Value\nEnd With", "Application.ActiveWindow.Zoom = 80",
        "ActiveWorkbook.Saved = True", "With Application\n .ScreenUpdating = False\nEnd With",
        "Rows(1).RowHeight = 20", "Columns(\"A:B\").AutoFit", "ws.Calculate", "Application.Calculate",
    };
    // The counterpart of the failures above: the same setup, with members that must not fail.
    // Writing r.Font.Bold is accepted here although reading it is refused above, since a write can
    // be dropped but a read would need a value. A lone r.Value or .Value as a statement must also
    // pass.
    for (const char* h : harmless) {
        vm::Vm vm;
        EXPECT_EQ(run(vm, std::string("Sub Main()\n") + setup + h + "\nEnd Sub\n"), "ok") << h;
    }
}

// With on one member of a name takes that object as its subject, rather than
// dropping it and writing the body's cells to the active sheet.
TEST(VmMacroEffects, WithSubjectsAreReadNotDropped) {
    vm::Vm vm;
    // Data is added beside the sheet the Vm starts with and does not become active, so a dropped
    // With subject would send the writes to the wrong sheet.
    ASSERT_TRUE(vm.ensure_sheet_at("Data").ok());
    // Cells counts from the With subject, so .Cells(2, 1) under B2 is B3. In the second block the
    // subject is a sheet and .Range("C1") is its own C1. The PageSetup block only has to run
    // without a failure.
    ASSERT_EQ(run(vm, "Sub Main()\n Set ws = Worksheets(\"Data\")\n With ws.Range(\"B2\")\n  .Value = 5\n"
                      "  .Cells(2, 1).Value = 6\n End With\n With ThisWorkbook.Worksheets(\"Data\")\n"
                      "  .Range(\"C1\").Value = 7\n End With\n With ActiveSheet.PageSetup\n  .Orientation = 2\n End With\n"
                      "End Sub\n"),
              "ok");
    // A Rect is top, left, bottom, right, so this reads B2, the subject of the first With.
    EXPECT_EQ(*vm.read_range_ref_value(vm::RangeRef::single("data", vm::Rect{2, 2, 2, 2})), Variant(int64_t{5}));
    // Row 3, column 2 is B3: one row below the subject and in its own column.
    EXPECT_EQ(*vm.read_range_ref_value(vm::RangeRef::single("data", vm::Rect{3, 2, 3, 2})), Variant(int64_t{6}));
    EXPECT_EQ(*vm.read_range_ref_value(vm::RangeRef::single("data", vm::Rect{1, 3, 1, 3})), Variant(int64_t{7}));
    // B2 is where the 5 would have landed if the subject had been dropped.
    EXPECT_TRUE(vm.get_cell(2, 2).value().is_empty());  // the active sheet is untouched
}

// Forms this interpreter does not model are refused naming the form: when it
// runs, with the line of its statement; in the source, as a syntax error.
TEST(VmMacroEffects, UnsupportedFormsAreRefusedNamingThemselves) {
    struct Case {
        const char* body;  // statements of Sub Main, from line 2
        // The whole text, or "ok" for a form that must work.
        const char* failure;
    };
    const Case cases[] = {
        {"w = Array(1, 2)\nFor Each x In w\nNext",
         "For Each over an array ('w') is not supported: loop over its indexes, For i = LBound(w) To UBound(w) (line 3)"},
        {"Set c = New Collection\nc.Add 1\nc(1) = 5",
         "Assigning an item by key or index of a Collection (c(key) = value) is not supported (line 4)"},
        {"Set d = New Scripting.Dictionary\nd.Add \"a\", 1\nk = d.Keys", "Dictionary.Keys as an array is not supported (line 4)"},
        {"Set d = New Scripting.Dictionary\nn = UBound(d.Items())", "Dictionary.Items as an array is not supported (line 3)"},
        {"Set o = New Collection\nSet o2 = New Collection\no.Add o2\no(1)(1) = 5",
         "Assigning an item by key or index of a Collection (o(...)(key) = value) is not supported (line 5)"},
        {"With Application.WorksheetFunction\n x = .Sum(1)\nEnd With",
         "With Application.WorksheetFunction is not supported: "
         "call its functions in full (WorksheetFunction.Max(...)), or inside With Application (.Max(...)) (line 2)"},
        {"For Each c In ActiveSheet.ListObjects\nNext", "Worksheet property/method 'listobjects' is not implemented"},
        {"For Each s In Split(\"a b\")\nNext",
         "For Each over the value of Split(\"a b\") is not supported: keep the array in a variable and loop over its "
         "indexes, For i = LBound(a) To UBound(a) (line 2)"},
        // Over a Dictionary, For Each visits the keys.
        {"Set d = New Scripting.Dictionary\nd.Add \"a\", 1\nd.Add \"b\", 2\ns = \"\"\nFor Each k In d\n s = s & k\nNext\n"
         "If s <> \"ab\" Then Err.Raise 5",
         "ok"},
    };
    for (const auto& c : cases) {
        vm::Vm vm;
        // Without an error handler the first failure ends the run, so the text compared is that of
        // the form under test.
        EXPECT_EQ(run(vm, std::string("Sub Main()\n") + c.body + "\nEnd Sub\n"), c.failure) << c.body;
    }
}
