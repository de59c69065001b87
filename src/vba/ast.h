#pragma once
// Syntax tree of one VBA module. Plain data: every node owns its children,
// copies deeply and is torn down without recursion. Names are lower case.
// Kinds are numbered by their order in each variant; the interpreter's
// dispatch relies on that order.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vba/box.h"

namespace parser::ast {

struct SourceSpan {
    uint32_t start = 0;
    uint32_t end = 0;
    bool operator==(const SourceSpan&) const = default;
};

enum class BinOp : uint8_t {
    Add, Sub, Mul, Div, Mod, IntDiv, Pow, Eq, Ne, Lt, Le, Gt, Ge, Concat, And, Or, Xor
};

enum class Visibility : uint8_t { Public, Private, Friend };
enum class PropertyKind : uint8_t { Get, Let, Set };

struct Expr;
using ExprList = std::vector<Expr>;

// One member of a chain on a range, a sheet or the workbook: `.name` or
// `.name(args)`, the name lower case. arg_names holds, beside each argument,
// the name it was given with `name:=` (empty when positional, OMITTED_ARG for
// a position left empty, as in Offset(, 3)).
inline constexpr std::string_view OMITTED_ARG = "*";
struct MemberStep {
    std::string name;
    ExprList args;
    std::vector<std::string> arg_names;
    bool parens = false;  // written with an argument list, even an empty one
    // Written as `(args)` straight after an object, as in c(1)(2) or
    // Range("A1:B2")(3): the object's default member, Item, named "item".
    bool implicit = false;
};

// Left for the interpreter in the nodes that name a variable: the slot where
// it last found that name in its variable table. It checks the slot against
// the name before trusting it, so a copied or shared node is never misled.
using NameSlot = uint32_t;
inline constexpr NameSlot NO_NAME_SLOT = UINT32_MAX;

struct Expr {
    struct Int { int64_t value = 0; };
    struct Float { double value = 0; };
    struct Str { std::string value; };
    struct Bool { bool value = false; };
    // in_parens, on the forms that can name a variable (Var, Call, Field,
    // FieldChain, CallMember): written inside parentheses, as in `Inc (a)` or
    // `F((a))`, so a value and no variable; a ByRef parameter gets a copy.
    struct Var { std::string name; mutable NameSlot slot = NO_NAME_SLOT; bool in_parens = false; };
    struct BinOp {
        ::parser::ast::BinOp op{};
        Box<Expr> left;
        Box<Expr> right;
        // Left for the interpreter: evaluations since its shortcut for plain
        // scalar arithmetic last failed on this operator (0: not failed).
        mutable uint8_t scalar_misses = 0;
    };
    struct Neg { Box<Expr> operand; };
    struct Not { Box<Expr> operand; };
    // bare: Cells(r, c) without .Value, the Range object where one is taken.
    struct CellsValue { Box<Expr> row; Box<Expr> col; bool bare = false; };
    // written: the call as written, kept only for a name whose call is an
    // effect outside the workbook (Environ, a Declare'd procedure) or may
    // reach one (CallByName), for its refusal.
    // arg_names: beside each argument the name it was given (`name:=`; empty
    // when positional), until the run binds them to their positions; empty
    // when no argument is named (and after binding).
    struct Call {
        std::string name;
        ExprList args;
        std::string written = {};
        mutable NameSlot slot = NO_NAME_SLOT;     // among the variables
        mutable NameSlot fn_slot = NO_NAME_SLOT;  // among the Functions
        bool in_parens = false;
        std::vector<std::string> arg_names = {};
    };
    struct RangeValue { std::string address; };
    // bare: ws.Cells(r, c) or ws.Range("a") without .Value, as CellsValue's.
    struct SheetCellValue { Box<Expr> sheet; Box<Expr> row; Box<Expr> col; bool bare = false; };
    struct SheetRangeValue { Box<Expr> sheet; std::string address; bool bare = false; };
    struct WorkbookSheet { Box<Expr> workbook; Box<Expr> sheet; };
    struct RowsCount {};
    struct ColumnsCount {};
    // Direction codes: 0 xlUp, 1 xlDown, 2 xlToLeft, 3 xlToRight.
    struct CellsEnd { uint8_t direction = 0; bool column = false; Box<Expr> row; Box<Expr> col; };
    struct ActiveSheet {};
    struct SheetVar { std::string name; };
    struct IsNothing { std::string name; };
    struct ItemAccess { std::optional<std::string> object; Box<Expr> key; };
    struct MemberCall { std::optional<std::string> object; std::string method; ExprList args; };
    struct WithField { std::vector<std::string> path; };
    struct Field { std::string object; std::string member; bool in_parens = false; };
    struct FieldChain { std::string object; std::vector<std::string> members; bool in_parens = false; };
    // member_args: name(args).member(member_args), as in col(1).Total(2).
    struct CallMember {
        std::string name;
        ExprList args;
        std::string member;
        bool in_parens = false;
        ExprList member_args = {};
    };
    struct ErrNumber {};
    struct ErrDescription {};
    struct ErrSource {};
    struct ErrHelpFile {};
    struct ErrHelpContext {};
    // A date literal without a time of day (one with a time is a Float).
    struct Date { int64_t serial = 0; };
    // A member chain read as a value: base is a sheet qualifier (ActiveSheet
    // for Range, Cells, Rows and Columns written alone), an object variable
    // (SheetVar), or absent for the With subject.
    struct MemberChain { Box<Expr> base; std::vector<MemberStep> steps; };
    // The result of a call indexed: Split(s, " ")(1), P()(1).
    struct Index { Box<Expr> base; ExprList args; };
    // An argument position of a call left empty: Replace(s, a, b, , , 1).
    // A built-in takes its default there; anywhere else it reads as an
    // argument that is not optional.
    struct Omitted {};

    using Kind = std::variant<Int, Float, Str, Bool, Var, BinOp, Neg, Not, CellsValue, Call,
                              RangeValue, SheetCellValue,
                              SheetRangeValue, WorkbookSheet, RowsCount, ColumnsCount, CellsEnd,
                              ActiveSheet, SheetVar, IsNothing, ItemAccess, MemberCall, WithField,
                              Field, FieldChain, CallMember, ErrNumber, ErrDescription, ErrSource,
                              ErrHelpFile, ErrHelpContext, Date, MemberChain, Index, Omitted>;
    Kind v;

    Expr() = default;
    template <typename K>
        requires(!std::is_same_v<std::decay_t<K>, Expr>)
    Expr(K&& k) : v(std::forward<K>(k)) {}
    Expr(const Expr&) = default;
    Expr(Expr&&) noexcept = default;
    Expr& operator=(const Expr&) = default;
    Expr& operator=(Expr&&) noexcept = default;
    ~Expr();

    template <typename K> K* as() { return std::get_if<K>(&v); }
    template <typename K> const K* as() const { return std::get_if<K>(&v); }
};

struct ObjectExpr {
    struct NewCollection {};
    struct NewDictionary {};
    struct NewClass { std::string class_name; };
    struct Item { std::optional<std::string> target; Expr index; };
    struct Indexed { std::string name; ExprList args; };
    struct RangeAddress { std::string address; };
    struct Name { std::string name; };
    struct Member { std::string member; std::optional<std::string> target; };
    struct Method { std::string method; ExprList args; std::optional<std::string> target; };
    struct Union { std::vector<ObjectExpr> items; };
    struct Areas { Box<ObjectExpr> base; Expr index; };
    struct SpecialCells { Box<ObjectExpr> base; Expr cell_type; std::optional<Expr> value; };
    // Range(Cells(1, 1), Cells(2, 2)), Range("A1").Resize(2): an
    // Expr::MemberChain walked to the object it names.
    struct Chain { Expr chain; };
    // Worksheets.Add(...), Sheets.Add: the sheet it adds (the step holds its arguments).
    struct SheetsAdd { MemberStep add; };

    using Kind = std::variant<NewCollection, NewDictionary, NewClass, Item, Indexed, RangeAddress,
                              Name, Member, Method, Union, Areas, SpecialCells, Chain, SheetsAdd>;
    Kind v;

    ObjectExpr() = default;
    template <typename K>
        requires(!std::is_same_v<std::decay_t<K>, ObjectExpr>)
    ObjectExpr(K&& k) : v(std::forward<K>(k)) {}
    ObjectExpr(const ObjectExpr&) = default;
    ObjectExpr(ObjectExpr&&) noexcept = default;
    ObjectExpr& operator=(const ObjectExpr&) = default;
    ObjectExpr& operator=(ObjectExpr&&) noexcept = default;
    ~ObjectExpr();

    template <typename K> K* as() { return std::get_if<K>(&v); }
    template <typename K> const K* as() const { return std::get_if<K>(&v); }
};

struct CaseMatch {
    struct Value { Expr value; };
    struct Range { Expr lo; Expr hi; };
    // op is one of Eq, Ne, Lt, Le, Gt, Ge.
    struct Is { BinOp op{}; Expr value; };
    std::variant<Value, Range, Is> v;
};

struct ArrayDim {
    std::optional<Expr> lower;
    Expr upper;
};

struct ForEachSource {
    struct Range { std::string address; };
    // cells: written name.Cells, which only a Range variable has. members:
    // the members read on the way, lower case (For Each x In t.Items: items).
    struct Collection { std::string name; bool cells = false; std::vector<std::string> members = {}; };
    struct DictionaryKeys { std::string name; std::vector<std::string> members = {}; };
    // Any other source, walked where the loop starts: .Range("A1:A2") and
    // .Worksheets of a With subject, wb.Sheets, Range(...).SpecialCells(...),
    // F(x). written: the source as written, for the failure that names it.
    struct Object { Expr expr; std::string written; };
    std::variant<Range, Collection, DictionaryKeys, Object> v;
};

struct WithTarget {
    struct Object { ObjectExpr object; };
    struct Cells { Expr row; Expr col; };
    struct Name { std::string name; };
    // A subject not modelled here, as written (With WorksheetFunction).
    struct Unmodelled { std::string written; };
    std::variant<Object, Cells, Name, Unmodelled> v;
};

struct WithMember {
    struct Path { std::vector<std::string> path; };
    struct Cells { Expr row; Expr col; std::vector<std::string> path; };
    struct Range { std::string address; std::vector<std::string> path; };
    std::variant<Path, Cells, Range> v;
};

struct Stmt;
struct SpannedStmt;
using Body = std::vector<SpannedStmt>;

// A name followed by nothing or by an argument list without parentheses,
// kept so that a later pass can turn it into a call of a project procedure.
struct BareCall {
    std::string name;
    ExprList args;
    // The arguments' names, as Expr::Call's arg_names.
    std::vector<std::string> arg_names = {};
    // The arguments did not parse: the parser's message.
    std::string args_error = {};
};

// What becomes of a statement the interpreter does not carry out, by the
// names it is written with (vba/effects.h).
enum class SkipKind : uint8_t {
    Harmless,     // runs as a no-op
    Refused,      // an effect outside the workbook: the SECURITY failure
    Unsupported,  // a member the object model here does not define: fails with the text
    ByTarget,     // a member path on a name or the With subject, judged by what it holds at run time
    NotSupported, // a form this system refuses: fails with "{text} is not supported" and the line
};

struct Stmt {
    // constant: written Const name = value, which declares the name; type:
    // a Const's declared type (lower case; empty: none).
    struct Assign {
        std::string name;
        Expr value;
        mutable NameSlot slot = NO_NAME_SLOT;
        bool constant = false;
        std::string type = {};
    };
    struct CellWrite { Expr row; Expr col; Expr value; };
    struct SetCalculation { bool manual = false; };
    struct ApplicationSetting { std::string setting; Expr value; };
    struct RangeWrite { std::string address; Expr value; bool formula = false; };
    struct SetObject { std::string name; ObjectExpr object; };
    struct CollectionAdd {
        std::optional<std::string> target;
        Expr item;
        std::optional<Expr> key;
        std::optional<Expr> before;
        std::optional<Expr> after;
        // Key:= or Item:= was written: a Dictionary then takes the slots as named.
        bool named_key_item = false;
    };
    struct CollectionRemove { std::optional<std::string> target; Expr key; };
    struct SheetProtect { Expr sheet; std::optional<Expr> user_interface_only; bool protect = false; };
    struct SheetCellWrite { Expr sheet; Expr row; Expr col; Expr value; };
    struct SheetRangeWrite { Expr sheet; std::string address; Expr value; bool formula = false; };
    struct SheetPropertyWrite { Expr sheet; std::string property; Expr value; };
    struct SheetActivate { Expr sheet; };
    struct WithSheet { std::string sheet_name; Body body; };
    // name: the value of a `.Name = v` after the Add; add: its arguments
    // (Before, After, Count, Type) by position or by name.
    struct SheetsAdd { std::optional<Expr> name = {}; MemberStep add = {}; };
    struct SheetDelete { Expr sheet; };
    struct For {
        std::string var;
        Expr start;
        Expr end;
        std::optional<Expr> step;
        Body body;
        mutable NameSlot slot = NO_NAME_SLOT;
    };
    struct ForEach { std::string var; ForEachSource source; Body body; };
    struct If { Expr cond; Body then_body; Body else_body; };
    struct LoopCond { bool until = false; Expr cond; };
    struct DoLoop { std::optional<LoopCond> pre; std::optional<LoopCond> post; Body body; };
    struct CaseArm { std::vector<CaseMatch> matches; Body body; };
    struct SelectCase { Expr selector; std::vector<CaseArm> cases; Body else_body; };
    struct ExitFor {};
    struct ExitDo {};
    struct ExitSub {};
    struct ExitFunction {};
    struct OnError { bool resume_next = false; };
    struct OnErrorGoTo { std::string label; };
    struct ErrClear {};
    struct ErrRaise {
        Expr number;
        std::optional<Expr> source;
        std::optional<Expr> description;
        std::optional<Expr> help_file;
        std::optional<Expr> help_context;
    };
    struct Label { std::string name; };
    struct GoTo { std::string label; };
    // Resume (retry the failed statement), Resume Next, Resume label.
    struct Resume { bool next = false; std::optional<std::string> label = {}; };
    // written: the statement as written, kept only where the call can be refused.
    // parenthesized: written name(a, b) without Call, which VBA refuses
    // before it runs (it reads the line as an assignment).
    // arg_names: as Expr::Call's.
    struct Call {
        std::string name;
        ExprList args;
        std::string written = {};
        mutable NameSlot fn_slot = NO_NAME_SLOT;   // among the Functions
        mutable NameSlot sub_slot = NO_NAME_SLOT;  // among the Subs
        bool parenthesized = false;
        std::vector<std::string> arg_names = {};
    };
    // bare: `obj.Member` alone as a statement (no arguments, no parentheses); it
    // runs a class procedure and is judged by its name on other objects.
    // written: the statement as written, kept only for a method that can be refused.
    struct MethodCall {
        std::optional<std::string> object;
        std::string method;
        ExprList args;
        bool bare = false;
        std::string written = {};
    };
    struct SetProperty { std::optional<std::string> object; std::string member; ExprList args; ObjectExpr value; };
    struct MemberCallAssign { std::optional<std::string> object; std::string member; ExprList args; Expr value; };
    struct SetArrayItem { std::string name; ExprList indices; ObjectExpr value; };
    // declares: the names a Private, Public or Friend line inside a procedure
    // declares (it runs as nothing).
    struct Nop { std::vector<std::string> declares = {}; };
    // type: the declared built-in type, lower case (empty: none, a Variant);
    // a typed variable starts at its type's empty value (0, "", False).
    struct DimVar { std::string name; std::string type = {}; mutable NameSlot slot = NO_NAME_SLOT; };
    struct DimArray { std::string name; std::vector<ArrayDim> dims; std::string type = {}; };
    struct ReDim { std::string name; std::vector<ArrayDim> dims; bool preserve = false; std::string type = {}; };
    struct ArrayAssign { std::string name; ExprList indices; Expr value; mutable NameSlot slot = NO_NAME_SLOT; };
    struct Erase { std::string name; };
    struct With { WithTarget target; Body body; };
    struct WithAssign { WithMember member; Expr value; };
    struct MsgBox { Expr prompt; };
    struct ObjectPropertyAssign { std::string object; std::string property; Expr value; };
    struct DimNamedType { std::string name; std::string type_name; };
    struct DimObject { std::string name; std::string type_name; ObjectExpr init; };
    struct DimObjectArray { std::string name; std::vector<ArrayDim> dims; std::string type_name; };
    // is_static: written Static, whose variables keep their values from one
    // call to the next (until a run registers the procedure: see vba/locals.h).
    struct DimList { std::vector<Stmt> items; bool is_static = false; };
    struct FieldChainAssign { std::string object; std::vector<std::string> members; Expr value; };
    struct ArrayItemFieldAssign { std::string name; ExprList indices; std::string member; Expr value; };
    // text: the warning, and the failure of an unsupported member; written: the
    // statement as written, for a refusal; object and members: the path a
    // ByTarget statement reads (no object: the With subject); call: the last
    // member with the arguments written after the path, when they parse, for
    // a method of the object the path reaches (h.Items.Add 5).
    struct Skipped {
        std::string text;
        std::optional<BareCall> bare_call = {};
        SkipKind kind = SkipKind::Harmless;
        std::string written = {};
        std::optional<std::string> object = {};
        std::vector<std::string> members = {};
        std::optional<MemberStep> call = {};
        // Set x = <an expression giving no object>: x.
        std::string set_target = {};
    };
    // A member chain on an object, as Expr::MemberChain (base absent: the
    // With subject): with a value, an assignment to the last member; with
    // an object, Set of the last member (Set d("k")("j") = x); with neither,
    // a call of the last member as a method.
    struct MemberChain {
        std::optional<Expr> base;
        std::vector<MemberStep> steps;
        std::optional<Expr> value;
        std::optional<ObjectExpr> object = {};
    };

    using Kind = std::variant<
        Assign, CellWrite, SetCalculation, ApplicationSetting, RangeWrite, SetObject, CollectionAdd,
        CollectionRemove, SheetProtect, SheetCellWrite, SheetRangeWrite, SheetPropertyWrite, SheetActivate, WithSheet, SheetsAdd, SheetDelete, For, ForEach, If,
        DoLoop, SelectCase, ExitFor, ExitDo, ExitSub, ExitFunction, OnError, OnErrorGoTo, ErrClear,
        ErrRaise, Label, GoTo, Resume, Call, MethodCall, SetProperty, MemberCallAssign,
        SetArrayItem, Nop, DimVar, DimArray, ReDim, ArrayAssign, Erase, With, WithAssign, MsgBox,
        ObjectPropertyAssign, DimNamedType, DimObject, DimObjectArray, DimList, FieldChainAssign,
        ArrayItemFieldAssign, Skipped, MemberChain>;
    Kind v;

    Stmt();  // below SpannedStmt: bodies hold statements, which must be complete
    template <typename K>
        requires(!std::is_same_v<std::decay_t<K>, Stmt>)
    Stmt(K&& k) : v(std::forward<K>(k)) {}
    Stmt(const Stmt&) = default;
    Stmt(Stmt&&) noexcept = default;
    Stmt& operator=(const Stmt&) = default;
    Stmt& operator=(Stmt&&) noexcept = default;
    ~Stmt();

    template <typename K> K* as() { return std::get_if<K>(&v); }
    template <typename K> const K* as() const { return std::get_if<K>(&v); }
};

struct SpannedStmt {
    Stmt stmt;
    SourceSpan span;
    uint32_t line = 0;  // of the statement's first token, from 1 (0: not known)
};

inline Stmt::Stmt() : v(std::in_place_type<Nop>) {}

// A name a procedure keeps for itself while it runs: each call starts it
// afresh (`init`) and drops it at its end, so the caller's variable of that
// name is neither seen nor touched. Hidden: only read here, it starts
// unbound; Empty: declared untyped or assigned; Typed: declared with a
// built-in type (`type`), it starts at that type's empty value.
struct LocalName {
    enum class Init : uint8_t { Hidden, Empty, Typed };
    std::string name;
    Init init = Init::Hidden;
    std::string type = {};
};

// The locals of a procedure, and the interpreter's slots of their names and
// codes of their declared types (`names` first, then `statics`).
struct Locals {
    std::vector<LocalName> names;
    // Its Static variables, under the names of their own a run gives them
    // (parser::is_static_name): no call starts them afresh, each starts at its
    // type's empty value at its first call. A standard module keeps them with
    // its module-level variables; a class module with each instance
    // (`per_instance`), moved into the variable table while a call of the
    // procedure on that instance runs.
    std::vector<LocalName> statics = {};
    bool per_instance = false;
    mutable std::vector<NameSlot> slots = {};
    mutable std::vector<uint8_t> tags = {};
    // The body Sets its own name (Set F = ...): a Function's result may be an object.
    bool sets_result = false;
    // The interpreter's note of whether the result is an object (-1: not yet known).
    mutable int8_t object_result = -1;
};

struct SubDef {
    std::string name;
    std::optional<std::string> module;
    std::vector<std::string> params;
    std::vector<std::optional<std::string>> param_types;
    // Per parameter: declared ByVal. Any other parameter is ByRef, VBA's default.
    std::vector<bool> param_byval;
    Body body;
    Visibility visibility = Visibility::Public;
    // Its module says Option Compare Text (or Database): texts compare
    // ignoring letter case in its code.
    bool compare_text = false;
    // Its module's Option Base: the lower bound of its Dim, ReDim and Array.
    int64_t option_base = 0;
    // The interpreter's slots of the parameter names (see NameSlot).
    mutable std::vector<NameSlot> param_slots = {};
    // Filled when a run registers the procedure.
    Locals locals = {};
    // Written Static Sub: every variable it declares or assigns is Static.
    bool is_static = false;
    // Its first line, from Sub to the end of the parameter list.
    SourceSpan span = {};
    // Its name as the source spells it, for messages that quote it.
    std::string written = {};
    // The interpreter's codes of the parameters' declared types (see Locals::tags).
    mutable std::vector<uint8_t> param_tags = {};
};

struct FuncDef {
    std::string name;
    std::optional<std::string> module;
    std::vector<std::string> params;
    std::vector<std::optional<std::string>> param_types;
    std::vector<bool> param_byval;  // as SubDef's
    std::optional<std::string> return_type;
    Body body;
    Visibility visibility = Visibility::Public;
    bool compare_text = false;  // as SubDef's
    int64_t option_base = 0;    // as SubDef's
    // The interpreter's slots of the parameter names and of the result (see NameSlot).
    mutable std::vector<NameSlot> param_slots = {};
    mutable NameSlot result_slot = NO_NAME_SLOT;
    Locals locals = {};  // as SubDef's
    bool is_static = false;  // as SubDef's
    SourceSpan span = {};    // as SubDef's
    std::string written = {};  // as SubDef's
    mutable std::vector<uint8_t> param_tags = {};  // as SubDef's
    // The interpreter's code of the declared result type (-1: not yet known).
    mutable int16_t result_tag = -1;
};

struct PropertyDef {
    std::string name;
    std::optional<std::string> module;
    std::vector<std::string> params;
    std::vector<std::optional<std::string>> param_types;
    std::vector<bool> param_byval;  // as SubDef's
    std::optional<std::string> return_type;
    Body body;
    Visibility visibility = Visibility::Public;
    PropertyKind kind = PropertyKind::Get;
    bool compare_text = false;  // as SubDef's
    int64_t option_base = 0;    // as SubDef's
    Locals locals = {};         // as SubDef's
    bool is_static = false;     // as SubDef's
    SourceSpan span = {};       // as SubDef's
    std::string written = {};   // as SubDef's
};

struct TypeDef {
    std::string name;
    std::vector<std::pair<std::string, std::string>> fields;
    SourceSpan span;
};

struct ClassFieldDef {
    std::string name;
    std::optional<std::string> type_name;
    Visibility visibility = Visibility::Public;
    bool array = false;  // declared with parentheses: Dim a(1 To 3) As Long
    std::vector<ArrayDim> dims = {};  // its dimensions (none: Dim a())
    bool is_new = false;              // Dim c As New Collection
};

// A module-level Const: read by every procedure of the module (a Public one
// by the project's other modules too), its value converted to the declared
// type (lower case; empty: none). Evaluated in source order, so one may be
// built from an earlier one.
struct ConstDef {
    std::string name;
    std::string type;
    Expr value;
    Visibility visibility = Visibility::Private;
    SourceSpan span = {};
};

struct Program {
    std::vector<SubDef> subs;
    std::vector<FuncDef> functions;
    std::vector<PropertyDef> properties;
    std::vector<TypeDef> types;
    std::vector<ClassFieldDef> fields;
    std::vector<std::string> implements;
    // Procedures of Declare lines: outside code, refused when called.
    std::vector<std::string> declares;
    std::vector<std::pair<std::string, SourceSpan>> warnings;
    std::optional<std::string> module_name;
    int64_t option_base = 0;
    // Option Explicit: every variable must be declared (checked before a run).
    bool option_explicit = false;
    std::vector<ConstDef> constants;
    // Option Compare Text (Database is read as Text): texts in its code
    // compare ignoring letter case; Binary, or no option, compares bytes.
    bool compare_text = false;
    bool is_class = false;
};

// A project: (module name, program) pairs in project order.
using Project = std::vector<std::pair<std::string, Program>>;

const char* property_kind_name(PropertyKind k);

// Marks an expression written inside parentheses (see Expr::Var::in_parens);
// forms that can name no variable are left alone.
void mark_in_parens(Expr& e);

}  // namespace parser::ast
