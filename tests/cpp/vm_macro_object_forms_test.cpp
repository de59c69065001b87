// The object forms of macros, as written: a Range's default member through
// a method, an index or a call; the members of Collection and Dictionary
// items, of array elements and of call results, read, written, called and
// Set; arrays of objects passed by name; a class's array fields; and the
// refusals, each naming its form and what to write instead.
#include <gtest/gtest.h>

#include "vm_interp_helpers.h"

using namespace vm_test;

namespace {

const std::vector<std::pair<std::string, std::string>> CLASSES = {
    {"CItem",
     "VERSION 1.0 CLASS\nAttribute VB_Name = \"CItem\"\nPublic Qty\nPublic Cell As Range\n"
     "Public Sub Bump()\n Qty = Qty + 1\nEnd Sub\nPublic Function Twice()\n Twice = Qty * 2\nEnd Function\n"
     "Private Sub Class_Terminate()\n gone = gone + 1\nEnd Sub\n"
     "Public Vals\nPublic Function ValsNow()\n ValsNow = Vals\nEnd Function\n"},
    {"CHolder",
     "VERSION 1.0 CLASS\nAttribute VB_Name = \"CHolder\"\nPrivate m_items As Collection\nPublic Cells As Range\n"
     "Private objs(1 To 2) As CItem\n"
     "Private Sub Class_Initialize()\n Set m_items = New Collection\nEnd Sub\n"
     "Public Property Get Items() As Collection\n Set Items = m_items\nEnd Property\n"
     "Public Sub Fill(n)\n For j = 1 To n\n  Set o = New CItem\n  o.Qty = j\n  m_items.Add o\n Next\nEnd Sub\n"
     "Public Function Scaled(j, k)\n Me.Items(j).Qty = Me.Items(j).Qty * k\n Scaled = Me.Items(j).Qty\nEnd Function\n"
     "Public Sub Keep(a)\nEnd Sub\nPublic Sub Stash()\n Set objs(1) = New CItem\nEnd Sub\n"
     "Public Sub Peek()\n Me.objs(1).Qty = 2\nEnd Sub\n"},
    // Array fields: Private, of values and of objects, fixed and dynamic.
    {"CBag",
     "VERSION 1.0 CLASS\nAttribute VB_Name = \"CBag\"\nPrivate vals(1 To 3) As Long\nPrivate items() As CItem\n"
     "Private tags() As String\nPrivate n As Long\nDim grid(1 To 2, 1 To 2)\n"
     "Private Sub Class_Initialize()\n ReDim tags(1 To 1)\n tags(1) = \"m\"\nEnd Sub\n"
     "Public Sub Put(i, v)\n vals(i) = v\nEnd Sub\n"
     "Public Function Total()\n For i = LBound(vals) To UBound(vals)\n  Total = Total + vals(i)\n Next\nEnd Function\n"
     "Public Sub Hold(q)\n n = n + 1\n ReDim Preserve items(1 To n)\n Set items(n) = New CItem\n items(n).Qty = q\nEnd Sub\n"
     "Public Property Get Item(i) As CItem\n Set Item = items(i)\nEnd Property\n"
     "Public Function Count()\n Count = UBound(items) - LBound(items) + 1\nEnd Function\n"
     "Public Sub AddTag(s)\n ReDim Preserve tags(1 To UBound(tags) + 1)\n tags(UBound(tags)) = s\nEnd Sub\n"
     "Public Function Sorted()\n SortText tags\n Sorted = Join(tags, \",\")\nEnd Function\n"
     "Public Function Depth(k)\n vals(1) = vals(1) + 1\n If k > 0 Then Depth = Depth(k - 1) Else Depth = vals(1)\n"
     "End Function\n"
     "Public Function Mix(other As CBag)\n Mix = other.Total() * 100 + Total()\nEnd Function\n"
     "Public Sub Reset()\n Erase vals\n Erase items\n n = 0\nEnd Sub\n"
     "Public Function Cell(r, c)\n grid(r, c) = r * 10 + c\n Cell = grid(r, c) & IsEmpty(grid(1, 1))\nEnd Function\n"
     "Public Sub CallOut()\n Report\nEnd Sub\n"
     "Public Function Theirs()\n Dim o As New CItem\n o.Vals = \"its\"\n Theirs = o.ValsNow() & UBound(vals)\n"
     "End Function\n"
     "Public Function Own()\n Dim vals\n vals = \"local\"\n Own = vals\nEnd Function\n"},
};

void run_with_classes(const std::vector<ModuleCase>& cases) { run_module_cases(cases, CLASSES); }

}  // namespace

// A Range's default member (Value) written and read through Offset, Resize,
// Item and an index, and the index as VBA numbers it: row by row within the
// range and on down past its end; (r, c) from its top left.
TEST(VmMacroObjectForms, RangeDefaultMembers) {
    run_var_cases({
        {"Dim r As Range\nSet r = Range(\"A1\")\nr.Offset(0, 2) = 7\nx = Range(\"C1\").Value & r.Offset(0, 2)", "x",
         "Str(\"77\")"},
        {"Set r = Range(\"A1\")\nr.Resize(2, 1) = 3\nx = Range(\"A2\").Value + r.Resize(2, 1)(2)", "x", "Integer(6)"},
        {"Set r = Range(\"A1:B2\")\nr.Item(3) = 4\nx = Range(\"A2\").Value & r.Item(3)", "x", "Str(\"44\")"},
        {"Range(\"A1:A3\")(2) = 9\nx = Range(\"A2\").Value", "x", "Integer(9)"},
        {"x = Range(\"A1:B2\")(3).Address", "x", "Str(\"$A$2\")"},
        {"x = Range(\"A1:A3\")(5).Address & Range(\"A1:B2\")(6).Address", "x", "Str(\"$A$5$B$3\")"},
        {"Range(\"B2:C3\")(2, 3) = 5\nx = Range(\"D3\").Value", "x", "Integer(5)"},
        {"Set r = Range(\"C2:C4\")\nr(2) = 8\nx = r(2).Value & r(2).Address", "x", "Str(\"8$C$3\")"},
        {"Set r = Range(\"A1:A2\")\nWith r\n .Item(2) = 6\n .Offset(0, 1) = 7\nEnd With\nx = Range(\"A2\") & Range(\"B2\")",
         "x", "Str(\"67\")"},
        {"Set r = Range(\"A1:A3\")(2)\nr.Value = 1\nx = Range(\"A2\").Value", "x", "Integer(1)"},
        {"Cells(1, 1)(2) = 4\nx = Range(\"A2\").Value", "x", "Integer(4)"},
        {"x = Range(\"A1:A3\")(0).Address", "x", "ERR: Range.Item is outside the sheet"},
    });
}

// A Function's Range used as an object: members, methods and the default
// member, in statements and expressions, inside With.
TEST(VmMacroObjectForms, FunctionResults) {
    const std::string f = "Function LastCell() As Range\n Set LastCell = Range(\"B2\")\nEnd Function\n";
    run_module_cases({
        {(f + "Sub Main()\n LastCell().Value = 5\n LastCell().Offset(1, 0).Value = 6\n LastCell.Offset(0, 1) = 7\n"
              " x = LastCell().Value & LastCell().Offset(1, 0) & Range(\"C2\").Value & LastCell()(2)\nEnd Sub\n")
             .c_str(),
         "x", "Str(\"5676\")"},
        {(f + "Sub Main()\n With LastCell().Offset(1, 1)\n  .Value = 3\n End With\n x = Range(\"C3\").Value\nEnd Sub\n")
             .c_str(),
         "x", "Integer(3)"},
        {(f + "Sub Main()\n Set r = LastCell().Resize(2)\n x = r.Address\nEnd Sub\n").c_str(), "x", "Str(\"$B$2:$B$3\")"},
    });
}

// Items of Collections and Dictionaries used by their members, read into a
// variable with Set, indexed again, and inside With.
TEST(VmMacroObjectForms, ContainerItems) {
    run_var_cases({
        {"Set c = New Collection\nc.Add Range(\"A2\")\nc(1).Value = 99\nc(1).Offset(0, 1) = 5\n"
         "x = c(1).Value & Range(\"B2\").Value",
         "x", "Str(\"995\")"},
        {"Set c = New Collection\nc.Add Range(\"A2\")\nWith c(1)\n .Value = 5\n y = .Value\nEnd With\nx = y", "x",
         "Integer(5)"},
        {"Set c = New Collection\nc.Add Range(\"A1:A3\")\nc(1)(2) = 4\nx = c(1)(2) & c(1).Cells(2).Value", "x",
         "Str(\"44\")"},
        {"Set c = New Collection\nc.Add Range(\"A1\")\nc(1).ClearContents\nx = c(1).Address", "x", "Str(\"$A$1\")"},
        {"Set d = New Scripting.Dictionary\nd.Add \"r\", Range(\"A1\")\nd(\"r\").Offset(1, 0).Value = 3\n"
         "With d(\"r\")\n .Value = 2\nEnd With\nx = d(\"r\").Offset(1, 0).Value & Range(\"A1\")",
         "x", "Str(\"32\")"},
        {"Set d = New Scripting.Dictionary\nSet d(\"east\") = New Scripting.Dictionary\nd(\"east\")(\"pens\") = 5\n"
         "d(\"east\").Add \"ink\", 2\nx = d(\"east\")(\"pens\") & d(\"east\").Count & d(\"east\").Exists(\"ink\")",
         "x", "Str(\"52True\")"},
        {"Set d = New Scripting.Dictionary\nSet d(\"e\") = New Scripting.Dictionary\nd(\"e\").Add \"a\", 1\n"
         "d(\"e\").Remove \"a\"\nd(\"e\")(\"q\") = 2\nd(\"e\").RemoveAll\nx = d(\"e\").Count",
         "x", "Integer(0)"},
        {"Set d = New Scripting.Dictionary\nSet d(\"a\") = New Collection\nd(\"a\").Add 7\nx = d(\"a\")(1) + d(\"a\").Count",
         "x", "Integer(8)"},
        // What VBA itself refuses: a member of an item that holds no object.
        {"Set c = New Collection\nc.Add 1\nx = c(1).Value", "x", "ERR: Object required"},
        {"Set c = New Collection\nc.Add 1\nc(1).Delete", "x", "ERR: Object required"},
        {"Set c = New Collection\nx = c(2).Value", "x", "ERR: Subscript out of range"},
    });
}

// Arrays of objects: Set, members read and written, methods, Is Nothing,
// ReDim Preserve, Erase, UBound and LBound, passed by name to a procedure.
TEST(VmMacroObjectForms, ArraysOfObjects) {
    run_with_classes({
        {"Sub Main()\n Dim items(1 To 3) As CItem\n For j = 1 To 3\n  Set items(j) = New CItem\n  items(j).Qty = j\n Next\n"
         " items(2).Bump\n x = items(2).Qty & items(3).Twice & items(2).Twice()\nEnd Sub\n",
         "x", "Str(\"366\")"},
        {"Sub Main()\n Dim items(1 To 2) As CItem\n a = items(1) Is Nothing\n Set items(1) = New CItem\n"
         " x = a & (items(1) Is Nothing) & LBound(items) & UBound(items)\nEnd Sub\n",
         "x", "Str(\"TrueFalse12\")"},
        {"Sub Main()\n Dim items() As CItem\n ReDim items(1 To 2)\n Set items(2) = New CItem\n items(2).Qty = 8\n"
         " ReDim Preserve items(1 To 4)\n x = items(2).Qty & (items(4) Is Nothing) & UBound(items)\n"
         " Erase items\n x = x & (items(2) Is Nothing)\nEnd Sub\n",
         "x", "Str(\"8True4True\")"},
        {"Sub Main()\n Dim items(1 To 2) As CItem\n Set items(2) = New CItem\n With items(2)\n  .Qty = 4\n  .Bump\n"
         " End With\n Set one = items(2)\n x = one.Qty\nEnd Sub\n",
         "x", "Integer(5)"},
        {"Sub Main()\n Dim rs(1 To 2) As Range\n Set rs(1) = Range(\"A1\")\n rs(1).Value = 4\n rs(1).Offset(1, 0) = 5\n"
         " x = rs(1).Offset(1, 0).Value & (rs(2) Is Nothing)\nEnd Sub\n",
         "x", "Str(\"5True\")"},
        {"Sub Main()\n Dim cs(1 To 2) As Collection\n Set cs(1) = New Collection\n cs(1).Add 5\n"
         " x = cs(1).Count & cs(1)(1)\nEnd Sub\n",
         "x", "Str(\"15\")"},
        {"Sub Main()\n Dim items(1 To 2) As CItem\n x = items(1).Qty\nEnd Sub\n", "x",
         "ERR: Object variable or With block variable not set"},
        {"Sub Main()\n Dim items(1 To 1) As CItem\n Set items(1) = New CItem\n Set items(1).Cell = Range(\"A1\")\n"
         " items(1).Cell.Value = 3\n x = items(1).Cell.Value\nEnd Sub\n",
         "x", "Integer(3)"},
        // Passed by name: the procedure works on the caller's array (a copy
        // for ByVal, whose objects are the same).
        {"Sub Fill(a() As CItem)\n For j = LBound(a) To UBound(a)\n  Set a(j) = New CItem\n  a(j).Qty = j * 10\n Next\n"
         "End Sub\nSub Main()\n Dim items(1 To 2) As CItem\n Fill items\n x = items(2).Qty\nEnd Sub\n",
         "x", "Integer(20)"},
        {"Function Total(ByRef a() As CItem)\n ReDim Preserve a(1 To 3)\n Set a(3) = New CItem\n a(3).Qty = 4\n"
         " Total = UBound(a)\nEnd Function\nSub Main()\n Dim items() As CItem\n ReDim items(1 To 1)\n"
         " x = Total(items) & items(3).Qty\nEnd Sub\n",
         "x", "Str(\"34\")"},
        {"Sub Touch(ByVal a)\n a(1).Qty = 7\n Set a(1) = Nothing\nEnd Sub\nSub Main()\n Dim items(1 To 1) As CItem\n"
         " Set items(1) = New CItem\n Touch items\n x = items(1).Qty\nEnd Sub\n",
         "x", "Integer(7)"},
        // A module-level array of the parameter's name stays as it was.
        {"Dim items(1 To 2) As CItem\nSub Fill(items() As CItem)\n Set items(1) = New CItem\nEnd Sub\n"
         "Sub Main()\n Set items(2) = New CItem\n items(2).Qty = 9\n Dim other(1 To 2) As CItem\n Fill other\n"
         " x = items(2).Qty & (items(1) Is Nothing) & (other(1) Is Nothing)\nEnd Sub\n",
         "x", "Str(\"9TrueFalse\")"},
    });
}

// Class objects reached through Collections, Dictionaries and class members.
TEST(VmMacroObjectForms, ClassObjectsInContainersAndMembers) {
    run_with_classes({
        {"Sub Main()\n Set c = New Collection\n Set o = New CItem\n c.Add o\n c(1).Qty = 3\n c(1).Bump\n"
         " x = c(1).Qty & c(1).Twice()\nEnd Sub\n",
         "x", "Str(\"48\")"},
        {"Sub Main()\n Dim b As New Scripting.Dictionary\n Set o = New CItem\n o.Qty = 4\n b.Add \"ops\", o\n"
         " Dim bud As CItem\n Set bud = b(\"ops\")\n b(\"ops\").Qty = 7\n Set z = b.Item(\"ops\")\n z.Bump\n"
         " x = bud.Qty\nEnd Sub\n",
         "x", "Integer(8)"},
        {"Sub Main()\n Set d = New Scripting.Dictionary\n Set d(\"a\") = New Scripting.Dictionary\n"
         " Set d(\"a\")(\"b\") = New CItem\n d(\"a\")(\"b\").Qty = 3\n With d(\"a\")(\"b\")\n  .Bump\n End With\n"
         " x = d(\"a\")(\"b\").Qty\nEnd Sub\n",
         "x", "Integer(4)"},
        {"Sub Main()\n Set h = New CHolder\n h.Fill 3\n h.Items(2).Qty = 20\n x = h.Items(2).Qty & h.Scaled(3, 2)\n"
         " With h\n  .Items(1).Qty = 11\n  x = x & .Items(1).Qty\n End With\n With h.Items(3)\n  .Bump\n End With\n"
         " x = x & h.Items(3).Qty\nEnd Sub\n",
         "x", "Str(\"206117\")"},
        {"Sub Main()\n Set h = New CHolder\n Set h.Cells = Range(\"A1:A3\")\n h.Cells(2).Value = 6\n h.Cells(3) = 7\n"
         " x = h.Cells(2).Value & Range(\"A3\").Value\nEnd Sub\n",
         "x", "Str(\"67\")"},
    });
}

// Objects held in arrays, items and arguments stay reachable, and go when
// the last holder does: Class_Terminate runs once for each.
TEST(VmMacroObjectForms, ReclaimFollowsArraysOfObjects) {
    const std::string churn = "Sub Churn()\n For i = 1 To 80\n  Set z = New Collection\n  Set w = New CItem\n Next\nEnd Sub\n";
    run_with_classes({
        // Erase lets the element go.
        {"Dim gone\nSub Main()\n Dim items(1 To 2) As CItem\n Set items(1) = New CItem\n x = gone\n Erase items\n"
         " x = x & \"|\" & gone\nEnd Sub\n",
         "x", "Str(\"|1\")"},
        // Passes run while the array is a parameter (79 Churn instances go) and
        // find its element.
        {("Dim gone\n" + churn +
          "Sub Keep(b() As CItem)\n Churn\n b(1).Qty = 5\nEnd Sub\nSub Main()\n Dim a(1 To 2) As CItem\n"
          " Set a(1) = New CItem\n Keep a\n x = a(1).Qty & \"|\" & (gone >= 79)\nEnd Sub\n")
             .c_str(),
         "x", "Str(\"5|True\")"},
        // ... and so do they the caller's array that the parameter's name hides.
        {("Dim gone\n" + churn +
          "Sub Keep(a() As CItem)\n Churn\nEnd Sub\nSub Main()\n Dim a(1 To 2) As CItem\n Set a(1) = New CItem\n"
          " a(1).Qty = 7\n Dim other(1 To 1) As CItem\n Keep other\n x = a(1).Qty & \"|\" & (gone >= 79)\nEnd Sub\n")
             .c_str(),
         "x", "Str(\"7|True\")"},
    });
}

// A class's Private array fields: each instance keeps its own, its
// procedures use them as any array (ReDim, Preserve, Erase, UBound, loops,
// objects, passed by name), and no other module's or class's code, nor a
// local of the same name, meets them.
TEST(VmMacroObjectForms, ClassArrayFields) {
    const std::string sort =
        "Sub SortText(a() As String)\n For i = LBound(a) To UBound(a) - 1\n  For j = i + 1 To UBound(a)\n"
        "   If a(j) < a(i) Then t = a(i): a(i) = a(j): a(j) = t\n  Next\n Next\nEnd Sub\n";
    const std::string report = "Dim vals\nSub Report()\n vals = \"module\"\nEnd Sub\n";
    run_with_classes({
        {"Sub Main()\n Set a = New CBag\n Set b = New CBag\n a.Put 1, 5\n a.Put 3, 2\n b.Put 2, 40\n"
         " x = a.Total & \"|\" & b.Total & \"|\" & a.Mix(b) & \"|\" & b.Mix(a)\nEnd Sub\n",
         "x", "Str(\"7|40|4007|740\")"},
        {"Sub Main()\n Set a = New CBag\n a.Hold 4\n a.Hold 9\n a.Item(1).Bump\n"
         " x = a.Count & a.Item(1).Qty & a.Item(2).Qty & (a.Item(2) Is Nothing)\n a.Reset\n"
         " x = x & \"|\" & a.Total & (a.Item(1) Is Nothing)\nEnd Sub\n",
         "x", "Str(\"259False|0True\")"},
        {(sort + "Sub Main()\n Set a = New CBag\n a.AddTag \"z\"\n a.AddTag \"b\"\n x = a.Sorted\nEnd Sub\n").c_str(), "x",
         "Str(\"b,m,z\")"},
        {"Sub Main()\n Set a = New CBag\n x = a.Depth(3) & a.Depth(0) & a.Cell(2, 1)\nEnd Sub\n", "x",
         "Str(\"4521True\")"},
        // The names stay the module's, the other class's and the local's.
        {(report + "Sub Main()\n vals = \"main\"\n Set a = New CBag\n a.Put 1, 3\n a.CallOut\n"
                   " x = vals & a.Total & a.Own & a.Total\nEnd Sub\n")
             .c_str(),
         "x", "Str(\"module3local3\")"},
        {"Sub Main()\n Set a = New CBag\n a.Put 1, 3\n x = a.Theirs & a.Own & a.Total\nEnd Sub\n", "x",
         "Str(\"its3local3\")"},
        // The objects an array field holds live as long as the instance.
        {"Dim gone\nSub Main()\n Set a = New CBag\n a.Hold 1\n a.Hold 2\n x = a.Item(2).Qty & \"|\" & gone\n"
         " Set a = Nothing\n Set b = New CBag\n b.Put 1, 1\n x = x & \"|\" & gone\nEnd Sub\n",
         "x", "Str(\"2||2\")"},
        // Outside its class an array field is out of reach.
        {"Sub Main()\n Set a = New CBag\n x = a.vals(1)\nEnd Sub\n", "x", "ERR: Class member 'vals' is Private"},
    });
    vm::Vm vm;
    EXPECT_EQ(run_project(vm, {{"CPub", "VERSION 1.0 CLASS\nAttribute VB_Name = \"CPub\"\nPublic v As Long, vals(3)\n"},
                               {"Module1", "Sub Main()\nEnd Sub\n"}}),
              "PARSE: Constants, fixed-length strings, arrays, user-defined types and Declare statements not allowed "
              "as Public members of object modules: declare the array 'vals' Private and give the class a Property "
              "Get for its elements");
}

// A procedure's parameter hides a caller's object of its name: a(1) in
// First is the array it was given, not the caller's Collection a.
TEST(VmMacroObjectForms, ParametersHideCallersObjects) {
    run_module_cases({
        {"Function First(a)\n First = a(1)\nEnd Function\nSub Main()\n Set a = New Collection\n a.Add 9\n"
         " Dim t(1 To 2)\n t(1) = 5\n x = First(t) & a(1) & a.Count\nEnd Sub\n",
         "x", "Str(\"591\")"},
        {"Sub Fill(r)\n r(2) = 7\nEnd Sub\nSub Main()\n Set r = Range(\"A1:A3\")\n Dim v(1 To 2)\n Fill v\n"
         " x = v(2) & IsEmpty(r(2).Value)\nEnd Sub\n",
         "x", "Str(\"7True\")"},
    });
}

// What the subset leaves out fails naming the form and what to write
// instead, whatever On Error says.
TEST(VmMacroObjectForms, RefusalsNameTheirForms) {
    run_with_classes({
        {"Sub Main()\n On Error Resume Next\n Dim items(1 To 2) As CItem\n For Each it In items\n Next\nEnd Sub\n", "x",
         "ERR: For Each over an array ('items') is not supported: loop over its indexes, For i = LBound(items) To "
         "UBound(items) (line 4)"},
        {"Sub Main()\n On Error Resume Next\n Dim a(3)\n Set a(1) = New CItem\nEnd Sub\n", "x",
         "ERR: Set of an element of an array of values ('a') is not supported: declare it with an object type, as "
         "Dim a(1 To 3) As Object, or keep the objects in a Collection (line 4)"},
        {"Sub Main()\n On Error Resume Next\n Dim items(1 To 2) As CItem\n Set h = New CHolder\n h.Keep items\nEnd Sub\n",
         "x",
         "ERR: Passing an array of objects ('items') to a class procedure is not supported: pass a Collection of the "
         "objects, or call a procedure of a standard module (line 5)"},
        {"Sub Main()\n On Error Resume Next\n Set h = New CHolder\n h.Stash\n h.Peek\nEnd Sub\n", "x",
         "ERR: The array field 'objs' through an object is not supported: inside the class use objs(i), and give the "
         "class a Property Get for objs's elements (line 29)"},
        {"Sub Main()\n On Error Resume Next\n Dim a(1 To 2) As Long\n Set a(1) = New CItem\nEnd Sub\n", "x",
         "ERR: Set of an element of an array of Long ('a') needs an object type (VBA: Object required): declare it "
         "As Object, or As the type of its objects (line 4)"},
        {"Sub Main()\n On Error Resume Next\n Set c = New Collection\n Set c2 = New Collection\n c.Add c2\n c(1)(1) = 5\n"
         "End Sub\n",
         "x", "ERR: Assigning an item by key or index of a Collection (c(...)(key) = value) is not supported (line 6)"},
        {"Sub Main()\n On Error Resume Next\n Set c = New Collection\n c.Item(1) = 5\nEnd Sub\n", "x",
         "ERR: Assigning an item by key or index of a Collection (c(key) = value) is not supported (line 4)"},
        {"Type T\n pos As Variant\nEnd Type\nSub Main()\n On Error Resume Next\n Dim a(2) As T\n a(1).pos.x = 5\nEnd Sub\n",
         "x",
         "ERR: 'a(...).pos.x' on an element of an array of records is not supported: set a variable of the Type to "
         "the element, change it and assign it back (line 7)"},
    });
}

// Object variables where a value is tested, whole rows and columns of a sheet
// as Ranges, Sheets.Add with positions left empty, and SpecialCells over a
// whole sheet, searched where the sheet is used.
TEST(VmMacroObjectForms, SheetLinesAndObjectTests) {
    run_var_cases({
        // An Object holding Nothing is an object, neither Null nor Empty; a
        // Range answers IsEmpty and IsNull by its value; read as a value,
        // Nothing is VBA's error 91 and another object has no default member.
        {"Dim o As Object\nRange(\"A1\").Value = IsNull(o)\nx = Range(\"A1\").Value", "x", "Boolean(false)"},
        {"Dim o As Object\nx = IsObject(o) & IsEmpty(o) & TypeName(o) & IsNull(o)", "x", "Str(\"TrueFalseNothingFalse\")"},
        {"Set c = New Collection\nx = IsObject(c) & IsEmpty(c) & IsNull(c) & IsObject(Nothing)", "x",
         "Str(\"TrueFalseFalseTrue\")"},
        {"Set r = Range(\"A1\")\na = IsEmpty(r)\nr.Value = 5\nx = a & IsEmpty(r) & IsObject(r) & IsObject(r.Value) & "
         "IsEmpty(Range(\"B1\"))",
         "x", "Str(\"TrueFalseTrueFalseTrue\")"},
        {"v = Null\nx = IsObject(v) & IsNull(v) & IsObject(5) & IsEmpty(Empty)", "x", "Str(\"FalseTrueFalseTrue\")"},
        {"Dim o As Object\nx = o", "x", "ERR: Object variable or With block variable not set"},
        {"Set c = New Collection\nx = c + 1", "x", "ERR: Object doesn't support this property or method"},
        {"Dim o As Object\nOn Error Resume Next\nx = o\nx = Err.Number", "x", "Integer(91)"},
        // Rows and Columns of a sheet (active, named or a variable) are Ranges
        // in Set, With and For Each; whole lines count and walk by lines.
        {"Set r = ActiveSheet.Rows(1)\nSet c = ActiveSheet.Columns(2)\nx = r.Address & c.Address", "x",
         "Str(\"$1:$1$B:$B\")"},
        {"Set ws = ActiveSheet\nSet r = ws.Rows(\"2:3\")\nSet c = Worksheets(\"Sheet1\").Columns(\"B\")\n"
         "x = r.Address & r.Count & c.Address & c.Count & ws.Cells(2, 3).Address",
         "x", "Str(\"$2:$32$B:$B1$C$2\")"},
        {"With ActiveSheet.Rows(2)\n .Cells(1, 3).Value = 5\n x = .Address\nEnd With\nx = x & Range(\"C2\").Value", "x",
         "Str(\"$2:$25\")"},
        {"Set ws = ActiveSheet\nWith ws.Columns(\"B\")\n .Cells(3).Value = 7\nEnd With\nx = Range(\"B3\").Value", "x",
         "Integer(7)"},
        {"Range(\"A1\") = 1\nRange(\"C1\") = 3\nFor Each c In ActiveSheet.Rows(1)\n n = n + 1\n x = c.Address\nNext\n"
         "x = x & n",
         "x", "Str(\"$1:$11\")"},
        {"Range(\"A1\") = 1\nRange(\"C1\") = 3\nSet ws = ActiveSheet\nFor Each c In ws.Rows(1).Cells\n n = n + 1\n"
         " If Not IsEmpty(c) Then x = x & c.Address\nNext\nx = x & n",
         "x", "Str(\"$A$1$C$116384\")"},
        // A whole column's value has all its rows.
        {"Range(\"A3\") = 3\nv = ActiveSheet.Columns(1).Value\nx = UBound(v, 1) & \"|\" & v(3, 1)", "x",
         "Str(\"1048576|3\")"},
        {"Set r = ActiveSheet.Frob(1)", "x", "ERR: Worksheet property/method 'frob' is not implemented"},
        // Sheets.Add takes its arguments by position, empty ones left out.
        {"Worksheets.Add , Worksheets(1)\nx = Worksheets(2).Name & Worksheets.Count & ActiveSheet.Index", "x",
         "Str(\"Sheet222\")"},
        {"Worksheets.Add Worksheets(1)\nx = ActiveSheet.Index", "x", "Integer(1)"},
        {"Worksheets.Add , , 2\nx = Worksheets.Count & ActiveSheet.Index", "x", "Str(\"32\")"},
        {"Set ws = Worksheets.Add(, Worksheets(1))\nSheets.Add , Sheets(2), , xlWorksheet\nx = ws.Index & ActiveSheet.Index",
         "x", "Str(\"23\")"},
        {"Sheets.Add , , , , 1", "x", "ERR: Sheets.Add: too many arguments (5; at most 4)"},
        // Any member statement leaves positions empty, on a variable or in With.
        {"Set r = Range(\"A1\")\nr.Offset(, 1) = 4\nr.Offset(, 2).Value = 5\nx = Range(\"B1\").Value & Range(\"C1\").Value",
         "x", "Str(\"45\")"},
        {"With Range(\"B2\")\n .Offset(, 1).Value = 6\n .Offset(1, ) = 7\nEnd With\nx = Range(\"C2\").Value & Range(\"B3\").Value",
         "x", "Str(\"67\")"},
        {"Range(\"A1\") = 2\nRange(\"A2\") = 1\nSet r = Range(\"A1:A2\")\nr.Sort r.Cells(1), , , , , , , xlNo\n"
         "x = Range(\"A1\").Value",
         "x", "Integer(1)"},
        {"Set r = Range(\"A1\")\nr.Offset(, 1).Frob , 1", "x", "ERR: Range property/method 'frob' is not implemented"},
        // SpecialCells over whole lines searches the sheet's used range; its
        // failures are VBA's, trapped; xlLastCell is the used range's last cell.
        {"Range(\"A1\") = 1\nRange(\"B2\") = \"a\"\nFor Each c In Cells.SpecialCells(xlCellTypeConstants)\n"
         " x = x & c.Address\nNext",
         "x", "Str(\"$A$1$B$2\")"},
        {"Range(\"B2\") = 1\nRange(\"C4\") = 2\nx = ActiveSheet.Cells.SpecialCells(xlCellTypeBlanks).Address", "x",
         "Str(\"$C$2,$B$3:$C$3,$B$4\")"},
        {"Range(\"A1\") = 1\nRange(\"A3\") = \"x\"\nx = Columns(1).SpecialCells(xlCellTypeConstants, xlTextValues).Address",
         "x", "Str(\"$A$3\")"},
        {"Range(\"A1\") = 1\nOn Error Resume Next\nx = Rows(5).SpecialCells(xlCellTypeConstants).Address\nx = Err.Number",
         "x", "Integer(1004)"},
        {"Range(\"A5\") = 1\nRange(\"C2\") = 2\nx = Cells.SpecialCells(xlLastCell).Address & "
         "ActiveSheet.UsedRange.SpecialCells(xlCellTypeLastCell).Address",
         "x", "Str(\"$C$5$C$5\")"},
        // ... asked of any range, as recorded macros ask it (of the active
        // cell there); A1 on an empty sheet.
        {"Range(\"A5\") = 1\nRange(\"C2\") = 2\nx = Range(\"A1\").SpecialCells(xlLastCell).Row & "
         "Range(\"D9\").SpecialCells(xlCellTypeLastCell).Address",
         "x", "Str(\"5$C$5\")"},
        {"x = Range(\"B2:C3\").SpecialCells(xlLastCell).Address", "x", "Str(\"$A$1\")"},
    });
    // A walk over a whole column's cells is bounded as any loop is.
    run_var_cases({{"For Each c In ActiveSheet.Columns(1).Cells\nNext", "x",
                    "ERR: BUDGET: VBA instruction limit exceeded (1001; maximum is 1000)"}},
                  "", 1000);
}
