#pragma once
// Formulas filled down or across a sheet differ only in their relative
// references: "=A1+1" in B1 and "=A2+1" in B2 are one formula. Their relative
// form names that formula, so the recalculation parses it once and derives
// every copy from the first tree by shifting its references.
//
// The form is the formula text with each cell reference token, and each end
// of a whole-column (A:C) or whole-row (1:3) range, written as its offset
// from the formula's cell (absolute parts as written). Texts with equal
// forms parse to the same tree up to those references, provided the parser
// reads exactly the scanned tokens as the tree's references: a template is
// only used when that holds for the text it was parsed from (sound()).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "formula/ast.h"

namespace formula::workbook {

// One reference corner as written: its cell and which parts are absolute.
// The end of a whole-column range has a column alone (row 0), that of a
// whole-row range a row alone (column 0).
struct RefCorner {
    uint32_t row = 0, col = 0;
    bool row_abs = false, col_abs = false;
    ast::RangeShape shape = ast::RangeShape::Cells;
    friend bool operator==(const RefCorner&, const RefCorner&) = default;
    friend auto operator<=>(const RefCorner& a, const RefCorner& b) {
        if (a.shape != b.shape) return a.shape <=> b.shape;
        if (a.row != b.row) return a.row <=> b.row;
        if (a.col != b.col) return a.col <=> b.col;
        if (a.row_abs != b.row_abs) return a.row_abs <=> b.row_abs;
        return a.col_abs <=> b.col_abs;
    }
};

// Bytes the relative form of a text of `size` bytes may take.
constexpr size_t relative_form_bound(size_t size) { return size * 7 + 16; }

// Writes the relative form of `text`, a formula in (row, col), to `out`
// (relative_form_bound(text.size()) bytes available) and its reference tokens
// to `refs` (when given); answers the bytes written. Nothing for texts the
// scan does not vouch for (quoted sheet names, brackets): those are parsed
// one by one.
std::optional<size_t> relative_form(std::string_view text, uint32_t row, uint32_t col, char* out,
                                    std::vector<RefCorner>* refs);

// True when the tree's references are exactly the scanned tokens: every
// CellRef and Range corner is one of them and each token is one corner.
bool sound_template(const ast::FormulaExpr& tree, std::vector<RefCorner> refs);

// The tree of a copy of the formula moved by (dr, dc): relative parts of
// every reference shifted; whole columns keep every row and whole rows every
// column. Qualifier positions stay those of the template's
// text, which nothing in a recalculation reads.
ast::FormulaExpr shifted(const ast::FormulaExpr& tree, int64_t dr, int64_t dc);

// Keeps formula texts as their relative forms where a form renders the text
// back byte for byte at its cell (letters in capitals, rows without leading
// zeros: as the application writes them), so the copies of one formula share
// the form's bytes and keep no text of their own; other texts stay as they
// are. Copies share a form within one sharer: one serves a load or a batch.
class TextSharer {
public:
    // The formula `text` of the cell (row, col), kept as its form or as given.
    verdamo_types::FormulaText text_at(std::string_view text, uint32_t row, uint32_t col);
    // `f`, the formula of the cell (row, col), with its meaning.
    void share(verdamo_types::FormulaText& f, uint32_t row, uint32_t col);

private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };
    std::unordered_map<std::string, verdamo_types::FormulaText, Hash, std::equal_to<>> forms_;
    std::vector<char> buf_;
    // Forms no text uses any more go when the sharer has grown to this many.
    size_t prune_at_ = 1024;
};

}  // namespace formula::workbook
