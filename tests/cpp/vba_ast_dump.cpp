/*
 * Turns parsed VBA trees into one-line text by walking them recursively and joining the pieces.
 * Each node type has a dump overload that visits the node's variant and writes its kind followed
 * by its parts in parentheses; the children go back through dump, and statements with nested
 * blocks pass through the Body overload, which returns to the statement one. Small helpers write
 * the repeated shapes: argument lists, optional parts, member chains, dotted paths and array
 * bounds. No state is kept between calls, so a tree's text depends on that tree alone. The exact
 * separators and placeholders are the contract, because a changed comma changes every string
 * compared with this output.
 */
#include "vba_ast_dump.h"

#include <fmt/format.h>

#include "types/number.h"

namespace vba_test {

using namespace parser::ast;

namespace {

// Looks the operator up by its enumerator value, so the table must list the names in the same
// order as BinOp. There is no bounds check: an operator added to the enum needs its name at the
// same position here, or the lookup reads a wrong name or past the end.
const char* op_name(BinOp op) {
    static const char* const names[] = {"Add", "Sub", "Mul", "Div", "Mod", "IntDiv",
                                        "Pow", "Eq",  "Ne",  "Lt",  "Le",  "Gt",
                                        "Ge",  "Concat", "And", "Or", "Xor"};
    // An operator whose value is 0 gives "Add", and one whose value is 13 gives "Concat".
    return names[static_cast<int>(op)];
}

// Puts a comma before every argument, the first included, so a caller can append the result
// straight after a name or a base. Two arguments 1 and 2 give ", Int(1), Int(2)", which Index
// turns into "Index(Var(a), Int(1), Int(2))". With no arguments the result is empty and the
// caller's text closes without a stray comma.
std::string list(const ExprList& args) {
    std::string out;
    for (const auto& a : args) out += ", " + dump(a);
    return out;
}

// A call's arguments with the names they were given (name:=v).
std::string named_list(const ExprList& args, const std::vector<std::string>& names) {
    std::string out;
    // The names may be fewer than the arguments: the size test comes first, so a position past the
    // end of names counts as unnamed and is never read. Arguments 1 and 2 with names "" and "key"
    // give ", Int(1), key:=Int(2)".
    for (size_t i = 0; i < args.size(); ++i)
        out += ", " + (i < names.size() && !names[i].empty() ? names[i] + ":=" : std::string()) + dump(args[i]);
    return out;
}

// Writes "-" for an absent part instead of dropping it, so the parts after it keep their position
// in the text. A string that is present but empty prints as nothing, which keeps it distinct from
// an absent one.
std::string opt(const std::optional<std::string>& s) { return s ? *s : "-"; }
// .name, .name(args) and .name(key:=v) of a member chain.
std::string steps(const std::vector<MemberStep>& steps) {
    // Holds only the steps; the caller writes what they start from, either the dumped base or the
    // word With when the chain has none. A single step named Value in such a chain ends up as
    // "Chain(With.Value)".
    std::string out;
    for (const auto& s : steps) {
        // An implicit step has no name in the text, so its arguments follow directly on what came
        // before, as in "Var(a)(Int(1))".
        if (!s.implicit) out += "." + s.name;
        // Parentheses are written when the step had them or when it has arguments. This keeps .Add
        // and .Add() apart, while a step with arguments but no parentheses flag still shows them
        // in parentheses.
        if (!s.parens && s.args.empty()) continue;
        out += "(";
        for (size_t i = 0; i < s.args.size(); ++i) {
            out += i ? ", " : "";
            // The omitted marker is stored in the name slot, so it has to be tested before the
            // name is printed as "name:=". A left-out position becomes "*", the same sign the Expr
            // dump uses for Omitted. Unlike named_list, this reads arg_names without a size test,
            // so it must hold an entry for each argument, empty for a positional one.
            if (s.arg_names[i] == OMITTED_ARG) out += "*";
            else out += (s.arg_names[i].empty() ? "" : s.arg_names[i] + ":=") + dump(s.args[i]);
        }
        out += ")";
    }
    return out;
}
// The counterpart for optional expressions, with the same "-" placeholder: a For without a step
// prints "-" between its end value and its body.
std::string opt(const std::optional<Expr>& e) { return e ? dump(*e) : "-"; }

// Joins the parts with dots and puts none in front, so {"Font", "Bold"} gives "Font.Bold". An
// empty path gives an empty string, and callers that write ", " before it then end in ", )".
std::string path(const std::vector<std::string>& p) {
    std::string out;
    for (size_t i = 0; i < p.size(); ++i) out += (i ? "." : "") + p[i];
    return out;
}

// Follows the leading-comma convention of list, so the result goes straight after the array's
// name. Bounds of 1 to 2 followed by a lone upper bound of 5 give ", Int(1) To Int(2), Int(5)". An
// array without dimensions adds nothing.
std::string dims(const std::vector<ArrayDim>& ds) {
    std::string out;
    // A missing lower bound is left out rather than filled in with a default, so the text shows
    // whether one was stored.
    for (const auto& d : ds) out += ", " + (d.lower ? dump(*d.lower) + " To " : "") + dump(d.upper);
    return out;
}

}  // namespace

// Picks the branch at compile time for each alternative of the variant, and gets the operands'
// text by calling itself. For a BinOp Add over 1 and 2, op_name gives "Add" and the two operands
// give "Int(1)" and "Int(2)", which makes "Add(Int(1), Int(2))". Child pointers are dereferenced
// without a test, so a node must have all its operands; only a chain's base may be missing. The
// final else takes whatever type has no branch, so a new alternative without base and steps stops
// the build there.
std::string dump(const Expr& e) {
    using E = Expr;
    return std::visit(
        [](const auto& k) -> std::string {
            using K = std::decay_t<decltype(k)>;
            // Int goes through fmt while Float goes through format_number, so the digits of a
            // Float follow that function's rules. Str copies its value between quotes without
            // escaping, so a quote inside the value appears as it is.
            if constexpr (std::is_same_v<K, E::Int>) return fmt::format("Int({})", k.value);
            else if constexpr (std::is_same_v<K, E::Float>) return "Float(" + verdamo_types::format_number(k.value) + ")";
            else if constexpr (std::is_same_v<K, E::Str>) return "Str(\"" + k.value + "\")";
            else if constexpr (std::is_same_v<K, E::Bool>) return k.value ? "Bool(true)" : "Bool(false)";
            else if constexpr (std::is_same_v<K, E::Var>) return "Var(" + k.name + ")";
            else if constexpr (std::is_same_v<K, E::BinOp>)
                return fmt::format("{}({}, {})", op_name(k.op), dump(*k.left), dump(*k.right));
            else if constexpr (std::is_same_v<K, E::Neg>) return "Neg(" + dump(*k.operand) + ")";
            else if constexpr (std::is_same_v<K, E::Not>) return "Not(" + dump(*k.operand) + ")";
            else if constexpr (std::is_same_v<K, E::CellsValue>) return "CellsValue(" + dump(*k.row) + ", " + dump(*k.col) + ")";
            else if constexpr (std::is_same_v<K, E::Call>) return "Call(" + k.name + named_list(k.args, k.arg_names) + ")";
            else if constexpr (std::is_same_v<K, E::RangeValue>) return "RangeValue(" + k.address + ")";
            else if constexpr (std::is_same_v<K, E::SheetCellValue>)
                return "SheetCellValue(" + dump(*k.sheet) + ", " + dump(*k.row) + ", " + dump(*k.col) + ")";
            else if constexpr (std::is_same_v<K, E::SheetRangeValue>) return "SheetRangeValue(" + dump(*k.sheet) + ", " + k.address + ")";
            else if constexpr (std::is_same_v<K, E::WorkbookSheet>) return "WorkbookSheet(" + dump(*k.workbook) + ", " + dump(*k.sheet) + ")";
            else if constexpr (std::is_same_v<K, E::RowsCount>) return "RowsCount";
            else if constexpr (std::is_same_v<K, E::ColumnsCount>) return "ColumnsCount";
            else if constexpr (std::is_same_v<K, E::CellsEnd>)
                return fmt::format("CellsEnd({}, {}, {}, {})", k.direction, k.column ? "col" : "row", dump(*k.row), dump(*k.col));
            else if constexpr (std::is_same_v<K, E::ActiveSheet>) return "ActiveSheet";
            else if constexpr (std::is_same_v<K, E::SheetVar>) return "SheetVar(" + k.name + ")";
            else if constexpr (std::is_same_v<K, E::IsNothing>) return "IsNothing(" + k.name + ")";
            else if constexpr (std::is_same_v<K, E::ItemAccess>) return "ItemAccess(" + opt(k.object) + ", " + dump(*k.key) + ")";
            else if constexpr (std::is_same_v<K, E::MemberCall>) return "MemberCall(" + opt(k.object) + ", " + k.method + list(k.args) + ")";
            else if constexpr (std::is_same_v<K, E::WithField>) return "WithField(" + path(k.path) + ")";
            else if constexpr (std::is_same_v<K, E::Field>) return "Field(" + k.object + "." + k.member + ")";
            else if constexpr (std::is_same_v<K, E::FieldChain>) return "FieldChain(" + k.object + "." + path(k.members) + ")";
            else if constexpr (std::is_same_v<K, E::CallMember>)
                return "CallMember(" + k.name + list(k.args) + ")." + k.member + (k.member_args.empty() ? "" : list(k.member_args));
            else if constexpr (std::is_same_v<K, E::Index>) return "Index(" + dump(*k.base) + list(k.args) + ")";
            else if constexpr (std::is_same_v<K, E::ErrNumber>) return "ErrNumber";
            else if constexpr (std::is_same_v<K, E::ErrDescription>) return "ErrDescription";
            else if constexpr (std::is_same_v<K, E::ErrSource>) return "ErrSource";
            else if constexpr (std::is_same_v<K, E::ErrHelpFile>) return "ErrHelpFile";
            else if constexpr (std::is_same_v<K, E::ErrHelpContext>) return "ErrHelpContext";
            else if constexpr (std::is_same_v<K, E::Date>) return fmt::format("Date({})", k.serial);
            else if constexpr (std::is_same_v<K, E::Omitted>) return "*";
            else return "Chain(" + (k.base ? dump(*k.base) : std::string("With")) + steps(k.steps) + ")";
        },
        e.v);
}

// Works like the Expr overload and calls it for indexes and arguments. The last alternative adds
// no wrapper of its own: its text is just what dump gives for its chain, so the text alone does
// not show that an object expression held it.
std::string dump(const ObjectExpr& o) {
    using O = ObjectExpr;
    return std::visit(
        [](const auto& k) -> std::string {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, O::NewCollection>) return "NewCollection";
            else if constexpr (std::is_same_v<K, O::NewDictionary>) return "NewDictionary";
            else if constexpr (std::is_same_v<K, O::NewClass>) return "NewClass(" + k.class_name + ")";
            else if constexpr (std::is_same_v<K, O::Item>) return "Item(" + opt(k.target) + ", " + dump(k.index) + ")";
            else if constexpr (std::is_same_v<K, O::Indexed>) return "Indexed(" + k.name + list(k.args) + ")";
            else if constexpr (std::is_same_v<K, O::RangeAddress>) return "RangeAddress(" + k.address + ")";
            else if constexpr (std::is_same_v<K, O::Name>) return "Name(" + k.name + ")";
            else if constexpr (std::is_same_v<K, O::Member>) return "Member(" + opt(k.target) + ", " + k.member + ")";
            else if constexpr (std::is_same_v<K, O::Method>) return "Method(" + opt(k.target) + ", " + k.method + list(k.args) + ")";
            else if constexpr (std::is_same_v<K, O::Union>) {
                // Items are joined inside their own parentheses, so the first one must not get a
                // comma; list would put one there. No items give "Union()".
                std::string out = "Union(";
                for (size_t i = 0; i < k.items.size(); ++i) out += (i ? ", " : "") + dump(k.items[i]);
                return out + ")";
            } else if constexpr (std::is_same_v<K, O::Areas>) return "Areas(" + dump(*k.base) + ", " + dump(k.index) + ")";
            else if constexpr (std::is_same_v<K, O::SpecialCells>)
                return "SpecialCells(" + dump(*k.base) + ", " + dump(k.cell_type) + ", " + opt(k.value) + ")";
            else if constexpr (std::is_same_v<K, O::SheetsAdd>) return "SheetsAdd" + list(k.add.args);
            else return dump(k.chain);
        },
        o.v);
}

// Separates statements with "; " and encloses them in brackets, so a nested block stands apart
// from the comma-separated parts around it. Only the stmt of each element is read, so two bodies
// that differ in nothing else give the same text. An empty body is "[]".
std::string dump(const Body& body) {
    std::string out = "[";
    for (size_t i = 0; i < body.size(); ++i) out += (i ? "; " : "") + dump(body[i].stmt);
    return out + "]";
}

namespace {

// Tries the alternatives one by one and falls back to "Unmodelled", so a target of any other kind
// still yields text but shows nothing of its content.
std::string dump_target(const WithTarget& t) {
    if (auto* o = std::get_if<WithTarget::Object>(&t.v)) return "Object(" + dump(o->object) + ")";
    if (auto* c = std::get_if<WithTarget::Cells>(&t.v)) return "Cells(" + dump(c->row) + ", " + dump(c->col) + ")";
    if (auto* n = std::get_if<WithTarget::Name>(&t.v)) return "Name(" + n->name + ")";
    return "Unmodelled";
}

// Has no fallback, unlike dump_target: the last std::get throws std::bad_variant_access if the
// member is neither a Path, a Cells nor a Range. An alternative added to WithMember needs its own
// test before that line.
std::string dump_member(const WithMember& m) {
    if (auto* p = std::get_if<WithMember::Path>(&m.v)) return "Path(" + path(p->path) + ")";
    if (auto* c = std::get_if<WithMember::Cells>(&m.v))
        return "Cells(" + dump(c->row) + ", " + dump(c->col) + ", " + path(c->path) + ")";
    auto& r = std::get<WithMember::Range>(m.v);
    return "Range(" + r.address + ", " + path(r.path) + ")";
}

// Writes one match of a Case line; the SelectCase branch joins several with commas. A value is the
// bare expression, and a range from 3 to 5 is "Int(3) To Int(5)". Anything else must be an Is
// match, or std::get throws.
std::string dump_case(const CaseMatch& c) {
    if (auto* v = std::get_if<CaseMatch::Value>(&c.v)) return dump(v->value);
    if (auto* r = std::get_if<CaseMatch::Range>(&c.v)) return dump(r->lo) + " To " + dump(r->hi);
    auto& is = std::get<CaseMatch::Is>(c.v);
    // The operator is written as its enumerator's number, not as a name from op_name. Reordering
    // that enum therefore changes this text even when the tree is the same.
    return fmt::format("Is {} {}", static_cast<int>(is.op), dump(is.value));
}

// Used twice for each DoLoop, for the test before the body and the one after it, so "-" shows
// which side has none. A loop with only a leading While on x begins "DoLoop(While Var(x), -, ".
std::string cond(const std::optional<Stmt::LoopCond>& c) {
    if (!c) return "-";
    return std::string(c->until ? "Until " : "While ") + dump(c->cond);
}

}  // namespace

// Uses the same compile-time selection as the expression dump and recurses through the Body
// overload for nested blocks. Flags become words in the text, such as ", formula" or ", preserve",
// so trees that differ only in a flag still give different strings. The final else reads text and
// bare_call, so a new statement type without those members does not compile until it gets a
// branch.
std::string dump(const Stmt& s) {
    using S = Stmt;
    return std::visit(
        [](const auto& k) -> std::string {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, S::Assign>) return "Assign(" + k.name + ", " + dump(k.value) + ")";
            else if constexpr (std::is_same_v<K, S::CellWrite>) return "CellWrite(" + dump(k.row) + ", " + dump(k.col) + ", " + dump(k.value) + ")";
            else if constexpr (std::is_same_v<K, S::SetCalculation>) return k.manual ? "SetCalculation(manual)" : "SetCalculation(auto)";
            else if constexpr (std::is_same_v<K, S::ApplicationSetting>) return "ApplicationSetting(" + k.setting + ", " + dump(k.value) + ")";
            else if constexpr (std::is_same_v<K, S::RangeWrite>) return "RangeWrite(" + k.address + ", " + dump(k.value) + (k.formula ? ", formula)" : ")");
            else if constexpr (std::is_same_v<K, S::SetObject>) return "SetObject(" + k.name + ", " + dump(k.object) + ")";
            else if constexpr (std::is_same_v<K, S::CollectionAdd>)
                return "CollectionAdd(" + opt(k.target) + ", " + dump(k.item) + ", " + opt(k.key) + ", " + opt(k.before) + ", " + opt(k.after) +
                       (k.named_key_item ? ", named" : "") + ")";
            else if constexpr (std::is_same_v<K, S::CollectionRemove>) return "CollectionRemove(" + opt(k.target) + ", " + dump(k.key) + ")";
            else if constexpr (std::is_same_v<K, S::SheetProtect>)
                return "SheetProtect(" + dump(k.sheet) + ", " + opt(k.user_interface_only) + (k.protect ? ", protect)" : ", unprotect)");
            else if constexpr (std::is_same_v<K, S::SheetCellWrite>)
                return "SheetCellWrite(" + dump(k.sheet) + ", " + dump(k.row) + ", " + dump(k.col) + ", " + dump(k.value) + ")";
            else if constexpr (std::is_same_v<K, S::SheetRangeWrite>)
                return "SheetRangeWrite(" + dump(k.sheet) + ", " + k.address + ", " + dump(k.value) + (k.formula ? ", formula)" : ")");
            else if constexpr (std::is_same_v<K, S::SheetPropertyWrite>) return "SheetPropertyWrite(" + dump(k.sheet) + ", " + k.property + ", " + dump(k.value) + ")";
            else if constexpr (std::is_same_v<K, S::SheetActivate>) return "SheetActivate(" + dump(k.sheet) + ")";
            else if constexpr (std::is_same_v<K, S::WithSheet>) return "WithSheet(" + k.sheet_name + ", " + dump(k.body) + ")";
            else if constexpr (std::is_same_v<K, S::SheetsAdd>) {
                // Reuses steps on a one-element list to get the same handling of named and omitted
                // arguments, then cuts off the first four characters. That holds only while the
                // step is not implicit and its name has three letters. With neither arguments nor
                // parentheses nothing is left, and the result is plain "SheetsAdd".
                const std::string args = steps({k.add}).substr(4);  // the arguments after ".add"
                // A name, when there is one, follows in a second pair of parentheses, apart from
                // the arguments: one argument 1 and the name "x" give
                // "SheetsAdd(Int(1))(Str("x"))".
                return "SheetsAdd" + args + (k.name ? "(" + dump(*k.name) + ")" : "");
            }
            else if constexpr (std::is_same_v<K, S::SheetDelete>) return "SheetDelete(" + dump(k.sheet) + ")";
            else if constexpr (std::is_same_v<K, S::For>)
                return "For(" + k.var + ", " + dump(k.start) + ", " + dump(k.end) + ", " + opt(k.step) + ", " + dump(k.body) + ")";
            else if constexpr (std::is_same_v<K, S::ForEach>) {
                std::string src;
                // Hides the file's path helper inside this branch. This one starts from a variable
                // name and adds a dot before each member, so a name without members comes back
                // unchanged.
                auto path = [](std::string name, const std::vector<std::string>& members) {
                    for (const auto& m : members) name += "." + m;
                    return name;
                };
                // The kind of source is part of the text, so looping over a collection d and over
                // the keys of a dictionary d differ: "Collection(d)" and "Keys(d)".
                if (auto* r = std::get_if<ForEachSource::Range>(&k.source.v)) src = "Range(" + r->address + ")";
                else if (auto* c = std::get_if<ForEachSource::Collection>(&k.source.v))
                    src = "Collection(" + path(c->name, c->members) + (c->cells ? ".cells)" : ")");
                else if (auto* o = std::get_if<ForEachSource::Object>(&k.source.v))
                    src = "Object(" + dump(o->expr) + ")";
                else {
                    // Reached only when the three tests above fail, so the source must be
                    // DictionaryKeys here; std::get throws for any further alternative.
                    const auto& d = std::get<ForEachSource::DictionaryKeys>(k.source.v);
                    src = "Keys(" + path(d.name, d.members) + ")";
                }
                return "ForEach(" + k.var + ", " + src + ", " + dump(k.body) + ")";
            } else if constexpr (std::is_same_v<K, S::If>) return "If(" + dump(k.cond) + ", " + dump(k.then_body) + ", " + dump(k.else_body) + ")";
            else if constexpr (std::is_same_v<K, S::DoLoop>) return "DoLoop(" + cond(k.pre) + ", " + cond(k.post) + ", " + dump(k.body) + ")";
            else if constexpr (std::is_same_v<K, S::SelectCase>) {
                // Writes the arms in their stored order, each with its matches and then its body.
                // Selector x with one arm matching 1 or 3 to 5, holding a single Nop, gives
                // "SelectCase(Var(x), Case(Int(1), Int(3) To Int(5)) [Nop], Else [])".
                std::string out = "SelectCase(" + dump(k.selector);
                for (const auto& arm : k.cases) {
                    out += ", Case(";
                    for (size_t i = 0; i < arm.matches.size(); ++i) out += (i ? ", " : "") + dump_case(arm.matches[i]);
                    out += ") " + dump(arm.body);
                }
                // The Else part is written even when its body is empty, so "Else []" does not tell
                // a missing Else from an empty one.
                return out + ", Else " + dump(k.else_body) + ")";
            } else if constexpr (std::is_same_v<K, S::ExitFor>) return "ExitFor";
            else if constexpr (std::is_same_v<K, S::ExitDo>) return "ExitDo";
            else if constexpr (std::is_same_v<K, S::ExitSub>) return "ExitSub";
            else if constexpr (std::is_same_v<K, S::ExitFunction>) return "ExitFunction";
            else if constexpr (std::is_same_v<K, S::OnError>) return k.resume_next ? "OnError(resume next)" : "OnError(goto 0)";
            else if constexpr (std::is_same_v<K, S::OnErrorGoTo>) return "OnErrorGoTo(" + k.label + ")";
            else if constexpr (std::is_same_v<K, S::ErrClear>) return "ErrClear";
            else if constexpr (std::is_same_v<K, S::ErrRaise>)
                return "ErrRaise(" + dump(k.number) + ", " + opt(k.source) + ", " + opt(k.description) + ", " + opt(k.help_file) + ", " + opt(k.help_context) + ")";
            else if constexpr (std::is_same_v<K, S::Label>) return "Label(" + k.name + ")";
            else if constexpr (std::is_same_v<K, S::GoTo>) return "GoTo(" + k.label + ")";
            else if constexpr (std::is_same_v<K, S::Resume>) {
                // next is tested before the label, so a label is not shown when both are set. With
                // neither, the bare word "Resume" stands for the plain form.
                return k.next ? "Resume(next)" : k.label ? "Resume(" + *k.label + ")" : "Resume";
            }
            else if constexpr (std::is_same_v<K, S::Call>) return "Call(" + k.name + named_list(k.args, k.arg_names) + ")";
            else if constexpr (std::is_same_v<K, S::MethodCall>) return "MethodCall(" + opt(k.object) + ", " + k.method + list(k.args) + ")";
            else if constexpr (std::is_same_v<K, S::SetProperty>)
                return "SetProperty(" + opt(k.object) + ", " + k.member + list(k.args) + " = " + dump(k.value) + ")";
            else if constexpr (std::is_same_v<K, S::MemberCallAssign>)
                return "MemberCallAssign(" + opt(k.object) + ", " + k.member + list(k.args) + " = " + dump(k.value) + ")";
            else if constexpr (std::is_same_v<K, S::SetArrayItem>) return "SetArrayItem(" + k.name + list(k.indices) + " = " + dump(k.value) + ")";
            else if constexpr (std::is_same_v<K, S::Nop>) return "Nop";
            else if constexpr (std::is_same_v<K, S::DimVar>) return "DimVar(" + k.name + ")";
            else if constexpr (std::is_same_v<K, S::DimArray>) return "DimArray(" + k.name + dims(k.dims) + ")";
            else if constexpr (std::is_same_v<K, S::ReDim>) return "ReDim(" + k.name + dims(k.dims) + (k.preserve ? ", preserve)" : ")");
            else if constexpr (std::is_same_v<K, S::ArrayAssign>) return "ArrayAssign(" + k.name + list(k.indices) + " = " + dump(k.value) + ")";
            else if constexpr (std::is_same_v<K, S::Erase>) return "Erase(" + k.name + ")";
            else if constexpr (std::is_same_v<K, S::With>) return "With(" + dump_target(k.target) + ", " + dump(k.body) + ")";
            else if constexpr (std::is_same_v<K, S::WithAssign>) return "WithAssign(" + dump_member(k.member) + ", " + dump(k.value) + ")";
            else if constexpr (std::is_same_v<K, S::MsgBox>) return "MsgBox(" + dump(k.prompt) + ")";
            else if constexpr (std::is_same_v<K, S::ObjectPropertyAssign>) return "ObjectPropertyAssign(" + k.object + "." + k.property + ", " + dump(k.value) + ")";
            else if constexpr (std::is_same_v<K, S::DimNamedType>) return "DimNamedType(" + k.name + ", " + k.type_name + ")";
            else if constexpr (std::is_same_v<K, S::DimObject>) return "DimObject(" + k.name + ", " + k.type_name + ", " + dump(k.init) + ")";
            else if constexpr (std::is_same_v<K, S::DimObjectArray>) return "DimObjectArray(" + k.name + dims(k.dims) + ", " + k.type_name + ")";
            else if constexpr (std::is_same_v<K, S::DimList>) {
                // Static and Dim lists share one node type, and only the opening word tells them
                // apart. The items go back through dump, so variables a and b give
                // "DimList(DimVar(a), DimVar(b))".
                std::string out = k.is_static ? "Static(" : "DimList(";
                for (size_t i = 0; i < k.items.size(); ++i) out += (i ? ", " : "") + dump(k.items[i]);
                return out + ")";
            } else if constexpr (std::is_same_v<K, S::FieldChainAssign>) return "FieldChainAssign(" + k.object + "." + path(k.members) + ", " + dump(k.value) + ")";
            else if constexpr (std::is_same_v<K, S::ArrayItemFieldAssign>)
                return "ArrayItemFieldAssign(" + k.name + list(k.indices) + ", " + k.member + ", " + dump(k.value) + ")";
            else if constexpr (std::is_same_v<K, S::MemberChain>)
                return "Chain(" + (k.base ? dump(*k.base) : std::string("With")) + steps(k.steps) +
                       (k.value ? " = " + dump(*k.value) : "") + (k.object ? " = Set " + dump(*k.object) : "") + ")";
            else {
                std::string out = "Skipped(" + k.text;
                // The call reading is added only when there is one and its arguments had no error;
                // otherwise the text stands alone. Text "Foo 1" with a call named foo and the
                // argument 1 gives "Skipped(Foo 1 | bare foo, Int(1))".
                if (k.bare_call && k.bare_call->args_error.empty())
                    out += " | bare " + k.bare_call->name + named_list(k.bare_call->args, k.bare_call->arg_names);
                return out + ")";
            }
        },
        s.v);
}

}  // namespace vba_test
