#pragma once
// Carried parts that name cells of a worksheet, patched after row and column
// edits of that sheet: the comments part, the legacy (VML) drawing of its
// notes and the drawing of its pictures. Each is edited by spans; a part that
// cannot be shifted safely is refused with a message naming it, never written
// with references to other cells.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reader/xml_span.h"
#include "types/address.h"
#include "types/result.h"

namespace vm {
struct LayoutEdit;
}

namespace ooxml_patch {

// One sheet's row and column edits, replayed in order on its references.
class LineShift {
public:
    LineShift() = default;
    explicit LineShift(std::vector<const vm::LayoutEdit*> edits) : edits_(std::move(edits)) {}
    bool empty() const { return edits_.empty(); }
    // A cell's new place; none when a deletion took it.
    std::optional<verdamo_types::CellAddr> cell(verdamo_types::CellAddr at) const;
    // A row (column) by the row (column) edits alone; none when deleted.
    std::optional<uint32_t> row(uint32_t r) const;
    std::optional<uint32_t> col(uint32_t c) const;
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
    std::vector<const vm::LayoutEdit*> edits_;
};

// One reference of a range list as a range: a cell, "A1:C4", whole columns
// ("B:D", every row of them) or whole rows ("2:4", every column); none for
// any other text.
std::optional<verdamo_types::RangeAddr> list_ref_range(std::string_view ref);

// A decimal integer with white space around it and nothing else.
std::optional<int64_t> read_whole_int(std::string_view s);

using reader::apply_span_edits;
using reader::SpanEdit;

// "comments part cannot be shifted safely: {}" for any part these refuse.
std::string comments_refusal(std::string_view part);

// Each comment's ref follows its cell; a comment whose cell was deleted goes.
verdamo_types::Result<std::string> shift_comments_part(std::string_view xml, const LineShift& shift,
                                                       std::string_view part);
// Each note shape's row, column and anchor follow its cell; a note whose cell
// was deleted goes. Shapes other than notes are refused.
verdamo_types::Result<std::string> shift_vml_notes(std::string_view vml, const LineShift& shift,
                                                   std::string_view part);
// Cell anchors of pictures and shapes: their corners follow the rows and
// columns (an anchor whose cells all went is removed). Charts and text linked
// to cells are refused with "drawing part cannot be shifted safely: {}".
verdamo_types::Result<std::string> shift_drawing_anchors(std::string_view xml, const LineShift& shift,
                                                         std::string_view part);

}  // namespace ooxml_patch

namespace vm {
struct LayoutEdits;
}

namespace ooxml_patch {

// A formula or reference of a worksheet part, written in a cell of the sheet
// `sheet_key`, after every edit of the journal in order, as the model rewrote
// its cell formulas (rows and columns of the sheets it names, renames, a
// reference to a deleted sheet #REF!), its stored prefixes kept; none when it
// does not parse, cannot follow an edit, or the journal stopped growing.
std::optional<std::string> replay_formula(std::string_view text, const vm::LayoutEdits& journal,
                                          std::string_view sheet_key);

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
                                           const vm::LayoutEdits& journal, std::string_view sheet_key);

// A <conditionalFormatting> element after the workbook's edits: its ranges
// follow their cells, and its rules' formulas follow as formulas written in
// the cell its first range now starts from; none when every range went.
// Refused with "conditional format cannot be shifted safely: {}" (the
// worksheet part) when a range or a formula cannot follow.
verdamo_types::Result<std::optional<std::string>> shift_conditional_formatting(std::string_view xml,
                                                                               const LineShift& shift,
                                                                               const vm::LayoutEdits& journal,
                                                                               std::string_view sheet_key,
                                                                               std::string_view part);

// A worksheet's extension list after row, column and sheet edits: each
// <xm:sqref> takes the sheet's row and column edits, each <xm:f> formula the
// whole workbook's (rows and columns of the sheets it names, renames), those
// of conditional formats and validations carried as formula_carry says; a
// formula naming a deleted sheet takes #REF! there. A conditional format,
// validation or sparkline whose cells all went goes, and so does what held
// only such records (empty: the whole list went). Refused with "extension
// list cannot be shifted safely: {}" (the worksheet part) when a formula
// does not parse or a span of sheets ends on a deleted one, or references
// come in another form.
verdamo_types::Result<std::string> shift_ext_list(std::string_view xml, const LineShift& shift,
                                                  const vm::LayoutEdits& journal, std::string_view sheet_key,
                                                  std::string_view part);

}  // namespace ooxml_patch

namespace ooxml_patch {

// Another worksheet child after the sheet's row and column edits: protected
// ranges, ignored errors, watched cells and page breaks follow their cells
// (a record whose cells all went is removed; none left: none returned), a
// sort state follows its range or goes with it. Children whose references
// take other forms (scenarios, consolidation, custom views, smart tags) are
// refused with "{} cannot be shifted safely: {}" (the element, the part).
verdamo_types::Result<std::optional<std::string>> shift_sheet_child(std::string_view xml, std::string_view local,
                                                                    const LineShift& shift, std::string_view part);

}  // namespace ooxml_patch
