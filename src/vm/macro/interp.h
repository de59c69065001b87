#pragma once
// Internal pieces of the interpreter shared by its files: the statement and
// expression arms, the body runners and the small run-time helpers. Only the
// interpreter's own .cpp files include this.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parser/ast.h"
#include "vm/macro/runtime_args.h"
#include "vm/macro/vba_values.h"
#include "vm/vm.h"

namespace vm::interp {

namespace ast = parser::ast;
using verdamo_types::Failure;
using verdamo_types::fail;
using verdamo_types::failf;
using St = ast::Stmt;
using Ex = ast::Expr;

// Frames allowed when no call-depth budget is set: the native stack must
// never decide how a deep recursion ends.
inline constexpr uint64_t INTERNAL_MAX_CALL_DEPTH = limits::VBA_INTERNAL_CALL_DEPTH.value;
// Element limit of a record array when no array budget is set.
inline constexpr uint64_t DEFAULT_RECORD_ARRAY_LIMIT = 10'000'000;

// ---- Bodies ----
// Runs a block body: stops at the first failure, at a pending exit, or at a
// pending GoTo whose label is not in this body (an enclosing body takes it).
Status run_block(Vm& vm, const ast::Body& body);
// Position of the label `name` among the body's own statements.
std::optional<size_t> find_label(const ast::Body& body, const std::string& name);

// ---- Budgets and deadline ----
Status count_instruction(Vm& vm);
// Arrays and records nest at most this deep in one value: copying and freeing
// a value recurses over its levels.
inline constexpr uint32_t MAX_VALUE_NESTING = limits::VBA_VALUE_NESTING.value;
Status check_value_nesting(const Variant& v);
// The value budgets, with scalars (nothing to measure) decided inline.
inline Status check_value(const Vm& vm, const Variant& v) {
    if (static_cast<uint8_t>(v.kind()) < static_cast<uint8_t>(Variant::Kind::Str) ||
        (v.kind() > Variant::Kind::Str && v.kind() < Variant::Kind::Array)) {
        return {};
    }
    VD_CHECK(vm.check_variant_budget(v));
    if (v.is_str()) return {};
    return check_value_nesting(v);
}
// The deadline test alone (no instruction unit): label and handler jumps.
Status probe_deadline(Vm& vm);
Status check_cell_budget(Vm& vm);
bool is_blocked_external_effect(std::string_view text);
// Whether On Error may take this failure (strict mode, BUDGET:, SECURITY:
// and a repeated deadline failure are never taken).
bool is_trappable(const Vm& vm, const std::string& message);
// Before an insertion into a Collection or Dictionary holding `count` items.
Status check_collection_capacity(std::optional<uint64_t> limit, uint64_t count);
Failure budget_failure_for_elements(const Vm& vm, uint64_t count);
// Element count of the bounds, refused before any allocation when it passes
// the array budget (or the fixed array limit).
Status check_array_size(const Vm& vm, const std::vector<verdamo_types::ArrayBound>& bounds);

// ---- Errors ----
int64_t vba_error_number_for(std::string_view message);
std::string default_description_for_vba_error_number(int64_t number);

// ---- Variables, arrays and records ----
void assign_scalar_variable(Vm& vm, const std::string& name, Variant value);
// Adds a variable that does not exist yet, reusing a spare table node.
void set_new_variable(Vm& vm, const std::string& name, Variant value);
// Removes a variable, keeping its node for reuse; its value, if it existed.
std::optional<Variant> take_variable(Vm& vm, const std::string& name);
Result<verdamo_types::VbaArray> redim_preserve(const verdamo_types::VbaArray& old,
                                                std::vector<verdamo_types::ArrayBound> bounds);
void nested_set(Variant& target, const std::vector<std::string>& path, size_t from, Variant value);
// Default record of a Type's members; fails only for a Type that contains
// itself (refused at registration, checked again here).
Result<Variant> make_record_default(const Vm& vm, const std::vector<std::pair<std::string, std::string>>& fields);
// Registers a module's Types under their plain and module-qualified keys and
// refuses one that contains itself.
Status register_types(Vm& vm, const ast::Program& program, const std::optional<std::string>& module);
bool is_object_type_name(const Vm& vm, const std::string& type_name);
// A 0-based position into a flat array from an index value; negative, NaN
// and too large positions fail as subscripts out of range.
Result<size_t> flat_position(Vm& vm, const std::string& name, const Variant& index, size_t length);

// ---- Class procedure arguments and With bodies ----
Result<RuntimeArg> eval_runtime_arg(Vm& vm, const Ex& arg, const std::optional<std::string>& declared_type);
std::vector<SavedRuntimeBinding> bind_runtime_args(Vm& vm, const std::vector<std::string>& params,
                                                   const std::vector<std::optional<std::string>>& types,
                                                   std::vector<RuntimeArg> args);
void restore_runtime_args(Vm& vm, std::vector<SavedRuntimeBinding> saved);
// Runs a With body with its subject on the With stack.
Status run_with_body(Vm& vm, WithValue subject, const ast::Body& body);

// ---- Forms that belong to the workbook and object layers ----
Failure unsupported_form(std::string_view what);

// ---- Statement arms ----
Status exec_arm(Vm&, const St::Assign&);
Status exec_arm(Vm&, const St::For&);
Status exec_arm(Vm&, const St::ForEach&);
Status exec_arm(Vm&, const St::If&);
Status exec_arm(Vm&, const St::DoLoop&);
Status exec_arm(Vm&, const St::SelectCase&);
Status exec_arm(Vm&, const St::ExitFor&);
Status exec_arm(Vm&, const St::ExitDo&);
Status exec_arm(Vm&, const St::ExitSub&);
Status exec_arm(Vm&, const St::ExitFunction&);
Status exec_arm(Vm&, const St::OnError&);
Status exec_arm(Vm&, const St::OnErrorGoTo&);
Status exec_arm(Vm&, const St::ErrClear&);
Status exec_arm(Vm&, const St::ErrRaise&);
Status exec_arm(Vm&, const St::Label&);
Status exec_arm(Vm&, const St::GoTo&);
Status exec_arm(Vm&, const St::Resume&);
Status exec_arm(Vm&, const St::Call&);
Status exec_arm(Vm&, const St::Nop&);
Status exec_arm(Vm&, const St::DimVar&);
Status exec_arm(Vm&, const St::DimArray&);
Status exec_arm(Vm&, const St::ReDim&);
Status exec_arm(Vm&, const St::ArrayAssign&);
Status exec_arm(Vm&, const St::Erase&);
Status exec_arm(Vm&, const St::MsgBox&);
Status exec_arm(Vm&, const St::DimNamedType&);
Status exec_arm(Vm&, const St::DimObjectArray&);
Status exec_arm(Vm&, const St::DimList&);
Status exec_arm(Vm&, const St::FieldChainAssign&);
Status exec_arm(Vm&, const St::ArrayItemFieldAssign&);
Status exec_arm(Vm&, const St::Skipped&);

// ---- Workbook statements (exec_range.cpp, exec_sheets.cpp) ----
Status exec_arm(Vm&, const St::CellWrite&);
Status exec_arm(Vm&, const St::RangeWrite&);
Status exec_arm(Vm&, const St::RangeOffsetWrite&);
Status exec_arm(Vm&, const St::SheetCellWrite&);
Status exec_arm(Vm&, const St::SheetRangeWrite&);
Status exec_arm(Vm&, const St::RangeCopy&);
Status exec_arm(Vm&, const St::ObjectRangeCopy&);
Status exec_arm(Vm&, const St::RangePaste&);
Status exec_arm(Vm&, const St::SheetPaste&);
Status exec_arm(Vm&, const St::RangeClear&);
Status exec_arm(Vm&, const St::RangeSort&);
Status exec_arm(Vm&, const St::RangeName&);
Status exec_arm(Vm&, const St::RangeAutoFilter&);
Status exec_arm(Vm&, const St::RangeDelete&);
Status exec_arm(Vm&, const St::RangeInsert&);
Status exec_arm(Vm&, const St::RowsColumnsDelete&);
Status exec_arm(Vm&, const St::RowsColumnsInsert&);
Status exec_arm(Vm&, const St::SheetsAdd&);
Status exec_arm(Vm&, const St::SheetDelete&);
Status exec_arm(Vm&, const St::SheetActivate&);
Status exec_arm(Vm&, const St::SheetPropertyWrite&);
Status exec_arm(Vm&, const St::SheetProtect&);
Status exec_arm(Vm&, const St::WithSheet&);
Status exec_arm(Vm&, const St::SetCalculation&);
Status exec_arm(Vm&, const St::ApplicationSetting&);

// ---- Workbook reads (eval_range.cpp); eval_expr.cpp brings them in beside its own arms ----
namespace reads {
Result<Variant> eval_arm(Vm&, const Ex::CellsValue&);
Result<Variant> eval_arm(Vm&, const Ex::RangeValue&);
Result<Variant> eval_arm(Vm&, const Ex::RangeOffsetValue&);
Result<Variant> eval_arm(Vm&, const Ex::CellsFind&);
Result<Variant> eval_arm(Vm&, const Ex::CellsEnd&);
Result<Variant> eval_arm(Vm&, const Ex::SheetCellValue&);
Result<Variant> eval_arm(Vm&, const Ex::SheetRangeValue&);
Result<Variant> eval_arm(Vm&, const Ex::ActiveSheet&);
Result<Variant> eval_arm(Vm&, const Ex::SheetVar&);
Result<Variant> eval_arm(Vm&, const Ex::WorkbookSheet&);
Result<Variant> eval_arm(Vm&, const Ex::ItemAccess&);
Result<Variant> eval_arm(Vm&, const Ex::MemberCall&);
// Member reads of Range, Worksheet and Workbook objects; none for the object
// kinds that the object layer reads.
std::optional<Result<Variant>> object_member(Vm& vm, const std::string& object, const std::string& member);
std::optional<Result<Variant>> object_member_chain(Vm& vm, const std::string& object,
                                                   const std::vector<std::string>& members);
}  // namespace reads

// ---- Expression arms that live outside eval_expr.cpp ----
Result<Variant> eval_call(Vm& vm, const Ex::Call& call);
Result<Variant> eval_named_constant(Vm& vm, const std::string& name, bool& found);

}  // namespace vm::interp
