#pragma once
// Rewriting references inside formula text when the workbook changes shape:
// rows/columns inserted or deleted, sheets renamed, blocks moved, and defined
// names written after renames.
//
// Each routine parses the text (parser.h, as a defined name's text is read:
// a list of areas is their union) only to find the references and
// patches the characters of the affected ones; the rest of the text (spacing,
// case of names, untouched references) stays exactly as written. Rewritten
// text is the formula body: no surrounding white space, no leading "=" (the
// caller puts "=" back when its stored text had one).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/result.h"

namespace formula::parser {
struct Parsed;
}

namespace formula::rewrite {

struct Rewrite {
    enum class Status : uint8_t {
        Unchanged,
        Rewritten,      // `text` holds the new body
        Straddling,     // move only: a range has exactly one corner in the block
        CannotRewrite,  // defined names only: a renamed sheet in a form that could not be rewritten
    };
    Status status = Status::Unchanged;
    std::string text;
};

// Replace code points [start, end) of the text with `text`.
struct TextPatch {
    size_t start = 0;
    size_t end = 0;
    std::string text;
};

enum class Axis : uint8_t { Rows, Columns };

struct StructuralEdit {
    bool insert = true;  // false: delete
    uint32_t at = 1;     // first row/column inserted or deleted, 1-based
    uint32_t count = 0;
};

// An edit that moves only part of the sheet, as removing a table's column
// does (its cells right of it move left within its rows): references lying
// within the lines `first`..`last` of the other axis shift by the edit, up to
// the line `stop` of the edited axis, past which nothing moves; references
// reaching out of that band stay as written.
struct Band {
    uint32_t first = 1, last = 0;
    uint32_t stop = UINT32_MAX;
};

// Inclusive, 1-based.
struct Block {
    uint32_t first_row = 1, first_col = 1, last_row = 1, last_col = 1;
};

// Shift references on `edited_sheet_key` for inserted/deleted rows or columns.
// `formula_sheet_key` is the sheet holding the formula (its unqualified
// references point there). A deleted cell, or a range whose every row/column
// went, becomes #REF!. Whole columns (A:C) stay whole on row edits and shift,
// widen or shrink on column edits, their far end held at the grid's edge;
// whole rows likewise. A span of several sheets (Jan:Mar!B2) is left as
// written. A reference pushed wholly past the grid's edge becomes #REF!; a
// range's far end stops at the edge. Parts written with or without "$" move
// alike, in a defined name's text too. With a `band`, only the part of the
// sheet it names moves (Band). A failure is the parser's message.
verdamo_types::Result<Rewrite> shift_references(std::string_view formula, std::string_view formula_sheet_key,
                                                std::string_view edited_sheet_key, Axis axis,
                                                const StructuralEdit& edit, const Band* band = nullptr);

// Where a block of cells of the edited sheet goes under the edit, as a
// range reference to it moves in shift_references: a block of whole columns
// (every row) stays whole on row edits, whole rows on column edits; with a
// band, only a block within its lines moves, and never a whole line. None
// once every cell of it was deleted or pushed past the grid.
std::optional<Block> shift_block(const Block& block, Axis axis, const StructuralEdit& edit,
                                 const Band* band = nullptr);

// Re-qualify references to the sheet `old_key` with `new_name`, either end
// of a span of sheets included.
verdamo_types::Result<Rewrite> rename_sheet_references(std::string_view formula, std::string_view old_key,
                                                       std::string_view new_name);

// Move references that lie inside `block` (unqualified ones, and those
// qualified with `sheet_key`) by the offsets. Straddling: nothing returned.
// A whole column lies inside only a block of every row (a whole row, of
// every column). A formula of another sheet than the block's passes its own
// sheet's key as `formula_sheet_key`: its unqualified references stay.
verdamo_types::Result<Rewrite> translate_references_for_move(std::string_view formula, std::string_view sheet_key,
                                                             const Block& block, int32_t row_offset,
                                                             int32_t col_offset,
                                                             std::optional<std::string_view> formula_sheet_key = {});

// The formula as if copied by the offsets: the relative parts of every
// reference move, whole columns keep every row and whole rows every column,
// and a reference moved off the grid becomes #REF!; with `wrap` it comes in
// again from the other edge, as the relative parts of a defined name do.
verdamo_types::Result<Rewrite> copy_references(std::string_view formula, int64_t row_offset, int64_t col_offset,
                                               bool wrap = false);
// A whole formula text ("=B1*2") as copy_references moves it, its "=" kept:
// what a fill writes into the cell that many rows and columns away. A text
// that does not parse comes back as it was, for the caller's own parse to
// report.
std::string copied_formula(std::string_view text, int64_t row_offset, int64_t col_offset);

// A sheet of the workbook in tab order: its key and its name as shown.
struct SheetTab {
    std::string key;
    std::string name;
};

// References to the sheet `removed_key` before it is deleted: one to that
// sheet alone becomes #REF! (prefix included); a span of sheets that ends on
// it ends on the next sheet inward (`tabs` in tab order), and names that
// sheet alone when no other is left.
verdamo_types::Result<Rewrite> remove_sheet_references(std::string_view formula, std::string_view removed_key,
                                                       const std::vector<SheetTab>& tabs);
// The same edits as patches over a formula already parsed.
std::vector<TextPatch> removed_sheet_patches(const parser::Parsed& parsed, std::string_view removed_key,
                                             const std::vector<SheetTab>& tabs);

// Apply a set of renames (old sheet key -> new sheet name) to a defined
// name's text, a formula or a list of areas (Sheet1!$A$1:$B$2,Sheet2!$C$3).
// Every rename applies once, to the qualifier as originally written.
Rewrite rewrite_defined_name_for_renames(std::string_view text, const std::map<std::string, std::string>& renames);

// Every reference written without a sheet prefixed with the sheet `name`
// (quoted as it needs): the text as read on that sheet wherever it is used,
// as a name scoped to the sheet reads. Names, tables and qualified
// references stay. A failure is the parser's message.
verdamo_types::Result<Rewrite> qualify_references(std::string_view text, std::string_view name);

// "$AB3" for (28, 3, true, false). Column 0 gives no letters.
std::string format_cell_ref(uint32_t col, uint32_t row, bool col_abs, bool row_abs);

// The sheet prefix (without "!") that reads back as `name`: bare when it is a
// plain identifier, quoted otherwise (also when it would read as a cell
// reference, such as A1 or R1C1).
std::string format_sheet_qualifier(std::string_view name);

// The prefix of a span of sheets: First:Last bare, or 'First:Last' quoted
// as one when either name needs quotes.
std::string format_sheet_span_qualifier(std::string_view first, std::string_view last);

// Patches sorted by start (stable) and applied over code points. Patches
// outside the text are clamped; one overlapping an earlier patch is dropped.
// A patch writing "#REF!" over a spilled range's anchor ("A1#") replaces the
// "#" too.
std::string apply_patches(std::string_view text, std::vector<TextPatch> patches);

}  // namespace formula::rewrite
