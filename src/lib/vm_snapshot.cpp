// Vm.snapshot: the workbook state as new, plain Python dicts (schema 1).
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "lib/args.h"
#include "lib/convert.h"
#include "lib/errors.h"
#include "lib/py_ref.h"
#include "lib/py_vm.h"
#include "formula/workbook/diagnostics.h"
#include "vm/model/recalc.h"
#include "types/address.h"
#include "vm/vm.h"

namespace verdamo_binding {

namespace {

// build_snapshot receives these two by position, flag(0) and flag(1), so a new parameter belongs
// at the end or the calls in vm_snapshot must change with it.
const Signature SNAPSHOT_SIG{
    "snapshot",
    {Param::flag("include_formulas").default_bool(false), Param::flag("include_dependencies").default_bool(false)}};

// Per-sheet dicts follow the byte order of the sheet keys, not tab order.
std::vector<std::string> sorted_sheet_keys(const vm::Vm& model) {
    std::vector<std::string> keys;
    keys.reserve(model.all_cells().size());
    for (const auto& [key, cells] : model.all_cells()) keys.push_back(key);
    // Python dicts keep insertion order, so this sort fixes the order a caller sees: "Sheet10"
    // comes before "Sheet2", because the byte '1' is lower than '2'.
    std::sort(keys.begin(), keys.end());
    return keys;
}

// The switch has no default, which lets a compiler warn about an enumerator added later. The
// return after it covers a value outside the three, which then reads as visible.
const char* state_text(vm::SheetState s) {
    switch (s) {
        case vm::SheetState::Visible: return "visible";
        case vm::SheetState::Hidden: return "hidden";
        case vm::SheetState::VeryHidden: return "veryHidden";
    }
    return "visible";
}

// Returns a new list the caller owns, or null at the first item that fails. Until release() the
// PyRef holds the half-built list, so the early returns need no cleanup.
PyObject* str_list(const std::vector<std::string>& items) {
    PyRef list(PyList_New(0));
    if (!list) return nullptr;
    for (const std::string& s : items) {
        if (!list_append_new(list.get(), unicode_from(s))) return nullptr;
    }
    return list.release();
}

// Takes whatever yields pairs of name and text, so the result of defined_names() goes in without
// being converted first. An empty map gives an empty dict.
template <typename Map>
PyObject* str_dict(const Map& map) {
    PyRef dict(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& [name, text] : map) {
        PyRef key(unicode_from(name));
        if (!key || !dict_set_new(dict.get(), key.get(), unicode_from(text))) return nullptr;
    }
    return dict.release();
}

// One entry per sheet key, in the given order, built by `make(key)`.
template <typename Make>
PyObject* per_sheet(const std::vector<std::string>& keys, Make&& make) {
    // `make` has to give a new reference, since its result goes straight into dict_set_new. It
    // runs only after the key's str exists, and the first failure ends the loop.
    PyRef dict(PyDict_New());
    if (!dict) return nullptr;
    for (const std::string& key : keys) {
        PyRef k(unicode_from(key));
        if (!k || !dict_set_new(dict.get(), k.get(), make(key))) return nullptr;
    }
    return dict.release();
}

// Both corners are written even when they are the same cell, so a span over B2 alone reads
// "B2:B2". Callers wanting the short form use cell_a1 themselves.
std::string a1_span(uint32_t first_row, uint32_t first_col, uint32_t last_row, uint32_t last_col) {
    return verdamo_types::cell_a1(first_row, first_col) + ":" + verdamo_types::cell_a1(last_row, last_col);
}

// A sheet without merges gives an empty vector rather than a failure, so per_sheet still lists
// that sheet, with [].
std::vector<std::string> merge_texts(const vm::Vm& model, const std::string& key) {
    std::vector<std::string> out;
    auto it = model.merges.find(key);
    if (it == model.merges.end()) return out;
    // Each merge is a pair of corners, and each corner a pair of row then column.
    for (const auto& [first, last] : it->second)
        out.push_back(a1_span(first.first, first.second, last.first, last.second));
    return out;
}

// Hidden lines are stored as runs, and each run becomes one text with both ends: rows 3 to 5 read
// "3:5", and column C alone reads "C:C". A sheet with no entry gives an empty vector.
std::vector<std::string> hidden_texts(const vm::Vm& model, const std::string& key, bool rows) {
    std::vector<std::string> out;
    auto it = model.hidden_lines.find(key);
    if (it == model.hidden_lines.end()) return out;
    for (const vm::Interval& run : rows ? it->second.rows : it->second.cols) {
        if (rows)
            out.push_back(fmt::format("{}:{}", run.start, run.end));
        else
            out.push_back(verdamo_types::xlsx_col_letters(run.start) + ":" +
                          verdamo_types::xlsx_col_letters(run.end));
    }
    return out;
}

// The large parts are made in place, inside the snapshot already: stopped,
// what they hold so far goes with it (kept until the next call).

// `fresh` (a new container) put under `key` of `into`; borrowed, or null.
PyObject* placed(PyObject* into, PyObject* key, PyObject* fresh) {
    // PyDict_SetItem takes a reference of its own. When `c` lets go of the first one, the dict
    // alone keeps the container alive, so the returned pointer is good only while it stays under
    // `key`.
    PyRef c(fresh);
    if (!c || PyDict_SetItem(into, key, c.get()) < 0) return nullptr;
    return c.get();
}
PyObject* placed(PyObject* into, const char* key, PyObject* fresh) {
    PyRef k(PyUnicode_InternFromString(key));
    return k ? placed(into, k.get(), fresh) : nullptr;
}

// One dict per sheet key under `name`, each filled by `fill(dict, key)`.
template <typename Fill>
bool per_sheet_filled(PyObject* d, const char* name, const std::vector<std::string>& keys, Fill&& fill) {
    // The outer dict hangs from `d`, and each inner dict from the outer one, before anything is
    // put in them. Both pointers are borrowed, so `d` must stay alive and keep these entries
    // throughout.
    PyObject* outer = placed(d, name, PyDict_New());
    if (!outer) return false;
    for (const std::string& key : keys) {
        PyRef k(unicode_from(key));
        PyObject* inner = k ? placed(outer, k.get(), PyDict_New()) : nullptr;
        // The inner dict is placed before `fill` runs, so a sheet with nothing to report still
        // appears, with an empty dict.
        if (!inner || !fill(inner, key)) return false;
    }
    return true;
}

// Formula cells count whatever their value, Empty included.
bool fill_formulas(PyObject* dict, const vm::CellMap* cells) {
    // A null cell map means nothing to add, not an error: the sheet keeps its empty dict.
    if (!cells) return true;
    uint64_t n = 0;
    for (const auto& entry : *cells) {
        // Counted for every cell, before the formula test. A big sheet with few formulas would
        // otherwise rarely reach the check that lets the walk be stopped.
        if (!binding_tick(n++)) return false;
        if (!entry.cell.formula) continue;
        PyRef key(cell_key_tuple(entry.row(), entry.col()));
        if (!key || !dict_set_new(dict, key.get(), unicode_from(*entry.cell.formula))) return false;
    }
    return true;
}

// A list under `name` with one dict per record, each built by `fill(dict, record)`.
template <typename T, typename Fill>
bool record_list(PyObject* d, const char* name, const std::vector<T>& records, Fill&& fill) {
    PyObject* list = placed(d, name, PyList_New(0));
    if (!list) return false;
    uint64_t n = 0;
    for (const T& r : records) {
        // Asked before a record is built, so a stop leaves nothing half made at this point.
        if (!binding_tick_slow(n++)) return false;
        PyRef dict(PyDict_New());
        // The dict joins the list only once it is filled, so the list holds whole records even
        // when a later one fails. PyList_Append adds its own reference and the PyRef drops the
        // first.
        if (!dict || !fill(dict.get(), r) || PyList_Append(list, dict.get()) < 0) return false;
    }
    return true;
}

// The texts records repeat (sheets, kinds), each made into one str that
// every record shares: a million records make (and, a stopped snapshot,
// free) a third of the objects.
class RepeatedTexts {
public:
    // A new reference to the str of `text`; null with the Python error set.
    PyObject* get(const std::string& text) {
        // Neighbouring records often repeat a text, so the last one is compared before the map is
        // searched. For "Data", "Data", "Rates" the first call makes a str, the second only
        // compares, and the third goes to the map.
        if (!last_ || *last_text_ != text) {
            auto it = made_.find(text);
            if (it == made_.end()) {
                PyRef s(unicode_from(text));
                if (!s) return nullptr;
                it = made_.emplace(text, std::move(s)).first;
            }
            // Both pointers look into a node of `made_`. std::map does not move its nodes when
            // others are inserted, so they stay valid; a container that moves its elements would
            // leave them dangling.
            last_text_ = &it->first;
            last_ = it->second.get();
        }
        // The map keeps its reference and the caller gets another. Without this increment
        // dict_set_new would take over the map's own, and the str would be released once too
        // often.
        Py_INCREF(last_);
        return last_;
    }

private:
    std::map<std::string, PyRef, std::less<>> made_;
    // Read only when `last_` is set; the two change together.
    const std::string* last_text_ = nullptr;
    PyObject* last_ = nullptr;
};

// add_dependencies makes a new one for its list, so the texts are shared among the records of that
// list and not with the other lists.
struct FillDependency {
    RepeatedTexts sheets, kinds;
    bool operator()(PyObject* d, const formula::workbook::FormulaDependency& dep) {
        // Only the kind "cell" is written as a single address such as "B2". Every other kind gets
        // both corners, even when they coincide.
        const std::string target = dep.target_kind == "cell"
                                       ? verdamo_types::cell_a1(dep.target_first_row, dep.target_first_col)
                                       : a1_span(dep.target_first_row, dep.target_first_col, dep.target_last_row,
                                                 dep.target_last_col);
        // sheet and target_sheet go through the same cache, so a formula that refers to its own
        // sheet puts one str under both keys. The addresses are made anew for each record.
        return dict_set_new(d, "sheet", sheets.get(dep.sheet)) &&
               dict_set_new(d, "address", unicode_from(verdamo_types::cell_a1(dep.row, dep.col))) &&
               dict_set_new(d, "target_sheet", sheets.get(dep.target_sheet)) &&
               dict_set_new(d, "target_kind", kinds.get(dep.target_kind)) &&
               dict_set_new(d, "target_address", unicode_from(target));
    }
};

// kind and detail share one cache. It goes by the text alone, so equal texts give the same str
// whichever key they sit under.
struct FillDiagnostic {
    RepeatedTexts sheets, kinds;
    bool operator()(PyObject* d, const formula::workbook::FormulaDependencyDiagnostic& diag) {
        return dict_set_new(d, "sheet", sheets.get(diag.sheet)) &&
               dict_set_new(d, "address", unicode_from(verdamo_types::cell_a1(diag.row, diag.col))) &&
               dict_set_new(d, "kind", kinds.get(diag.kind)) && dict_set_new(d, "detail", kinds.get(diag.detail));
    }
};

// Serves the input and the output candidates alike; only the key of the list tells them apart.
struct FillCandidate {
    RepeatedTexts sheets, kinds;
    bool operator()(PyObject* d, const formula::workbook::FormulaIoCandidate& c) {
        return dict_set_new(d, "sheet", sheets.get(c.sheet)) &&
               dict_set_new(d, "address", unicode_from(verdamo_types::cell_a1(c.row, c.col))) &&
               dict_set_new(d, "kind", kinds.get(c.kind));
    }
};

// The formula engine's view of how the formulas depend on one another; every
// formula is parsed again on each call, and each part made once.
struct Dependencies {
    std::vector<formula::workbook::FormulaDependency> deps;
    std::vector<formula::workbook::FormulaDependencyDiagnostic> diagnostics;
    // Derived from `diagnostics`, so it agrees with the list returned beside it.
    bool cycle = false;
    std::vector<formula::workbook::FormulaIoCandidate> inputs, outputs;
};

// binding_running() is asked after each of the three analyses. A stop discards everything gathered
// so far, so a result that has a value is a complete one.
std::optional<Dependencies> dependencies(const vm::Vm& model) {
    namespace fw = formula::workbook;
    const fw::SheetCells& cells = model.all_cells();
    // Structured references read the tables as they are now; spans of sheets
    // every sheet between their ends in tab order.
    const fw::TableShapes tables = vm::table_shapes(model);
    const std::vector<std::string>& tabs = model.sheet_order;
    Dependencies out;
    out.deps = fw::formula_dependencies(cells, &tables, tabs);
    if (!binding_running()) return std::nullopt;
    out.diagnostics = fw::formula_dependency_diagnostics(cells, &tables, tabs, &model.all_spills());
    if (!binding_running()) return std::nullopt;
    out.cycle = std::any_of(out.diagnostics.begin(), out.diagnostics.end(),
                            [](const fw::FormulaDependencyDiagnostic& g) { return g.kind == "cycle"; });
    // Needs `out.deps` filled by the first step. The pair's first part goes to the inputs and its
    // second to the outputs.
    std::tie(out.inputs, out.outputs) = fw::formula_io_candidates(cells, out.deps);
    if (!binding_running()) return std::nullopt;
    return out;
}

// All five keys are present once the analysis was asked for, with empty lists where nothing was
// found. Without it none of them is, so a caller can tell "not asked" from "none".
bool add_dependencies(PyObject* d, const Dependencies& a) {
    return record_list(d, "dependencies", a.deps, FillDependency{}) &&
           record_list(d, "dependency_diagnostics", a.diagnostics, FillDiagnostic{}) &&
           dict_set_new(d, "has_formula_cycle", PyBool_FromLong(a.cycle)) &&
           record_list(d, "input_candidates", a.inputs, FillCandidate{}) &&
           record_list(d, "output_candidates", a.outputs, FillCandidate{});
}

PyObject* build_snapshot(const vm::Vm& model, bool include_formulas, bool include_dependencies) {
    // The analysis, the long part, comes before any Python object: a stop
    // during it has none to let go of.
    std::optional<Dependencies> analysis;
    // The analysis runs only when asked for. From here on an `analysis` with a value also serves
    // as the flag for adding its keys at the end.
    if (include_dependencies && !(analysis = dependencies(model))) return nullptr;
    // One key list serves every per-sheet part, so they all name the same sheets in the same
    // order. Tab order is found only in "sheet_order".
    const std::vector<std::string> keys = sorted_sheet_keys(model);
    // Every defined name, as defined_names() lists them: the loaded file's,
    // those set from Python and by macros, sheet-scoped ones beside them.
    auto names = model.defined_names();
    if (!names) return raise_failure(FailureKind::Model, names.error());
    PyRef snap(PyDict_New());
    if (!snap) return nullptr;
    PyObject* d = snap.get();
    // The small parts come first, each built whole and then attached. The chain ends at the first
    // failure, and `snap` drops what it holds.
    if (!dict_set_new(d, "schema_version", PyLong_FromLong(1)) ||
        !dict_set_new(d, "active_sheet", unicode_from(model.active_sheet())) ||
        !dict_set_new(d, "sheet_order", str_list(model.sheet_order)) ||
        !dict_set_new(d, "defined_names", str_dict(*names)) ||
        !dict_set_new(d, "merged_ranges",
                      per_sheet(keys, [&](const std::string& k) { return str_list(merge_texts(model, k)); })) ||
        !dict_set_new(d, "hidden_rows",
                      per_sheet(keys, [&](const std::string& k) { return str_list(hidden_texts(model, k, true)); })) ||
        !dict_set_new(d, "hidden_columns",
                      per_sheet(keys, [&](const std::string& k) { return str_list(hidden_texts(model, k, false)); })) ||
        !dict_set_new(d, "sheet_states", per_sheet(keys, [&](const std::string& k) {
                          // A sheet with no recorded state counts as visible.
                          auto it = model.sheet_states.find(k);
                          return PyUnicode_FromString(
                              state_text(it == model.sheet_states.end() ? vm::SheetState::Visible : it->second));
                      })) ||
        !dict_set_new(d, "calculation_mode", PyUnicode_FromString(model.calc_manual ? "manual" : "automatic")) ||
        !dict_set_new(d, "workbook_date1904", PyBool_FromLong(model.date1904)))
        return nullptr;
    const bool made =
        per_sheet_filled(d, "sheets", keys,
                         [&](PyObject* into, const std::string& k) {
                             return fill_cell_values(into, model.cells_by_key(k));
                         }) &&
        (!include_formulas ||
         per_sheet_filled(d, "formulas", keys,
                          [&](PyObject* into, const std::string& k) { return fill_formulas(into, model.cells_by_key(k)); })) &&
        (!analysis || add_dependencies(d, *analysis));
    if (!made) {
        // Reached by a stop and by any other failure in the large parts. The half-filled dict is
        // handed over instead of being freed here, where letting go of very many objects would
        // hold up the return.
        keep_until_next_call(snap.release());
        return nullptr;
    }
    return snap.release();
}

// A shared borrow is enough, because build_snapshot takes the model as const. The long form of
// with_vm goes with the stop checks made during the analysis and the fills.
PyObject* vm_snapshot(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_vm_long(self, BorrowKind::Shared, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(SNAPSHOT_SIG, args, nargs, kwnames, a)) return nullptr;
        return build_snapshot(*v.model, a.flag(0), a.flag(1));
    });
}

}  // namespace

// The defaults in the docstring repeat those of SNAPSHOT_SIG and have to change with them. The
// all-null entry ends the table for Python.
PyMethodDef VM_SNAPSHOT_METHODS[] = {
    {"snapshot", as_cfunction(vm_snapshot), FASTCALL_FLAGS,
     VD_DOC("snapshot($self, include_formulas=False, include_dependencies=False)",
            "A copy of the workbook state as plain dicts (\"schema_version\" 1): sheets in tab order, every "
            "defined name as defined_names() lists them (a sheet's own keyed \"Data!Rate\"), per-sheet cells, "
            "merges, hidden rows and columns and "
            "states. include_formulas=True adds \"formulas\", each sheet's formula texts {(row, col): text}; "
            "include_dependencies=True adds the formulas' dependency analysis (\"dependencies\", "
            "\"dependency_diagnostics\", \"has_formula_cycle\", \"input_candidates\", \"output_candidates\").")},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace verdamo_binding
