// Running a macro: the per-run reset, registering a module's or a project's
// procedures, class modules and Types, the compile check, the entry Sub, and
// the state a nested run (an event handler inside a macro) must hand back.
#include <algorithm>
#include <new>
#include <unordered_set>

#include "vba/compile_check.h"
#include "vba/effects.h"
#include "vba/deep_stack.h"
#include "vba/locals.h"
#include "vba/named_args.h"
#include "vba/parser.h"
#include "vba/project.h"
#include "types/unicode.h"
#include "vm/macro/interp.h"
#include "types/keyed_hash.h"

namespace vm::interp {

namespace {

// Native stack bytes calls may use: most of the private run stack, or a
// modest share of a caller's stack when no private one could be had.
constexpr size_t DEEP_STACK_CALL_BUDGET = parser::DEEP_STACK_BYTES - (size_t{16} << 20);
constexpr size_t SHARED_STACK_CALL_BUDGET = size_t{1} << 20;

std::optional<std::string> lower_opt(const std::optional<std::string>& s) {
    if (!s) return std::nullopt;
    return parser::fold_name(*s);
}

void clear_append_positions(Vm& vm) {
    std::vector<std::string> keys;
    for (const auto& [key, map] : vm.all_cells()) {
        if (vm.append_row(key)) keys.push_back(key);
    }
    for (const auto& k : keys) vm.set_append_row(k, std::nullopt);
}

// A run that failed (an error, the deadline, a budget) ends as VBA's End
// does: what nothing refers to any more goes without its Class_Terminate,
// and nothing of the run waits for the next.
void end_abnormally(Vm& vm) {
    vm.in_flight_refs.clear();
    vm.reclaim_pending = true;
    reclaim_without_running_code(vm, QuietReclaim::DropAll);
    vm.deferred_error.reset();
    vm.memory_temp = 0;
}

// Every refusal for the memory budget begins so.
constexpr std::string_view MEMORY_REFUSAL_PREFIX =
    limits::VBA_MEMORY_BYTES.message.substr(0, limits::VBA_MEMORY_BYTES.message.find('(') + 1);
// What a memory refusal adds when the run's end had to reset the
// module-level variables: values kept from run to run would refuse every
// later run too.
constexpr std::string_view MEMORY_END_RESET =
    "{}; the run ended as VBA's End does: module-level variables were reset, since the values they held "
    "would pass the budget at every later run";

// Ends the run as VBA's End does, once a memory refusal's cause outlives it:
// every module-level and Static variable goes back to its declaration (the
// next run declares them afresh) and every object goes, without its
// Class_Terminate.
void reset_module_state(Vm& vm) {
    vm.globals.clear();
    vm.module_variables.clear();
    vm.entry_locals.clear();
    vm.object_vars.clear();
    vm.object_var_types.clear();
    vm.object_arrays.clear();
    vm.static_owners.clear();
    vm.array_field_owners.clear();
    end_abnormally(vm);
}

// A run refused by the memory budget whose module-level values still pass
// it once the run's own values are gone.
Status end_memory_refusal(Vm& vm, Status st) {
    if (st.ok() || !vm.max_memory_bytes || !st.error().starts_with(MEMORY_REFUSAL_PREFIX)) return st;
    // Measured once the run's own values went, without its MsgBox texts,
    // which the next run drops, and with the workbook as the next run finds
    // it (cells this run added are no part of what a later run holds); a
    // measure the deadline stops proves nothing.
    std::vector<std::string> messages = std::move(vm.msgbox_log);
    vm.msgbox_log.clear();
    vm.memory_workbook_base = vm.workbook_bytes();
    const Status held = measure_memory(vm, true);
    vm.msgbox_log = std::move(messages);
    if (held.ok() || !held.error().starts_with(MEMORY_REFUSAL_PREFIX)) return st;
    reset_module_state(vm);
    static_cast<void>(measure_memory(vm, false));
    return failf(MEMORY_END_RESET, st.error());
}

Failure process_memory_failure(const Vm& vm) {
    return failf(limits::VBA_PROCESS_MEMORY.message,
                 vm.max_memory_bytes ? std::to_string(*vm.max_memory_bytes) : std::string("None"));
}

Status reset_run(Vm& vm, bool nested) {
    clear_append_positions(vm);
    vm.msgbox_log.clear();
    vm.resolution_failure.reset();
    vm.err_number = 0;
    vm.err_description.clear();
    vm.err_source.clear();
    vm.err_help_file.clear();
    vm.err_help_context = 0;
    vm.pending_raise.reset();
    vm.deferred_error.reset();
    if (!nested) {
        // Nothing of an earlier run's jumps, exits or deadline survives.
        vm.instruction_count = 0;
        vm.pending_goto.reset();
        vm.pending_control.reset();
        vm.timeout_trapped = false;
        vm.deadline_probe.rearm();
        vm.call_scratch.saved.clear();
        vm.call_scratch.top = 0;
        vm.call_scratch.hidden.clear();
        vm.memory_temp = 0;
        vm.in_flight_refs.clear();
        vm.cells_at_run_start = stored_cells(vm);
        // The last run's entry Sub left its variables for Vm.variables.
        drop_stale_locals(vm);
        // A run that ended abnormally may have left blocks open.
        vm.with_stack.clear();
        vm.for_each_roots.clear();
        vm.for_each_items.clear();
        // ScreenUpdating and the like start afresh with every macro.
        vm.application_settings.clear();
        // Sheets added before this run are named by their code names in it.
        vm.fresh_code_names.clear();
        // What a run that ended abnormally left unreachable goes without its
        // Class_Terminate (as it should have at that run's end), so no code
        // of an earlier run runs in this one's time.
        vm.reclaim_running = false;
        reclaim_without_running_code(vm, QuietReclaim::DropAll);
        // What an earlier run's RemoveAll left when its deadline came.
        free_retired_dictionaries(vm, false);
    }
    for (const auto& [name, value] : vm.globals) VD_CHECK(vm.check_variant_budget(value));
    // What earlier runs left (module variables, objects) counts from the
    // start; past the budget (a run refused for it left its values), the
    // run may still let go of them, and fails at its first store.
    if (!nested) {
        // The workbook as the run finds it is no part of what it holds;
        // what it adds is.
        vm.memory_workbook_base = vm.workbook_bytes();
        VD_CHECK(measure_memory(vm, false));
    }
    vm.call_stack.clear();
    vm.class_instance_stack.clear();
    return {};
}

verdamo_types::TextSet procedure_names(const ast::Program& p) {
    verdamo_types::TextSet names;
    for (const auto& s : p.subs) names.insert(s.name);
    for (const auto& f : p.functions) names.insert(f.name);
    return names;
}

// What the procedures of a run share: the module-level variables of the
// standard modules, and the Subs and Functions they can call.
struct SharedNames {
    parser::NameSet variables;
    parser::NameSet procedures;
    parser::NameSet functions;
    void add(const ast::Program& p) {
        if (p.is_class) return;
        for (const auto& f : p.fields) variables.insert(f.name);
        for (const auto& c : p.constants) variables.insert(c.name);
        for (const auto& s : p.subs) procedures.insert(s.name);
        for (const auto& f : p.functions) {
            procedures.insert(f.name);
            functions.insert(f.name);
        }
    }
    parser::LocalScope scope() const { return parser::LocalScope{&variables, nullptr, &procedures, &functions}; }
};

Status register_class(Vm& vm, const ast::Program& p, const std::string& key, const SharedNames& shared) {
    ast::Program program = p;
    VD_CHECK(evaluate_class_constants(vm, program));
    vm.classes[key] = make_class_definition(std::move(program), key, shared.scope());
    return {};
}

// Class modules registered by earlier runs see this run's module-level
// variables, which their procedures share rather than keep for themselves.
// Not inside a running macro, whose class code holds the definitions.
void share_with_registered_classes(Vm& vm, const SharedNames& shared, bool nested) {
    if (nested) return;
    for (auto& [key, def] : vm.classes) {
        if (def.module) def = make_class_definition(*def.module, key, shared.scope());
    }
}

void register_procedures(Vm& vm, ast::Program& p) {
    for (auto& f : p.functions) {
        auto name = f.name;
        vm.functions[name] = std::make_shared<const ast::FuncDef>(std::move(f));
    }
    for (auto& s : p.subs) {
        auto name = s.name;
        vm.subs[name] = std::make_shared<const ast::SubDef>(std::move(s));
    }
}

Status compile_error(Vm& vm, const std::optional<check::CompileError>& e) {
    if (!e) return {};
    vm.current_span = SourceOffsets{e->span.start, e->span.end};
    return fail(e->message);
}

// The constants of a standard module, in source order (one may be built from
// an earlier one), each converted to its declared type; every run evaluates
// them afresh. Procedures read them as module-level names.
Status define_module_constants(Vm& vm, const ast::Program& p) {
    if (p.is_class) return {};
    for (const auto& c : p.constants) {
        vm.module_variables.insert(c.name);
        note_declared_type(vm, c.name, c.type);
        vm.current_span = SourceOffsets{c.span.start, c.span.end};
        VD_CHECK(exec_arm(vm, St::Assign{c.name, c.value}));
    }
    return {};
}

// Module-level variables of a standard module, declared as a Dim inside a
// procedure declares them: a scalar starts at its declared type's empty
// value (Empty untyped), an array with its bounds, an object Nothing (As
// New: a new one). A value already there stays, from run to run.
Status declare_module_variables(Vm& vm, const ast::Program& p) {
    if (p.is_class) return {};
    for (const auto& f : p.fields) {
        const std::string type = f.type_name ? verdamo_types::ascii_lower(*f.type_name) : std::string();
        vm.module_variables.insert(f.name);
        if (f.array) {
            if (type.empty() || (type != "object" && parser::is_vba_builtin_type(type))) {
                VD_CHECK(exec_arm(vm, St::DimArray{f.name, f.dims, type}));
            } else {
                VD_CHECK(exec_arm(vm, St::DimObjectArray{f.name, f.dims, type}));
            }
            continue;
        }
        if (f.is_new && !type.empty()) {
            ast::ObjectExpr init = type == "collection"             ? ast::ObjectExpr(ast::ObjectExpr::NewCollection{})
                                   : type == "scripting.dictionary" ? ast::ObjectExpr(ast::ObjectExpr::NewDictionary{})
                                                                    : ast::ObjectExpr(ast::ObjectExpr::NewClass{type});
            VD_CHECK(exec_arm(vm, St::DimObject{f.name, type, std::move(init)}));
            continue;
        }
        if (!is_object_type_name(vm, type)) {
            auto [it, fresh] = vm.globals.try_emplace(f.name);
            note_declared_type(vm, f.name, typed_default(type) ? type : std::string());
            if (fresh) it->second = typed_default(type).value_or(Variant());
            continue;
        }
        vm.object_var_types[f.name] = type;
        vm.object_vars.try_emplace(f.name);
    }
    return {};
}

// What Option Explicit lets a module name without declaring it: the other
// modules' public variables and constants, and the names this interpreter
// answers by itself (its named constants, the sheets' code names).
check::ExplicitNames explicit_names(Vm& vm, const ast::Project* modules, const std::string& own) {
    check::ExplicitNames out;
    if (modules) {
        for (const auto& [mod, prog] : *modules) {
            if (mod == own || prog.is_class) continue;
            for (const auto& f : prog.fields)
                if (f.visibility == ast::Visibility::Public) out.other_module_variables.insert(f.name);
            for (const auto& c : prog.constants)
                if (c.visibility == ast::Visibility::Public) out.other_module_variables.insert(c.name);
        }
    }
    out.is_known_name = [&vm](const std::string& n) {
        bool found = false;
        (void)eval_named_constant(vm, n, found);
        if (found) return true;
        for (const auto& [key, code] : vm.sheet_code_names)
            if (parser::fold_name(code) == n) return true;
        return false;
    };
    return out;
}

Status call_entry(Vm& vm, const std::shared_ptr<const ast::SubDef>& sub, bool nested) {
    // A run's entry Sub leaves its values until the next run (its objects
    // end with it); a handler run inside a macro gives the interrupted macro
    // its own back.
    Status st = call_sub(vm, *sub, {}, nullptr, nullptr, !nested);
    // What the run left unreachable goes now; a Class_Terminate failure that
    // no statement reported fails a run that otherwise succeeded.
    if (st.ok() || nested) {
        vm.reclaim_pending = true;
        reclaim_unreachable_collections(vm, true);
        if (st.ok() && vm.deferred_error) {
            st = std::move(*vm.deferred_error);
            vm.deferred_error.reset();
        }
    }
    // An event handler inside a macro leaves that to the macro's own reads.
    if (nested) return st;
    st = finish_run_calculation(vm, std::move(st));
    // Work that ended past the deadline is no success, whatever took the
    // failure on the way or read no deadline at the end.
    if (st.ok()) st = probe_deadline_now(vm);
    if (!st.ok()) end_abnormally(vm);
    return end_memory_refusal(vm, std::move(st));
}

Status run_single(Vm& vm, const ast::Program& source, std::string_view name, bool nested) {
    VD_CHECK(reset_run(vm, nested));
    vm.option_base = source.option_base;
    ast::Program program = source;
    parser::resolve_bare_calls(program, procedure_names(program));
    const auto named_error = parser::bind_named_arguments(program);
    check::mark_unmodelled_names(program);
    const auto module = lower_opt(program.module_name);
    for (auto& s : program.subs) s.module = module;
    for (auto& f : program.functions) f.module = module;
    auto check_error =
        named_error ? named_error : check::compile_check_errors(program, {}, explicit_names(vm, nullptr, {}));
    SharedNames shared;
    shared.add(program);
    if (!program.is_class) {
        parser::assign_module_locals(program, shared.scope(), module.value_or(std::string()));
        share_with_registered_classes(vm, shared, nested);
    }
    if (program.is_class) {
        VD_CHECK(register_class(vm, program, module ? *module : std::string("class1"), shared));
        vm.functions.clear();
        vm.subs.clear();
    } else {
        vm.functions.clear();
        vm.subs.clear();
        register_procedures(vm, program);
    }
    auto collisions = parser::find_type_collisions(program);
    if (!collisions.empty()) {
        return failf("duplicate Type '{}' in one module — UDT declarations must be unique", collisions.front());
    }
    VD_CHECK(register_types(vm, program, module));
    VD_CHECK(validate_and_bind_implements(vm));
    VD_CHECK(compile_error(vm, check_error));
    VD_CHECK(define_module_constants(vm, program));
    VD_CHECK(declare_module_variables(vm, program));
    // A class module's text only adds the class: its procedures run through
    // its objects, so there is no Sub of it to call.
    if (program.is_class) {
        const std::string wanted = parser::fold_name(name);
        const bool own = std::any_of(source.subs.begin(), source.subs.end(),
                                     [&](const ast::SubDef& s) { return s.name == wanted; });
        if (!own) return {};
        const std::string cls = program.module_name.value_or("Class1");
        return failf("Sub '{}' belongs to class module '{}': call it through an object of the class "
                     "(Set obj = New {}: obj.{})",
                     name, cls, cls, name);
    }
    auto it = vm.subs.find(parser::fold_name(name));
    if (it == vm.subs.end()) return failf("Sub '{}' not found", name);
    return call_entry(vm, it->second, nested);
}

std::string join_names(const std::vector<std::string>& names) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) out += "', '";
        out += names[i];
    }
    return out;
}

Status run_project(Vm& vm, const ast::Project& source, std::string_view name, bool nested) {
    clear_append_positions(vm);
    // A module VBA would not compile for two procedures of one name, before
    // the same name counts as one across modules.
    for (const auto& [mod, prog] : source) VD_CHECK(compile_error(vm, check::ambiguous_name(prog)));
    if (auto subs = parser::find_cross_module_sub_collisions(source); !subs.empty()) {
        return failf(
            "duplicate Sub '{}' across modules '{}' — cross-module name collisions aren't supported yet; "
            "own-module-first/Private scoping isn't modeled — rename one of them",
            subs.front().first, join_names(subs.front().second));
    }
    if (auto fns = parser::find_cross_module_func_collisions(source); !fns.empty()) {
        return failf(
            "duplicate Function '{}' across modules '{}' — cross-module name collisions aren't supported yet; "
            "own-module-first/Private scoping isn't modeled — rename one of them",
            fns.front().first, join_names(fns.front().second));
    }
    if (auto consts = parser::find_cross_module_const_collisions(source); !consts.empty()) {
        return failf("duplicate module-level name '{}' across modules '{}' — a Const shares its name with another "
                     "module's Const or variable, and module-level names aren't scoped per module yet; rename one "
                     "of them",
                     consts.front().first, join_names(consts.front().second));
    }
    for (const auto& [mod, prog] : source) {
        auto collisions = parser::find_type_collisions(prog);
        if (!collisions.empty()) {
            return failf("duplicate Type '{}' in one module — UDT declarations must be unique", collisions.front());
        }
    }
    ast::Project modules = source;
    for (auto& [mod, prog] : modules) {
        // A class keeps its name as spelled, for TypeName.
        if (prog.is_class && !prog.module_name) prog.module_name = mod;
        mod = parser::fold_name(mod);
        for (auto& s : prog.subs) s.module = mod;
        for (auto& f : prog.functions) f.module = mod;
    }
    parser::resolve_project_bare_calls(modules);
    const auto named_error = parser::bind_project_named_arguments(modules);
    // Declare lines of one module name outside code for every module.
    verdamo_types::TextSet externals;
    for (const auto& [mod, prog] : modules) externals.insert(prog.declares.begin(), prog.declares.end());
    for (auto& [mod, prog] : modules) {
        check::mark_external_calls(prog, externals);
        check::mark_unmodelled_names(prog);
    }
    VD_CHECK(reset_run(vm, nested));
    // Compile-check first: registration moves the procedures out.
    std::optional<check::CompileError> first_error = named_error;
    for (const auto& [mod, prog] : modules) {
        if (first_error) break;
        verdamo_types::TextSet others;
        for (const auto& [other, op] : modules) {
            if (other == mod || op.is_class) continue;
            for (const auto& s : op.subs) others.insert(s.name);
            for (const auto& f : op.functions) others.insert(f.name);
            // Another module's variables are seen only when Public.
            for (const auto& f : op.fields)
                if (f.visibility == ast::Visibility::Public) others.insert(f.name);
            others.insert(op.declares.begin(), op.declares.end());
        }
        first_error = check::compile_check_errors(prog, others, explicit_names(vm, &modules, mod));
        if (first_error) break;
    }
    SharedNames shared;
    for (const auto& [mod, prog] : modules) shared.add(prog);
    for (auto& [mod, prog] : modules) {
        if (!prog.is_class) parser::assign_module_locals(prog, shared.scope(), mod);
    }
    share_with_registered_classes(vm, shared, nested);
    const ast::SubDef* entry = parser::resolve_entrypoint(modules, name);
    std::shared_ptr<const ast::SubDef> entry_copy;
    if (entry) entry_copy = std::make_shared<const ast::SubDef>(*entry);
    vm.functions.clear();
    vm.subs.clear();
    vm.class_instance_stack.clear();
    // Every standard module's constants before the classes' (which may name
    // a Public one) and before any module's variables (whose bounds may);
    // a compile error is the run's answer first.
    if (!first_error) {
        for (const auto& [mod, prog] : modules) VD_CHECK(define_module_constants(vm, prog));
    }
    for (auto& [mod, prog] : modules) {
        if (prog.is_class) {
            VD_CHECK(register_class(vm, prog, mod, shared));
        } else {
            register_procedures(vm, prog);
        }
        VD_CHECK(register_types(vm, prog, mod));
    }
    VD_CHECK(validate_and_bind_implements(vm));
    VD_CHECK(compile_error(vm, first_error));
    for (const auto& [mod, prog] : modules) {
        vm.option_base = prog.option_base;
        VD_CHECK(declare_module_variables(vm, prog));
    }
    vm.option_base = 0;
    if (!entry_copy) return failf("Sub '{}' not found", name);
    return call_entry(vm, entry_copy, nested);
}

// What a run inside a running macro must give back to it.
struct NestedState {
    std::vector<CallFrame> call_stack;
    std::vector<uint64_t> instance_stack;
    int64_t err_number;
    std::string err_description, err_source, err_help_file;
    int64_t err_help_context;
    std::optional<RaisedError> pending_raise;
    std::optional<Failure> deferred_error;
    std::optional<ResolutionFailureKind> resolution_failure;
    int64_t option_base;
    std::optional<std::string> module_context;
    bool compare_text;
    std::vector<std::pair<std::string, std::optional<uint32_t>>> append_rows;
    std::vector<std::string> messages;
    std::optional<std::string> pending_goto;
    std::optional<ExitSignal> pending_control;
    std::optional<SourceOffsets> current_span;
    decltype(VmFields::subs) subs;
    decltype(VmFields::functions) functions;

    explicit NestedState(Vm& vm)
        : call_stack(std::move(vm.call_stack)),
          instance_stack(std::move(vm.class_instance_stack)),
          err_number(vm.err_number),
          err_description(vm.err_description),
          err_source(vm.err_source),
          err_help_file(vm.err_help_file),
          err_help_context(vm.err_help_context),
          pending_raise(std::move(vm.pending_raise)),
          deferred_error(std::move(vm.deferred_error)),
          resolution_failure(vm.resolution_failure),
          option_base(vm.option_base),
          module_context(vm.current_module),
          compare_text(vm.compare_text),
          messages(std::move(vm.msgbox_log)),
          pending_goto(std::move(vm.pending_goto)),
          pending_control(vm.pending_control),
          current_span(vm.current_span),
          subs(vm.subs),
          functions(vm.functions) {
        for (const auto& [key, map] : vm.all_cells()) append_rows.emplace_back(key, vm.append_row(key));
        // The interrupted run's instances stay reachable while the handler runs.
        for (uint64_t id : instance_stack) hold_ref(vm, ObjectRef{ObjectRef::ClassInstance{id}});
        vm.call_stack.clear();
        vm.class_instance_stack.clear();
        vm.msgbox_log.clear();
        vm.pending_goto.reset();
        vm.pending_control.reset();
    }

    void restore(Vm& vm) {
        for (uint64_t id : instance_stack) release_ref(vm, ObjectRef{ObjectRef::ClassInstance{id}});
        vm.call_stack = std::move(call_stack);
        vm.class_instance_stack = std::move(instance_stack);
        vm.err_number = err_number;
        vm.err_description = std::move(err_description);
        vm.err_source = std::move(err_source);
        vm.err_help_file = std::move(err_help_file);
        vm.err_help_context = err_help_context;
        vm.pending_raise = std::move(pending_raise);
        vm.deferred_error = std::move(deferred_error);
        vm.resolution_failure = std::move(resolution_failure);
        vm.option_base = option_base;
        vm.current_module = std::move(module_context);
        vm.compare_text = compare_text;
        for (auto& [key, row] : append_rows) {
            if (vm.sheet_exists(key) && vm.append_row(key) != row) vm.set_append_row(key, row);
        }
        // The handler's messages follow the interrupted run's.
        for (auto& m : vm.msgbox_log) messages.push_back(std::move(m));
        vm.msgbox_log = std::move(messages);
        vm.pending_goto = std::move(pending_goto);
        vm.pending_control = pending_control;
        vm.current_span = current_span;
        vm.subs = std::move(subs);
        vm.functions = std::move(functions);
    }
};

struct TopLevelRun {
    Vm* vm;
    const ast::Program* program;
    const ast::Project* project;
    std::string_view name;
    uintptr_t caller_stack;
    Status result;
};

void run_top_level(void* arg) {
    auto* t = static_cast<TopLevelRun*>(arg);
    Vm& vm = *t->vm;
    char marker = 0;
    const auto here = reinterpret_cast<uintptr_t>(&marker);
    const uintptr_t distance = here > t->caller_stack ? here - t->caller_stack : t->caller_stack - here;
    // Far from the caller's frame means the private stack is in use.
    vm.native_stack_base = here;
    vm.native_stack_budget = distance > (size_t{64} << 20) ? DEEP_STACK_CALL_BUDGET : SHARED_STACK_CALL_BUDGET;
    try {
        t->result = t->program ? run_single(vm, *t->program, t->name, false)
                               : run_project(vm, *t->project, t->name, false);
    } catch (const std::bad_alloc&) {
        t->result = process_memory_failure(vm);
        // The statement stopped anywhere: its write may be half journaled,
        // and what it had raised for its own duration is still up.
        vm.drop_edit_history();
        vm.change_event_suppression = 0;
        vm.reclaim_running = false;
        try {
            end_abnormally(vm);
        } catch (...) {
            // The next run's start drops what this could not.
        }
    } catch (...) {
        t->result = fail("Internal error while running the macro");
    }
    vm.native_stack_base = 0;
    vm.call_stack.clear();
}

Status run_entry(Vm& vm, const ast::Program* program, const ast::Project* project, std::string_view name) {
    if (!vm.call_stack.empty()) {
        // A run inside a running macro: same stack and budget count, fresh
        // error state, and the interrupted run's state handed back.
        NestedState saved(vm);
        Status st;
        try {
            st = program ? run_single(vm, *program, name, true) : run_project(vm, *project, name, true);
        } catch (const std::bad_alloc&) {
            st = process_memory_failure(vm);
            vm.drop_edit_history();
        } catch (...) {
            st = fail("Internal error while running the macro");
        }
        saved.restore(vm);
        return st;
    }
    // Everything the run does (formulas it sets, recalculations, waits)
    // answers to its deadline and to an interrupt.
    // ... and the arrays its formulas build, the temporaries of its block
    // edits and the cells they add ask its memory budget first.
    verdamo_types::MemoryHook memory{&admit_work_memory, &vm, &vm.memory_temp};
    const verdamo_types::JobScope job(vm.deadline_probe, vm.deadline, nullptr, &memory);
    char marker = 0;
    TopLevelRun t{&vm, program, project, name, reinterpret_cast<uintptr_t>(&marker), {}};
    // What is pending now is not the run's making (Vm::begin_run_pending).
    vm.begin_run_pending();
    parser::call_with_deep_stack(&run_top_level, &t);
    vm.end_run_pending();
    return std::move(t.result);
}

}  // namespace

}  // namespace vm::interp

namespace vm {

Status Vm::run_sub(const parser::ast::Program& program, std::string_view name) {
    return interp::run_entry(*this, &program, nullptr, name);
}

Status Vm::run_sub_multi(const std::vector<std::pair<std::string, parser::ast::Program>>& modules,
                         std::string_view name) {
    return interp::run_entry(*this, nullptr, &modules, name);
}

}  // namespace vm
