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
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
// one by one. `as_written` (when given) tells whether the form renders the
// text back byte for byte at its cell: every reference in it is written as
// a form writes one (letters in capitals, a row without leading zeros).
std::optional<size_t> relative_form(std::string_view text, uint32_t row, uint32_t col, char* out,
                                    std::vector<RefCorner>* refs, bool* as_written = nullptr);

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
//
// A sheet of formulas that share nothing (each with a constant of its own)
// meets a new form at every text: the forms are found through one flat table
// of hashes, so that a miss costs a probe or two of it and the form made, no
// node, key copy or rehash of strings of its own. The hash is keyed
// (types/keyed_hash.h): no file can choose forms that crowd one run of it.
class TextSharer {
public:
    // `prune`: the sharer lives on (a workbook's entries) and lets go of the
    // forms no text uses any more; a load's sharer keeps all it made, which
    // its cells hold.
    explicit TextSharer(bool prune = true) : prune_(prune) {}
    // The formula `text` of the cell (row, col), kept as its form or as given.
    verdamo_types::FormulaText text_at(std::string_view text, uint32_t row, uint32_t col);
    // Makes the form of a text text_at is to take a few texts later, and
    // fetches the slot of the table it will probe meanwhile: in a table of a
    // million forms that probe waits on memory, and text_at takes the form
    // made here.
    void ahead(std::string_view text, uint32_t row, uint32_t col);
    // How many texts ahead: the form of the text AHEAD after the one just
    // taken, in the order text_at takes them.
    static constexpr size_t AHEAD = 4;
    // Room for `forms` more forms, made at once: a sheet of a million
    // formulas that share nothing grows no table on its way, and one of
    // copies of a few touches only the few slots they take.
    void reserve(size_t forms);
    // `f`, the formula of the cell (row, col), with its meaning.
    void share(verdamo_types::FormulaText& f, uint32_t row, uint32_t col);

private:
    // The slot of `form` (hash `h`): its form's, or the empty one it would take.
    size_t find(std::string_view form, uint64_t h);
    // Slots passed over by finds and not yet weighed, and how many make a
    // unit of the running job's work (about what a formula's form costs).
    static constexpr size_t PROBES_PER_UNIT = 1024;
    size_t probes_ = 0;
    // Where a form whose tag (its hash's upper 32 bits, in place) is `tag`
    // starts looking, in a table of `mask` + 1 slots.
    static size_t slot_of(uint64_t tag, size_t mask) { return size_t(tag >> 32) & mask; }
    // Room for one more form: past half full the table doubles, after the
    // forms no text uses went (when pruning).
    void make_room();
    // Lays the slots out again in a table of at least `size` slots.
    void regrow(size_t size);

    // A text's form and its hash; none where the text has no form with a
    // reference (it stays as it is).
    struct Made {
        std::string_view form;
        uint64_t hash = 0;
    };
    std::optional<Made> make_form(std::string_view text, uint32_t row, uint32_t col, std::vector<char>& buf) const;
    // Forms made by ahead(), each with its text and cell, in a ring.
    struct Ahead {
        std::string text;
        uint32_t row = 0, col = 0;
        std::vector<char> buf;
        std::optional<Made> made;
        bool used = true;
    };
    std::array<Ahead, AHEAD> ahead_;
    size_t ahead_next_ = 0;

    std::vector<verdamo_types::FormulaText> forms_;  // each made at its first text
    // Open addressing: 0 for an empty slot, else the hash's upper 32 bits
    // (its tag) and the form's index plus one. Zeroed by the system, so
    // that the pages no form reaches are never touched.
    struct FreeSlots {
        void operator()(uint64_t* p) const;
    };
    std::unique_ptr<uint64_t[], FreeSlots> slots_;
    size_t slot_count_ = 0;
    std::vector<char> buf_;
    bool prune_;
};

}  // namespace formula::workbook
