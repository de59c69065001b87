#pragma once
// Internal pieces of the interpreter shared by its files: the statement and
// expression arms, the body runners and the small run-time helpers. Only the
// interpreter's own .cpp files include this.
#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vba/ast.h"
#include "vba/locals.h"
#include "vm/macro/runtime_args.h"
#include "vm/macro/vba_values.h"
#include "vm/vm.h"

namespace vm {
class BuiltinArgs;
}

namespace vm::interp {

namespace ast = parser::ast;
using verdamo_types::Failure;
using verdamo_types::fail;
using verdamo_types::failf;
using St = ast::Stmt;
using Ex = ast::Expr;
using ast::NameSlot;

// Frames allowed when no call-depth budget is set: the native stack must
// never decide how a deep recursion ends.
inline constexpr uint64_t INTERNAL_MAX_CALL_DEPTH = limits::VBA_INTERNAL_CALL_DEPTH.value;

// ---- Bodies ----
// Runs a block body: stops at the first failure, at a pending exit, or at a
// pending GoTo whose label is not in this body (an enclosing body takes it).
Status run_block(Vm& vm, const ast::Body& body);
// Position of the label `name` among the body's own statements.
std::optional<size_t> find_label(const ast::Body& body, const std::string& name);

// ---- Budgets and deadline ----
Failure instruction_limit_failure(const Vm& vm);
// One instruction unit: a statement or a loop iteration.
inline Status count_instruction(Vm& vm) {
    if (vm.instruction_count != UINT64_MAX) ++vm.instruction_count;
    if (vm.max_instructions && vm.instruction_count > *vm.max_instructions) return instruction_limit_failure(vm);
    return {};
}
// Arrays and records nest at most this deep in one value: copying and freeing
// a value recurses over its levels.
inline constexpr uint32_t MAX_VALUE_NESTING = limits::VBA_VALUE_NESTING.value;

// ---- Memory the run holds ----
// A value about to be stored (in a variable, an element, a field, an item)
// adds its bytes to what may have been stored since the last measure.
inline void note_held(Vm& vm, uint64_t bytes) {
    vm.memory_stored = bytes > UINT64_MAX - vm.memory_stored ? UINT64_MAX : vm.memory_stored + bytes;
}
// The bytes a value holds: its slot and what it points to.
uint64_t value_bytes(const Variant& v);
// The bytes a class instance holds as the heap keeps it, its fields' values
// with it (its Static variables and array fields apart).
uint64_t instance_bytes(const ClassInstance& inst);
// What a container entry, an object or an instance holds beside its values.
inline constexpr uint64_t ENTRY_BYTES = 64;
// A new Collection or Dictionary entry with a key of that many bytes (kept
// as given and in the key index) and its item's slot.
inline void note_entry(Vm& vm, uint64_t key_bytes) {
    note_held(vm, ENTRY_BYTES + 3 * key_bytes + 2 * sizeof(Variant));
}
// Walks everything the run holds and fails when it passes the budget; else
// allows the next stores before another walk. `refuse` false (a run's
// start): past the budget, the first statement that stores a text, an array
// or an object measures again, so a run may still let go of what an earlier
// one left.
Status measure_memory(Vm& vm, bool refuse = true);
// What may have been added since the last measure: the values stored, the
// undo history's and the workbook's growth and the temporaries of the
// running statements.
// After each statement, as the cell budget: a walk only once that could
// have passed the budget.
inline uint64_t memory_pending(const Vm& vm) {
    const uint64_t h = vm.history_bytes(), book = vm.workbook_bytes();
    const uint64_t grown = (h > vm.memory_history_seen ? h - vm.memory_history_seen : 0) +
                           (book > vm.memory_workbook_seen ? book - vm.memory_workbook_seen : 0);
    const uint64_t stored = vm.memory_stored > UINT64_MAX - grown ? UINT64_MAX : vm.memory_stored + grown;
    return stored > UINT64_MAX - vm.memory_temp ? UINT64_MAX : stored + vm.memory_temp;
}
inline Status check_memory_budget(Vm& vm) {
    if (memory_pending(vm) <= vm.memory_allowance) return {};
    return measure_memory(vm);
}
// Before making `count` new slots of `size` bytes (ReDim, Dim, a new
// object): refused before anything is allocated when, with what the run
// holds, they would pass the budget.
Status check_new_elements(Vm& vm, uint64_t count, uint64_t size);
Status check_new_elements(Vm& vm, const std::vector<verdamo_types::ArrayBound>& bounds);
// Before making a temporary of `bytes` (a joined text, a built-in's result,
// the copy of a stored value, a container's grown storage): refused when,
// with what the run holds and the temporaries its running statements made,
// it would pass the budget; else it counts until its statement ends.
Status check_new_bytes(Vm& vm, uint64_t bytes);
// The run's answer to the work of formulas and block edits that asks before
// it makes much (the job's MemoryHook): check_new_bytes.
Status admit_work_memory(void* vm, uint64_t bytes);
// Texts shorter than this are copied without a measure: a statement makes
// few of them.
inline constexpr uint64_t COPY_MEASURED_BYTES = 4096;
// What the copy of a stored value about to be made is measured at: 0 for
// scalars and short texts. Measuring runs no macro code, so what is read in
// place stays where it is.
inline uint64_t copy_bytes(const Vm& vm, const Variant& v) {
    if (v.is_str()) return v.as_str().size() < COPY_MEASURED_BYTES || !vm.max_memory_bytes ? 0 : v.as_str().size();
    if (!v.is_array() && !v.is_vba_array() && !v.is_record()) return 0;
    return vm.max_memory_bytes ? value_bytes(v) : 0;
}
// Before a stored value is copied out (a field, an item, a record member):
// measured at copy_bytes, counted until the statement ends.
inline Status measure_copy(Vm& vm, const Variant& v) {
    if (const uint64_t bytes = copy_bytes(vm, v)) return check_new_bytes(vm, bytes);
    return {};
}

// Arrays, records and long texts: the value budgets, the nesting limit and
// the bytes held, in one walk that the deadline watches.
Status check_value_deep(Vm& vm, const Variant& v);
// The value budgets, with scalars (nothing to measure) decided inline.
inline Status check_value(Vm& vm, const Variant& v) {
    if (static_cast<uint8_t>(v.kind()) < static_cast<uint8_t>(Variant::Kind::Str) ||
        (v.kind() > Variant::Kind::Str && v.kind() < Variant::Kind::Array)) {
        return {};
    }
    if (v.is_str()) {
        const uint64_t n = v.as_str().size();
        if (vm.max_string_bytes && n > *vm.max_string_bytes) return vm.check_variant_budget(v);
        note_held(vm, n);
        return {};
    }
    return check_value_deep(vm, v);
}
// The deadline test alone (no instruction unit): every statement, label and
// handler jumps. Once the deadline has been noticed in this run, every later
// check fails at once (the probe stays tripped): a handler that resumes
// cannot keep the run going.
inline Status probe_deadline(Vm& vm) { return vm.deadline_probe.tick(vm.deadline); }
// The same test for one coarse step of work (a million wildcard steps): the
// clock is read now, not after the next 256 ticks.
Status probe_deadline_now(Vm& vm);
Failure cell_limit_failure(uint64_t total, uint64_t limit);
// Before one statement writes `areas`: together they hold no more cells
// than max_cells allows, as a paste's parts together do; checked before
// the first area is written, so a refused write changes nothing.
Status check_written_cells(const Vm& vm, std::span<const Rect> areas);
// The cells stored over all sheets: each sheet's map knows its size, so
// this is a sum over the sheets, not a scan.
inline uint64_t stored_cells(const Vm& vm) {
    uint64_t total = 0;
    for (const auto& [key, map] : vm.all_cells()) total += map.size();
    return total;
}
// After every statement: past the budget, and past what the workbook held
// when the run began (cells a refused run left stay, and must not refuse
// every later run).
inline Status check_cell_budget(Vm& vm) {
    if (!vm.max_cells) return {};
    const uint64_t total = stored_cells(vm);
    if (total > *vm.max_cells && total > vm.cells_at_run_start) return cell_limit_failure(total, *vm.max_cells);
    return {};
}
// Before an insertion into a Collection or Dictionary holding `count` items.
Status check_collection_capacity(std::optional<uint64_t> limit, uint64_t count);
// The most elements of `element_bytes` one array may have: max_array_elements,
// or without it what max_memory_bytes could hold, or without either what the
// process could address.
uint64_t array_element_cap(const Vm& vm, uint64_t element_bytes = sizeof(verdamo_types::Variant));
// The refusal of an array of `count` elements past that cap, naming the
// budget that set it.
Failure budget_failure_for_elements(const Vm& vm, uint64_t count,
                                    uint64_t element_bytes = sizeof(verdamo_types::Variant));
// Element count of the bounds, refused before any allocation when it passes
// array_element_cap.
Status check_array_size(const Vm& vm, const std::vector<verdamo_types::ArrayBound>& bounds);

// ---- Automatic calculation (calculation.cpp) ----
// Writes only mark formula values stale (the model's flag); every read of the
// workbook by a macro (values, .Text, ranges handed to functions, Find, Sort)
// first brings them up to date while calculation is automatic, recalculating
// downstream of the cells written since the last recalculation. So a loop of
// writes recalculates nothing, and manual calculation reads stored values.
Status recalculate_pending(Vm& vm);
inline Status fresh_values(Vm& vm) {
    if (vm.calc_manual || !vm.formula_values_stale()) return {};
    return recalculate_pending(vm);
}
// When a top-level run ends: in automatic mode its formulas are left
// recalculated. `run` is the run's outcome, which wins over the recalculation's.
Status finish_run_calculation(Vm& vm, Status run);

// ---- Errors (errors.cpp states the rule every failure site follows) ----
// A run-time error VBA raises, in a text of ours: On Error takes it (as error
// 1004 unless the table of errors.cpp numbers the text).
inline Failure vba_error(std::string message) {
    return Failure{std::move(message), verdamo_types::FailureKind::RuntimeError};
}
template <typename... Args>
Failure vba_errorf(fmt::format_string<Args...> f, Args&&... args) {
    return vba_error(fmt::format(f, std::forward<Args>(args)...));
}
using verdamo_types::refuse;
using verdamo_types::refusef;
// Frees what RemoveAll took out of Dictionaries: with `watch_deadline`, as
// long as the running job's deadline allows; else all of it.
void free_retired_dictionaries(Vm& vm, bool watch_deadline);
// Whether On Error may take this failure.
bool is_trappable(const Vm& vm, std::string_view message, verdamo_types::FailureKind kind);
int64_t vba_error_number_for(std::string_view message);
std::string default_description_for_vba_error_number(int64_t number);

// ---- Variables, arrays and records ----
void assign_scalar_variable(Vm& vm, const std::string& name, Variant value);
// The bound variable of that name, or null.
inline const Variant* variable(const Vm& vm, std::string_view name) {
    auto it = vm.globals.find(name);
    return it == vm.globals.end() ? nullptr : &it->second;
}
// Removes a variable (its name keeps its slot); its value, if it existed.
std::optional<Variant> take_variable(Vm& vm, const std::string& name);
// ReDim Preserve of an ordinary array: only the last upper bound may change.
Status check_redim_preserve(const verdamo_types::VbaArray& old, const std::vector<verdamo_types::ArrayBound>& bounds);
// Moves the elements `fresh` (sized by the new bounds) keeps out of `old`;
// stopped by the deadline, `old` is whole again.
Status redim_preserve_into(verdamo_types::VbaArray& old, verdamo_types::VbaArray& fresh);
// Stores at a member path of a record (p.a.b), making the records on the
// way; the last member converts the value to its declared type.
Status nested_set(Variant& target, const std::vector<std::string>& path, size_t from, Variant value);
// Default record of a Type's members; fails only for a Type that contains
// itself (refused at registration, checked again here).
Result<Variant> make_record_default(const Vm& vm, const std::vector<std::pair<std::string, std::string>>& fields);
// Registers a module's Types under their plain and module-qualified keys and
// refuses one that contains itself.
Status register_types(Vm& vm, const ast::Program& program, const std::optional<std::string>& module);
// Whether a (lower-case) declared type names an object: Object, Range,
// Worksheet, Workbook, Collection, Dictionary (Scripting.Dictionary), or a
// class module. A variable, field, element or result of such a type holds an
// object (Nothing until Set).
bool is_object_type_name(const Vm& vm, const std::string& type_name);
// The value a variable declared with a built-in type (lower case, as the
// tokenizer gives it) starts with (0, 0.0, "", False, the date 0, Empty for
// Variant); none for any other type.
std::optional<Variant> typed_default(std::string_view type);
// Gives the Empty elements of a new array of that element type its default.
void fill_typed_elements(verdamo_types::VbaArray& a, std::string_view type);
// Remembers (or, with no type, forgets) the declared built-in type of a
// variable: the variable table keeps it beside the name, as a tag.
void note_declared_type(Vm& vm, const std::string& name, std::string_view type);
// That tag for a type name (0: no built-in type), and the type a variable
// was declared with (lower case; empty when none).
uint8_t declared_type_tag(std::string_view type);
std::string_view declared_type(const Vm& vm, const std::string& name);
// The empty value of a tagged type into `out`; false for the tag 0.
bool tag_default(uint8_t tag, Variant& out);
// The tag of Variant, which converts nothing.
inline constexpr uint8_t VARIANT_TAG = 13;
// The tag of String: the elements of Split's and Filter's arrays.
inline constexpr uint8_t STRING_TAG = 10;
// The element type of an array declared with the tag's type, as
// VbaArray::element_tag keeps it: 0 for Variant or none, LongPtr as LongLong.
uint8_t element_tag_for(uint8_t tag);
// Whether assignments to a name of this tag convert.
inline bool converts(uint8_t tag) { return tag != 0 && tag != VARIANT_TAG; }
// What a variable, element, field, parameter or result declared with the
// tag's type holds once `v` is assigned to it, as VBA converts: whole types
// round half to even and fail with "Overflow" (error 6) outside their range,
// Single keeps single precision, Currency four decimals, String the text of
// a number as CStr gives it; a text that is no number for a numeric type is
// "Type mismatch" (13), Null "Invalid use of Null". Arrays and records pass
// as they are. On failure `v` is unchanged.
Status convert_declared(uint8_t tag, Variant& v);
// The same on a scalar; false where the conversion needs convert_declared
// (a failure, a text or a Date), which the caller then makes.
bool convert_declared_scalar(uint8_t tag, Scalar& s);
// TypeName of a value; `variable`, the name it was read from, adds its
// declared type ("Integer", "Long()") where the value is of that type.
std::string value_type_name(const Vm& vm, const Variant& v, const std::string* variable);
// TypeName of an object: "Range", "Worksheet", the class name, "Nothing".
std::string object_type_name(const Vm& vm, const ObjectRef& obj);
// A 0-based position into a flat array from an index value; negative, NaN
// and too large positions fail as subscripts out of range.
Result<size_t> flat_position(Vm& vm, const std::string& name, const Variant& index, size_t length);

// ---- Object arguments (object_args.cpp) ----
// The object an expression names: an object variable, Me, Nothing,
// ActiveSheet, ThisWorkbook, Worksheets("x"), Range("A1"), Cells(r, c), an
// element of an object array, an item of a Collection or Dictionary (which
// may be a value: that value, evaluated once), a chain or member ending on an
// object (r.Offset(1, 0)). None for any other expression, which the caller
// evaluates as a value. `typed`: an object is wanted, so the forms that also
// read as values (Cells(r, c).Value, ws.Range("A1")) give their range.
Result<std::optional<RuntimeArg>> object_argument(Vm& vm, const Ex& e, bool typed);
// Members that lead to another object rather than read a value (Offset,
// Cells, Find, ...).
bool names_object_member(const std::string& member);
// The argument of a parameter of the declared type: for an object type an
// object of that type (else "Object required", or the type's refusal); for
// no type or Variant an object where the expression names one; none where
// the expression is to be evaluated as a value.
Result<std::optional<RuntimeArg>> parameter_argument(Vm& vm, const Ex& e, const std::optional<std::string>& type);
// False where parameter_argument surely gives none (a scalar parameter, a
// bound variable, a literal, an operator): the calls' quick way past it.
// `type`: the parameter's declared type, null past the last parameter.
bool may_take_object_slow(const Ex& e, const std::optional<std::string>* type);
inline bool may_take_object(Vm& vm, const Ex& e, const std::optional<std::string>* type) {
    if (const auto* v = e.as<Ex::Var>(); v && !(type && *type)) return !vm.globals.find(v->name, v->slot);
    return may_take_object_slow(e, type);
}
// Union (the areas of every range, in order) and Intersect (the cells all
// ranges hold; Nothing when none) of ranges on one sheet.
Result<ObjectRef> combine_ranges(Vm& vm, bool intersect, std::vector<RangeRef> items);
// Union(...) or Intersect(...) written as a call (no procedure, variable or
// array of that name): the range it gives.
bool is_range_set_call(const Vm& vm, const std::string& name);
Result<ObjectRef> range_set_call(Vm& vm, const std::string& name, const ast::ExprList& args);
// Worksheets("x") alone (the pseudo-call __sheet): the sheet, which must exist.
Result<ObjectRef> sheet_object(Vm& vm, const Ex::Call& c);
// name(args) as object_argument reads it: an element of an object array, a
// cell of a Range variable, an item of a Collection or Dictionary (an object
// or a value), a Function's object; none when name is none of these.
Result<std::optional<RuntimeArg>> called_object(Vm& vm, const std::string& name, const ast::ExprList& args);

// ---- Class procedure arguments and With bodies ----
std::vector<SavedRuntimeBinding> bind_runtime_args(Vm& vm, const std::vector<std::string>& params,
                                                   const std::vector<std::optional<std::string>>& types,
                                                   std::vector<RuntimeArg> args);
void restore_runtime_args(Vm& vm, std::vector<SavedRuntimeBinding> saved);
// Runs a With body with its subject on the With stack.
Status run_with_body(Vm& vm, WithValue subject, const ast::Body& body);

// ---- ByRef arguments (arg_refs.cpp) ----
// Whether parameter i is ByRef (declared ByRef, or neither ByRef nor ByVal).
inline bool is_byref_param(const std::vector<bool>& byval, size_t i) { return i >= byval.size() || !byval[i]; }
// An argument for a ByRef parameter that names a variable of the caller:
// its value (the copy-in) goes to `value` and the reference to `refs`. False
// for any other argument (an expression, a parenthesised name, a property),
// which the caller evaluates as usual.
Result<bool> eval_arg_ref(Vm& vm, const Ex& arg, uint32_t param, Variant& value, ArgRefs& refs);
// The same for an object parameter of a class procedure: the object
// variable, or Me's object field, that the argument names.
void note_object_arg_ref(Vm& vm, const Ex& arg, uint32_t param, ArgRefs& refs);
// An argument that may hand its parameter an object (may_take_object): true
// when parameter_argument gave one, the object then in `objects` (and a ByRef
// variable of it in `refs`) with `value` Empty, or an item's value in `value`.
Result<bool> take_object_argument(Vm& vm, const Ex& arg, uint32_t param, const std::optional<std::string>* type,
                                  bool byref, ArgRefs& refs, ObjectArgs& objects, Variant& value);
// Whether a bare name names an array of objects (no variable hides it).
inline bool names_object_array(const Vm& vm, const Ex::Var& v) {
    return !vm.object_arrays.empty() && vm.object_arrays.count(v.name) && !vm.globals.count(v.name);
}
// Argument i of a call of a module procedure, where it is more than a value:
// a variable of the caller for an untyped ByRef parameter (in `refs`), tried
// first; an object for a parameter that takes one (in `objects`), an item's
// value, or a variable of the caller for a typed ByRef parameter (in `refs`).
// False when the caller is to evaluate it as a value. `type`: the parameter's,
// or null.
Result<bool> module_arg(Vm& vm, const Ex& arg, uint32_t i, bool byref, const std::optional<std::string>* type,
                        ArgRefs& refs, ObjectArgs& objects, Variant& value);
// The arguments of a call of a module procedure, evaluated left to right;
// those that hand an object to their parameter go to `objects` (their place
// among the values holds Empty).
Result<std::vector<Variant>> eval_call_args(Vm& vm, const std::vector<bool>& byval,
                                            const std::vector<std::optional<std::string>>& types, size_t nparams,
                                            const ast::ExprList& args, ArgRefs& refs, ObjectArgs& objects);
// When the call ends, before the parameters' saved bindings go back: the last
// value of each ByRef parameter, into `store` at the parameter's position
// (the argument values, moved into the parameters by now; objects go to
// refs.objects). `slots`: the parameters' remembered slots, or null.
void take_ref_params(Vm& vm, const std::vector<std::string>& params, std::vector<NameSlot>* slots, ArgRefs& refs,
                     std::span<Variant> store);
// Then: each value goes back where its argument came from, in parameter
// order. The first failure is kept; `st` (the call's own failure) wins.
Status write_back_refs(Vm& vm, ArgRefs& refs, std::span<Variant> store, Status st);

// ---- Per-call locals (frames.cpp) ----
// Where a call's saved bindings start on the scratch stacks.
struct LocalsMark {
    size_t values = 0;
    size_t hidden = 0;
    // The instance whose Static variables of the procedure the tables held
    // when the call started (0: none).
    uint64_t static_owner = 0;
};
// The array fields of a class instance: while procedures of it run, its
// arrays stand in the variable tables under their names of their own
// (parser::array_field_name), so every array statement and read reaches them
// there; between calls the instance keeps them (ClassInstance::statics).
struct ArrayFieldsMark {
    // Each field moved in, with the instance of the class whose array it
    // sent back (0: none stood there).
    std::vector<std::pair<const std::string*, uint64_t>> moved;
};
ArrayFieldsMark enter_array_fields(Vm& vm, uint64_t id);
// Sets aside what the object tables hold under each of `names` (for the
// call, a value parameter hides a caller's object of its name), counted as
// held; unhide_objects puts it back, dropping what the call left there.
size_t hide_objects_named(Vm& vm, std::span<const std::string* const> names);
void unhide_objects(Vm& vm, size_t mark);
void leave_array_fields(Vm& vm, uint64_t id, const ArrayFieldsMark& mark);
// A new instance's array field, as its declaration makes it.
Result<KeptVariable> new_array_field(Vm& vm, const ast::ClassFieldDef& f);
// Sets aside what the caller holds under the names of a procedure's locals
// (in every variable table) and starts each local afresh.
LocalsMark enter_locals(Vm& vm, const ast::Locals& locals);
// Drops the call's locals and puts the caller's bindings back. `keep`: the
// entry procedure of a run, whose values (not its objects, which end with
// the run) stay for Vm.variables until the next run starts; only what they
// hid goes back.
void leave_locals(Vm& vm, const ast::Locals& locals, const LocalsMark& mark, bool keep = false);
// At the start of a run: the variables the last run's entry procedure
// left go; the module-level ones stay.
void drop_stale_locals(Vm& vm);

// ---- Procedure frames (calls.cpp) ----
// The call-depth budget and the native-stack guard every call passes.
Status check_call_depth(Vm& vm);
// call_sub_def and call_func_def: the arguments are moved into the parameters;
// `refs` are the ByRef arguments that name variables of the caller.
// `objects`: the arguments that are objects, bound as object variables.
// `keep_locals`: the entry Sub of a run (see leave_locals).
Status call_sub(Vm& vm, const ast::SubDef& sub, std::span<Variant> args, ArgRefs* refs = nullptr,
                const ObjectArgs* objects = nullptr, bool keep_locals = false);
Result<Variant> call_function(Vm& vm, const ast::FuncDef& fn, std::span<Variant> args, ArgRefs* refs = nullptr,
                              const ObjectArgs* objects = nullptr);
// Runs a procedure body under its own call frame with `module` current and
// its options (Option Compare Text: `compare_text`; Option Base).
Status run_body_in_frame(Vm& vm, const std::string& name, const std::optional<std::string>& module,
                         bool compare_text, int64_t option_base, const ast::Body& body);

// ---- Class modules (classes.cpp) ----
// Builds the definition's lookup tables; names and types are lower-cased.
// `shared`: what the class's procedures share with the standard modules.
ClassDefinition make_class_definition(ast::Program program, const std::string& name,
                                      const parser::LocalScope& shared);
// Evaluates a class module's constants, in source order (one may be built
// from an earlier one), each into the literal of its value, which every
// instance holds as a field its procedures read (nothing assigns it).
Status evaluate_class_constants(Vm& vm, ast::Program& program);
// The run-start check that every class implements its interfaces.
Status validate_and_bind_implements(const Vm& vm);
// The interface under which `static_type` sees the instance, if any.
std::optional<std::string> interface_view(const Vm& vm, uint64_t id, const std::optional<std::string>& static_type);
Status enforce_access(const Vm& vm, uint64_t target, const std::string& member, bool is_private);
Status set_class_field(Vm& vm, uint64_t id, const std::string& name, Variant value);
Status set_class_object_field(Vm& vm, uint64_t id, const std::string& name, ObjectRef obj);
// Whether the running instance's class declares the field.
bool me_declares_field(const Vm& vm, const std::string& name);
// Whether an assignment to the bare name reaches Me: a field or a Property Let.
bool me_takes_assignment(const Vm& vm, const std::string& name);
// The bare name read inside a class procedure as Me's Property Get or
// Function without arguments; none when Me has neither.
std::optional<Result<Variant>> read_me_member(Vm& vm, const std::string& name);
Result<ObjectRef> new_class_instance(Vm& vm, const std::string& class_name);
Status terminate_class_instance(Vm& vm, uint64_t id);
// obj.member as a value: Property Get, else the scalar field.
Result<Variant> read_class_member(Vm& vm, uint64_t id, const std::string& member,
                                  const std::optional<std::string>& static_type);
// Set x = obj.member: an object Property Get, else the object field.
Result<ObjectRef> read_class_member_object(Vm& vm, uint64_t id, const std::string& member,
                                           const std::optional<std::string>& static_type);
// The object a path reaches from the instance `cur`: every member but the
// last read through the class instances it meets, stopping at the first
// object that is none. Answers that object and how many members were read;
// `static_type`, the declared type of the path's start, applies to its first
// step and is reset once one is taken.
struct InstanceWalk {
    ObjectRef object;
    size_t read = 0;
};
Result<InstanceWalk> walk_instance_members(Vm& vm, ObjectRef cur, std::span<const std::string> members,
                                           std::optional<std::string>& static_type);
// obj.Method(args) as a value: a Function, else a Property Get.
Result<Variant> call_class_value(Vm& vm, uint64_t id, const std::string& method, const ast::ExprList& args,
                                 const std::optional<std::string>& static_type);
// Set x = obj.Method(args): an object Function, else an object Property Get.
Result<ObjectRef> call_class_object(Vm& vm, uint64_t id, const std::string& method, const ast::ExprList& args,
                                    const std::optional<std::string>& static_type);
// Whether obj.Member gives an object: a Property Get or a Function without
// parameters declared with an object type, or an object field. A member of
// none of these kinds answers yes, for the object read to name it.
Result<bool> class_member_gives_object(Vm& vm, uint64_t id, const std::string& member,
                                       const std::optional<std::string>& static_type);
// Whether obj.Member(args) hands its arguments to Member itself: a Function
// or Property Get of that name with parameters. When it takes none (or
// Member is a field), the arguments go to the default member of what it
// gives: h.Items(2) is h.Items.Item(2). `let`: for an assignment, a
// Property Let with index parameters takes them too.
Result<bool> class_member_takes_args(Vm& vm, uint64_t id, const std::string& member,
                                     const std::optional<std::string>& static_type, bool let = false);
// obj.Method args as a statement: a Sub, else a Function, else a Property Get.
Status call_class_method(Vm& vm, uint64_t id, const std::string& method, const ast::ExprList& args,
                         const std::optional<std::string>& static_type);
// obj.Prop = value (value evaluated and budget-checked): Property Let, else the field.
Status assign_class_member(Vm& vm, uint64_t id, const std::string& member, Variant value,
                           const std::optional<std::string>& static_type);
// obj.Prop(args) = value: Property Let only.
Status call_property_let(Vm& vm, uint64_t id, const std::string& member, const ast::ExprList& args, Variant value,
                         const std::optional<std::string>& static_type);
// Set obj.Prop(args) = object: Property Set, else (no args) the object field.
Status set_class_member(Vm& vm, uint64_t id, const std::string& member, const ast::ExprList& args, ObjectRef obj,
                        const std::optional<std::string>& static_type);
// How a member of an instance is reached, for the parameters its arguments
// bind to: called as a statement (Sub, Function, Property Get), read
// (Function, Property Get), given a value (Property Let) or an object
// (Property Set), whose last parameter takes it.
enum class ClassUse : uint8_t { Call, Read, Let, Set };
// The step's arguments in the order of the parameters of the procedure
// `member` reaches, as VBA binds names (b.Put Qty:=2, Name:="x"); a
// parameter left without one is "Argument not optional: {member}". A step
// that names none, or a member no procedure has, keeps its arguments.
Result<ast::ExprList> class_call_args(Vm& vm, uint64_t id, const std::string& member, const ast::MemberStep& s,
                                      ClassUse use, const std::optional<std::string>& static_type);
// Runs a Sub under its own name with evaluated arguments (Class_Initialize,
// Class_Terminate, Add and Remove on an instance).
Status call_class_sub(Vm& vm, uint64_t id, const std::string& name, std::vector<Variant> args);
// Call name args inside a class procedure: Me's Sub, else Me's Function.
std::optional<Status> call_me_procedure(Vm& vm, const std::string& name, const ast::ExprList& args);
// name(args) in a value inside a class procedure: Me's Function, or Me's
// Property Get (whose object's default member takes arguments it does not).
std::optional<Result<Variant>> call_me_function(Vm& vm, const std::string& name, const ast::ExprList& args);

// ---- Values written to cells (range_access.cpp) ----
// What a macro's value write stores, as if the text were typed into the cell:
// numbers (with separators, percent and currency), dates, times, TRUE,
// FALSE and error literals ("#N/A") are read from text; a leading
// apostrophe keeps the rest as text. An array's texts are read the same way,
// one by one. None when nothing changes.
struct TypedValue {
    Variant value;
    // The formats the texts were typed in (typed_entry_format): one per
    // element of an array, else one; empty where none.
    std::vector<std::string_view> formats;
};
std::optional<TypedValue> typed_cell_value(const Vm& vm, const Variant& v);
// A text written as a value that starts with "=" is entered as a formula.
inline bool is_formula_text(const Variant& v) {
    return v.is_str() && v.as_str().size() > 1 && v.as_str()[0] == '=';
}
// What a formula member (.Formula, .Formula2, .FormulaR1C1) is given enters
// past white space before its "=": that is no part of the formula, as
// set_cell_formula reads it (and LibreOffice's VBA mode). .Value keeps such a
// text as the text it is.
Variant formula_member_value(Variant v);
// Whether an array holds a formula text among its elements.
bool has_formula_element(const Variant& v);
// One cell written by value as a user would type it (see above).
Status write_typed_cell(Vm& vm, const std::string& key, uint32_t row, uint32_t col, Variant v);
// How a formula text given to a range reads and is entered, by the property
// written: .Formula (and .Value) and .Formula2 read an A1 formula as it is and
// any other as R1C1; .FormulaR1C1 reads R1C1 only. .Formula2 enters a
// dynamic-array formula (arrays spill), the others a formula that takes one
// value where one is wanted.
enum class FormulaForm : uint8_t { Formula, Formula2, R1C1 };
// (formula_entry.cpp) "=R[1]C*2" written into (row, col) as "=A2*2". Row-
// and column-only forms (R2, C[1], R1:R3) become whole rows and columns.
Result<std::string> r1c1_to_a1(std::string_view formula, uint32_t row, uint32_t col);
// The A1 text a formula text written to (row, col) of `key` enters, read as
// `form` reads it; a text that is no formula either way (one that does not
// parse, or whose structured reference names no table or column there) is
// error 1004, as VBA raises it.
Result<std::string> entered_formula(const Vm& vm, const std::string& key, const std::string& text, uint32_t row,
                                    uint32_t col, FormulaForm form);
// Each cell of `rect` on `key`, row by row, gets what `entry(row, col)`
// gives: a text starting with "=" as a formula (`dynamic`: as .Formula2
// enters it), anything else typed in. One change event follows for the whole
// rectangle; the first failure ends it. `formulas`: every entry is a formula
// (for the memory it is admitted).
Status fill_cells(Vm& vm, const std::string& key, const Rect& rect,
                  const std::function<Result<Variant>(uint32_t, uint32_t)>& entry, bool dynamic = false,
                  bool formulas = false);
// A formula text written over `rect`: in every cell with its relative
// references moved to that cell, as a fill moves them (R1C1 read from each
// cell). Nothing is written when the text is no formula for the first cell or
// an R1C1 reference would leave the sheet at the last.
Status fill_formula(Vm& vm, const std::string& key, const Rect& rect, const std::string& text, FormulaForm form);
// A value written to a rectangle through .Value, .Formula, .Formula2 or
// .FormulaR1C1, as VBA writes it: a formula text goes in as fill_formula
// enters it; an array is laid over the rectangle with each formula element
// entered as written on its own cell (every one read before anything is
// written); anything else is typed in.
Status write_range_cells(Vm& vm, const std::string& key, const Rect& rect, const Variant& value, FormulaForm form);
// An argument of a worksheet function (WorksheetFunction.X, Application.X)
// that names a Range or another object: a Range goes in with its cells'
// stored values (push_range), an object's item read on the way as a value.
// False for an expression that names no object, which the caller evaluates.
Result<bool> push_worksheet_argument(Vm& vm, const Ex& e, BuiltinArgs& out);
// Range.Value2: the cells' values as they are stored, a date cell's serial
// number included (Range.Value gives that one as a Date).
Result<Variant> read_range_value2(Vm& vm, const RangeRef& range);
// Range.Value of one cell of the sheet `key` (Empty where nothing is stored).
Variant read_cell_value(const Vm& vm, const std::string& key, uint32_t row, uint32_t col);

// ---- Characters inside a text (text_edits.cpp) ----
// Mid(s, start[, length]) = text: overwrites characters of the variable s in
// place (ArrayAssign of the name mid, the value evaluated).
Status mid_statement(Vm& vm, const St::ArrayAssign& s, Variant replacement);
// Range.Characters(Start, Length): from Start (1 on), Length characters or
// the rest of the text.
struct CharacterSpan {
    int64_t start = 1;
    std::optional<int64_t> length;
};
Result<CharacterSpan> character_span(Vm& vm, const ast::MemberStep& s);
// .Text = v (or .Caption): that part of the one cell's text becomes v.
Status assign_characters(Vm& vm, const RangeRef& range, const CharacterSpan& span, const std::string& member,
                         const Variant& value);
// .Delete removes that part; .Insert is refused.
Status call_characters(Vm& vm, const RangeRef& range, const CharacterSpan& span, const std::string& member);
// .Text, .Caption and .Count read.
Result<Variant> read_characters(const Vm& vm, const RangeRef& range, const CharacterSpan& span,
                                const std::string& member);

// ---- Forms that belong to the workbook and object layers ----
Failure unsupported_form(std::string_view what);
// A form this interpreter refuses: "{what} is not supported (line {})", with
// the line of the statement that runs.
Failure not_supported(const Vm& vm, std::string_view what);
// The same with what to write instead: "{what} is not supported: {instead} (line {})".
Failure not_supported(const Vm& vm, std::string_view what, std::string_view instead);
// A member through a name that holds neither an object nor a record.
inline Failure object_required() { return verdamo_types::fail("Object required"); }
// A range whose every cell the run's edits deleted names nothing: any use of
// it is VBA's error 424.
inline Status check_live(const RangeRef& range) { return range.deleted ? Status(object_required()) : Status{}; }
// Whether the name holds a record (a variable of a user-defined type).
bool holds_record(const Vm& vm, const std::string& name);

// ---- Members not carried out (member_effects.cpp) ----
// How a member is written: called as a method, assigned or read as a
// property, or a path of members.
enum class MemberUse : uint8_t { Method, Property, Member };
std::string_view object_kind_name(const ObjectRef& obj);
// The SECURITY failure for an effect outside the workbook (naming `written`,
// or object.path without it), success for a harmless member, and for a mere
// read when the member stands `alone` as a statement; else the failure
// "{object} {method|property|member} '{path}' is not implemented".
Status unmodelled_member(std::string_view object, MemberUse use, std::span<const std::string> path,
                         std::string_view written, bool alone = false);
// A statement of a member path on a name or the With subject (obj.a.b alone).
Status member_path_statement(Vm& vm, const St::Skipped& s);
// A read of such a member: refused (SECURITY), or not supported: a harmless
// member (.Font.Bold) has no value here to read.
Result<Variant> unmodelled_read(const Vm& vm, std::string_view object, std::span<const std::string> path);
Failure refuse_call(std::string_view written);
// CallByName(object, name, ...) as written: refused as the member it names
// would be when that is an effect outside the workbook; not carried otherwise.
Failure call_by_name(Vm& vm, const ast::ExprList& args, std::string_view written);

// ---- Objects (objects.cpp) ----
// A heap object (Collection, Dictionary, class instance) lost a reference:
// the next reclaim pass has work to do.
void note_dropped_ref(Vm& vm, const ObjectRef& old);
// A new heap object: unreachable until something holds it.
void note_created(Vm& vm, const ObjectRef& obj);
// Something (a variable, element, item, With subject) now holds the object.
void note_stored(Vm& vm, const ObjectRef& obj);
// The heap object `id` of `heap` (vm.collections, dictionaries or
// class_instances, whose set of range holders `holders` is) now holds `obj`: a
// Range makes it one that layout edits visit. Ids of reclaimed objects are
// dropped once they could outnumber the live ones.
template <typename Heap>
void note_range_holder(std::unordered_set<uint64_t>& holders, const Heap& heap, uint64_t id, const ObjectRef& obj) {
    if (obj.kind() != ObjectRef::Kind::Range || !holders.insert(id).second) return;
    if (holders.size() > 2 * heap.size() + 64) std::erase_if(holders, [&](uint64_t h) { return !heap.count(h); });
}
// Keeps a set-aside reference reachable until it is released (last in, first out).
void hold_ref(Vm& vm, const ObjectRef& obj);
// An object a Function or Property Get hands out: a root until the statement
// that called it ends.
void note_in_flight(Vm& vm, const ObjectRef& obj);
void release_ref(Vm& vm, const ObjectRef& obj);
// Evaluates `e` with `obj`, when a Range, held where layout edits find it:
// the range an assignment named before its right-hand side follows the rows,
// columns and cells a call there inserts or deletes, as a live Range does.
Result<Variant> eval_holding_range(Vm& vm, ObjectRef& obj, const ast::Expr& e);
// hold_ref for a scope: released on every path out.
class HeldRef {
public:
    HeldRef(Vm& vm, ObjectRef obj) : vm_(vm), obj_(std::move(obj)) { hold_ref(vm_, obj_); }
    ~HeldRef() { release_ref(vm_, obj_); }
    HeldRef(const HeldRef&) = delete;
    HeldRef& operator=(const HeldRef&) = delete;

private:
    Vm& vm_;
    ObjectRef obj_;
};
// Fails only for a name bound to Nothing.
Status require_live_object(const Vm& vm, const std::string& name);
// An object by bare name: the object variable, else Me's object field while
// a class procedure runs, else the sheet of that code name unless a variable
// of the name hides it; null for none of these.
const ObjectRef* find_object_name(const Vm& vm, const std::string& name);
// The sheet whose code name is `name` (Sheet1), as an object, unless a
// variable of that name hides it; null for none.
const ObjectRef* code_name_object(const Vm& vm, const std::string& name);
// Whether a name used as an object is a code name as the application makes
// them (Sheet2) that no sheet of this workbook has, and no variable either.
bool unknown_code_name(const Vm& vm, const std::string& name);
// VBA's Object required for such a name, saying how to name a sheet instead.
verdamo_types::Failure no_such_object(const std::string& name);
// A name written with indexes, name(i) = v or name(i): the object variable,
// else Me's object field unless a variable of that name hides it.
const ObjectRef* indexed_object_name(Vm& vm, const std::string& name, uint32_t& slot);
// The class of the running instance, if a class procedure runs.
const ClassDefinition* running_class(const Vm& vm);
// ThisWorkbook and ActiveWorkbook: the one workbook, by either name.
inline bool names_workbook(std::string_view name) { return name == "thisworkbook" || name == "activeworkbook"; }
// Whether the innermost With subject is the Workbooks collection.
inline bool with_workbooks(const Vm& vm) {
    return !vm.with_stack.empty() && std::holds_alternative<WithValue::Workbooks>(vm.with_stack.back().v);
}
inline const ObjectRef* lookup_object_name(const Vm& vm, const std::string& name) {
    if (vm.object_vars.empty() && vm.class_instance_stack.empty() && vm.sheet_code_names.empty()) return nullptr;
    return find_object_name(vm, name);
}
Result<ObjectRef> resolve_object_name(Vm& vm, const std::string& name);
// The object a bare name stands for: Me, an object variable, Me's object
// field, else a Function (or Me's Property Get) giving an object, called
// without arguments (D.Add k, v; Target.Value = 1). None for a name that is
// none of these, or whose Function a variable of that name hides.
std::optional<Result<ObjectRef>> named_object(Vm& vm, const std::string& name);
// The range held by a sheet qualifier that names a Range object (by bare name).
const RangeRef* range_variable(const Vm& vm, const ast::Expr& sheet);
// The target of a member, method or property: a name, or the innermost With
// subject when absent (none when that subject is no object).
Result<std::optional<ObjectRef>> object_target_ref(Vm& vm, const std::optional<std::string>& target);
// Whether `target` (absent: the With subject) is the workbook's Names, which
// no macro variable of that name hides.
bool names_workbook_names(const Vm& vm, const std::optional<std::string>& target);
// Names.Add in any form (a statement, a value, With Names ... .Add) is
// refused: the workbook's names are not added to by a macro.
Status refuse_names_add(const Vm& vm, const std::optional<std::string>& target, std::string_view method);
std::optional<std::string> object_target_static_type(const Vm& vm, const std::optional<std::string>& target);
Result<ObjectRef> object_array_item(Vm& vm, const std::string& name, const ast::ExprList& indices);
// obj = v, where obj is an element of an array of objects or a Function's
// object result: its default member, a Range's Value.
Status assign_object_default(Vm& vm, const ObjectRef& obj, const Variant& value);
Result<RangeRef> expect_range_ref(const ObjectRef& obj, std::string_view context);
bool object_ref_matches_type(const Vm& vm, const ObjectRef& obj, const std::string& type_name);
// Whether the array's element type lets it hold a Range (As Range, Object, Variant).
inline bool admits_range(const Vm& vm, const ObjectArray& a) {
    return object_ref_matches_type(vm, ObjectRef{ObjectRef::Range{}}, a.element_type);
}
// Checks the declared type, binds, and runs a reclaim pass every 32nd time.
Status assign_object_variable(Vm& vm, const std::string& name, ObjectRef obj);

// ---- With blocks (with_blocks.cpp) ----
Result<WithValue> current_with(const Vm& vm);
Result<WithValue> eval_with_target(Vm& vm, const ast::WithTarget& target);
Status write_with_member(Vm& vm, const ast::WithMember& member, const Variant& value);
// Application.Setting = value (a path: Application.ActiveWindow.Zoom = 80).
Status application_setting(Vm& vm, const std::vector<std::string>& path, const Variant& value);
// Application.Setting read: EnableEvents, Calculation and CutCopyMode as the
// model holds them, the settings that change nothing as the run last wrote
// them; any other member is refused, naming it.
Result<Variant> read_application_member(Vm& vm, const std::vector<std::string>& path);
Result<Variant> read_with_member(Vm& vm, const std::vector<std::string>& path);

// ---- Collections and Dictionaries (containers.cpp) ----
Result<uint64_t> collection_id(Vm& vm, const std::string& name);
Result<uint64_t> dictionary_id(Vm& vm, const std::string& name);
Result<uint64_t> collection_target_id(Vm& vm, const std::optional<std::string>& target);
Result<std::optional<uint64_t>> collection_target_class_id(Vm& vm, const std::optional<std::string>& target);
Result<std::optional<ObjectRef::Range>> collection_target_range_ref(Vm& vm, const std::optional<std::string>& target);
// The Collection or Dictionary a target names (an object variable, Me's
// field, a Function or Me's Property Get giving one) or, absent, the With
// subject; none for anything else.
Result<std::optional<ObjectRef>> container_target(Vm& vm, const std::optional<std::string>& target);
Result<std::string> collection_key(const Variant& v);
Result<std::string> dictionary_key(const Variant& v, int64_t mode);
// 0-based; a Str is a key (ASCII case ignored), anything else a 1-based index.
Result<size_t> collection_position(Vm& vm, uint64_t id, const Variant& index);
Result<CollectionValue> collection_value(Vm& vm, uint64_t id, const Variant& index);
Result<Variant> collection_scalar_value(Vm& vm, uint64_t id, const Variant& index);
Result<ObjectRef> collection_object_value(Vm& vm, uint64_t id, const Variant& index);
Result<Variant> dictionary_scalar_value(Vm& vm, uint64_t id, const Variant& key);
// d(key), d.Item(key): the item; a key not there is added with Empty, as VBA reads it.
Result<CollectionValue> dictionary_item(Vm& vm, uint64_t id, const Variant& key);
// d(key) = value, d.Item(key) = value: replaces the item, or adds the key.
Status set_dictionary_item(Vm& vm, uint64_t id, const Variant& key, CollectionValue item);
// The same with the key written as the one index of d(key) or d.Item(key).
Status set_dictionary_item_at(Vm& vm, const std::string& name, uint64_t id, const ast::ExprList& keys,
                              CollectionValue item);
Result<bool> dictionary_exists(Vm& vm, uint64_t id, const Variant& key);
Status dictionary_remove_all(Vm& vm, uint64_t id);
// Add and Remove on a Collection or Dictionary reached otherwise than by its
// name (h.Items.Add 5): as the statements on a name.
Status container_add(Vm& vm, const ObjectRef& obj, const St::CollectionAdd& s);
Status container_remove(Vm& vm, const ObjectRef& obj, const Ex& key);
Result<int64_t> dictionary_count(Vm& vm, uint64_t id);
Result<int64_t> collection_count(Vm& vm, uint64_t id);
// What an Add stores: an object from an object variable or element, else a value.
Result<CollectionValue> eval_collection_value(Vm& vm, const Ex& e);
Status run_collection_for_each(Vm& vm, const std::string& var, uint64_t id, const ast::Body& body);
// Mark and sweep from the object variables, object arrays, With subjects and
// running loops; skipped when nothing was created or dropped since the last,
// and deferred (unless `force`) while no class instance could observe it.
void reclaim_unreachable_collections(Vm& vm, bool force = false);
// A pass that runs no macro code. Quiet: an unreachable instance whose
// Class_Terminate has yet to run stays, with what it reaches, for the next
// ordinary pass; everything else unreachable goes. Dropping (a run that
// ended abnormally, as VBA's End): every unreachable object goes, and no
// Class_Terminate runs.
enum class QuietReclaim : uint8_t { KeepTerminating, DropAll };
void reclaim_without_running_code(Vm& vm, QuietReclaim mode);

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

// ---- Object statements (objects.cpp, containers.cpp, with_blocks.cpp, member_statements.cpp) ----
Status exec_arm(Vm&, const St::SetObject&);
Status exec_arm(Vm&, const St::DimObject&);
Status exec_arm(Vm&, const St::SetArrayItem&);
Status exec_arm(Vm&, const St::CollectionAdd&);
Status exec_arm(Vm&, const St::CollectionRemove&);
Status exec_arm(Vm&, const St::With&);
Status exec_arm(Vm&, const St::WithAssign&);
Status exec_arm(Vm&, const St::ObjectPropertyAssign&);
Status exec_arm(Vm&, const St::MemberCallAssign&);
Status exec_arm(Vm&, const St::SetProperty&);
Status exec_arm(Vm&, const St::MethodCall&);

// ---- Workbook statements (exec_range.cpp, exec_sheets.cpp) ----
Status exec_arm(Vm&, const St::CellWrite&);
Status exec_arm(Vm&, const St::RangeWrite&);
Status exec_arm(Vm&, const St::SheetCellWrite&);
Status exec_arm(Vm&, const St::SheetRangeWrite&);
Status exec_arm(Vm&, const St::SheetsAdd&);
// Sheets.Add with its arguments (Before, After, Count, Type): the key of the
// last sheet added, which is now the active one.
Result<std::string> add_sheets(Vm& vm, const ast::MemberStep& add);
Status exec_arm(Vm&, const St::SheetDelete&);
Status exec_arm(Vm&, const St::SheetActivate&);
// ---- Member chains on ranges, sheets and the workbook (member_chain.cpp) ----
// Range("A1").Resize(2, 2).Value = v, ws.UsedRange.ClearContents and the
// reads of such chains: VBA's effect, a formatting member's no-op, or a
// failure naming the member.
Status exec_arm(Vm&, const St::MemberChain&);
// Argument `pos` of a member by position, or the one named `name`; null
// when absent.
const ast::Expr* step_arg(const ast::MemberStep& s, size_t pos, std::string_view name);
// The step with the arguments it names put at the positions of `params`, as
// VBA binds them (a parameter no argument fills is a position left empty);
// "Named argument not found: {}" for a name `params` lacks.
Result<ast::MemberStep> bind_step_names(const ast::MemberStep& s, const std::vector<std::string>& params);
bool names_arguments(const ast::MemberStep& s);
// A method's arguments by position up to its count of `names`, or by those
// names; else "{method}: too many arguments" or "unknown argument".
Status check_args(const ast::MemberStep& s, std::initializer_list<std::string_view> names, std::string_view method);
// Argument `pos` (or `name`) evaluated; none when absent. number_arg converts it.
Result<std::optional<Variant>> arg_value(Vm& vm, const ast::MemberStep& s, size_t pos, std::string_view name);
Result<std::optional<double>> number_arg(Vm& vm, const ast::MemberStep& s, size_t pos, std::string_view name);
// The range an argument names: Range("A1"), Cells(1, 2), ws.Range(...), a
// Range variable or any chain naming a range; any other value is an address,
// on `sheet` or, given `within`, relative to that range.
Result<RangeRef> range_argument(Vm& vm, const ast::Expr& e, const std::string& sheet, const RangeRef* within);
// The block of filled cells around (row, col) that empty rows and columns
// bound (Range.CurrentRegion).
Result<Rect> region_around(Vm& vm, const std::string& sheet, uint32_t row, uint32_t col);
// obj.Member(args) read as a value on a Range or Worksheet: r.Address(False, False).
Result<Variant> read_member_call(Vm& vm, const ObjectRef& target, const std::string& member, const ast::ExprList& args);
// ---- Range and sheet methods (range_methods.cpp) ----
// Copy, PasteSpecial, Clear, Delete, Insert, Sort, AutoFilter (and Paste)
// of a range, however the range was named; else "not implemented".
Status call_range_method(Vm& vm, const RangeRef& range, const ast::MemberStep& call);
bool is_range_method(std::string_view name);
// Paste and ShowAllData of a worksheet; else "not implemented".
Status call_sheet_method(Vm& vm, const std::string& key, const ast::MemberStep& call);
// obj.a.b = v and .a.b = v on a Range or Worksheet object: the same walk.
// `static_type`: the declared type `target` is reached through, for a class
// instance's first member (its interface view).
Status assign_member_path(Vm& vm, const ObjectRef& target, std::span<const std::string> path, const Variant& value,
                          const std::optional<std::string>& static_type = std::nullopt);
Result<Variant> read_member_path(Vm& vm, const ObjectRef& target, std::span<const std::string> path,
                                 const std::optional<std::string>& static_type = std::nullopt);
// Workbooks(key): the key must name the loaded workbook, else VBA's error 9.
Status check_workbook_key(Vm& vm, const ast::Expr& key);
// A workbook's path the walk reads (.Worksheets.Count, .ActiveSheet.Name);
// its other members are read by the unmodelled-member rule.
bool walks_from_workbook(std::span<const std::string> path);
// obj.a.b alone as a statement: the last member called as a method, with
// the arguments of `call` when given.
Status call_member_path(Vm& vm, const ObjectRef& target, std::span<const std::string> path,
                        const ast::MemberStep* call = nullptr);
// Set x = Range(Cells(1, 1), Cells(2, 2)), With Range("A1").Resize(2): the
// object the whole chain names. A chain through a formatting member (With
// Range("A1").Font) names no object: with `formatting` given it is set and
// Nothing comes back, else that fails naming the member.
Result<ObjectRef> chain_object(Vm& vm, const Ex::MemberChain& chain, bool* formatting = nullptr);
// What For Each walks when its source is a chain: the object it reaches, or
// (sheets) the workbook whose Worksheets or Sheets the chain ends in.
struct ForEachTarget {
    ObjectRef object;
    bool sheets = false;
};
Result<ForEachTarget> for_each_target(Vm& vm, const Ex::MemberChain& chain);
// The cells of one kind inside `range` (SpecialCells(type[, value])), each
// argument truncated to a whole number; no cell is VBA's error 1004.
Result<RangeRef> special_cells_of(Vm& vm, const RangeRef& range, const Ex& type, const Ex* value);
// ws.Cells(r, c), or ws.Cells(n): the n-th cell of the sheet, row by row.
Result<RangeRef> sheet_cell(Vm& vm, const std::string& key, const ast::ExprList& args, std::string_view member);
// obj.Member(args) as an object: ws.Range(ws.Cells(1, 1), ws.Cells(2, 2)).
// On a class instance: its Function or Property Get (see class_member_takes_args).
Result<ObjectRef> member_object(Vm& vm, const ObjectRef& obj, const std::string& member, const ast::ExprList& args,
                                const std::optional<std::string>& static_type = std::nullopt);
// A range's default member at `args`: a cell, or of whole lines, a line.
Result<ObjectRef> range_item(Vm& vm, const ObjectRef::Range& r, const ast::ExprList& args);
inline Result<RangeRef> range_item_ref(Vm& vm, const ObjectRef::Range& r, const ast::ExprList& args) {
    const ObjectRef o = VD_TRY(range_item(vm, r, args));
    return std::get<ObjectRef::Range>(o.value).range;
}
// One member of an object, as a chain takes it: assigned (a member that
// gives an object takes the value through its default member, as
// r.Offset(0, 2) = 7 and c(1)(2) = 7 do), read, or called. `static_type`:
// the declared type the object was reached through (interface views);
// `written`: the object as the statement names it, for the refusal of
// assigning a Collection's item.
Status assign_object_member(Vm& vm, const ObjectRef& obj, const ast::MemberStep& member, const Variant& value,
                            const std::optional<std::string>& static_type = std::nullopt,
                            std::string_view written = {});
Result<Variant> read_object_member(Vm& vm, const ObjectRef& obj, const ast::MemberStep& member,
                                   const std::optional<std::string>& static_type = std::nullopt);
Status call_object_member(Vm& vm, const ObjectRef& obj, const ast::MemberStep& member,
                          const std::optional<std::string>& static_type = std::nullopt);
// Add, Remove and RemoveAll of a Collection or Dictionary, with the
// arguments as written (by position or by name); any other method fails.
Status container_method(Vm& vm, const ObjectRef& obj, const ast::MemberStep& call);
// d.CompareMode = v: 0 or 1, changed only while the Dictionary is empty.
Status set_compare_mode(Vm& vm, uint64_t id, const Variant& v);
// Range.Text: the text the first area's cells show under their number
// formats (General when they have none); Null when they differ.
Result<Variant> range_text(const Vm& vm, const RangeRef& range);
// Range.Formula read: a cell's formula, or its constant as typed; a block
// gives an array of them.
Result<Variant> range_formula(const Vm& vm, const RangeRef& range);
// Range.NumberFormat: the code the range's cells share ("General" where
// none is set), Null when they differ; set, each cell of the range takes it.
Result<Variant> range_number_format(const Vm& vm, const RangeRef& range);
Status set_range_number_format(Vm& vm, const RangeRef& range, const Variant& value);
// Range.Style = name: a built-in style's number format (Normal, Percent,
// Comma, Currency and their [0] forms), as NumberFormat sets it; any other
// style, and the rest of a style, has no effect.
Status set_range_style(Vm& vm, const RangeRef& range, const Variant& value);
// One cell's text as shown (its value under its number format) and its
// formula (or constant as typed); empty for an empty cell.
std::string cell_shown_text(const Vm& vm, const std::string& key, uint32_t row, uint32_t col);
std::string cell_formula_text(const Vm& vm, const std::string& key, uint32_t row, uint32_t col);
// The same as the formula bar shows it, where a percent constant reads 25%
// (what Find searches with LookIn:=xlFormulas).
std::string cell_entry_text(const Vm& vm, const std::string& key, uint32_t row, uint32_t col);
// Range.Find(What, [After], [LookIn], [LookAt], [SearchOrder],
// [SearchDirection], [MatchCase], [MatchByte], [SearchFormat]), FindNext
// and FindPrevious([After]): the cell found, or Nothing.
Result<ObjectRef> range_find(Vm& vm, const RangeRef& range, const ast::MemberStep& call);
// Range.Name = v: a workbook name for the range's areas, with their sheet.
Status define_range_name(Vm& vm, const RangeRef& range, const Variant& value);
Status exec_arm(Vm&, const St::SheetPropertyWrite&);
Status exec_arm(Vm&, const St::SheetProtect&);
Status exec_arm(Vm&, const St::WithSheet&);
Status exec_arm(Vm&, const St::SetCalculation&);
Status exec_arm(Vm&, const St::ApplicationSetting&);

// ---- Workbook reads (eval_range.cpp); eval_expr.cpp brings them in beside its own arms ----
namespace reads {
Result<Variant> eval_arm(Vm&, const Ex::CellsValue&);
Result<Variant> eval_arm(Vm&, const Ex::RangeValue&);
Result<Variant> eval_arm(Vm&, const Ex::CellsEnd&);
Result<Variant> eval_arm(Vm&, const Ex::SheetCellValue&);
Result<Variant> eval_arm(Vm&, const Ex::SheetRangeValue&);
Result<Variant> eval_arm(Vm&, const Ex::ActiveSheet&);
Result<Variant> eval_arm(Vm&, const Ex::SheetVar&);
Result<Variant> eval_arm(Vm&, const Ex::WorkbookSheet&);
Result<Variant> eval_arm(Vm&, const Ex::ItemAccess&);
Result<Variant> eval_arm(Vm&, const Ex::MemberCall&);
Result<Variant> eval_arm(Vm&, const Ex::MemberChain&);
// Member reads of Range, Worksheet and Workbook objects; none for the object
// kinds that the object layer reads.
std::optional<Result<Variant>> object_member(Vm& vm, const std::string& object, const std::string& member);
// A member of a worksheet, range or workbook object; none for other kinds.
std::optional<Result<Variant>> object_member_of(Vm& vm, const ObjectRef& obj, const std::string& member);
std::optional<Result<Variant>> object_member_chain(Vm& vm, const std::string& object,
                                                   const std::vector<std::string>& members);
}  // namespace reads

// The work units a text or an array weighs by its size; 0 for anything else.
inline uint64_t work_units(const Variant& v) {
    if (v.is_str()) return v.as_str().size() / verdamo_types::WORK_UNIT_BYTES;
    if (v.is_vba_array()) return v.as_vba_array().elements.size() / verdamo_types::WORK_UNIT_ELEMENTS;
    if (v.is_array()) return v.as_array().values.size() / verdamo_types::WORK_UNIT_ELEMENTS;
    return 0;
}

// A copy of a text or an array, weighed by its size against the run's
// deadline (noticed at the next tick).
inline void charge_copy(const Variant& v) { verdamo_types::work_charge_later(work_units(v)); }

// ---- Operands (operands.cpp) ----
// A value under evaluation: a Scalar while its kind allows, else a Variant.
// Operators, conditions, subscripts and arguments take their operands in
// this form, so loop arithmetic makes no Variant until a result is stored.
struct Operand {
    Scalar s;  // the value while is_scalar (Empty at first)
    bool is_scalar = true;
    union {
        Variant v;  // the value otherwise; constructed only then
    };

    Operand() {}
    Operand(const Operand&) = delete;
    Operand& operator=(const Operand&) = delete;
    ~Operand() { drop(); }

    void set(const Scalar& x) {
        drop();
        s = x;
    }
    // A copy of a stored value (a variable, an element).
    void set_copy(const Variant& x) {
        drop();
        if (!Scalar::from(x, s)) {
            new (&v) Variant(x);
            is_scalar = false;
            charge_copy(v);
        }
    }
    // A computed value, kept as a scalar when it is one.
    void set(Variant x) {
        drop();
        if (!Scalar::from(x, s)) {
            new (&v) Variant(std::move(x));
            is_scalar = false;
        }
    }
    Variant take() { return is_scalar ? s.variant() : std::move(v); }
    // Stores the value into a variable or element.
    void store(Variant& target) {
        if (is_scalar) {
            s.store(target);
        } else {
            target = std::move(v);
        }
    }
    bool truthy() const { return is_scalar ? s.truthy() : is_truthy(v); }

private:
    void drop() {
        if (!is_scalar) {
            v.~Variant();
            is_scalar = true;
        }
    }
};

// ---- Stores into declared types (declared_types.cpp converts) ----
// Stores a value into a variable, element or field declared with the tag's
// type, converted; a failed conversion stores nothing.
inline Status store_converted(uint8_t tag, Variant& target, Operand& v) {
    if (converts(tag)) {
        if (!v.is_scalar) {
            VD_CHECK(convert_declared(tag, v.v));
        } else if (!convert_declared_scalar(tag, v.s)) {
            Variant x = v.s.variant();
            VD_CHECK(convert_declared(tag, x));
            target = std::move(x);
            return {};
        }
    }
    v.store(target);
    return {};
}
inline Status store_converted(uint8_t tag, Variant& target, Variant v) {
    if (converts(tag)) VD_CHECK(convert_declared(tag, v));
    target = std::move(v);
    return {};
}
// The same into a variable's slot, which it binds.
template <typename V>
Status store_variable(Vm& vm, VarTable::Slot& slot, V&& v) {
    VD_CHECK(store_converted(slot.tag, slot.entry.second, std::forward<V>(v)));
    vm.globals.mark_bound(slot);
    return {};
}
// A member of a record: converted to the member's declared type.
Status set_record_member(verdamo_types::Record& r, const std::string& name, Variant v);
// eval_expr into an Operand.
Status eval_operand(Vm& vm, const Ex& e, Operand& out);
// A literal (a number, text, Boolean or date written in the source, or a
// negated number): a typed value to the comparison rules, not a Variant.
bool is_typed_literal(const Ex& e);
// Literals, bound variables holding scalars, elements of arrays, and the
// operators on them, evaluated without a Status or an Operand. None of these
// can run code or change anything, so `false` (a part of another kind, or a
// failure to report) leaves nothing to undo: the general path then
// evaluates the same expression again.
bool pure_scalar(Vm& vm, const Ex& e, Scalar& out);
// The element a(i, ...) of a VbaArray variable when nothing else answers to
// the name first (see eval_call_into) and the subscripts are plain scalars.
bool pure_element(Vm& vm, const Ex::Call& e, Scalar& out);
// eval_expr then vba_to_f64.
Result<double> eval_number(Vm& vm, const Ex& e);
// eval_expr then the value budgets: what every assignment stores.
Status eval_checked(Vm& vm, const Ex& e, Operand& out);

// Subscripts evaluated as eval_array_indices does (each converted and
// truncated toward zero), held inline up to four.
class Subscripts {
public:
    Status eval(Vm& vm, const ast::ExprList& exprs);
    std::span<const int64_t> view() const {
        return n_ <= small_.size() ? std::span<const int64_t>(small_.data(), n_) : std::span<const int64_t>(large_);
    }
    std::vector<int64_t> vector() const {
        auto v = view();
        return {v.begin(), v.end()};
    }

private:
    std::array<int64_t, 4> small_{};
    std::vector<int64_t> large_;
    size_t n_ = 0;
};
// The position of an element (VbaArray::linear_index_for, within the
// elements); none when out of range.
std::optional<size_t> element_position(const verdamo_types::VbaArray& a, std::span<const int64_t> idx);

// call_function with the result in an Operand. A Function whose result is
// an object gives it to `object_out` when one is given (`out` Empty), else
// the object's value (a Range's cells; other objects have none).
Status call_function_into(Vm& vm, const ast::FuncDef& fn, std::span<Variant> args, Operand& out,
                          ArgRefs* refs = nullptr, const ObjectArgs* objects = nullptr,
                          std::optional<ObjectRef>* object_out = nullptr);
// Whether a Function's result is an object: declared As an object type, or
// Set in its body (a Variant holding one).
bool returns_object(const Vm& vm, const ast::FuncDef& fn);
// name(args) of such a module Function, or of Me's Function declared As an
// object type: the object it gives (a Variant Function that gave a value:
// that value). None when no such Function has the name.
std::optional<Result<RuntimeArg>> call_object_function(Vm& vm, const std::string& name, const ast::ExprList& args);
// Whether call_object_function would call one.
bool is_object_function(const Vm& vm, const std::string& name);
// Whether the innermost running procedure has that name.
inline bool running_procedure(const Vm& vm, std::string_view name) {
    return !vm.call_stack.empty() && vm.call_stack.back().procedure == name;
}

// ---- Expression arms that live outside eval_expr.cpp ----
Status eval_binop_into(Vm& vm, const Ex::BinOp& e, Operand& out);
// Neg (negate) or Not of an operand: on a scalar directly, else by the rules
// of Variants (Null stays Null; the failures of non-numbers).
Status eval_unary_into(Vm& vm, const Ex& operand, bool negate, Operand& out);
Status eval_call_into(Vm& vm, const Ex::Call& call, Operand& out);
// An object where a value is wanted: a Range gives its Value.
Status object_value(Vm& vm, const ObjectRef& obj, Operand& out);
// A named constant of VBA's or the application's object library (lower case).
std::optional<int64_t> library_constant(std::string_view lower_name);
Result<Variant> eval_named_constant(Vm& vm, const std::string& name, bool& found);

// ---- Reading objects (eval_expr.cpp) ----
// Count and CompareMode of a Collection or Dictionary (Keys and Items as
// arrays refused); any other member fails. None for another object.
std::optional<Result<Variant>> container_member(Vm& vm, const ObjectRef& obj, const std::string& member);
// The default item of an object read as a value: a Range's cell, a
// Collection's or a Dictionary's item, a class's Item.
Result<Variant> item_of_object(Vm& vm, const ObjectRef& obj, const ast::ExprList& args);
// The element of an array value at the subscripts (`name` names it in a
// subscript failure); Type mismatch for a value that is no array.
Result<Variant> element_of(Vm& vm, const Variant& v, const ast::ExprList& args, const std::string& name);

}  // namespace vm::interp
