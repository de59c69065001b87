#pragma once
// The model stores each sheet's cells in the one cell store the formula engine
// reads too.
#include "types/cell_map.h"
#include "vm/model/geometry.h"

namespace vm {

using verdamo_types::CellContent;
using verdamo_types::CellEntry;
using verdamo_types::CellMap;
using verdamo_types::Variant;

}  // namespace vm
