// Vm methods on tables, data validation rules and autofilters.
#include <fmt/format.h>

#include "lib/errors.h"
#include "lib/py_ref.h"
#include "lib/py_vm.h"
#include "lib/vm_sheet_args.h"
#include "reader/cell_refs.h"
#include "types/address.h"
#include "vm/vm.h"

namespace verdamo_binding {

using reader::FilterColumn;
using reader::FilterCriteria;
using vm::Rect;

namespace {

// Call it only with a result that failed, since error() is read without a test. It returns the
// value of raise_failure, so callers can write `return raise_model(x)`.
template <typename R>
PyObject* raise_model(const R& r) {
    return raise_failure(FailureKind::Model, r.error());
}

// Keeps a missing text apart from an empty one: no value becomes None, while an empty string stays
// "". Either way the caller gets a new reference.
PyObject* opt_str(const std::optional<std::string>& s) {
    if (!s) Py_RETURN_NONE;
    return unicode_from(*s);
}

// Widening to long long lets one template serve the signed year and the unsigned month, day and
// time parts without losing a value. Zero is a value and comes out as 0; only a missing part is
// None.
template <typename T>
PyObject* opt_int(const std::optional<T>& v) {
    if (!v) Py_RETURN_NONE;
    return PyLong_FromLongLong(static_cast<long long>(*v));
}

// Returns a new list, or null at the first text that fails. It has internal linkage, so the
// function of the same name in the snapshot code does not clash with it.
PyObject* str_list(const std::vector<std::string>& items) {
    PyRef list(PyList_New(0));
    if (!list) return nullptr;
    for (const std::string& s : items)
        if (!list_append_new(list.get(), unicode_from(s))) return nullptr;
    return list.release();
}

}  // namespace

// One stored filter column as a dict: "col_offset", "type", then the keys of its kind.
PyObject* filter_column_to_pydict(const FilterColumn& fc) {
    PyRef d(PyDict_New());
    // Outside the unnamed namespace, so other sources can link to this function. The offset is
    // written first and counts from the left edge of the filter's range, not from column A.
    if (!d || !dict_set_new(d.get(), "col_offset", PyLong_FromUnsignedLong(fc.col_id))) return nullptr;
    PyObject* dict = d.get();
    // Each alternative gets its own compiled branch, chosen by type. The last `else` takes
    // whatever is not named before it and reads `c.items`, so a new alternative without such a
    // member fails to compile until it has a branch of its own.
    const bool ok = std::visit(
        [&](const auto& c) -> bool {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, FilterCriteria::Values>) {
                // The texts are listed in stored order, and an empty set of values gives [].
                return dict_set_new(dict, "type", unicode_from("values")) &&
                       dict_set_new(dict, "values", str_list(c.values));
            } else if constexpr (std::is_same_v<C, FilterCriteria::Custom>) {
                // The keys match the parameter names of set_custom_filter. With a single
                // comparison operator2 and value2 are None, and "and_" is present all the same.
                return dict_set_new(dict, "type", unicode_from("custom")) &&
                       dict_set_new(dict, "operator", unicode_from(c.operator_)) &&
                       dict_set_new(dict, "value", unicode_from(c.value)) &&
                       dict_set_new(dict, "and_", PyBool_FromLong(c.and_)) &&
                       dict_set_new(dict, "operator2", opt_str(c.operator2)) &&
                       dict_set_new(dict, "value2", opt_str(c.value2));
            } else if constexpr (std::is_same_v<C, FilterCriteria::Blank>) {
                // A blank filter has no settings, so "col_offset" and "type" make up the whole
                // dict.
                return dict_set_new(dict, "type", unicode_from("blank"));
            } else if constexpr (std::is_same_v<C, FilterCriteria::Other>) {
                // filter_columns_list leaves these out before asking.
                PyErr_SetString(PyExc_RuntimeError, "this filter column has no dict form");
                // The error is set before false is returned: the caller turns false into a null
                // result, and Python requires an exception to go with that.
                return false;
            } else if constexpr (std::is_same_v<C, FilterCriteria::Top10>) {
                // val becomes a Python float even when it is a count, so a top 10 filter shows
                // 10.0. Whether it is a count or a percentage is told by "percent".
                return dict_set_new(dict, "type", unicode_from("top10")) &&
                       dict_set_new(dict, "top", PyBool_FromLong(c.top)) &&
                       dict_set_new(dict, "percent", PyBool_FromLong(c.percent)) &&
                       dict_set_new(dict, "val", PyFloat_FromDouble(c.val));
            } else {
                // Left over after the kinds above: the date groups. A column can hold several, so
                // each becomes a dict of its own in "groups".
                if (!dict_set_new(dict, "type", unicode_from("date_group"))) return false;
                PyRef groups(PyList_New(0));
                if (!groups) return false;
                for (const reader::DateGroupItem& it : c.items) {
                    PyRef g(PyDict_New());
                    // All six parts are written for every group, with None for those not set. A
                    // group for March 2024 gives year 2024, month 3, and None from day to second,
                    // beside its grouping word.
                    if (!g || !dict_set_new(g.get(), "year", opt_int(it.year)) ||
                        !dict_set_new(g.get(), "month", opt_int(it.month)) ||
                        !dict_set_new(g.get(), "day", opt_int(it.day)) ||
                        !dict_set_new(g.get(), "hour", opt_int(it.hour)) ||
                        !dict_set_new(g.get(), "minute", opt_int(it.minute)) ||
                        !dict_set_new(g.get(), "second", opt_int(it.second)) ||
                        !dict_set_new(g.get(), "grouping", unicode_from(it.grouping)) ||
                        PyList_Append(groups.get(), g.get()) != 0)
                        return false;
                }
                // PyDict_SetItemString adds its own reference, unlike dict_set_new, which is
                // handed a new one to take over. `groups` therefore stays owned by its PyRef and
                // must not be released here.
                return PyDict_SetItemString(dict, "groups", groups.get()) == 0;
            }
        },
        fc.criteria.criteria);
    // Ownership goes to the caller only on success; otherwise `d` drops the partly filled dict.
    return ok ? d.release() : nullptr;
}

namespace {

// Used for a sheet's autofilter and for a table's. Because some kinds are left out, the list can
// be shorter than the stored one, so a reader must go by "col_offset" and not by the position in
// the list.
PyObject* filter_columns_list(const std::vector<FilterColumn>& cols) {
    PyRef list(PyList_New(0));
    if (!list) return nullptr;
    // A kind the model keeps without evaluating (icon, colour, dynamic) has no
    // dict form: it is listed as before, by its absence.
    for (const FilterColumn& fc : cols)
        if (!std::holds_alternative<FilterCriteria::Other>(fc.criteria.criteria) &&
            !list_append_new(list.get(), filter_column_to_pydict(fc)))
            return nullptr;
    return list.release();
}

// A range that is not there becomes None, and one that is becomes A1 text in the same form as the
// other "ref" values.
PyObject* opt_ref(const std::optional<Rect>& r) {
    if (!r) Py_RETURN_NONE;
    return unicode_from(reader::merge_rect_to_a1(*r));
}

// Builds the list of columns first and the table's own keys after it. Any failure returns null,
// and the PyRefs drop both halves.
PyObject* table_to_pydict(const reader::TableDef& t) {
    PyRef d(PyDict_New());
    if (!d) return nullptr;
    PyObject* dict = d.get();
    PyRef columns(PyList_New(0));
    if (!columns) return nullptr;
    // The column dicts come out in stored order. Only the name is always a str; the id, the totals
    // entries and the formula may each be None.
    for (const reader::TableColumn& c : t.columns) {
        PyRef cd(PyDict_New());
        if (!cd || !dict_set_new(cd.get(), "id", opt_str(c.id)) || !dict_set_new(cd.get(), "name", unicode_from(c.name)) ||
            !dict_set_new(cd.get(), "totals_row_function", opt_str(c.totals_row_function)) ||
            !dict_set_new(cd.get(), "totals_row_label", opt_str(c.totals_row_label)) ||
            !dict_set_new(cd.get(), "calculated_column_formula", opt_str(c.calculated_column_formula)) ||
            PyList_Append(columns.get(), cd.get()) != 0)
            return nullptr;
    }
    // "auto_filter_ref" is None for a table without a filter range, while "autofilter_columns" is
    // a list in every case, so callers can loop over it without a test.
    if (!dict_set_new(dict, "name", unicode_from(t.name)) ||
        !dict_set_new(dict, "display_name", unicode_from(t.display_name)) ||
        !dict_set_new(dict, "ref", unicode_from(reader::merge_rect_to_a1(t.ref))) ||
        !dict_set_new(dict, "header_row_count", PyLong_FromUnsignedLong(t.header_row_count)) ||
        !dict_set_new(dict, "totals_row_count", PyLong_FromUnsignedLong(t.totals_row_count)) ||
        !dict_set_new(dict, "totals_row_shown", PyBool_FromLong(t.totals_row_shown)) ||
        !dict_set_new(dict, "style_name", opt_str(t.style_name)) ||
        !dict_set_new(dict, "auto_filter_ref", opt_ref(t.auto_filter_ref)) ||
        !dict_set_new(dict, "autofilter_columns", filter_columns_list(t.autofilter_columns)) ||
        PyDict_SetItemString(dict, "columns", columns.get()) != 0)
        return nullptr;
    return d.release();
}

// The keys are the parameter names of add_data_validation, so a rule read here can be compared
// with one being added. The exception in form is "sqref", which is a list here and one text there.
PyObject* rule_to_pydict(const reader::DataValidationRule& r) {
    PyRef d(PyDict_New());
    if (!d) return nullptr;
    PyObject* dict = d.get();
    PyRef areas(PyList_New(0));
    if (!areas) return nullptr;
    // Areas are formatted one at a time so that each gets its own str. A rule over "A1:A10 C1:C10"
    // gives ["A1:A10", "C1:C10"]; passing them all to format_sqref at once would not keep them
    // apart.
    for (const Rect& a : r.sqref) {
        const verdamo_types::RangeAddr addr{{a.first_row, a.first_col}, {a.last_row, a.last_col}};
        if (!list_append_new(areas.get(), unicode_from(reader::format_sqref({addr})))) return nullptr;
    }
    // The optional texts go through opt_str, so a rule with no second formula shows formula2 as
    // None. `areas` is attached last with a reference of its own, and its PyRef still drops the
    // first.
    if (!dict_set_new(dict, "validation_type", unicode_from(r.validation_type)) ||
        !dict_set_new(dict, "operator", opt_str(r.operator_)) || !dict_set_new(dict, "formula1", opt_str(r.formula1)) ||
        !dict_set_new(dict, "formula2", opt_str(r.formula2)) ||
        !dict_set_new(dict, "allow_blank", PyBool_FromLong(r.allow_blank)) ||
        !dict_set_new(dict, "prompt_title", opt_str(r.prompt_title)) || !dict_set_new(dict, "prompt", opt_str(r.prompt)) ||
        !dict_set_new(dict, "error_style", opt_str(r.error_style)) ||
        !dict_set_new(dict, "error_title", opt_str(r.error_title)) || !dict_set_new(dict, "error", opt_str(r.error)) ||
        PyDict_SetItemString(dict, "sqref", areas.get()) != 0)
        return nullptr;
    return d.release();
}

// ---- Tables ----

const Signature TABLES_SIG{"tables", {Param::str("sheet").or_none()}};

// Only reads the model, so a shared borrow is enough. An unknown sheet ends the call in
// resolve_sheet_arg, whereas a known sheet without tables goes on and returns an empty list.
PyObject* vm_tables(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_vm(self, BorrowKind::Shared, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(TABLES_SIG, args, nargs, kwnames, a)) return nullptr;
        auto key = resolve_sheet_arg(*v.model, a, 0);
        if (!key) return nullptr;
        PyRef list(PyList_New(0));
        if (!list) return nullptr;
        // The map has no entry for a sheet that never had a table, so this uses find. The result
        // list exists already and is returned as it is.
        if (auto it = v.model->tables.find(*key); it != v.model->tables.end()) {
            for (const reader::TableDef& t : it->second)
                if (!list_append_new(list.get(), table_to_pydict(t))) return nullptr;
        }
        return list.release();
    });
}

// The body reads these by number: ref 0, sheet 1, name 2, display_name 3, style_name 4.
const Signature CREATE_TABLE_SIG{"create_table",
                                 {Param::str("ref"), Param::str("sheet").or_none(), Param::str("name").or_none(),
                                  Param::str("display_name").or_none(), Param::str("style_name").or_none()}};

// Checks the range, then the sheet, and leaves the rest to the model. Names and style that were
// not given are passed on as missing values, not as empty texts, so the model can tell the two
// apart.
PyObject* vm_create_table(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_vm(self, BorrowKind::Exclusive, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(CREATE_TABLE_SIG, args, nargs, kwnames, a)) return nullptr;
        auto r = checked_area(a.str(0));
        if (!r) return nullptr;
        auto key = resolve_sheet_arg(*v.model, a, 1);
        if (!key) return nullptr;
        // Overlaps, names and whatever else depends on the workbook are for the model to judge; a
        // refusal comes back in `made` and its message is raised.
        if (auto made = v.model->create_table_on_sheet(*key, *r, a.opt_str(2), a.opt_str(3), a.opt_str(4)); !made)
            return raise_model(made);
        Py_RETURN_NONE;
    });
}

// Positions used below: name 0, sheet 1, display_name 2, ref 3, style_name 4, totals_row_shown 5,
// add_columns 6, remove_columns 7. Only the name is required.
const Signature EDIT_TABLE_SIG{"edit_table",
                               {Param::str("name"), Param::str("sheet").or_none(), Param::str("display_name").or_none(),
                                Param::str("ref").or_none(), Param::str("style_name").or_none(),
                                Param::flag("totals_row_shown").or_none(), Param::str_list("add_columns").or_none(),
                                Param::str_list("remove_columns").or_none()}};

// Every optional argument is turned into "given" or "not given" before the single model call, so
// renaming, resizing and column changes are accepted or refused together as far as this method is
// concerned.
PyObject* vm_edit_table(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_vm(self, BorrowKind::Exclusive, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(EDIT_TABLE_SIG, args, nargs, kwnames, a)) return nullptr;
        auto key = resolve_sheet_arg(*v.model, a, 1);
        if (!key) return nullptr;
        // No value means two things here: before the test it stands for "not given", after
        // checked_area it stands for "refused". Asking is_none first keeps them apart, so only a
        // ref that was given can end the call.
        std::optional<Rect> ref;
        if (!a.is_none(3)) {
            ref = checked_area(a.str(3));
            if (!ref) return nullptr;
        }
        // Three states reach the model: None leaves the flag alone, False clears it and True sets
        // it. A plain bool would clear it whenever the argument is left out.
        std::optional<bool> totals;
        if (!a.is_none(5)) totals = a.flag(5);
        // Stands in for a list that was not given, so None and [] mean the same to the model.
        // `add` and `remove` may refer to it, so it has to outlive the call below.
        const std::vector<std::string> none;
        const auto& add = a.is_none(6) ? none : a.str_list(6);
        const auto& remove = a.is_none(7) ? none : a.str_list(7);
        // Both lists go in with the one call, so this method sets no order between adding and
        // removing columns.
        if (auto edited = v.model->edit_table_on_sheet(*key, a.str(0), a.opt_str(2), ref, a.opt_str(4), totals, add,
                                                       remove);
            !edited)
            return raise_model(edited);
        Py_RETURN_NONE;
    });
}

// ---- Data validations ----

const Signature VALIDATIONS_SIG{"data_validations", {Param::str("sheet").or_none()}};

// The order of this list matters to callers: the position of a rule in it is the index that
// remove_data_validation takes.
PyObject* vm_data_validations(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_vm(self, BorrowKind::Shared, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(VALIDATIONS_SIG, args, nargs, kwnames, a)) return nullptr;
        auto key = resolve_sheet_arg(*v.model, a, 0);
        if (!key) return nullptr;
        PyRef list(PyList_New(0));
        if (!list) return nullptr;
        // A sheet without rules may have no entry in the map, and the list then stays empty.
        if (auto it = v.model->data_validations.find(*key); it != v.model->data_validations.end()) {
            for (const auto& r : it->second)
                if (!list_append_new(list.get(), rule_to_pydict(r))) return nullptr;
        }
        return list.release();
    });
}

// The words the file format knows for a rule; another word would be written
// into the file as given and make it invalid.
constexpr const char* VALIDATION_TYPES[] = {"none", "whole", "decimal", "list", "date",
                                            "time", "textLength", "custom", nullptr};
// The words are matched when the arguments are bound, before any other check. The closing nullptr
// marks the end, since the array is handed to one_of without a length.
constexpr const char* VALIDATION_OPERATORS[] = {"between",  "notBetween",      "equal",       "notEqual",
                                                "lessThan", "lessThanOrEqual", "greaterThan", "greaterThanOrEqual",
                                                nullptr};
// Optional in the signature: None is accepted beside these three and stored as a missing style.
constexpr const char* VALIDATION_ERROR_STYLES[] = {"stop", "warning", "information", nullptr};

// Twelve parameters, read below by number from sqref at 0 to sheet at 11. One inserted in the
// middle shifts every number after it.
const Signature ADD_VALIDATION_SIG{
    "add_data_validation",
    {Param::str("sqref"), Param::str("validation_type").one_of(VALIDATION_TYPES),
     Param::str("operator").one_of(VALIDATION_OPERATORS).or_none(), Param::str("formula1").or_none(),
     Param::str("formula2").or_none(), Param::flag("allow_blank").default_bool(true),
     Param::str("prompt_title").or_none(), Param::str("prompt").or_none(),
     Param::str("error_style").one_of(VALIDATION_ERROR_STYLES).or_none(),
     Param::str("error_title").or_none(), Param::str("error").or_none(), Param::str("sheet").or_none()}};

// Splits sqref into areas, resolves the sheet, fills a rule and hands both to the model. Each
// refusal before that last call leaves the sheet as it was, even when some areas had already been
// read.
PyObject* vm_add_data_validation(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_vm(self, BorrowKind::Exclusive, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(ADD_VALIDATION_SIG, args, nargs, kwnames, a)) return nullptr;
        const std::string& sqref = a.str(0);
        std::vector<Rect> areas;
        size_t i = 0;
        // Each round skips white space and then takes one word. For "A1:A10  C1" the first word is
        // characters 0 to 5; the second round skips 6 and 7, takes "C1" at 8 and 9, and `i`
        // reaches 10, the end.
        while (i < sqref.size()) {
            while (i < sqref.size() && std::isspace(static_cast<unsigned char>(sqref[i]))) ++i;
            // `j` runs to the end of the word, so the area is the half-open stretch from `i` to
            // `j`.
            size_t j = i;
            while (j < sqref.size() && !std::isspace(static_cast<unsigned char>(sqref[j]))) ++j;
            // After trailing blanks `i` is already at the end and `j` equals it. Without this test
            // an empty text would be checked as an area and a trailing space would refuse the
            // call.
            if (j > i) {
                // One bad area refuses the whole call. The label passed along lets the message
                // speak of an sqref area.
                auto r = checked_area(sqref.substr(i, j - i), "sqref area");
                if (!r) return nullptr;
                areas.push_back(*r);
            }
            // Moves on to the end of the word just read. `j` is past the old `i`, or `i` is at the
            // end of the text, so the loop always finishes.
            i = j;
        }
        // Reached with no areas only when sqref is empty or all white space, since any other text
        // yields an area or has failed by now. The text is quoted in the message so that blanks
        // can be seen.
        if (areas.empty())
            return raise_failure(FailureKind::ArgumentValue,
                                 fmt::format("sqref must not be empty: {}", verdamo_types::debug_quoted(sqref)));
        auto key = resolve_sheet_arg(*v.model, a, 11);
        if (!key) return nullptr;
        // Only the settings are put into the rule. Its areas travel beside it as a separate
        // argument of the model call.
        reader::DataValidationRule rule;
        rule.validation_type = a.str(1);
        rule.operator_ = a.opt_str(2);
        // As typed: the model stores them as files hold them.
        rule.formula1 = a.opt_str(3);
        rule.formula2 = a.opt_str(4);
        rule.allow_blank = a.flag(5);
        rule.prompt_title = a.opt_str(6);
        rule.prompt = a.opt_str(7);
        rule.error_style = a.opt_str(8);
        rule.error_title = a.opt_str(9);
        rule.error = a.opt_str(10);
        // Tests whether a title or a text was given, not whether it is empty: prompt="" still
        // turns the input message on. With neither given it is off.
        rule.show_input_message = rule.prompt_title || rule.prompt;
        // Set for each rule added here, also when no error style, title or text came with it.
        rule.show_error_message = true;
        // `areas` and `rule` are moved from and must not be read after this. The model may refuse,
        // for instance over a formula, in which case there is no index to return.
        auto index = v.model->add_data_validation_on_sheet(*key, std::move(areas), std::move(rule));
        if (!index) return raise_model(index);
        // The value to pass to remove_data_validation for this rule, until a removal before it
        // moves it down.
        return PyLong_FromSize_t(*index);
    });
}

// The index is read as an unsigned number, so there is no counting from the end with a negative
// one as in a Python list.
const Signature REMOVE_VALIDATION_SIG{"remove_data_validation", {Param::u64("index"), Param::str("sheet").or_none()}};

// Takes the position of a rule in data_validations(), which is not a lasting name for it. Whoever
// removes several by index should go from the highest down: after removing 0 the former rule 1
// answers to 0.
PyObject* vm_remove_data_validation(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_vm(self, BorrowKind::Exclusive, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(REMOVE_VALIDATION_SIG, args, nargs, kwnames, a)) return nullptr;
        auto key = resolve_sheet_arg(*v.model, a, 1);
        if (!key) return nullptr;
        const uint64_t index = a.u64(0);
        // The index is not compared with the number of rules here; the model answers for it and
        // its message is raised.
        if (auto removed = v.model->remove_data_validation_on_sheet(*key, size_t(index)); !removed)
            return raise_model(removed);
        Py_RETURN_NONE;
    });
}

// ---- Autofilters ----

const Signature AUTOFILTER_SIG{"autofilter", {Param::str("sheet").or_none()}};

// Tells three cases apart: an unknown sheet raises, a sheet with no autofilter gives None, and one
// with a filter but no criteria gives a dict whose "columns" is empty.
PyObject* vm_autofilter(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_vm(self, BorrowKind::Shared, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(AUTOFILTER_SIG, args, nargs, kwnames, a)) return nullptr;
        auto key = resolve_sheet_arg(*v.model, a, 0);
        if (!key) return nullptr;
        auto it = v.model->autofilters.find(*key);
        // None rather than an empty dict, so a caller can test the result directly.
        if (it == v.model->autofilters.end()) Py_RETURN_NONE;
        PyRef d(PyDict_New());
        if (!d || !dict_set_new(d.get(), "ref", unicode_from(reader::merge_rect_to_a1(it->second.ref))) ||
            !dict_set_new(d.get(), "columns", filter_columns_list(it->second.columns)))
            return nullptr;
        return d.release();
    });
}

// Position 0 is the range and position 1 the optional sheet. Criteria are not taken here; they are
// set per column by the filter setters.
const Signature ADD_AUTOFILTER_SIG{"add_autofilter", {Param::str("ref"), Param::str("sheet").or_none()}};

// Sets up the range that the sheet setters count their col_offset from, so it comes before them
// for a sheet that has no autofilter yet.
PyObject* vm_add_autofilter(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_vm(self, BorrowKind::Exclusive, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(ADD_AUTOFILTER_SIG, args, nargs, kwnames, a)) return nullptr;
        auto r = checked_area(a.str(0));
        if (!r) return nullptr;
        auto key = resolve_sheet_arg(*v.model, a, 1);
        if (!key) return nullptr;
        // Replacing or adding is up to the model; by this point both the range and the sheet have
        // been accepted.
        v.model->add_autofilter_on_sheet(*key, *r);
        Py_RETURN_NONE;
    });
}

const Signature REMOVE_AUTOFILTER_SIG{"remove_autofilter", {Param::str("sheet").or_none()}};

// Returns None on success and does not ask first whether the sheet has an autofilter. It concerns
// the sheet's filter; a table's filter is reached through the table setters.
PyObject* vm_remove_autofilter(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_vm(self, BorrowKind::Exclusive, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(REMOVE_AUTOFILTER_SIG, args, nargs, kwnames, a)) return nullptr;
        auto key = resolve_sheet_arg(*v.model, a, 0);
        if (!key) return nullptr;
        v.model->remove_autofilter_on_sheet(*key);
        Py_RETURN_NONE;
    });
}

// The filter setters come in pairs: the sheet form and the table form, whose
// parameters are the same after a leading table_name.
enum class Kind : uint8_t { Values, Custom, Blank, Top10, DateGroup, Clear };

// The file format's comparison and grouping words: any other is written into
// the filter as given, and its condition could hold for no cell.
constexpr const char* FILTER_OPERATORS[] = {"equal",    "notEqual",        "lessThan",
                                            "lessThanOrEqual", "greaterThan", "greaterThanOrEqual", nullptr};
// Checked at binding like the operators, and needed even by callers who leave it out: the
// parameter has the default "day", which is one of these words.
constexpr const char* DATE_GROUPINGS[] = {"year", "month", "day", "hour", "minute", "second", nullptr};

// Builds the parameter list in a fixed shape: table_name if wanted, col_offset, the kind's own
// parameters, then sheet. filter_setter counts on this shape. The table form of Custom has
// table_name 0, col_offset 1, operator 2, value 3, and_ 4, operator2 5, value2 6 and sheet 7.
std::vector<Param> filter_params(Kind k, bool table) {
    std::vector<Param> p;
    // The one difference between the two forms: it moves everything after it by one place, which
    // filter_setter makes up for with `base`.
    if (table) p.push_back(Param::str("table_name"));
    p.push_back(Param::u32("col_offset"));
    switch (k) {
    case Kind::Values: p.push_back(Param::str_list("values")); break;
    case Kind::Custom:
        // From col_offset on these sit at 1 to 5: operator, value, and_, operator2, value2. Only
        // the first two are required, so a single comparison needs no more.
        p.insert(p.end(), {Param::str("operator").one_of(FILTER_OPERATORS), Param::str("value"),
                           Param::flag("and_").default_bool(true),
                           Param::str("operator2").one_of(FILTER_OPERATORS).or_none(), Param::str("value2").or_none()});
        break;
    case Kind::Top10:
        // val comes first because it is the one without a default; top and percent follow at 2 and
        // 3 from col_offset.
        p.insert(p.end(), {Param::f64("val"), Param::flag("top").default_bool(true),
                           Param::flag("percent").default_bool(false)});
        break;
    case Kind::DateGroup:
        // The six date parts take places 1 to 6 after col_offset and grouping place 7. The check
        // in filter_setter for at least one part loops over exactly those six.
        p.insert(p.end(), {Param::i32("year").or_none(), Param::u32("month").or_none(), Param::u32("day").or_none(),
                           Param::u32("hour").or_none(), Param::u32("minute").or_none(),
                           Param::u32("second").or_none(), Param::str("grouping").one_of(DATE_GROUPINGS).default_str("day")});
        break;
    case Kind::Blank:
    // These two need only the column, so their lists are col_offset and sheet, with table_name in
    // front for a table.
    case Kind::Clear: break;
    }
    // Must stay last, for every kind: filter_setter finds the sheet by taking the final position.
    p.push_back(Param::str("sheet").or_none());
    return p;
}

// Indexed first by the table flag, then by the number of the Kind, so the entries of both rows
// must keep the order of the enum. A new kind needs an entry in each row and a larger second
// bound; a swapped pair would read one method's arguments by another's list.
const Signature SIGS[2][6] = {
    {{"set_equality_filter", filter_params(Kind::Values, false)},
     {"set_custom_filter", filter_params(Kind::Custom, false)},
     {"set_blank_filter", filter_params(Kind::Blank, false)},
     {"set_top10_filter", filter_params(Kind::Top10, false)},
     {"set_date_group_filter", filter_params(Kind::DateGroup, false)},
     {"clear_filter_column", filter_params(Kind::Clear, false)}},
    {{"set_table_equality_filter", filter_params(Kind::Values, true)},
     {"set_table_custom_filter", filter_params(Kind::Custom, true)},
     {"set_table_blank_filter", filter_params(Kind::Blank, true)},
     {"set_table_top10_filter", filter_params(Kind::Top10, true)},
     {"set_table_date_group_filter", filter_params(Kind::DateGroup, true)},
     {"clear_table_filter_column", filter_params(Kind::Clear, true)}},
};

// The common body of all twelve filter methods. It picks the signature, turns the arguments into a
// FilterCriteria and makes one of four model calls, by sheet or table and by set or clear.
PyObject* filter_setter(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, Kind kind,
                        bool table) {
    // A list of many values over many rows takes a while: Ctrl-C stops it,
    // and a stopped filter leaves the rows as they were.
    return with_vm_long(self, BorrowKind::Exclusive, [&](PyVm& v) -> PyObject* {
        // A bool used as an index is 0 or 1. For a table and Kind::Custom this is SIGS[1][1], the
        // signature of set_table_custom_filter, whose name then also appears in the messages.
        const Signature& sig = SIGS[table][size_t(kind)];
        BoundArgs a;
        if (!bind_args(sig, args, nargs, kwnames, a)) return nullptr;
        const size_t base = table ? 1 : 0;  // position of col_offset
        // Its position varies with the kind: 1 for set_blank_filter with two parameters, 9 for
        // set_table_date_group_filter with ten.
        const size_t sheet_pos = sig.params.size() - 1;
        if (kind == Kind::DateGroup) {
            // grouping is left out of the count, because its default makes it present in every
            // call. The test is for None, so hour=0 counts as a part that was given.
            bool any = false;
            for (size_t i = base + 1; i <= base + 6; ++i) any = any || !a.is_none(i);
            if (!any)
                return raise_failure(FailureKind::ArgumentValue,
                                     fmt::format("{} requires at least one of year/month/day/hour/minute/second",
                                                 sig.name));
        }
        auto key = resolve_sheet_arg(*v.model, a, sheet_pos);
        if (!key) return nullptr;
        const uint32_t offset = a.u32(base);
        // Stays as constructed for Kind::Clear, whose model calls take no criteria.
        FilterCriteria criteria;
        switch (kind) {
        case Kind::Values: criteria.criteria = FilterCriteria::Values{a.str_list(base + 1)}; break;
        case Kind::Custom:
            // The order differs from that of the call: and_ is the third argument for Python, at
            // base + 3, but goes in last here, after the second operator and value.
            criteria.criteria = FilterCriteria::Custom{a.str(base + 1), a.str(base + 2), a.opt_str(base + 4),
                                                       a.opt_str(base + 5), a.flag(base + 3)};
            break;
        case Kind::Blank: criteria.criteria = FilterCriteria::Blank{}; break;
        case Kind::Top10:
            // Here too the order changes: val comes first in the call and last in the struct. A
            // call with val=5 and the defaults gives true, false and 5.
            criteria.criteria = FilterCriteria::Top10{a.flag(base + 2), a.flag(base + 3), a.f64(base + 1)};
            break;
        case Kind::DateGroup: {
            reader::DateGroupItem it;
            // Turns None into a missing part and keeps 0 as a value, so minute=0 is a condition of
            // its own and differs from minute left out.
            auto u = [&](size_t i) -> std::optional<uint32_t> {
                if (a.is_none(i)) return std::nullopt;
                return a.u32(i);
            };
            // The year is the one signed part: declared as i32, read through i64 and narrowed back
            // to 32 bits.
            if (!a.is_none(base + 1)) it.year = int32_t(a.i64(base + 1));
            it.month = u(base + 2);
            it.day = u(base + 3);
            it.hour = u(base + 4);
            it.minute = u(base + 5);
            it.second = u(base + 6);
            it.grouping = a.str(base + 7);
            // The inner braces make a list of one item. A column read from the model may hold
            // several groups, but a call to this setter describes exactly one.
            criteria.criteria = FilterCriteria::DateGroup{{std::move(it)}};
            break;
        }
        // Nothing to build: clearing needs only the column.
        case Kind::Clear: break;
        }
        verdamo_types::Status done;
        // Position 0 is the table name only in the table form; in the sheet form it is col_offset,
        // so it must not be read as text outside this branch. The criteria are moved into the
        // setting call and are not used afterwards.
        if (table) {
            const std::string& name = a.str(0);
            done = kind == Kind::Clear ? v.model->clear_table_filter_column_on_sheet(*key, name, offset)
                                       : v.model->set_table_filter_column_on_sheet(*key, name, offset, std::move(criteria));
        } else {
            done = kind == Kind::Clear ? v.model->clear_filter_column_on_sheet(*key, offset)
                                       : v.model->set_filter_column_on_sheet(*key, offset, std::move(criteria));
        }
        // All four calls report through the same Status, so a missing table or a column out of
        // reach would surface here as the model's message.
        if (!done) return raise_model(done);
        Py_RETURN_NONE;
    });
}

// A method table entry is a bare function pointer with no room for a kind or a table flag, so each
// method needs a function of its own. The macro writes these wrappers, which fix the last two
// arguments of filter_setter.
#define VD_FILTER(fn, kind, table)                                                              \
    PyObject* fn(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) { \
        return filter_setter(self, args, nargs, kwnames, kind, table);                          \
    }
// The kind and flag on each line must agree with the name: they choose the signature, so a wrong
// pair would make the method take another method's arguments.
VD_FILTER(vm_set_equality_filter, Kind::Values, false)
VD_FILTER(vm_set_custom_filter, Kind::Custom, false)
VD_FILTER(vm_set_blank_filter, Kind::Blank, false)
VD_FILTER(vm_set_top10_filter, Kind::Top10, false)
VD_FILTER(vm_set_date_group_filter, Kind::DateGroup, false)
VD_FILTER(vm_clear_filter_column, Kind::Clear, false)
VD_FILTER(vm_set_table_equality_filter, Kind::Values, true)
VD_FILTER(vm_set_table_custom_filter, Kind::Custom, true)
VD_FILTER(vm_set_table_blank_filter, Kind::Blank, true)
VD_FILTER(vm_set_table_top10_filter, Kind::Top10, true)
VD_FILTER(vm_set_table_date_group_filter, Kind::DateGroup, true)
VD_FILTER(vm_clear_table_filter_column, Kind::Clear, true)
#undef VD_FILTER

}  // namespace

// The filter setters' docstrings: what each criterion shows, then where it
// applies, a sheet's autofilter or a table's.
#define EQUALITY_FILTER_DOC "Show only the data rows whose cell text is one of values (a list of str). "
// The criterion texts end in a space because the sheet or table text is glued directly behind them
// in the method table.
#define CUSTOM_FILTER_DOC                                                                                        \
    "Show only the data rows whose cell meets operator (\"equal\", \"notEqual\", \"lessThan\", "               \
    "\"lessThanOrEqual\", \"greaterThan\", \"greaterThanOrEqual\") with value and, when operator2 and value2 "  \
    "are given, that second comparison too (and_=True) or instead (and_=False). "
#define BLANK_FILTER_DOC "Show only the data rows whose cell is blank. "
// The defaults named in the signatures, top=True and percent=False, come from filter_params and
// must be changed there as well.
#define TOP10_FILTER_DOC                                                                                         \
    "Show only the data rows among the val largest values (top=True) or smallest (top=False), val a count "    \
    "or, with percent=True, a percentage of the rows. "
#define DATE_GROUP_FILTER_DOC                                                                                    \
    "Show only the data rows whose date matches the parts given of year, month, day, hour, minute and second " \
    "(at least one), compared down to grouping (\"year\", \"month\", \"day\", \"hour\", \"minute\" or "        \
    "\"second\"). "
#define CLEAR_FILTER_DOC "Remove the criterion of the column and show what it hid. "
// Shared by the six sheet setters, clear_filter_column among them, so its wording has to hold for
// clearing as well as for setting.
#define FILTER_ON_SHEET_DOC                                                                                      \
    "col_offset is the column's 0-based position in the sheet's autofilter range. A criterion replaces the "   \
    "column's earlier one and the rows are filtered again at once; returns None. " SHEET_ARG_DOC
// The table counterpart of the text above. The offset starts at the table's first column, so 0 is
// that column wherever the table stands on the sheet.
#define FILTER_ON_TABLE_DOC                                                                                      \
    "The filter is the autofilter of the table called table_name, and col_offset the column's 0-based "        \
    "position in the table. A criterion replaces the column's earlier one and the rows are filtered again at " \
    "once; returns None. " SHEET_ARG_DOC

// Each name appears again in a Signature, from which messages such as the one about missing date
// parts take it, so a rename has to be made in both. The texts also repeat parameter order and
// defaults by hand. The all-null entry at the end closes the table.
PyMethodDef VM_TABLE_METHODS[] = {
    {"tables", as_cfunction(vm_tables), FASTCALL_FLAGS,
     VD_DOC("tables($self, sheet=None)",
            "The sheet's tables, in order, as a list of dicts with the keys \"name\" and \"display_name\" (str), "
            "\"ref\" (the table's range, \"A1:C10\"), \"header_row_count\" and \"totals_row_count\" (int: "
            "rows of headers and of totals), \"totals_row_shown\" (bool), \"style_name\" (str or None), "
            "\"auto_filter_ref\" (str or None), \"autofilter_columns\" (a list of filter dicts, as "
            "autofilter() gives them) and \"columns\": a list of dicts, one per column from the left, with \"id\", "
            "\"name\", \"totals_row_function\", \"totals_row_label\" and \"calculated_column_formula\" (str "
            "or None). [] for a sheet without tables. " SHEET_ARG_DOC)},
    {"create_table", as_cfunction(vm_create_table), FASTCALL_FLAGS,
     VD_DOC("create_table($self, ref, sheet=None, name=None, display_name=None, style_name=None)",
            "Define a table over the range ref (A1 text) whose first row holds the column names; returns None. "
            "name is the table's name (None: Table1, Table2, ...), display_name the one formulas use (None: "
            "the name), style_name its table style (\"TableStyleMedium2\"). " SHEET_ARG_DOC "\n\n"
            "A formula in the header row leaves its value there as the name; a header cell\n"
            "holding a value another formula spills is refused. A table takes no spilled\n"
            "array: a formula in it, or spilling into it, shows #SPILL!.")},
    {"edit_table", as_cfunction(vm_edit_table), FASTCALL_FLAGS,
     VD_DOC("edit_table($self, name, sheet=None, display_name=None, ref=None, style_name=None, "
            "totals_row_shown=None, add_columns=None, remove_columns=None)",
            "Rename, resize or restyle the table called name, set its totalsRowShown flag, or add and remove "
            "columns; returns None. Each of display_name, ref (its new range, A1 text), style_name and "
            "totals_row_shown changes what it names, None leaves it; add_columns and remove_columns are lists of "
            "column names. " SHEET_ARG_DOC "\n\n"
            "Added columns join on the right and their names are written in the header row,\n"
            "whose cells there must be empty or hold those names.\n\n"
            "totals_row_shown only sets the flag the saved file carries; it adds no row. A table's\n"
            "totals row is its totals_row_count (see tables()), which a loaded file brings with it.")},
    {"data_validations", as_cfunction(vm_data_validations), FASTCALL_FLAGS,
     VD_DOC("data_validations($self, sheet=None)",
            "The sheet's data validation rules, in order, as dicts with the keys of add_data_validation's "
            "arguments (\"validation_type\", \"operator\", \"formula1\", \"formula2\", \"allow_blank\", "
            "\"prompt_title\", \"prompt\", \"error_style\", \"error_title\", \"error\") and \"sqref\", a list "
            "of its areas. " SHEET_ARG_DOC)},
    {"add_data_validation", as_cfunction(vm_add_data_validation), FASTCALL_FLAGS,
     VD_DOC("add_data_validation($self, sqref, validation_type, operator=None, formula1=None, formula2=None, "
            "allow_blank=True, prompt_title=None, prompt=None, error_style=None, error_title=None, error=None, "
            "sheet=None)",
            "Add a data validation rule and return its index in data_validations().\n\n"
            "sqref: A1 areas separated by spaces (\"A1:A10 C1:C10\"). validation_type: \"none\", \"whole\",\n"
            "\"decimal\", \"list\", \"date\", \"time\", \"textLength\" or \"custom\". operator: \"between\",\n"
            "\"notBetween\", \"equal\", \"notEqual\", \"lessThan\", \"lessThanOrEqual\", \"greaterThan\" or\n"
            "\"greaterThanOrEqual\".\n\n"
            "formula1, formula2: typed as in a cell (\"=$B$1:$B$5\") or as files hold them (\"$B$1:$B$5\"),\n"
            "stored without \"=\". Each must parse as a cell formula: one that does not raises ValueError\n"
            "naming it, and nothing is added. A list's items typed without \"=\" (\"a,b,c\", \"Yes\") are its\n"
            "literal list, stored quoted as files hold one ('\"a,b,c\"'), one item as several; a range, a\n"
            "name the workbook or the sheet defines and a table's name stay references. For a date or\n"
            "time rule, a date or time typed as text (\"2024-01-15\", \"18:00\") is its serial number.\n\n"
            "allow_blank: blank cells pass. prompt_title, prompt: the input message, shown when either is\n"
            "given. error_style (\"stop\", \"warning\" or \"information\"), error_title, error: the error\n"
            "alert. " SHEET_ARG_DOC)},
    {"remove_data_validation", as_cfunction(vm_remove_data_validation), FASTCALL_FLAGS,
     VD_DOC("remove_data_validation($self, index, sheet=None)",
            "Remove the rule at the 0-based position index of data_validations(); later rules move down. Returns "
            "None. " SHEET_ARG_DOC)},
    {"autofilter", as_cfunction(vm_autofilter), FASTCALL_FLAGS,
     VD_DOC("autofilter($self, sheet=None)",
            "The sheet's autofilter as a dict, or None: \"ref\" (its range) and \"columns\", a list of dicts "
            "\"col_offset\" (0-based in the range), \"type\" (\"values\", \"custom\", \"blank\", \"top10\" "
            "or \"date_group\") and the keys of that kind, as the filter setters take them. " SHEET_ARG_DOC)},
    {"add_autofilter", as_cfunction(vm_add_autofilter), FASTCALL_FLAGS,
     VD_DOC("add_autofilter($self, ref, sheet=None)",
            "Put an autofilter without criteria on the range ref (A1 text, its first row the headers); returns "
            "None. " SHEET_ARG_DOC)},
    {"remove_autofilter", as_cfunction(vm_remove_autofilter), FASTCALL_FLAGS,
     VD_DOC("remove_autofilter($self, sheet=None)",
            "Remove the sheet's autofilter and show its data rows; returns None. " SHEET_ARG_DOC)},
    {"set_equality_filter", as_cfunction(vm_set_equality_filter), FASTCALL_FLAGS,
     VD_DOC("set_equality_filter($self, col_offset, values, sheet=None)", EQUALITY_FILTER_DOC FILTER_ON_SHEET_DOC)},
    {"set_custom_filter", as_cfunction(vm_set_custom_filter), FASTCALL_FLAGS,
     VD_DOC("set_custom_filter($self, col_offset, operator, value, and_=True, operator2=None, value2=None, "
            "sheet=None)",
            CUSTOM_FILTER_DOC FILTER_ON_SHEET_DOC)},
    {"set_blank_filter", as_cfunction(vm_set_blank_filter), FASTCALL_FLAGS,
     VD_DOC("set_blank_filter($self, col_offset, sheet=None)", BLANK_FILTER_DOC FILTER_ON_SHEET_DOC)},
    {"set_top10_filter", as_cfunction(vm_set_top10_filter), FASTCALL_FLAGS,
     VD_DOC("set_top10_filter($self, col_offset, val, top=True, percent=False, sheet=None)",
            TOP10_FILTER_DOC FILTER_ON_SHEET_DOC)},
    {"set_date_group_filter", as_cfunction(vm_set_date_group_filter), FASTCALL_FLAGS,
     VD_DOC("set_date_group_filter($self, col_offset, year=None, month=None, day=None, hour=None, minute=None, "
            "second=None, grouping=\"day\", sheet=None)",
            DATE_GROUP_FILTER_DOC FILTER_ON_SHEET_DOC)},
    {"clear_filter_column", as_cfunction(vm_clear_filter_column), FASTCALL_FLAGS,
     VD_DOC("clear_filter_column($self, col_offset, sheet=None)", CLEAR_FILTER_DOC FILTER_ON_SHEET_DOC)},
    {"set_table_equality_filter", as_cfunction(vm_set_table_equality_filter), FASTCALL_FLAGS,
     VD_DOC("set_table_equality_filter($self, table_name, col_offset, values, sheet=None)",
            EQUALITY_FILTER_DOC FILTER_ON_TABLE_DOC)},
    {"set_table_custom_filter", as_cfunction(vm_set_table_custom_filter), FASTCALL_FLAGS,
     VD_DOC("set_table_custom_filter($self, table_name, col_offset, operator, value, and_=True, operator2=None, "
            "value2=None, sheet=None)",
            CUSTOM_FILTER_DOC FILTER_ON_TABLE_DOC)},
    {"set_table_blank_filter", as_cfunction(vm_set_table_blank_filter), FASTCALL_FLAGS,
     VD_DOC("set_table_blank_filter($self, table_name, col_offset, sheet=None)",
            BLANK_FILTER_DOC FILTER_ON_TABLE_DOC)},
    {"set_table_top10_filter", as_cfunction(vm_set_table_top10_filter), FASTCALL_FLAGS,
     VD_DOC("set_table_top10_filter($self, table_name, col_offset, val, top=True, percent=False, sheet=None)",
            TOP10_FILTER_DOC FILTER_ON_TABLE_DOC)},
    {"set_table_date_group_filter", as_cfunction(vm_set_table_date_group_filter), FASTCALL_FLAGS,
     VD_DOC("set_table_date_group_filter($self, table_name, col_offset, year=None, month=None, day=None, "
            "hour=None, minute=None, second=None, grouping=\"day\", sheet=None)",
            DATE_GROUP_FILTER_DOC FILTER_ON_TABLE_DOC)},
    {"clear_table_filter_column", as_cfunction(vm_clear_table_filter_column), FASTCALL_FLAGS,
     VD_DOC("clear_table_filter_column($self, table_name, col_offset, sheet=None)",
            CLEAR_FILTER_DOC FILTER_ON_TABLE_DOC)},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace verdamo_binding
