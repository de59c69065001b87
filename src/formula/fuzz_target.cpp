/*
 * Parses raw bytes as formula text, then runs the same text through a series of reference rewrites
 * with fixed sheets and edits, discarding their results.
 */
#include "formula/fuzz_target.h"

#include <string_view>

#include "formula/parser.h"
#include "formula/rewrite.h"

namespace formula {

int fuzz_formula_parser(const uint8_t* data, size_t size) {
    // The view borrows the caller's bytes; its length comes from size, so no terminator is needed
    // and embedded zero bytes stay in the text.
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = parser::parse_with_refs(text);
    // Only text the parser accepts reaches the rewrites, which take the text itself, not this
    // parse result.
    if (!parsed.ok()) return 0;
    using rewrite::Axis;
    (void)rewrite::shift_references(text, "sheet1", "sheet1", Axis::Rows, {true, 2, 3});
    (void)rewrite::shift_references(text, "sheet1", "sheet2", Axis::Columns, {false, 1, 2});
    (void)rewrite::shift_references(text, "sheet1", "sheet1", Axis::Rows, {false, 1, 1048576});
    (void)rewrite::rename_sheet_references(text, "sheet1", "New 'name'");
    (void)rewrite::translate_references_for_move(text, "sheet1", {1, 1, 5, 5}, 3, -1);
    (void)rewrite::translate_references_for_move(text, "sheet1", {1, 1, 1048576, 2}, 0, 3);
    (void)rewrite::copy_references(text, -2, 5);
    (void)rewrite::remove_sheet_references(text, "sheet2", {{"sheet1", "Sheet1"}, {"sheet2", "B"}, {"sheet3", "C"}});
    (void)rewrite::rewrite_defined_name_for_renames(text, {{"sheet1", "Other"}});
    return 0;
}

}  // namespace formula
