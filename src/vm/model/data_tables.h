#pragma once
// What-if data tables kept from a loaded file, under the edits that move
// cells: their range and input cells follow the cells as references do. The
// model does not compute them; their cells hold the values the file cached.
#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include "formula/rewrite.h"
#include "reader/sheet_records.h"
#include "vm/model/geometry.h"

namespace vm {

// By the cell holding the table's formula element.
using DataTables = std::map<CellPos, reader::DataTableDef>;

// Under a row or column edit, or (with `reach`) cells shifted within the
// reach: the range, the anchor and the input cells (r1, r2) follow by the line
// rule, each only where the reach holds it. A table whose range went goes;
// one whose anchor went is anchored at its range's first cell; an input cell
// deleted is marked so (del1, del2), as the application marks it.
DataTables shift_data_tables(const DataTables& tables, formula::rewrite::Axis axis,
                             const formula::rewrite::StructuralEdit& edit, const Rect* reach = nullptr);

// Under a block of cells moved by (dr, dc): tables wholly inside `source`
// move with it, input cells inside it follow, and a table whose anchor the
// block lands on goes with the cells it held.
DataTables move_data_tables(const DataTables& tables, const Rect& source, int64_t dr, int64_t dc);

// A table the move carries whose range would land on part of a table that
// stays (the ranges, moved and staying), if any: two tables cannot share cells.
std::optional<std::pair<Rect, Rect>> data_table_overlap_after_move(const DataTables& tables, const Rect& source,
                                                                   int64_t dr, int64_t dc);

// The table the move would cut (its range partly inside `source`), if any.
const reader::DataTableDef* data_table_cut_by(const DataTables& tables, const Rect& source);

}  // namespace vm
