/*
 * Moves the relative references in a formula's text without parsing the formula. One scan records
 * where each reference stands and what its corners are; each copy is then built by taking the text
 * between those spans as it is and writing the moved references in their place. The master keeps
 * its scan, so a large group pays for it once, while the free function scans on each call. The
 * spans are byte offsets into the scanned text, in ascending order and without overlap, and the
 * rewriting relies on that.
 */
#include "reader/shared_formula.h"

#include <optional>

#include "types/address.h"

namespace reader {

namespace {

using Corner = SharedFormulaMaster::Corner;
using Ref = SharedFormulaMaster::Ref;

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Characters that continue a name, a number or a reference.
bool is_run_char(char c) {
    // Bytes from 0x80 up belong to UTF-8 letters: a name such as "ÉA1" stays one run, and its tail
    // is not taken for the cell A1. The cast matters where char is signed.
    return is_letter(c) || is_digit(c) || c == '_' || c == '.' || c == '$' || c == '\\' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// "$AB$12", "AB12": both parts. cols_only / rows_only: "$AB", "$12".
std::optional<Corner> parse_corner(std::string_view s, bool want_col, bool want_row) {
    // The whole string must match the wanted shape. Rows and columns count from 1, which leaves 0
    // to mean an absent part.
    Corner k;
    size_t i = 0;
    if (want_col) {
        if (i < s.size() && s[i] == '$') {
            k.col_abs = true;
            ++i;
        }
        size_t start = i;
        // Base 26 with A as 1, in either letter case: "AB" is 1 * 26 + 2 = 28. A fourth letter
        // fails the match.
        uint32_t col = 0;
        while (i < s.size() && is_letter(s[i]) && i - start < 3) col = col * 26 + uint32_t((s[i++] | 0x20) - 'a' + 1);
        if (i == start || (i < s.size() && is_letter(s[i])) || col > verdamo_types::MAX_COLS) return std::nullopt;
        k.col = col;
    }
    if (want_row) {
        if (i < s.size() && s[i] == '$') {
            k.row_abs = true;
            ++i;
        }
        size_t start = i;
        uint64_t row = 0;
        while (i < s.size() && is_digit(s[i]) && i - start < 8) row = row * 10 + uint64_t(s[i++] - '0');
        // Reading stops after eight digits; a ninth is left over and fails the final length test.
        if (i == start || row == 0 || row > verdamo_types::MAX_ROWS) return std::nullopt;
        k.row = static_cast<uint32_t>(row);
    }
    if (i != s.size()) return std::nullopt;
    return k;
}

size_t run_end(std::string_view t, size_t i) {
    while (i < t.size() && is_run_char(t[i])) ++i;
    return i;
}

// Goes from left to right, and each branch moves past what it has consumed, which gives the order
// that apply needs.
std::vector<Ref> find_refs(std::string_view t) {
    std::vector<Ref> out;
    size_t i = 0;
    while (i < t.size()) {
        char c = t[i];
        if (c == '"' || c == '\'') {
            // A string literal, or a quoted sheet name; a doubled quote stays inside.
            size_t j = i + 1;
            while (j < t.size()) {
                if (t[j] == c) {
                    if (j + 1 < t.size() && t[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            // An unclosed quote puts this past the end of the text, which ends the scan.
            i = j + 1;
            continue;
        }
        if (c == '[') {
            // Brackets nest, as in Table1[[#Data],[Q1]], so only the one that closes the outermost
            // ends the skip.
            int depth = 0;
            size_t j = i;
            for (; j < t.size(); ++j) {
                if (t[j] == '[') ++depth;
                if (t[j] == ']' && --depth == 0) break;
            }
            i = j + 1;
            continue;
        }
        if (!is_run_char(c)) {
            ++i;
            continue;
        }
        size_t e = run_end(t, i);
        std::string_view run = t.substr(i, e - i);
        // "LOG10(" would otherwise read as a cell. Only the name is skipped: the arguments, or the
        // reference after a sheet name, are scanned next and do move.
        if (e < t.size() && (t[e] == '(' || t[e] == '!')) {
            i = e + 1;
            continue;
        }
        // A range "X:Y" of two cells, two columns or two rows.
        if (e < t.size() && t[e] == ':' && e + 1 < t.size() && is_run_char(t[e + 1])) {
            size_t e2 = run_end(t, e + 1);
            std::string_view run2 = t.substr(e + 1, e2 - e - 1);
            // In "A1:INDEX(" the second run is a function name, so no range is formed and A1 is
            // recorded as a single cell.
            bool qualified_next = e2 < t.size() && (t[e2] == '(' || t[e2] == '!');
            bool paired = false;
            // Both ends must have the same shape: "A1:B2", "B:D" or "2:5".
            for (auto [want_col, want_row] : {std::pair{true, true}, {true, false}, {false, true}}) {
                if (qualified_next) break;
                auto a = parse_corner(run, want_col, want_row);
                auto b = a ? parse_corner(run2, want_col, want_row) : std::nullopt;
                if (a && b) {
                    // The range is one entry, so a single corner leaving the grid turns all of it
                    // into one #REF!.
                    out.push_back(Ref{i, e2, *a, *b, true});
                    paired = true;
                    break;
                }
            }
            if (paired) {
                i = e2;
                continue;
            }
        }
        // A lone run needs both a column and a row, which keeps the number 12 and the name AB out.
        if (auto a = parse_corner(run, true, true)) out.push_back(Ref{i, e, *a, *a, false});
        i = e;
    }
    return out;
}

// A coordinate moved by `by` unless absolute or absent; nothing when it leaves the grid.
std::optional<uint32_t> moved(uint32_t v, bool absolute, int64_t by, uint32_t max) {
    if (v == 0 || absolute) return v;
    // Signed 64-bit arithmetic lets a move up or left fall below 1 and be caught: row 2 moved by
    // -2 gives 0, hence nothing.
    int64_t n = int64_t(v) + by;
    if (n < 1 || n > int64_t(max)) return std::nullopt;
    return static_cast<uint32_t>(n);
}

std::optional<Corner> move_corner(const Corner& k, int64_t dr, int64_t dc) {
    auto col = moved(k.col, k.col_abs, dc, verdamo_types::MAX_COLS);
    auto row = moved(k.row, k.row_abs, dr, verdamo_types::MAX_ROWS);
    if (!col || !row) return std::nullopt;
    return Corner{*col, *row, k.col_abs, k.row_abs};
}

void append_corner(std::string& out, const Corner& k) {
    if (k.col != 0) {
        if (k.col_abs) out += '$';
        verdamo_types::append_col_letters(out, k.col);
    }
    if (k.row != 0) {
        if (k.row_abs) out += '$';
        out += std::to_string(k.row);
    }
}

// Moving "SUM(A1:B2)*$C$1" one row down gives "SUM(A2:B3)*$C$1". The refs must come from this same
// text.
std::string apply(std::string_view text, const std::vector<Ref>& refs, int64_t dr, int64_t dc) {
    std::string out;
    out.reserve(text.size() + 8);
    size_t cursor = 0;
    for (const Ref& r : refs) {
        out.append(text.substr(cursor, r.start - cursor));
        auto a = move_corner(r.a, dr, dc);
        // A single cell reuses its first corner, so one test covers both cases.
        auto b = r.range ? move_corner(r.b, dr, dc) : a;
        if (!a || !b) {
            out += "#REF!";
        } else {
            append_corner(out, *a);
            if (r.range) {
                out += ':';
                append_corner(out, *b);
            }
        }
        cursor = r.end;
    }
    out.append(text.substr(cursor));
    return out;
}

}  // namespace

// The scan reads text_, not the moved-from parameter, and depends on text_ being declared before
// refs_.
SharedFormulaMaster::SharedFormulaMaster(std::string text, uint32_t row, uint32_t col)
    : text_(std::move(text)), row_(row), col_(col), refs_(find_refs(text_)) {}

std::string SharedFormulaMaster::formula_at(uint32_t row, uint32_t col) const {
    // Widened before subtracting, as a cell above or left of the master has a negative offset.
    const int64_t dr = int64_t(row) - row_, dc = int64_t(col) - col_;
    if ((dr == 0 && dc == 0) || refs_.empty()) return text_;
    return apply(text_, refs_, dr, dc);
}

std::string shift_formula_references(std::string_view formula, int64_t row_offset, int64_t col_offset) {
    return apply(formula, find_refs(formula), row_offset, col_offset);
}

}  // namespace reader
