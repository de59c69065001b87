/*
 * Finds a worksheet's cells and their content by element depth, and refuses positions past the
 * grid. CellScope's open and close share one depth counter and its marks, so they need every tag
 * in document order; an empty-element tag gets no close. The grid check keeps no state.
 */
#include "reader/worksheet_rules.h"

#include "types/address.h"

namespace reader {

CellScope::Role CellScope::open(std::string_view ln, bool empty) {
    const uint32_t d = depth_;  // this element's depth; the root's is 0
    Role role = Role::Other;
    uint32_t* mark = nullptr;
    // The innermost scope is tested first because outer marks stay set. Here >= admits a `t`
    // nested in a run, while the outer scopes take direct children only.
    if (inline_ && d >= inline_) {
        // A phonetic reading (rPh) is no part of the text it annotates.
        if (ln == "t" && !phonetic_) role = Role::InlineText;
        if (ln == "rPh" && !phonetic_) mark = &phonetic_;
    } else if (cell_ && d == cell_) {
        if (ln == "f") role = Role::Formula;
        if (ln == "v") role = Role::Value;
        if (ln == "is") {
            role = Role::InlineString;
            mark = &inline_;
        }
    } else if (row_ && d == row_) {
        if (ln == "c") {
            role = Role::Cell;
            mark = &cell_;
        }
    } else if (sheet_data_ && d == sheet_data_) {
        if (ln == "row") {
            role = Role::Row;
            mark = &row_;
        }
    } else if (!sheet_data_ && d == 1 && ln == "sheetData") {
        mark = &sheet_data_;
    }
    if (!empty) {
        // A mark equals its children's depth: sheetData at 1 stores 2, row 3, `c` 4. Zero stays
        // free for none.
        if (mark) *mark = d + 1;
        ++depth_;
    }
    return role;
}

CellScope::Role CellScope::close() {
    // A stray end tag must not wrap the unsigned depth.
    if (depth_ == 0) return Role::Other;
    const uint32_t mark = depth_--;  // one more than the closing element's depth
    if (phonetic_ == mark) {
        phonetic_ = 0;
        return Role::Other;
    }
    if (inline_ == mark) {
        inline_ = 0;
        phonetic_ = 0;
        return Role::InlineString;
    }
    if (cell_ == mark) {
        cell_ = 0;
        return Role::Cell;
    }
    if (row_ == mark) {
        row_ = 0;
        return Role::Row;
    }
    // Once cleared, a later sheetData under the root can open.
    if (sheet_data_ == mark) sheet_data_ = 0;
    return Role::Other;
}

verdamo_types::Status check_cell_in_grid(uint32_t row, uint32_t col, std::string_view sheet_name) {
    using verdamo_types::MAX_COLS;
    using verdamo_types::MAX_ROWS;
    if (row <= MAX_ROWS && col <= MAX_COLS) return {};
    return verdamo_types::failf("cell {} of sheet '{}' lies outside the sheet (rows 1..={}, columns 1..={})",
                                verdamo_types::cell_a1(row, col), sheet_name, MAX_ROWS, MAX_COLS);
}

}  // namespace reader
