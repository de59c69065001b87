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
#include "vm/model/line_replay.h"

namespace ooxml_patch {

// The model's replay of row, column and sheet edits on references.
using vm::carried_formula;
using vm::formula_carry;
using vm::FormulaCarry;
using vm::LineShift;
using vm::list_ref_range;
using vm::replay_formula;

// A decimal integer with white space around it and nothing else.
std::optional<int64_t> read_whole_int(std::string_view s);

using reader::apply_span_edits;
using reader::SpanEdit;

// "comments part cannot be shifted safely: {}" for a comments part or note
// these refuse.
std::string comments_refusal(std::string_view part);

// Each comment's ref follows its cell; a comment whose cell was deleted goes.
verdamo_types::Result<std::string> shift_comments_part(std::string_view xml, const LineShift& shift,
                                                       std::string_view part);
// Each note shape's row, column and anchor follow its cell; a note whose cell
// was deleted goes. Shapes other than notes are refused with "{} in a legacy
// drawing cannot be shifted safely: {}" naming what they are (a checkbox
// control, a picture, ...) and the part.
verdamo_types::Result<std::string> shift_vml_notes(std::string_view vml, const LineShift& shift,
                                                   std::string_view part);
// Cell anchors of pictures and shapes: their corners follow the rows and
// columns (an anchor whose cells all went is removed). Charts and text linked
// to cells are refused with "drawing part cannot be shifted safely: {}".
verdamo_types::Result<std::string> shift_drawing_anchors(std::string_view xml, const LineShift& shift,
                                                         std::string_view part);

// A relationship part after the workbook's sheet, row and column edits:
// each hyperlink to a place in the workbook (Target="#Sheet!A1", as links of
// shapes hold them) follows as a reference written on the sheet `sheet_key`
// would: renamed with its sheet, #REF! once the sheet is deleted. A place
// that is no reference keeps its text; so does every other byte.
std::string follow_place_links(std::string_view rels, const vm::LayoutEdits& journal, std::string_view sheet_key);

}  // namespace ooxml_patch

namespace ooxml_patch {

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
