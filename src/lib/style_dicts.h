#pragma once
// The style dicts of the Vm style methods (font, fill, border, alignment,
// protection) turned into pending edit records. Every value is checked here,
// so a refused one raises before anything is recorded.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>
#include <string>
#include <string_view>

#include "vm/model/style_edits.h"

namespace verdamo_binding {

// Each returns false with a Python exception set.
bool extract_font_edit(PyObject* dict, vm::FontEdit& out);
bool extract_fill_edit(PyObject* dict, std::string& out);
bool extract_border_edit(PyObject* dict, vm::BorderEdit& out);
bool extract_alignment_edit(PyObject* dict, vm::AlignmentEdit& out);
bool extract_protection_edit(PyObject* dict, vm::ProtectionEdit& out);

// Eight upper-case hex digits of ARGB from "#RRGGBB" / "AARRGGBB" forms, or none.
std::optional<std::string> normalize_color(std::string_view text);

// The first character XML text cannot carry (a C0 control other than tab,
// line feed and carriage return), if any.
std::optional<unsigned char> xml_unholdable_char(std::string_view text);

}  // namespace verdamo_binding
