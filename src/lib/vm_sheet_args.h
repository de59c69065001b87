#pragma once
// Shared steps of the Vm methods that take a `sheet` argument and an A1
// address: sheet resolution and address checks, each raising ValueError.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>
#include <string>
#include <string_view>

#include "lib/args.h"
#include "vm/model/geometry.h"

namespace vm {
class Vm;
}

namespace verdamo_binding {

// What a docstring says of a sheet name no sheet has.
#define NO_SUCH_SHEET_DOC "a name no sheet has raises ValueError \"Sheet 'name' not found\""

// What every docstring says of a `sheet` argument.
#define SHEET_ARG_DOC                                                                                             \
    "sheet is the sheet's name in any case (None: the active sheet; naming another does not make it active); " \
    NO_SUCH_SHEET_DOC "."

// The key of the sheet named by argument `i` (None: the active sheet); none
// with ValueError "Sheet '{}' not found" set when no such sheet exists.
std::optional<std::string> resolve_sheet_arg(vm::Vm& model, const BoundArgs& a, size_t i);

// One A1 area ('$' ignored, corners in order) on the sheet's grid; none with
// ValueError set, a rectangle past the grid named as `what` in the message.
std::optional<vm::Rect> checked_area(const std::string& addr, std::string_view what = "range");

}  // namespace verdamo_binding
