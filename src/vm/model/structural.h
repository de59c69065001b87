#pragma once
// The line rules of row and column insertion and deletion, shared by every
// record a structural edit shifts.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "formula/rewrite.h"
#include "reader/sheet_records.h"
#include "vm/model/geometry.h"
#include "vm/model/tables.h"

namespace vm {

class Vm;
class StagedChanges;

using formula::rewrite::Axis;
using formula::rewrite::StructuralEdit;

// Where line `p` goes; none when a deletion takes it.
std::optional<uint32_t> map_line(uint32_t p, const StructuralEdit& edit);
// A run [s, e] (s <= e): grows when an insertion falls inside it, loses its
// deleted lines, none when every line went.
std::optional<std::pair<uint32_t, uint32_t>> map_span(uint32_t s, uint32_t e, const StructuralEdit& edit);
// The span rule on the edited axis; the other axis is kept. Corners written in
// reverse stay in reverse.
std::optional<Rect> map_rect(const Rect& r, Axis axis, const StructuralEdit& edit);
std::optional<CellPos> map_cell(CellPos p, Axis axis, const StructuralEdit& edit);
// The lines an edit inserts or deletes, as messages name them: "rows 5:6",
// "columns B:C".
std::string edited_lines(Axis axis, const StructuralEdit& edit);
// A rectangle of a range list (validation targets, the references of the
// lists a save carries): the span rule, but one over every line of the edited
// axis (whole columns under a row edit, whole rows under a column edit) stays
// as it is, and one reaching the grid's edge stays there when lines go in
// before its end.
std::optional<Rect> map_list_rect(const Rect& r, Axis axis, const StructuralEdit& edit);

// Every key moved by the line rule; entries on deleted lines are left out.
std::map<CellPos, std::string> shift_keyed_cell_map(const std::map<CellPos, std::string>& m, Axis axis,
                                                    const StructuralEdit& edit);
// Entries inside `source` move by the offsets (modulo 2^32) and replace what
// sits at their destinations; the others keep their keys.
std::map<CellPos, std::string> translate_keyed_cell_map(const std::map<CellPos, std::string>& m, const Rect& source,
                                                        int64_t row_offset, int64_t col_offset);

// What shifting a sheet's tables leaves for the steps after the cells moved.
struct TableShiftOutcome {
    struct Header {
        uint32_t row = 0, col = 0;
        std::string name;
    };
    std::vector<Header> headers;     // header cells of columns inserted inside a table
    std::vector<TableLoss> losses;   // deleted columns, and tables that went
    std::vector<std::string> removed_parts;  // the loaded parts of tables that went
};
// One sheet's tables under the edit: ranges and filter ranges mapped, filter
// columns renumbered, the part edits queued; tables left without a range go.
// A column inserted inside a table adds a table column with a unique name, a
// deleted one removes its column; a deleted header or totals row leaves the
// table without it; a table whose data rows all went keeps one, the row under
// its header.
void shift_tables(std::vector<reader::TableDef>& tables, Axis axis, const StructuralEdit& edit,
                  TableShiftOutcome& outcome);
// The sheet autofilter: false when its range vanished. `edited` tells whether
// the saver must rewrite it.
bool shift_sheet_autofilter(reader::AutoFilterDef& af, Axis axis, const StructuralEdit& edit, bool& edited);
// Validation targets mapped; rules without a target go. True when any rule
// changed or went.
bool shift_validations(std::vector<reader::DataValidationRule>& rules, Axis axis, const StructuralEdit& edit);
// Before the rules of `key` are shifted: the formulas of every sheet's rules
// follow the edit as cell formulas do (within `band` for shifted cells),
// those of the edited sheet read from where their ranges will start. A band
// leaves the rules where they are: the formulas of one over cells it moves or
// deletes stay as written.
// Found first, a rule a unit of the running job's work; made with `changes`.
verdamo_types::Status stage_validation_formulas_for_edit(Vm& vm, const std::string& key, Axis axis,
                                                         const StructuralEdit& edit, const formula::rewrite::Band* band,
                                                         StagedChanges& changes);

}  // namespace vm
