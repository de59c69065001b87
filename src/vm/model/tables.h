#pragma once
// The queue of edits a table carries for the saver, and the rules a table's
// names follow.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "reader/sheet_records.h"
#include "vm/model/geometry.h"
#include "types/keyed_hash.h"

namespace vm {

using TableEditKind = decltype(reader::TableEditOp::op);

// Appends one edit to a table's pending list, in the order changes are made.
void queue_table_edit(std::vector<reader::TableEditOp>& edits, TableEditKind op);

// The name formulas give a table.
const std::string& table_formula_name(const reader::TableDef& t);
// A table's corners in order.
Rect table_area(const reader::TableDef& t);
// Where a table's rows are.
struct TableRows {
    uint64_t header = 0;                    // 0: no header row
    uint64_t data_first = 0, data_last = 0; // empty when data_last < data_first
    uint64_t totals_first = 0;              // 0: no totals row
};
TableRows table_rows(const reader::TableDef& t);
// The rows a table's filter covers: its header and data rows.
Rect table_filter_area(const reader::TableDef& t);
// Whether the filter covers them, as it does unless a file says otherwise.
bool table_filter_follows(const reader::TableDef& t);
// The table of a sheet's list whose range holds (row, col); nullptr when none.
const reader::TableDef* table_holding_cell(const std::vector<reader::TableDef>* tables, uint32_t row, uint32_t col);
// Whether (row, col) is one of the table's header cells.
bool is_table_header_cell(const reader::TableDef& t, uint32_t row, uint32_t col);
// Whether the column list describes every column of the range; a table read
// from a file that does not is left as it came.
bool table_columns_fit(const reader::TableDef& t);

// The names columns take when their headers hold `wanted`, given the names
// other columns hold (by formula::eval::table_key): an empty header is
// "ColumnN" and a taken name gets a number, "Qty2", each with the smallest
// number free. Each name given is taken; the numbers tried for a stem are
// not tried again, so naming n columns alike costs n lookups, not n squared.
class ColumnNamer {
public:
    explicit ColumnNamer(verdamo_types::TextSet taken) : taken_(std::move(taken)) {}
    std::string take(std::string wanted);

private:
    verdamo_types::TextSet taken_;
    verdamo_types::TextMap<size_t> next_;  // by stem: the first number not yet tried
};

// What a row or column edit took from one table, for the formulas that name
// it: the columns it deleted, or the whole table.
struct TableLoss {
    std::string name;                  // as formulas name it
    std::optional<Rect> area;          // where the table is now; none: it went
    std::vector<std::string> columns;  // its column names before the edit
    std::vector<bool> deleted;         // which of them the edit deleted
};

}  // namespace vm
