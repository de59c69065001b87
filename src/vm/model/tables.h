#pragma once
// The queue of edits a table carries for the saver.
#include <vector>

#include "reader/sheet_records.h"

namespace vm {

using TableEditKind = decltype(reader::TableEditOp::op);

// Appends one edit to a table's pending list, in the order changes are made.
void queue_table_edit(std::vector<reader::TableEditOp>& edits, TableEditKind op);

}  // namespace vm
