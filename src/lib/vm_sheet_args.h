#pragma once
// Shared steps of the Vm methods that take a `sheet` argument and an A1
// address: sheet resolution and address checks, each raising ValueError.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>
#include <string>

#include "lib/args.h"
#include "vm/model/geometry.h"

namespace vm {
class Vm;
}

namespace verdamo_binding {

// The key of the sheet named by argument `i` (None: the active sheet); none
// with ValueError "Sheet '{}' not found" set when no such sheet exists.
std::optional<std::string> resolve_sheet_arg(vm::Vm& model, const BoundArgs& a, size_t i);

// One A1 area ('$' ignored, corners in order); none with ValueError set.
std::optional<vm::Rect> checked_area(const std::string& addr);

// The grid bounds check of rectangles that must lie on the sheet.
bool check_on_grid(const vm::Rect& r);

}  // namespace verdamo_binding
