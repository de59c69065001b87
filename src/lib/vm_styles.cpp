// Vm methods on cell, row and column styles, style copies and number formats.
// Setters only record pending edits; the styles part changes at save.
#include <fmt/format.h>

#include "lib/errors.h"
#include "lib/py_ref.h"
#include "lib/py_vm.h"
#include "lib/style_dicts.h"
#include "lib/vm_sheet_args.h"
#include "types/address.h"
#include "vm/vm.h"

namespace verdamo_binding {

using vm::Rect;

namespace {

// Positions of the style arguments shared by the three setters.
constexpr size_t FONT = 1, FILL = 2, BORDER = 3, ALIGNMENT = 4, PROTECTION = 5, NAMED = 6, SHEET = 7;

// The target takes position 0 and the rest must follow the order of the constants FONT to SHEET,
// through which the setters read them. A parameter put in between shifts every constant after it.
std::vector<Param> style_params(Param target) {
    return {target,
            Param::dict("font").or_none(),
            Param::dict("fill").or_none(),
            Param::dict("border").or_none(),
            Param::dict("alignment").or_none(),
            Param::dict("protection").or_none(),
            Param::str("named_style").or_none(),
            Param::str("sheet").or_none()};
}

// The three signatures differ only in the target: here it is A1 text read with str(0), while the
// row and column forms read a number with u32(0).
const Signature SET_STYLE_SIG{"set_style", style_params(Param::str("addr"))};
const Signature SET_ROW_STYLE_SIG{"set_row_style", style_params(Param::row("row"))};
const Signature SET_COLUMN_STYLE_SIG{"set_column_style", style_params(Param::col("col"))};

// Returns true when the call is refused, with the Python error already raised, so the setters can
// join it to a failed bind_args with `||` and return null.
bool no_style_given(const BoundArgs& a, const char* method) {
    // The loop stops at NAMED, so a sheet does not count as a style: set_style("A1", sheet="Data")
    // is refused. The test is for None, so an empty dict passes as given.
    for (size_t i = FONT; i <= NAMED; ++i)
        if (!a.is_none(i)) return false;
    raise_failure(FailureKind::ArgumentValue,
                  fmt::format("{} requires at least one of font/fill/border/alignment/protection/named_style", method));
    return true;
}

// The edit of the style arguments, read in the order font, fill, border,
// alignment, protection; none with the first refusal raised.
std::optional<vm::StyleAttrEdit> build_edit(const BoundArgs& a) {
    // The edit is a local value until it is complete. A refusal in a later dict therefore discards
    // the earlier ones too, and the model never sees half an edit.
    vm::StyleAttrEdit e;
    // An argument left out gives a null object here and leaves e.font without a value. One that
    // was given gets a value first, which the extractor then fills, so an empty dict yields a
    // present edit that names nothing.
    if (PyObject* d = a.object(FONT)) {
        e.font.emplace();
        if (!extract_font_edit(d, *e.font)) return std::nullopt;
    }
    if (PyObject* d = a.object(FILL)) {
        e.fill.emplace();
        if (!extract_fill_edit(d, *e.fill)) return std::nullopt;
    }
    if (PyObject* d = a.object(BORDER)) {
        e.border.emplace();
        if (!extract_border_edit(d, *e.border)) return std::nullopt;
    }
    if (PyObject* d = a.object(ALIGNMENT)) {
        e.alignment.emplace();
        if (!extract_alignment_edit(d, *e.alignment)) return std::nullopt;
    }
    if (PyObject* d = a.object(PROTECTION)) {
        e.protection.emplace();
        if (!extract_protection_edit(d, *e.protection)) return std::nullopt;
    }
    // Taken as typed: whether the workbook has a style of this name is not asked here.
    e.named_style = a.opt_str(NAMED);
    return e;
}

// Everything that can be refused from the arguments is settled before the model is called. The
// order also decides which error is seen: a bad addr is reported before an unknown sheet, and that
// before a bad font key.
PyObject* vm_set_style(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_vm(self, BorrowKind::Exclusive, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(SET_STYLE_SIG, args, nargs, kwnames, a) || no_style_given(a, "set_style")) return nullptr;
        auto rect = checked_area(a.str(0));
        if (!rect) return nullptr;
        auto key = resolve_sheet_arg(*v.model, a, SHEET);
        if (!key) return nullptr;
        auto edit = build_edit(a);
        if (!edit) return nullptr;
        // The model may still refuse the edit; its message becomes the Python error.
        if (auto done = v.model->set_style_on_sheet(*key, *rect, *edit); !done)
            return raise_failure(FailureKind::Model, done.error());
        Py_RETURN_NONE;
    });
}

// Follows vm_set_style without the area: the row number comes from the binding itself, so the
// sheet is the first thing resolved afterwards.
PyObject* vm_set_row_style(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_vm(self, BorrowKind::Exclusive, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(SET_ROW_STYLE_SIG, args, nargs, kwnames, a) || no_style_given(a, "set_row_style"))
            return nullptr;
        auto key = resolve_sheet_arg(*v.model, a, SHEET);
        if (!key) return nullptr;
        auto edit = build_edit(a);
        if (!edit) return nullptr;
        // By now the row, the sheet and the edit have each been accepted, so this call is the only
        // step that changes anything.
        v.model->set_row_style_on_sheet(*key, a.u32(0), *edit);
        Py_RETURN_NONE;
    });
}

// The column twin of vm_set_row_style. The two differ only in signature, method name and model
// call, so a change to the order of checks in one belongs in the other.
PyObject* vm_set_column_style(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_vm(self, BorrowKind::Exclusive, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(SET_COLUMN_STYLE_SIG, args, nargs, kwnames, a) || no_style_given(a, "set_column_style"))
            return nullptr;
        auto key = resolve_sheet_arg(*v.model, a, SHEET);
        if (!key) return nullptr;
        auto edit = build_edit(a);
        if (!edit) return nullptr;
        v.model->set_column_style_on_sheet(*key, a.u32(0), *edit);
        Py_RETURN_NONE;
    });
}

// There is one sheet argument, at position 2, and it holds for source and dest alike: a style
// cannot be copied from one sheet to another through this call.
const Signature COPY_STYLE_SIG{"copy_style", {Param::str("source"), Param::str("dest"), Param::str("sheet").or_none()}};

PyObject* vm_copy_style(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_vm(self, BorrowKind::Exclusive, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(COPY_STYLE_SIG, args, nargs, kwnames, a)) return nullptr;
        auto source = checked_area(a.str(0));
        if (!source) return nullptr;
        // An area is one cell when its corners agree in row and column. "B2" passes, while "B2:B3"
        // has first row 2 and last row 3 and is refused.
        if (source->first_row != source->last_row || source->first_col != source->last_col)
            return raise_failure(FailureKind::ArgumentValue, "copy_style's source must be exactly one cell");
        auto dest = checked_area(a.str(1));
        if (!dest) return nullptr;
        auto key = resolve_sheet_arg(*v.model, a, 2);
        if (!key) return nullptr;
        // The first corner is enough to name the source, since the check above made both corners
        // equal. dest may be an area of any size that checked_area accepts.
        if (auto done = v.model->copy_style_on_sheet(*key, source->first_row, source->first_col, *dest); !done)
            return raise_failure(FailureKind::Model, done.error());
        Py_RETURN_NONE;
    });
}

// The format code is required and sits at position 1, between the range and the optional sheet.
const Signature SET_NUMBER_FORMAT_SIG{"set_number_format",
                                      {Param::str("addr"), Param::str("format_code"), Param::str("sheet").or_none()}};

// The code is checked twice: here for characters that XML cannot hold, then by the model, whose
// refusal is raised as well. The first message names the character in at least four hex digits, so
// the byte 1 shows as U+0001.
PyObject* vm_set_number_format(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_vm(self, BorrowKind::Exclusive, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(SET_NUMBER_FORMAT_SIG, args, nargs, kwnames, a)) return nullptr;
        auto rect = checked_area(a.str(0));
        if (!rect) return nullptr;
        auto key = resolve_sheet_arg(*v.model, a, 2);
        if (!key) return nullptr;
        // A control character would make the saved styles part unreadable.
        if (auto c = xml_unholdable_char(a.str(1)))
            return raise_failure(FailureKind::ArgumentValue,
                                 fmt::format("format_code contains a control character (U+{:04X}) a styles part "
                                             "cannot hold",
                                             unsigned(*c)));
        // Reached only with a code that passed the character check. The model's answer is still
        // tested, because a code can be clean text and no number format.
        if (auto done = v.model->set_number_format_on_sheet(*key, *rect, a.str(1)); !done)
            return raise_failure(FailureKind::Model, done.error());
        Py_RETURN_NONE;
    });
}

// There is no sheet parameter, unlike in the setters, so a caller cannot name a sheet here.
const Signature GET_CELL_NUMBER_FORMAT_SIG{"get_cell_number_format", {Param::row("row"), Param::col("col")}};

PyObject* vm_get_cell_number_format(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_vm(self, BorrowKind::Shared, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(GET_CELL_NUMBER_FORMAT_SIG, args, nargs, kwnames, a)) return nullptr;
        auto code = v.model->get_cell_number_format(a.u32(0), a.u32(1));
        // No code is reported as None rather than as a format text, so callers must be ready for
        // both.
        if (!code) Py_RETURN_NONE;
        return unicode_from(*code);
    });
}

}  // namespace

// The keys of the style dicts, shared by the three setters' docstrings.
#define STYLE_DICT_KEYS                                                                                          \
    " The dicts name only what changes. font: bold, italic, underline, strike (bool), size (number), color "   \
    "(\"RRGGBB\" or \"AARRGGBB\", \"#\" allowed), name (str). fill: color, type (only \"solid\"). border: left, "   \
    "right, top, bottom, diagonal, each a dict of style (str) and color. alignment: horizontal, vertical "      \
    "(str), wrap_text (bool), indent (int). protection: locked, hidden (bool). Any other key raises "          \
    "ValueError naming the accepted ones, and a refused call records nothing. named_style is the name of a "   \
    "cell style of the loaded file (\"Good\"), checked at save. At least one of the six is given. Returns "     \
    "None. " SHEET_ARG_DOC

// STYLE_DICT_KEYS is glued on by the joining of neighbouring string literals and begins with a
// space for that reason. The names and defaults written in the signatures here repeat those of the
// Signature objects above and must be kept in step.
PyMethodDef VM_STYLE_METHODS[] = {
    {"set_style", as_cfunction(vm_set_style), FASTCALL_FLAGS,
     VD_DOC("set_style($self, addr, font=None, fill=None, border=None, alignment=None, protection=None, "
            "named_style=None, sheet=None)",
            "Record a style edit for every cell of the range addr (A1 text); applied to the styles part at "
            "save." STYLE_DICT_KEYS)},
    {"set_row_style", as_cfunction(vm_set_row_style), FASTCALL_FLAGS,
     VD_DOC("set_row_style($self, row, font=None, fill=None, border=None, alignment=None, protection=None, "
            "named_style=None, sheet=None)",
            "Record a style edit for the format of the row itself, row counted from 1; its cells that have "
            "a format of their own keep it." STYLE_DICT_KEYS)},
    {"set_column_style", as_cfunction(vm_set_column_style), FASTCALL_FLAGS,
     VD_DOC("set_column_style($self, col, font=None, fill=None, border=None, alignment=None, protection=None, "
            "named_style=None, sheet=None)",
            "Record a style edit for the format of the column itself, col counted from 1; its cells that have "
            "a format of their own keep it." STYLE_DICT_KEYS)},
    {"copy_style", as_cfunction(vm_copy_style), FASTCALL_FLAGS,
     VD_DOC("copy_style($self, source, dest, sheet=None)",
            "At save, give every cell of dest (A1 text) the format the one cell source (\"B2\") resolves to "
            "then, its own pending edits included. Returns None. " SHEET_ARG_DOC)},
    {"set_number_format", as_cfunction(vm_set_number_format), FASTCALL_FLAGS,
     VD_DOC("set_number_format($self, addr, format_code, sheet=None)",
            "Give every cell of the range addr (A1 text) the number format format_code (\"0.00\", "
            "\"#,##0;[Red]-#,##0\", \"yyyy-mm-dd\", \"@\"); get_cell_number_format sees it at once, a save "
            "writes it. Returns None. The code is read as the cells and TEXT read it: one that is no format "
            "(\"[Red\", an unclosed quote, two decimal points) or longer than 255 characters raises ValueError "
            "naming it and what is wrong. " SHEET_ARG_DOC)},
    {"get_cell_number_format", as_cfunction(vm_get_cell_number_format), FASTCALL_FLAGS,
     VD_DOC("get_cell_number_format($self, row, col)",
            "The number format code of the cell at row and col (both from 1) of the active sheet, or None for "
            "a cell showing General as loaded.")},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace verdamo_binding
