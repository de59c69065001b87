/*
 * Turns A1 text into row and column numbers and back. Parsing trims and uppercases the text, reads
 * letters and then digits, and answers nullopt for anything else; ranges parse each side as a
 * cell. The result is bounded by 32 bits, not by the grid, so "A0" gives row 0 and callers need
 * on_grid for a real cell. The writers all end in put_col_letters.
 */
#include "types/address.h"

#include <algorithm>

#include "types/unicode.h"

namespace verdamo_types {

std::optional<CellAddr> parse_cell_addr(std::string_view text) {
    std::string up = to_upper(trim_ws(text));
    size_t digit = up.find_first_of("0123456789");
    if (digit == std::string::npos || digit == 0) return std::nullopt;
    // Column letters are ASCII A-Z only: anything else used to fold into a
    // far-away column and let "A-1" read as G1.
    uint64_t col = 0;
    size_t letters_end = digit;
    // "A+1" reads as A1, but "+1" has no letters left and fails.
    if (up[digit - 1] == '+') --letters_end;  // one '+' may lead the row
    if (letters_end == 0) return std::nullopt;
    for (size_t i = 0; i < letters_end; ++i) {
        char c = up[i];
        if (c < 'A' || c > 'Z') return std::nullopt;
        col = col * 26 + static_cast<uint64_t>(c - 'A' + 1);
        // Tested at every letter, so the 64-bit sum cannot overflow however long the text is.
        if (col > UINT32_MAX) return std::nullopt;
    }
    uint64_t row = 0;
    for (size_t i = digit; i < up.size(); ++i) {
        char c = up[i];
        if (c < '0' || c > '9') return std::nullopt;
        row = row * 10 + static_cast<uint64_t>(c - '0');
        if (row > UINT32_MAX) return std::nullopt;
    }
    return CellAddr{static_cast<uint32_t>(row), static_cast<uint32_t>(col)};
}

std::optional<RangeAddr> parse_range_addr(std::string_view text) {
    std::string_view t = trim_ws(text);
    size_t colon = t.find(':');
    if (colon == std::string_view::npos) {
        auto a = parse_cell_addr(t);
        if (!a) return std::nullopt;
        return RangeAddr{*a, *a};
    }
    // Corners are not sorted: "C3:A1" keeps C3 first. A second colon lands in the right-hand part
    // and fails there.
    auto a = parse_cell_addr(t.substr(0, colon));
    auto b = parse_cell_addr(t.substr(colon + 1));
    if (!a || !b) return std::nullopt;
    return RangeAddr{*a, *b};
}

char* put_col_letters(char* out, uint32_t n) {
    char buf[8];
    int len = 0;
    while (n != 0) {
        // Letters count from 1 with no zero digit, hence n - 1 at each step: 28 gives 27 % 26 = 1,
        // 'B', then 27 / 26 = 1 gives 'A', so "AB" once reversed.
        uint32_t c = n - 1;
        buf[len++] = static_cast<char>('A' + c % 26);
        n = c / 26;
    }
    while (len > 0) *out++ = buf[--len];
    return out;
}

void append_col_letters(std::string& out, uint32_t n) {
    char buf[8];
    out.append(buf, put_col_letters(buf, n));
}

std::string xlsx_col_letters(uint32_t col) {
    std::string out;
    append_col_letters(out, col);
    return out;
}

std::string cell_a1(uint32_t row, uint32_t col) {
    std::string out;
    append_col_letters(out, col);
    out += std::to_string(row);
    return out;
}

}  // namespace verdamo_types
