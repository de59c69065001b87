#include "formula/rewrite.h"

#include <algorithm>
#include <limits>

#include "formula/parser.h"
#include "types/address.h"
#include "types/unicode.h"

namespace formula::rewrite {

using ast::RangeShape;
using ast::SheetQualifier;
using parser::RefOccurrence;
using verdamo_types::Result;

namespace {

constexpr int64_t U32_MAX = std::numeric_limits<uint32_t>::max();

uint32_t clamp_u32(int64_t v) { return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, U32_MAX)); }

// A span of sheets whose two ends are one sheet reads as that sheet.
bool one_sheet(const SheetQualifier& q) {
    return !q.is_span() || verdamo_types::sheet_key(q.name) == verdamo_types::sheet_key(q.last);
}

// The reference reads the sheet `key` alone. A span over several sheets never
// does: a row or column edit on one of them, or a block moved on it, leaves
// the span's cells as written, as the other spreadsheets do.
bool occurrence_on(const RefOccurrence& occ, std::string_view formula_sheet_key, std::string_view key) {
    if (occ.sheet) return one_sheet(*occ.sheet) && verdamo_types::sheet_key(occ.sheet->name) == key;
    return formula_sheet_key == key;
}

// One end of a whole-column ("$C") or whole-row ("$5") range.
std::string format_line_ref(uint32_t value, bool absolute, bool columns) {
    std::string out;
    if (absolute) out += '$';
    if (columns) {
        verdamo_types::append_col_letters(out, value);
    } else {
        out += std::to_string(value);
    }
    return out;
}

// A corner of the occurrence written anew at (col, row): a cell, or the one
// coordinate a whole-column or whole-row range writes.
std::string format_corner(const RefOccurrence& occ, bool start, uint32_t col, uint32_t row) {
    const bool col_abs = start ? occ.start_col_abs : occ.end_col_abs;
    const bool row_abs = start ? occ.start_row_abs : occ.end_row_abs;
    switch (occ.shape) {
    case RangeShape::Columns: return format_line_ref(col, col_abs, true);
    case RangeShape::Rows: return format_line_ref(row, row_abs, false);
    case RangeShape::Cells: break;
    }
    return format_cell_ref(col, row, col_abs, row_abs);
}

// The qualifier written anew when `renamed` gives a new name for the key of
// one of the sheets it names; nothing when it names none of them.
template <typename F>
std::optional<std::string> renamed_qualifier(const SheetQualifier& q, F&& renamed) {
    const std::optional<std::string_view> first = renamed(verdamo_types::sheet_key(q.name));
    if (!q.is_span()) return first ? std::optional(format_sheet_qualifier(*first)) : std::nullopt;
    const std::optional<std::string_view> last = renamed(verdamo_types::sheet_key(q.last));
    if (!first && !last) return std::nullopt;
    return format_sheet_span_qualifier(first ? *first : std::string_view(q.name),
                                       last ? *last : std::string_view(q.last));
}

// Patches giving every sheet prefix of a parsed text (of references and of
// sheet-qualified names) the name `renamed` gives its sheet.
template <typename F>
std::vector<TextPatch> renamed_prefixes(const parser::Parsed& parsed, F&& renamed) {
    std::vector<TextPatch> patches;
    auto patch = [&](const SheetQualifier& q) {
        if (auto prefix = renamed_qualifier(q, renamed)) patches.push_back({q.start, q.end, std::move(*prefix)});
    };
    for (const RefOccurrence& occ : parsed.refs)
        if (occ.sheet) patch(*occ.sheet);
    for (const parser::NameOccurrence& n : parsed.names) patch(n.sheet);
    for (const parser::DeletedOccurrence& d : parsed.deleted) patch(d.sheet);
    return patches;
}

Rewrite finish(std::string_view body, std::vector<TextPatch> patches) {
    if (patches.empty()) return {};
    return Rewrite{Rewrite::Status::Rewritten, apply_patches(body, std::move(patches))};
}

// Where a single coordinate goes; nullopt when a deletion took it. Past
// `stop` nothing moves.
std::optional<int64_t> shift_one(int64_t v, const StructuralEdit& e, int64_t stop = INT64_MAX) {
    const int64_t at = e.at, count = e.count;
    if (v > stop) return v;
    if (e.insert) return v >= at ? v + count : v;
    if (v < at) return v;
    if (v >= at + count) return v - count;
    return std::nullopt;
}

// Where the lines lo..hi (lo <= hi) of a reference on the edited axis go,
// each end only when it moves: a deletion cuts the reference down to its
// lines outside the deleted ones, and the far end stops at the grid's edge.
// None once no line is left.
std::optional<std::pair<int64_t, int64_t>> shift_extent(int64_t lo, int64_t hi, bool lo_moves, bool hi_moves,
                                                        const StructuralEdit& e, int64_t stop, int64_t limit) {
    int64_t nlo = lo, nhi = hi;
    if (lo_moves) nlo = shift_one(lo, e, stop).value_or(e.at);
    if (hi_moves) nhi = shift_one(hi, e, stop).value_or(int64_t(e.at) - 1);
    nhi = std::min(nhi, limit);
    if (nhi < nlo) return std::nullopt;
    return std::make_pair(nlo, nhi);
}

// Lines a..b of the other axis lie within the band's (every line without one).
bool within_lines(int64_t a, int64_t b, const Band* band) {
    return !band || (std::min(a, b) >= band->first && std::max(a, b) <= band->last);
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Names a reader could take for a cell: A1, xfd100, R1C1, R, C3.
bool reads_as_cell_reference(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && is_ascii_letter(s[i])) ++i;
    const size_t letters = i;
    while (i < s.size() && is_ascii_digit(s[i])) ++i;
    if (i == s.size() && letters >= 1 && letters <= 3 && i > letters && i - letters <= 7) {
        uint32_t col = 0;
        for (size_t k = 0; k < letters; ++k) col = col * 26 + uint32_t((s[k] | 0x20) - 'a' + 1);
        if (col <= verdamo_types::MAX_COLS) return true;
    }
    // R1C1 forms.
    size_t j = 0;
    auto digits = [&] {
        while (j < s.size() && is_ascii_digit(s[j])) ++j;
    };
    if (j < s.size() && (s[j] | 0x20) == 'r') {
        ++j;
        digits();
        if (j < s.size() && (s[j] | 0x20) == 'c') {
            ++j;
            digits();
        }
        return j == s.size();
    }
    if (j < s.size() && (s[j] | 0x20) == 'c') {
        ++j;
        digits();
        return j == s.size();
    }
    return false;
}

bool is_bare_sheet_name(std::string_view name) {
    if (name.empty()) return false;
    size_t pos = 0;
    bool first = true;
    while (pos < name.size()) {
        char32_t c = verdamo_types::utf8_next(name, pos);
        bool ok = c == U'_' || verdamo_types::is_alphabetic(c) || (!first && verdamo_types::is_numeric(c));
        if (!ok) return false;
        first = false;
    }
    return true;
}

// A sheet name a qualifier may write without quotes.
bool needs_no_quotes(std::string_view name) { return is_bare_sheet_name(name) && !reads_as_cell_reference(name); }

// 'text' with its quotes doubled.
std::string quoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    out += '\'';
    return out;
}

bool is_area_text(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '$' || c == ':'; });
}

// Reads "Name!" or "'Na''me'!" at the start of `part`: the sheet name and the
// byte index just past the "!".
std::optional<std::pair<std::string, size_t>> leading_sheet_prefix(std::string_view part) {
    if (!part.empty() && part[0] == '\'') {
        std::string name;
        size_t i = 1;
        while (i < part.size()) {
            if (part[i] == '\'') {
                if (i + 1 < part.size() && part[i + 1] == '\'') {
                    name += '\'';
                    i += 2;
                    continue;
                }
                if (i + 1 < part.size() && part[i + 1] == '!') return std::make_pair(name, i + 2);
                return std::nullopt;
            }
            name += part[i++];
        }
        return std::nullopt;
    }
    size_t bang = part.find('!');
    if (bang == std::string_view::npos || !is_bare_sheet_name(part.substr(0, bang))) return std::nullopt;
    return std::make_pair(std::string(part.substr(0, bang)), bang + 1);
}

std::optional<std::string> rewrite_area_list(std::string_view text, const std::map<std::string, std::string>& renames) {
    std::string out;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        std::string_view part =
            verdamo_types::trim_ws(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
        if (!out.empty() || start > 0) out += ',';
        if (auto prefix = leading_sheet_prefix(part)) {
            std::string_view rest = part.substr(prefix->second);
            if (!is_area_text(rest)) return std::nullopt;
            auto it = renames.find(verdamo_types::sheet_key(prefix->first));
            if (it != renames.end()) {
                out += format_sheet_qualifier(it->second);
                out += '!';
                out += rest;
            } else {
                out += part;
            }
        } else {
            if (!is_area_text(part)) return std::nullopt;
            out += part;
        }
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return out;
}

}  // namespace

Result<Rewrite> shift_references(std::string_view formula, std::string_view formula_sheet_key,
                                 std::string_view edited_sheet_key, Axis axis, const StructuralEdit& edit,
                                 const Band* band) {
    if (edit.count == 0) return Rewrite{};
    const std::string_view body = parser::formula_body(formula);
    parser::Parsed parsed = VD_TRY(parser::parse_name_with_refs(formula));
    const bool rows = axis == Axis::Rows;
    const int64_t limit = rows ? verdamo_types::MAX_ROWS : verdamo_types::MAX_COLS;
    const int64_t stop = band ? int64_t(band->stop) : INT64_MAX;
    // Within the band on the other axis: both corners, a whole line never.
    auto within_band = [&](const RefOccurrence& occ) {
        if (!band) return true;
        if (occ.shape != RangeShape::Cells) return false;
        return within_lines(rows ? occ.start_col : occ.start_row, rows ? occ.end_col : occ.end_row, band);
    };
    std::vector<TextPatch> patches;
    for (const RefOccurrence& occ : parsed.refs) {
        if (!occurrence_on(occ, formula_sheet_key, edited_sheet_key) || !within_band(occ)) continue;
        if (!occ.is_range()) {
            const int64_t v = rows ? occ.start_row : occ.start_col;
            auto nv = shift_extent(v, v, true, true, edit, stop, limit);
            if (!nv) {
                patches.push_back({occ.span.start, occ.span.end, "#REF!"});
            } else if (nv->first != v) {
                uint32_t col = rows ? occ.start_col : clamp_u32(nv->first);
                uint32_t row = rows ? clamp_u32(nv->first) : occ.start_row;
                patches.push_back({occ.span.start, occ.span.end,
                                   format_cell_ref(col, row, occ.start_col_abs, occ.start_row_abs)});
            }
            continue;
        }
        // A whole column spans every row, so row edits leave it whole; whole
        // rows likewise on column edits.
        const bool whole = occ.shape != RangeShape::Cells;
        if (whole && (occ.shape == RangeShape::Rows) != rows) continue;
        const int64_t s = rows ? occ.start_row : occ.start_col;
        const int64_t e = rows ? occ.end_row : occ.end_col;
        const int64_t lo = std::min(s, e), hi = std::max(s, e);
        // Nothing is written past the grid: the far end stays at its edge,
        // and a range pushed wholly past it is gone.
        const auto moved = shift_extent(lo, hi, true, true, edit, stop, limit);
        if (!moved) {
            patches.push_back({occ.span.start, occ.span.end, "#REF!"});
            continue;
        }
        const int64_t ns = s <= e ? moved->first : moved->second;
        const int64_t ne = s <= e ? moved->second : moved->first;
        if (ns != s) {
            uint32_t col = rows ? occ.start_col : clamp_u32(ns);
            uint32_t row = rows ? clamp_u32(ns) : occ.start_row;
            patches.push_back({occ.start_span.start, occ.start_span.end, format_corner(occ, true, col, row)});
        }
        if (ne != e) {
            uint32_t col = rows ? occ.end_col : clamp_u32(ne);
            uint32_t row = rows ? clamp_u32(ne) : occ.end_row;
            patches.push_back({occ.end_span.start, occ.end_span.end, format_corner(occ, false, col, row)});
        }
    }
    return finish(body, std::move(patches));
}

std::optional<Block> shift_block(const Block& b, Axis axis, const StructuralEdit& edit, const Band* band) {
    if (edit.count == 0) return b;
    const bool rows = axis == Axis::Rows;
    const bool every_row = std::min(b.first_row, b.last_row) <= 1 && std::max(b.first_row, b.last_row) >= verdamo_types::MAX_ROWS;
    const bool every_col = std::min(b.first_col, b.last_col) <= 1 && std::max(b.first_col, b.last_col) >= verdamo_types::MAX_COLS;
    // Whole columns stay whole on row edits and whole rows on column edits;
    // an edit of part of the sheet moves no whole line.
    if ((rows ? every_row : every_col) || (band && (every_row || every_col))) return b;
    if (!within_lines(rows ? b.first_col : b.first_row, rows ? b.last_col : b.last_row, band)) return b;
    const int64_t s = rows ? b.first_row : b.first_col, e = rows ? b.last_row : b.last_col;
    const auto moved = shift_extent(std::min(s, e), std::max(s, e), true, true, edit, band ? int64_t(band->stop) : INT64_MAX,
                                    rows ? verdamo_types::MAX_ROWS : verdamo_types::MAX_COLS);
    if (!moved) return std::nullopt;
    Block out = b;
    (rows ? out.first_row : out.first_col) = clamp_u32(s <= e ? moved->first : moved->second);
    (rows ? out.last_row : out.last_col) = clamp_u32(s <= e ? moved->second : moved->first);
    return out;
}

Result<Rewrite> rename_sheet_references(std::string_view formula, std::string_view old_key,
                                        std::string_view new_name) {
    const std::string_view body = parser::formula_body(formula);
    parser::Parsed parsed = VD_TRY(parser::parse_name_with_refs(formula));
    auto renamed = [&](const std::string& key) -> std::optional<std::string_view> {
        if (key == old_key) return new_name;
        return std::nullopt;
    };
    return finish(body, renamed_prefixes(parsed, renamed));
}

Result<Rewrite> translate_references_for_move(std::string_view formula, std::string_view sheet_key,
                                              const Block& block, int32_t row_offset, int32_t col_offset,
                                              std::optional<std::string_view> formula_sheet_key) {
    if (row_offset == 0 && col_offset == 0) return Rewrite{};
    const std::string_view body = parser::formula_body(formula);
    parser::Parsed parsed = VD_TRY(parser::parse_name_with_refs(formula));
    // A whole column lies inside the block only when the block holds every
    // row, and a whole row only when it holds every column.
    const bool every_row = block.first_row <= 1 && block.last_row >= verdamo_types::MAX_ROWS;
    const bool every_col = block.first_col <= 1 && block.last_col >= verdamo_types::MAX_COLS;
    auto inside = [&](const RefOccurrence& occ, uint32_t col, uint32_t row) {
        const bool rows_in = occ.shape == RangeShape::Columns ? every_row
                                                               : row >= block.first_row && row <= block.last_row;
        const bool cols_in = occ.shape == RangeShape::Rows ? every_col
                                                            : col >= block.first_col && col <= block.last_col;
        return rows_in && cols_in;
    };
    auto moved = [&](const RefOccurrence& occ, bool start) {
        const uint32_t col = start ? occ.start_col : occ.end_col, row = start ? occ.start_row : occ.end_row;
        const bool whole_cols = occ.shape == RangeShape::Columns, whole_rows = occ.shape == RangeShape::Rows;
        return format_corner(occ, start, whole_rows ? col : clamp_u32(int64_t(col) + col_offset),
                             whole_cols ? row : clamp_u32(int64_t(row) + row_offset));
    };
    std::vector<TextPatch> patches;
    for (const RefOccurrence& occ : parsed.refs) {
        if (!occurrence_on(occ, formula_sheet_key.value_or(sheet_key), sheet_key)) continue;
        const bool a = inside(occ, occ.start_col, occ.start_row);
        if (!occ.is_range()) {
            if (a) patches.push_back({occ.span.start, occ.span.end, moved(occ, true)});
            continue;
        }
        const bool b = inside(occ, occ.end_col, occ.end_row);
        if (a != b) return Rewrite{Rewrite::Status::Straddling, {}};
        if (!a) continue;
        patches.push_back({occ.start_span.start, occ.start_span.end, moved(occ, true)});
        patches.push_back({occ.end_span.start, occ.end_span.end, moved(occ, false)});
    }
    return finish(body, std::move(patches));
}

Result<Rewrite> copy_references(std::string_view formula, int64_t row_offset, int64_t col_offset, bool wrap) {
    if (row_offset == 0 && col_offset == 0) return Rewrite{};
    const std::string_view body = parser::formula_body(formula);
    parser::Parsed parsed = VD_TRY(parser::parse_name_with_refs(formula));
    auto moved = [wrap](uint32_t v, bool absolute, int64_t by, int64_t limit) -> std::optional<uint32_t> {
        if (absolute) return v;
        int64_t n = int64_t(v) + by;
        if (wrap) n = verdamo_types::wrapped_line(n, limit);
        if (n < 1 || n > limit) return std::nullopt;
        return uint32_t(n);
    };
    // (col, row) of a corner after the copy; whole columns keep every row
    // and whole rows every column.
    auto corner = [&](const RefOccurrence& occ, bool start) -> std::optional<std::pair<uint32_t, uint32_t>> {
        const uint32_t col = start ? occ.start_col : occ.end_col, row = start ? occ.start_row : occ.end_row;
        const bool col_abs = start ? occ.start_col_abs : occ.end_col_abs;
        const bool row_abs = start ? occ.start_row_abs : occ.end_row_abs;
        auto c = occ.shape == RangeShape::Rows ? std::optional(col)
                                                : moved(col, col_abs, col_offset, verdamo_types::MAX_COLS);
        auto r = occ.shape == RangeShape::Columns ? std::optional(row)
                                                   : moved(row, row_abs, row_offset, verdamo_types::MAX_ROWS);
        if (!c || !r) return std::nullopt;
        return std::pair(*c, *r);
    };
    std::vector<TextPatch> patches;
    for (const RefOccurrence& occ : parsed.refs) {
        const auto a = corner(occ, true);
        const auto b = occ.is_range() ? corner(occ, false) : a;
        if (!a || !b) {
            patches.push_back({occ.span.start, occ.span.end, "#REF!"});
            continue;
        }
        if (*a != std::pair(occ.start_col, occ.start_row))
            patches.push_back({occ.start_span.start, occ.start_span.end, format_corner(occ, true, a->first, a->second)});
        if (occ.is_range() && *b != std::pair(occ.end_col, occ.end_row))
            patches.push_back({occ.end_span.start, occ.end_span.end, format_corner(occ, false, b->first, b->second)});
    }
    return finish(body, std::move(patches));
}

std::string copied_formula(std::string_view text, int64_t row_offset, int64_t col_offset) {
    auto r = copy_references(text, row_offset, col_offset);
    if (!r || r->status != Rewrite::Status::Rewritten) return std::string(text);
    const std::string_view lead = verdamo_types::trim_ws(text);
    return (!lead.empty() && lead.front() == '=' ? "=" : "") + r->text;
}

Result<Rewrite> remove_sheet_references(std::string_view formula, std::string_view removed_key,
                                        const std::vector<SheetTab>& tabs) {
    const std::string_view body = parser::formula_body(formula);
    parser::Parsed parsed = VD_TRY(parser::parse_name_with_refs(formula));
    return finish(body, removed_sheet_patches(parsed, removed_key, tabs));
}

std::vector<TextPatch> removed_sheet_patches(const parser::Parsed& parsed, std::string_view removed_key,
                                             const std::vector<SheetTab>& tabs) {
    auto position = [&](const std::string& key) -> std::optional<size_t> {
        for (size_t i = 0; i < tabs.size(); ++i)
            if (tabs[i].key == key) return i;
        return std::nullopt;
    };
    std::vector<TextPatch> patches;
    // A reference (or a deleted one, Data!#REF!) ending at `end`.
    auto one = [&](const SheetQualifier& q, uint32_t end) {
        const std::string first = verdamo_types::sheet_key(q.name);
        const std::string last = q.is_span() ? verdamo_types::sheet_key(q.last) : first;
        if (first != removed_key && last != removed_key) return;
        const auto pf = position(first), pl = position(last);
        if (!pf || !pl || *pf == *pl) {
            // Its only sheet goes: the whole reference, prefix included.
            patches.push_back({q.start, end, "#REF!"});
            return;
        }
        // An end of a span moves one sheet inward; a span left with one
        // sheet names it alone.
        const bool first_goes = first == removed_key;
        const size_t from = first_goes ? *pf : *pl, to = first_goes ? *pl : *pf;
        const size_t inward = from < to ? from + 1 : from - 1;
        std::string prefix;
        if (inward == to) {
            prefix = format_sheet_qualifier(first_goes ? q.last : q.name);
        } else if (first_goes) {
            prefix = format_sheet_span_qualifier(tabs[inward].name, q.last);
        } else {
            prefix = format_sheet_span_qualifier(q.name, tabs[inward].name);
        }
        patches.push_back({q.start, q.end, std::move(prefix)});
    };
    for (const RefOccurrence& occ : parsed.refs)
        if (occ.sheet) one(*occ.sheet, occ.span.end);
    for (const parser::DeletedOccurrence& d : parsed.deleted) one(d.sheet, d.span.end);
    // A name of the removed sheet goes with it.
    for (const parser::NameOccurrence& n : parsed.names)
        if (verdamo_types::sheet_key(n.sheet.name) == removed_key) patches.push_back({n.span.start, n.span.end, "#REF!"});
    return patches;
}

Rewrite rewrite_defined_name_for_renames(std::string_view text, const std::map<std::string, std::string>& renames) {
    if (renames.empty()) return {};
    // One pass over the original qualifiers, so renames never chain.
    auto renamed = [&](const std::string& key) -> std::optional<std::string_view> {
        if (auto it = renames.find(key); it != renames.end()) return it->second;
        return std::nullopt;
    };
    if (auto parsed = parser::parse_with_refs(text))
        return finish(parser::formula_body(text), renamed_prefixes(*parsed, renamed));
    if (auto list = rewrite_area_list(text, renames)) {
        if (*list == text) return {};
        return Rewrite{Rewrite::Status::Rewritten, std::move(*list)};
    }
    // Areas the plain list does not hold ('Plan'!$9:$10,'Plan'!#REF!, as
    // the files keep a view's rows once its area was deleted).
    if (auto parsed = parser::parse_name_with_refs(text))
        return finish(parser::formula_body(text), renamed_prefixes(*parsed, renamed));
    const std::string lowered = verdamo_types::to_lower(text);
    for (const auto& [old_key, new_name] : renames) {
        if (lowered.find(old_key) != std::string::npos) return Rewrite{Rewrite::Status::CannotRewrite, {}};
    }
    return {};
}

Result<Rewrite> qualify_references(std::string_view text, std::string_view name) {
    const parser::Parsed parsed = VD_TRY(parser::parse_name_with_refs(text));
    const std::string prefix = format_sheet_qualifier(name) + "!";
    std::vector<TextPatch> patches;
    for (const RefOccurrence& occ : parsed.refs)
        if (!occ.sheet) patches.push_back({occ.span.start, occ.span.start, prefix});
    return finish(parser::formula_body(text), std::move(patches));
}

std::string format_cell_ref(uint32_t col, uint32_t row, bool col_abs, bool row_abs) {
    std::string out;
    if (col_abs) out += '$';
    verdamo_types::append_col_letters(out, col);
    if (row_abs) out += '$';
    out += std::to_string(row);
    return out;
}

std::string format_sheet_qualifier(std::string_view name) {
    if (needs_no_quotes(name)) return std::string(name);
    return quoted(name);
}

std::string format_sheet_span_qualifier(std::string_view first, std::string_view last) {
    std::string names = std::string(first) + ":" + std::string(last);
    if (needs_no_quotes(first) && needs_no_quotes(last)) return names;
    // Quoted as one: 'Jan 2024:Dec 2024'.
    return quoted(names);
}

std::string apply_patches(std::string_view text, std::vector<TextPatch> patches) {
    std::stable_sort(patches.begin(), patches.end(),
                     [](const TextPatch& a, const TextPatch& b) { return a.start < b.start; });
    // Byte offset of every code point, plus the end.
    std::vector<size_t> offs;
    offs.reserve(text.size() + 1);
    for (size_t pos = 0; pos < text.size();) {
        offs.push_back(pos);
        verdamo_types::utf8_next(text, pos);
    }
    offs.push_back(text.size());
    const size_t n = offs.size() - 1;

    std::string out;
    out.reserve(text.size());
    size_t cursor = 0;
    for (const TextPatch& p : patches) {
        size_t start = std::min(p.start, n);
        size_t end = std::clamp(p.end, start, n);
        if (start < cursor) continue;
        // A reference that is gone takes its spill operator ("A1#") with it:
        // "#REF!#" would read as no formula.
        if (p.text == "#REF!" && end < n && text[offs[end]] == '#') ++end;
        out.append(text.substr(offs[cursor], offs[start] - offs[cursor]));
        out += p.text;
        cursor = end;
    }
    out.append(text.substr(offs[cursor]));
    return out;
}

}  // namespace formula::rewrite
