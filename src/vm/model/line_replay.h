#pragma once
// Row and column edits replayed on references written as text: a sheet's
// edits on its range lists (LineShift), and the workbook's edits on formulas
// as the model rewrites its cell formulas. The model follows validation
// formulas through them at each edit, the saver the references of the parts
// it carries from the source package, over the journal of every edit.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/address.h"
#include "types/result.h"

namespace formula::rewrite {
struct Band;
}

namespace vm {

struct LayoutEdit;
struct LayoutEdits;

// A rectangle of the edit's sheet after one row, column, shift or block
// edit; none once the edit took every cell of it. A range list's rectangles
// (`list`) keep whole lines whole (map_list_rect). A moved block or a shift
// takes a rectangle only whole: one it reaches part of stays as it is.
std::optional<verdamo_types::Rect> rect_through(const verdamo_types::Rect& r, const LayoutEdit& e, bool list);

// One sheet's row and column edits, replayed in order on its references;
// built from LayoutEdits::cell_edits_of, also its moved and shifted cells,
// which take a reference whole or leave it (row() and col() and their gap
// forms answer for row and column edits alone).
class LineShift {
public:
    LineShift() = default;
    explicit LineShift(std::vector<const LayoutEdit*> edits) : edits_(std::move(edits)) {}
    bool empty() const { return edits_.empty(); }
    // A cell's new place; none when a deletion took it.
    std::optional<verdamo_types::CellAddr> cell(verdamo_types::CellAddr at) const;
    // A row (column) by the row (column) edits alone; none when deleted.
    std::optional<uint32_t> row(uint32_t r) const;
    std::optional<uint32_t> col(uint32_t c) const;
    // The same, a deleted line taken to where the deletion closed up (its
    // first line): what moves with a cell but is never deleted with it.
    uint32_t row_or_gap(uint32_t r) const;
    uint32_t col_or_gap(uint32_t c) const;
    // A range by the span rule: it loses deleted lines and grows with lines
    // inserted inside it; none when every row or every column went.
    std::optional<verdamo_types::RangeAddr> range(verdamo_types::RangeAddr r) const;
    // An A1 reference or range ("B2", "A1:C4", whole columns "B:D", whole
    // rows "2:4"), as written back in its form; none when it vanished, and an
    // error when it is not of that form.
    verdamo_types::Result<std::optional<std::string>> ref_text(std::string_view ref) const;
    // A space-separated list of references; the vanished ones are left out
    // (empty when all went).
    verdamo_types::Result<std::string> sqref_text(std::string_view sqref) const;
    // The first row and the first column of a range that the edits keep, where
    // they are before the edits; none when the range vanishes.
    std::optional<verdamo_types::CellAddr> first_kept(verdamo_types::RangeAddr r) const;

private:
    std::vector<const LayoutEdit*> edits_;
};

// One reference of a range list as a range: a cell, "A1:C4", whole columns
// ("B:D", every row of them) or whole rows ("2:4", every column); none for
// any other text.
std::optional<verdamo_types::RangeAddr> list_ref_range(std::string_view ref);

// A formula or reference of a worksheet part, written in a cell of the sheet
// `sheet_key`, after every edit of the journal in order, as the model rewrote
// its cell formulas (rows and columns of the sheets it names, renames, a
// reference to a deleted sheet #REF!), its stored prefixes kept; none when it
// does not parse, cannot follow an edit, or the journal stopped growing.
// With a `band`, the row and column edits move only the cells within it, as
// cells inserted or deleted with a shift do (formula::rewrite::Band).
std::optional<std::string> replay_formula(std::string_view text, const LayoutEdits& journal,
                                          std::string_view sheet_key,
                                          const formula::rewrite::Band* band = nullptr);

// How a formula written from the first cell of a range list (a conditional
// format's rules, a validation's) follows the sheet's edits: carried first
// to the first cell of the list the edits keep, there replayed as a cell
// formula, then moved to where the list now starts (whole columns and rows
// start at line 1 whatever went in above). All zero without edits.
struct FormulaCarry {
    int64_t rows = 0, cols = 0;              // before the edits
    int64_t rows_after = 0, cols_after = 0;  // after them
};
// None when the list is not of ranges the edits follow, or all of it went.
std::optional<FormulaCarry> formula_carry(std::string_view sqref, const LineShift& shift);
// The formula carried and replayed through the journal; none when it cannot follow.
std::optional<std::string> carried_formula(std::string_view text, const FormulaCarry& carry,
                                           const LayoutEdits& journal, std::string_view sheet_key,
                                           const formula::rewrite::Band* band = nullptr);

}  // namespace vm
