#pragma once
// The cells of one sheet as the formula engine reads them: the model's own
// store, so evaluating never copies a sheet. A cell that is not in the map
// reads as Empty. The engine only ever reads a CellMap.
#include "types/cell_map.h"

namespace formula {

using verdamo_types::CellMap;
using verdamo_types::cell_key;
using verdamo_types::key_col;
using verdamo_types::key_row;

}  // namespace formula
