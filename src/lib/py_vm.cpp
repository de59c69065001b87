// Class Vm: construction, lifetime, budgets and the interpreter's variables.
// The class is assembled from the method tables of the files that define its
// methods, so each group of methods lives in its own file.
#include "lib/py_vm.h"

#include <array>
#include <new>
#include <vector>

#include "lib/args.h"
#include "lib/convert.h"
#include "lib/py_ref.h"
#include "vba/ast.h"
#include "vba/locals.h"
#include "vm/vm.h"

namespace verdamo_binding {

namespace {

// Valid only for objects of the Vm type: PyVm starts with PyObject_HEAD, so both pointers name the
// same address.
PyVm* as_vm(PyObject* o) { return reinterpret_cast<PyVm*>(o); }

// vm_tp_new reads these by position: 0 on_msgbox, 1 timeout_ms, 2 max_memory_bytes.
const Signature NEW_SIG{"Vm",
                        {Param::str("on_msgbox").one_of(MSGBOX_CHOICES).default_str("skip"),
                         Param::u64("timeout_ms").or_none(), MAX_MEMORY_PARAM}};

// Python allocates the object as raw zeroed memory and runs no C++ constructor, so each member
// after the object head is built in place here. A member added to PyVm needs its construction here
// and, if it owns anything, its destruction in vm_dealloc.
PyObject* alloc_vm(PyTypeObject* type, std::unique_ptr<vm::Vm> model, std::optional<uint64_t> timeout,
                   std::optional<CachedProgram> cached) {
    // If this fails, the model still belongs to the parameter and is destroyed on return.
    PyObject* self = type->tp_alloc(type, 0);
    if (!self) return nullptr;
    PyVm* v = as_vm(self);
    new (&v->borrow) BorrowFlag();
    new (&v->model) std::unique_ptr<vm::Vm>(std::move(model));
    new (&v->default_timeout_ms) std::optional<uint64_t>(timeout);
    new (&v->cached) std::optional<CachedProgram>(std::move(cached));
    return self;
}

// The type has no tp_init slot, so all constructor arguments are bound and checked here, before
// the model is made. Both string choices come from MSGBOX_CHOICES, so comparing with "error" is
// enough to tell them apart.
PyObject* vm_tp_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        BoundArgs a;
        if (!bind_args(NEW_SIG, args, kwargs, a)) return nullptr;
        const std::optional<uint64_t> timeout = a.opt_u64(1);
        // None leaves the optional empty and passes, meaning no default timeout; only an explicit
        // 0 is refused.
        if (timeout && *timeout == 0)
            return raise_failure(FailureKind::ArgumentValue, "timeout_ms must be greater than zero");
        std::optional<uint64_t> memory;
        if (!memory_budget_arg(a, 2, memory)) return nullptr;
        auto model = std::make_unique<vm::Vm>();
        model->msgbox_raises = a.str(0) == "error";
        model->max_memory_bytes = memory;
        return alloc_vm(type, std::move(model), timeout, std::nullopt);
    });
}

// Undoes alloc_vm. tp_free only returns the raw memory, so the members' destructors are called by
// hand first; without them the model and the cached program would leak.
void vm_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyVm* v = as_vm(self);
    v->cached.~optional();
    v->default_timeout_ms.~optional();
    v->model.~unique_ptr();
    type->tp_free(self);
    // Each instance of a heap type holds a reference to its type. It is dropped last, through the
    // pointer saved at the top, because tp_free is read from the type and the object's own memory
    // is gone by now.
    Py_DECREF(type);
}

// ---- Budgets ----

struct BudgetParam {
    const char* name;
    uint64_t default_value;
    // A pointer to the member that stores this budget, which lets one loop write all five. An
    // empty optional there means no bound.
    std::optional<uint64_t> vm::VmFields::*field;
};

// The order must match SET_BUDGETS_SIG, because vm_set_budgets uses one index for both: index 1,
// for example, is max_call_depth in each. A mismatch would store one budget's value in another's
// field.
const std::array<BudgetParam, 5> BUDGETS = {{
    {"max_instructions", vm::DEFAULT_MAX_INSTRUCTIONS, &vm::VmFields::max_instructions},
    {"max_call_depth", vm::DEFAULT_MAX_CALL_DEPTH, &vm::VmFields::max_call_depth},
    {"max_string_bytes", vm::DEFAULT_MAX_STRING_BYTES, &vm::VmFields::max_string_bytes},
    {"max_array_elements", vm::DEFAULT_MAX_ARRAY_ELEMENTS, &vm::VmFields::max_array_elements},
    {"max_cells", vm::DEFAULT_MAX_CELLS, &vm::VmFields::max_cells},
}};

// Each parameter has both a default and none_allowed, which keeps two cases apart: an omitted
// keyword gives the default value, while an explicit None gives an empty optional and so lifts the
// bound.
const Signature SET_BUDGETS_SIG{
    "set_budgets",
    {
        Param::u64("max_instructions").default_uint(vm::DEFAULT_MAX_INSTRUCTIONS).none_allowed(),
        Param::usize("max_call_depth").default_uint(vm::DEFAULT_MAX_CALL_DEPTH).none_allowed(),
        Param::usize("max_string_bytes").default_uint(vm::DEFAULT_MAX_STRING_BYTES).none_allowed(),
        Param::usize("max_array_elements").default_uint(vm::DEFAULT_MAX_ARRAY_ELEMENTS).none_allowed(),
        Param::usize("max_cells").default_uint(vm::DEFAULT_MAX_CELLS).none_allowed(),
    }};

// Takes the exclusive borrow because it writes to the model, so it is refused while another call
// has the object borrowed.
PyObject* vm_set_budgets(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_vm(self, BorrowKind::Exclusive, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(SET_BUDGETS_SIG, args, nargs, kwnames, a)) return nullptr;
        // All five are checked before any changes, so a refusal leaves the
        // current budgets in place.
        std::array<std::optional<uint64_t>, BUDGETS.size()> values;
        // With max_instructions=5 and max_cells=0, the loop accepts index 0, fails at index 4 and
        // returns before the writing loop starts, so the old max_instructions stays.
        for (size_t i = 0; i < BUDGETS.size(); ++i) {
            values[i] = a.opt_u64(i);
            if (values[i] && *values[i] == 0)
                return raise_failure(FailureKind::ArgumentValue,
                                     std::string(BUDGETS[i].name) + " must be greater than zero");
        }
        for (size_t i = 0; i < BUDGETS.size(); ++i) (*v.model).*(BUDGETS[i].field) = values[i];
        Py_RETURN_NONE;
    });
}

// ---- Variables ----

const Signature VARIABLES_SIG{"variables", {}};

// Builds a new dict from the interpreter's globals under a shared borrow, since it only reads the
// model. On any failure the PyRef drops the partly filled dict.
PyObject* vm_variables(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_vm(self, BorrowKind::Shared, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(VARIABLES_SIG, args, nargs, kwnames, a)) return nullptr;
        PyRef dict(PyDict_New());
        if (!dict) return nullptr;
        for (const auto& [name, value] : v.model->globals) {
            // A procedure's Static variables and its locals that shadow a
            // module-level name are its own, not the module's.
            if (parser::is_static_name(name) || parser::is_shadow_name(name)) continue;
            PyRef key(unicode_from(name));
            if (!key) return nullptr;
            // A null from variant_to_py needs no test of its own: dict_set_new answers false for
            // it, with the conversion's exception still set.
            if (!dict_set_new(dict.get(), key.get(), variant_to_py(value))) return nullptr;
        }
        // Gives the dict's reference to the caller; returning get() instead would let the PyRef
        // free the dict on scope exit.
        return dict.release();
    });
}

// ---- Copies ----

// A model is not copied behind the caller's back: copy, deepcopy and pickle
// all come here, and the refusal names the copy that exists.
constexpr const char* NO_COPY =
    "a Vm cannot be copied or pickled: vm.fork() gives an independent copy in this process; to hand the "
    "workbook to another process, save_workbook() it and load_workbook() it there";

// Reads neither argument, which is why vm_reduce can pass a null protocol.
PyObject* vm_reduce_ex(PyObject*, PyObject*) {
    PyErr_SetString(PyExc_TypeError, NO_COPY);
    return nullptr;
}

PyObject* vm_reduce(PyObject* self, PyObject*) { return vm_reduce_ex(self, nullptr); }

PyMethodDef VM_CORE_METHODS[] = {
    {"__reduce_ex__", vm_reduce_ex, METH_O,
     VD_DOC("__reduce_ex__($self, protocol, /)",
            "Refused (TypeError) for every protocol: copy.copy, copy.deepcopy and pickle do not copy a Vm; "
            "fork() does.")},
    {"__reduce__", vm_reduce, METH_NOARGS,
     VD_DOC("__reduce__($self, /)", "Refused (TypeError): fork() copies a Vm.")},
    {"set_budgets", as_cfunction(vm_set_budgets), FASTCALL_FLAGS,
     VD_DOC("set_budgets($self, max_instructions=10000000, max_call_depth=256, max_string_bytes=16777216, "
            "max_array_elements=10000000, max_cells=5000000)",
            "Replace the five run budgets at once: max_instructions (statements one run executes), "
            "max_call_depth (nested procedure calls), max_string_bytes (bytes of one string), "
            "max_array_elements (elements of one array or collection) and max_cells (cells the workbook holds, "
            "over all sheets); a run past one raises RuntimeError \"BUDGET: ...\". An omitted keyword resets that "
            "budget to its default; None disables it; zero is refused and then no budget changes. Returns None.")},
    {"variables", as_cfunction(vm_variables), FASTCALL_FLAGS,
     VD_DOC("variables($self)",
            "The module-level variables of the runs so far and the variables the last run's entry Sub left, as a "
            "dict from name to value.")},
    {nullptr, nullptr, 0, nullptr},
};

// One table for the class, joined from every file's table in a fixed order.
PyMethodDef* all_methods() {
    // The class's method descriptors keep pointers into this vector, so it is static and must not
    // change once built: a later push_back could move the entries and leave those pointers
    // dangling.
    static std::vector<PyMethodDef> methods = [] {
        std::vector<PyMethodDef> out;
        for (PyMethodDef* table : {
                 VM_CORE_METHODS,
                 VM_RUN_METHODS,
                 VM_CELL_METHODS,
                 VM_FORMULA_METHODS,
                 VM_SNAPSHOT_METHODS,
                 VM_SHEET_METHODS,
                 VM_RANGE_METHODS,
                 VM_TABLE_METHODS,
                 VM_STYLE_METHODS,
                 VM_CHART_METHODS,
                 VM_DRAWING_METHODS,
                 VM_PIVOT_METHODS,
                 VM_SAVE_METHODS,
             }) {
            // Stops at the table's null name without copying that entry. A terminator in the
            // middle of the joined table would hide the methods of every table after it.
            for (PyMethodDef* m = table; m->ml_name; ++m) out.push_back(*m);
        }
        out.push_back({nullptr, nullptr, 0, nullptr});
        return out;
    }();
    return methods.data();
}

// Joins attribute tables as all_methods joins method tables, with the same need for static storage
// and a single closing null entry.
PyGetSetDef* all_getset() {
    static std::vector<PyGetSetDef> getset = [] {
        std::vector<PyGetSetDef> out;
        for (PyGetSetDef* table : {VM_CELL_GETSET}) {
            for (PyGetSetDef* g = table; g->name; ++g) out.push_back(*g);
        }
        out.push_back({nullptr, nullptr, nullptr, nullptr, nullptr});
        return out;
    }();
    return getset.data();
}

}  // namespace

// None gives an empty `out` and true, and 4096 gives 4096 and true. For 0 the answer is false and
// `out` holds 0, so callers must return at once and not use it.
bool memory_budget_arg(const BoundArgs& a, size_t i, std::optional<uint64_t>& out) {
    out = a.opt_u64(i);
    if (!out || *out != 0) return true;
    raise_failure(FailureKind::ArgumentValue, "max_memory_bytes must be greater than zero");
    return false;
}

// Creates the type on the first successful call and returns the same one afterwards. The static
// pointer keeps the owning reference, so callers get a borrowed one. After a failure it stays null
// and the next call tries again.
PyTypeObject* py_vm_type() {
    static PyObject* type = nullptr;
    if (type) return reinterpret_cast<PyTypeObject*>(type);
    static PyType_Slot slots[] = {
        {Py_tp_doc, const_cast<char*>(VD_DOC("Vm(on_msgbox=\"skip\", timeout_ms=None, max_memory_bytes=1073741824)",
                                             "A workbook model with its VBA interpreter, starting with one empty "
                                             "sheet. on_msgbox is \"skip\" (MsgBox texts are collected) or "
                                             "\"error\" (MsgBox fails a run); timeout_ms is the default run "
                                             "timeout, 1 to 2**64-1 milliseconds (one beyond the clock's reach "
                                             "never expires; a larger number raises OverflowError, as for every "
                                             "unsigned argument). max_memory_bytes bounds what a macro run holds "
                                             "at once (variables, arrays, Collections, Dictionaries, class "
                                             "instances, MsgBox texts, the copies its statements make and the undo "
                                             "history of its writes; 1 GiB by default, None for no bound): past it "
                                             "the run raises MemoryError \"BUDGET: VBA memory limit exceeded "
                                             "...\"."))},
        {Py_tp_new, reinterpret_cast<void*>(vm_tp_new)},
        {Py_tp_dealloc, reinterpret_cast<void*>(vm_dealloc)},
        {Py_tp_methods, nullptr},
        {Py_tp_getset, nullptr},
        {0, nullptr},
    };
    // Indexes 3 and 4 are the Py_tp_methods and Py_tp_getset entries above. A slot inserted before
    // them shifts these numbers, and the tables would then land in the wrong slots.
    slots[3].pfunc = all_methods();
    slots[4].pfunc = all_getset();
    // The basic size is that of PyVm, so that tp_alloc reserves room for the C++ members. The
    // flags leave out Py_TPFLAGS_BASETYPE, so Python code cannot subclass Vm, and the immutable
    // flag stops it from setting attributes on the class.
    static PyType_Spec type_spec = {
        "verdamo.Vm",
        sizeof(PyVm),
        0,
        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
        slots,
    };
    type = PyType_FromSpec(&type_spec);
    return reinterpret_cast<PyTypeObject*>(type);
}

// PyModule_AddObjectRef takes its own reference, so the one held by py_vm_type stays valid
// whatever happens to the module.
int add_vm_class(PyObject* module) {
    PyTypeObject* type = py_vm_type();
    if (!type) return -1;
    return PyModule_AddObjectRef(module, "Vm", reinterpret_cast<PyObject*>(type));
}

// The way in for a model already built in C++, such as the one load_workbook fills; it skips the
// argument checks of vm_tp_new. It takes ownership of the model even on failure, when the model is
// destroyed.
PyObject* py_vm_wrap(std::unique_ptr<vm::Vm> model, std::optional<uint64_t> default_timeout_ms,
                     std::optional<CachedProgram> cached) {
    PyTypeObject* type = py_vm_type();
    if (!type) return nullptr;
    return guarded<PyObject*>(nullptr, [&] {
        return alloc_vm(type, std::move(model), default_timeout_ms, std::move(cached));
    });
}

}  // namespace verdamo_binding
