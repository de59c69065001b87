/*
 * Turns the XML of one worksheet, or of a fragment of its rows, into an XlsxSheetData in a single
 * forward pass. The main loop has two readers over the same position: match_plain_cell takes the
 * common cell shape straight from the bytes, and XmlIter gives events for the rest. Both hand a
 * cell to begin_cell and then its value to end_value, which share the current row, column, type
 * and buffers, so begin_cell has to come first. Shared formulas without a text of their own are
 * collected on the way and written out after the loop, once their masters are known.
 */
#include "reader/worksheet_parser.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "formula/stored_tables.h"
#include "reader/cell_refs.h"
#include "reader/ooxml_text.h"
#include "reader/shared_formula.h"
#include "reader/text_util.h"
#include "reader/workbook_part.h"
#include "reader/worksheet_rules.h"
#include "reader/xml_iter.h"
#include "reader/xml_limits.h"
#include "types/deadline.h"
#include "types/number.h"
#include "types/keyed_hash.h"

namespace reader {

using verdamo_types::fail;

namespace {

// Decides how end_value reads the text of a cell's `v` element. Number doubles as the resting
// state between cells.
enum class CellType : uint8_t { Number, Str, Bool, Error, Shared, InlineStr };

// The comparison is exact, so a missing, unknown or differently cased type is read as Number.
CellType cell_type_of(std::string_view t) {
    if (t == "s") return CellType::Shared;
    if (t == "str") return CellType::Str;
    if (t == "b") return CellType::Bool;
    if (t == "e") return CellType::Error;
    if (t == "inlineStr") return CellType::InlineStr;
    return CellType::Number;
}

// Letters then digits, both fitting 32 bits; nothing else.
bool parse_cell_ref(std::string_view r, uint32_t& row, uint32_t& col) {
    // Row and col are written only on success, so a failed parse leaves the caller's variables
    // alone. "A0" parses, with row 0, which the caller treats as no position.
    size_t i = 0;
    uint64_t c = 0, rw = 0;
    while (i < r.size() && ((r[i] >= 'A' && r[i] <= 'Z') || (r[i] >= 'a' && r[i] <= 'z'))) {
        // Letters are base-26 digits from 1 to 26, and the bit 0x20 folds upper case to lower. For
        // "AB12", c goes 1, then 1 * 26 + 2 = 28, and rw ends at 12.
        c = c * 26 + uint64_t((r[i] | 0x20) - 'a' + 1);
        // Checked after each letter, so the 64-bit sum cannot wrap however long the text is.
        if (c > UINT32_MAX) return false;
        ++i;
    }
    if (i == 0) return false;
    size_t d = i;
    while (i < r.size() && r[i] >= '0' && r[i] <= '9') {
        rw = rw * 10 + uint64_t(r[i] - '0');
        if (rw > UINT32_MAX) return false;
        ++i;
    }
    // Rejects a reference without digits ("AB") and one with anything after them ("A1:B2" or
    // "$A$1").
    if (i == d || i != r.size()) return false;
    row = static_cast<uint32_t>(rw);
    col = static_cast<uint32_t>(c);
    return true;
}

// An absent attribute and one that is not a number both give nullopt.
std::optional<double> read_float(const std::vector<Attr>& attrs, std::string_view name) {
    const Attr* a = find_attr(attrs, name);
    return a ? verdamo_types::parse_number(a->value.view()) : std::nullopt;
}

// outlineLevel (1 to 7; other values read as none) and collapsed.
std::optional<LineOutline> read_outline(const std::vector<Attr>& attrs) {
    LineOutline o;
    if (auto level = u32_attr(attrs, "outlineLevel"); level && *level >= 1 && *level <= 7) o.level = uint8_t(*level);
    o.collapsed = attr_is_true(attrs, "collapsed");
    // A line with neither a level nor the collapsed mark gets no entry, while one that is
    // collapsed at level 0 is kept.
    if (o.level == 0 && !o.collapsed) return std::nullopt;
    return o;
}

// V is deduced from both the container and the value, so an lvalue does not bind here: callers
// pass a temporary of the exact element type or move one in.
template <typename V>
void put(CellSeq<V>& m, CellPos k, V&& v) {
    m.insert_or_assign(k, std::move(v));
}

// Cells arrive in order, so appending at the end is the common case.
template <typename V>
void put(std::map<CellPos, V>& m, CellPos k, V v) {
    // The hint makes an append cheap, but emplace_hint would keep an old value under an equal key.
    // A repeated or earlier position therefore goes to insert_or_assign, and the last cell read
    // wins.
    if (m.empty() || m.rbegin()->first < k) {
        m.emplace_hint(m.end(), k, std::move(v));
    } else {
        m.insert_or_assign(k, std::move(v));
    }
}

// An escape has the form _xHHHH_, so a text without "_x" holds none and is copied without a
// decoding pass.
std::string decoded_text(std::string_view t) {
    return t.find("_x") == std::string_view::npos ? std::string(t) : ooxml_unescape(t);
}

// A cell that names a shared formula by index but has no formula text. It waits in `dependents`
// until the loop has seen all masters.
struct SharedRef {
    CellPos pos;
    uint64_t si;
};

// The shape nearly every cell of a written part has: `<c>` with only r, s
// and t attributes (double-quoted, nothing to decode), then either `/>` or a
// `<v>` of plain text and the two end tags. Anything else (a formula, an
// inline string, an entity, a CR, another attribute, a prefix, other spacing) is
// left to the tokenizer, which reads this shape to the same events.
struct PlainCell {
    // Views into the worksheet XML, not copies, so they last no longer than that buffer.
    std::string_view r, s, t, text;
    // Tells an absent attribute from an empty one, as the view is empty in both cases.
    bool has_r = false, has_s = false, has_t = false;
    bool empty = false;  // `<c .../>`
    // The attribute count and the longest value are gathered for the validator, which sees no
    // events for a cell read this way.
    uint32_t attributes = 0;
    size_t longest_value = 0;
    size_t length = 0;  // bytes of the whole cell
};

// Matches a whole cell at the start of x or returns false, consuming nothing itself. After false,
// pc may be half filled and must not be read.
bool match_plain_cell(std::string_view x, PlainCell& pc) {
    const char* b = x.data();
    const char* e = b + x.size();
    // Four bytes is the shortest cell, `<c/>`. A name that merely starts with c, such as `<col`,
    // passes here and is turned away by the test for a blank below.
    if (x.size() < 4 || b[0] != '<' || b[1] != 'c') return false;
    const char* p = b + 2;
    pc = PlainCell{};
    for (;;) {
        if (p >= e) return false;
        if (*p == '>') {
            ++p;
            break;
        }
        if (*p == '/') {
            if (p + 1 >= e || p[1] != '>') return false;
            pc.empty = true;
            pc.length = static_cast<size_t>(p + 2 - b);
            return true;
        }
        if (*p != ' ') return false;
        while (p < e && *p == ' ') ++p;
        // Keeps the reads of p[1] and p[2] in bounds. A tail shorter than four bytes cannot hold
        // an attribute such as r="" and is left to the tokenizer.
        if (e - p < 4) return false;
        // Blanks may stand before the end of the tag, as in `<c r="A1" >`, and the top of the loop
        // handles that end.
        if (*p == '>' || *p == '/') continue;
        if (p[1] != '=' || p[2] != '"') return false;
        std::string_view* slot;
        bool* seen;
        // With "=" required right after it, the name is exactly one letter. Attributes such as cm
        // and vm thus end the match, which is why the caller can pass them to begin_cell as
        // absent.
        switch (*p) {
        case 'r': slot = &pc.r, seen = &pc.has_r; break;
        case 's': slot = &pc.s, seen = &pc.has_s; break;
        case 't': slot = &pc.t, seen = &pc.has_t; break;
        default: return false;
        }
        // A repeated attribute is left to the tokenizer instead of choosing one here.
        if (*seen) return false;
        // Values and texts here are a few bytes: a plain loop beats memchr.
        const char* v = p + 3;
        const char* q = v;
        while (q < e && *q != '"') {
            if (*q == '<' || *q == '&') return false;
            ++q;
        }
        if (q == e) return false;
        *slot = std::string_view(v, static_cast<size_t>(q - v));
        *seen = true;
        ++pc.attributes;
        pc.longest_value = std::max(pc.longest_value, slot->size());
        p = q + 1;
        // After a closing quote a blank or the end of the tag must follow, so r="A1"s="2" is not
        // taken.
        if (p < e && *p != ' ' && *p != '>' && *p != '/') return false;
    }
    // Exactly `<v>`: an empty `<v/>` or one with xml:space does not match, so a plain cell's value
    // has no preserve mark.
    if (e - p < 3 || p[0] != '<' || p[1] != 'v' || p[2] != '>') return false;
    p += 3;
    const char* lt = p;
    while (lt < e && *lt != '<') {
        // The text is handed on as raw bytes, so it must need no work: "&" would start an entity,
        // and XML turns a CR into a line feed.
        if (*lt == '&' || *lt == '\r') return false;
        ++lt;
    }
    if (lt == e) return false;
    pc.text = std::string_view(p, static_cast<size_t>(lt - p));
    constexpr std::string_view close = "</v></c>";
    if (static_cast<size_t>(e - lt) < close.size() || std::string_view(lt, close.size()) != close) return false;
    // The distance from the "<" of the cell to past its end tag. For `<c r="A1"><v>5</v></c>` that
    // is 10 + 3 + 1 + 8 = 22 bytes.
    pc.length = static_cast<size_t>(lt + close.size() - b);
    return true;
}

}  // namespace

// Whole numbers become integers and others stay doubles: "3" gives an int64 3, "2.5" a double. The
// text is read as a double first, so digits beyond a double's precision are already rounded. Text
// that is no number gives nullopt, and the caller stores no value.
std::optional<SheetCell> number_cell(std::string_view text) {
    auto v = verdamo_types::parse_number(text);
    if (!v) return std::nullopt;
    if (auto i = verdamo_types::whole_to_i64(*v)) return SheetCell{*i};
    return SheetCell{*v};
}

// A part_name turns on the XML limits and checks. A fragment_row_before gives the number of the
// row ahead of a fragment. A non-null shared_rich asks for formatted runs to be kept, both those
// of shared strings and those of inline strings.
Result<XlsxSheetData> xlsx_sheet_cells_impl(std::string_view xml, const std::vector<std::string>& shared,
                                            const std::vector<std::optional<uint32_t>>& xf_num_fmt_ids,
                                            std::optional<std::string_view> part_name, const ReadBudget* budget,
                                            std::string_view sheet_name, std::optional<uint32_t> fragment_row_before,
                                            XmlCountLimits counts, const std::vector<uint32_t>* shared_rich) {
    XlsxSheetData out;
    std::optional<XmlBudgetValidator> validator;
    if (part_name) validator.emplace(VD_TRY(XmlBudgetValidator::create(*part_name, xml, budget, counts)));
    // In strict reading a shared-string cell without a readable index fails the whole read;
    // otherwise that cell just gets no value.
    const bool strict = part_name.has_value() || fragment_row_before.has_value();
    const bool polling = budget && budget->watched();
    const size_t xf_count = xf_num_fmt_ids.size();

    // Zero means no position yet. After fragment_row_before 100, a first row without an r
    // attribute becomes 101.
    uint32_t row = fragment_row_before.value_or(0), col = 0;
    CellType type = CellType::Number;
    bool in_v = false, in_f = false, in_t = false, preserve = false;
    // The current inline string has a text element: an empty one is an
    // empty text, as an empty <v/> of a text cell is.
    bool inline_text = false;
    bool cell_metadata = false;  // the current cell has a "cm" attribute
    std::optional<uint32_t> value_metadata;  // the current cell's "vm"
    // The current inline string's inner text starts here; it has runs; one
    // of its elements has a prefix. Its runs once it ended with them.
    const char* inline_inner = nullptr;
    bool inline_runs = false, inline_prefixed = false;
    std::optional<std::string_view> inline_raw;
    // Taken before the next line clears the pointer: an empty table has no runs to look up, but
    // passing it still asks for the runs of inline strings.
    const bool keep_runs = shared_rich != nullptr;
    if (shared_rich && shared_rich->empty()) shared_rich = nullptr;
    // Declared outside the loop so that their capacity is reused from cell to cell.
    std::string value_buf, inline_buf, formula_buf;
    // The formula element of the current cell.
    std::string f_type;
    std::optional<uint64_t> f_si;
    std::optional<std::string> f_ref;
    std::optional<DataTableDef> data_table;  // the current cell's, while its element is open
    std::optional<std::pair<uint32_t, uint32_t>> run;  // open hidden-row run
    verdamo_types::KeyedMap<uint64_t, SharedFormulaMaster> masters;  // by the file's si
    std::vector<SharedRef> dependents;
    CellScope scope;

    // The cell list is sized once, at the first cell, from the declared
    // dimension (which comes before the cells), but never beyond what the
    // part's bytes can hold: `<c><v>1</v></c>` is the shortest cell with a value.
    bool cells_sized = false;
    auto size_cells = [&] {
        cells_sized = true;
        if (!out.dimension) return;
        // The byte length of the shortest cell with a value, shown above.
        constexpr size_t SHORTEST_CELL = 15;
        const Rect& d = *out.dimension;
        // The sides are widened to 64 bits before multiplying: 1048576 rows by 16384 columns is
        // 17179869184, past 32 bits. The subtractions cannot wrap, because a dimension is stored
        // only with its corners in order.
        const uint64_t area = (uint64_t(d.last_row) - d.first_row + 1) * (uint64_t(d.last_col) - d.first_col + 1);
        // The smaller figure wins, so a 1500-byte part that declares the whole grid reserves 1500
        // / 15 + 1 = 101 cells.
        out.cells.reserve(static_cast<size_t>(std::min<uint64_t>(area, xml.size() / SHORTEST_CELL + 1)));
    };

    // A cell without a known row and column is still read through, but nothing is stored for it.
    auto valid = [&] { return row != 0 && col != 0; };
    // Does nothing when no run is open, so it can be called at each visible row and again at the
    // end.
    auto flush_run = [&] {
        if (run) out.hidden_rows.push_back(*run);
        run.reset();
    };

    // The start of a `c` element: its type, position and style.
    auto begin_cell = [&](const std::string_view* t, const std::string_view* ra, const std::string_view* sa,
                          bool cm, std::optional<uint32_t> vm) -> Status {
        if (!cells_sized) size_cells();
        cell_metadata = cm;
        value_metadata = vm;
        type = t ? cell_type_of(*t) : CellType::Number;
        uint32_t r = 0, c = 0;
        // A usable reference overrides the row element: r="C5" inside row 4 moves on to row 5, and
        // a following cell without a reference becomes D5.
        if (ra && parse_cell_ref(uws_trim(*ra), r, c)) {
            row = r;
            col = c;
        } else if (row != 0 && col < UINT32_MAX) {
            // Without a usable reference the cell follows the previous one in its row.
            ++col;
        }
        // Clears what the previous cell left behind. The inline buffer is only appended to while
        // reading, so without this one cell's text would run into the next.
        inline_buf.clear();
        inline_text = false;
        inline_raw.reset();
        inline_inner = nullptr;
        formula_buf.clear();
        f_type.clear();
        f_si.reset();
        f_ref.reset();
        data_table.reset();
        in_v = false;
        in_f = false;
        // The type is already set by now, so end_value still checks the shared index of a cell
        // without a position.
        if (!valid()) return {};
        // A position outside the grid fails the read here, before anything is stored under it.
        VD_CHECK(check_cell_in_grid(row, col, sheet_name));
        if (sa) {
            if (auto si = parse_plain_u64(*sa)) {
                put(out.style_ids, {row, col}, style_index_or_default(*si, xf_num_fmt_ids.size()));
                // The format is recorded only when the style exists and its format id is present
                // and not 0, so a cell without an entry has none of its own.
                if (*si < xf_num_fmt_ids.size() && xf_num_fmt_ids[*si] && *xf_num_fmt_ids[*si] != 0)
                    put(out.number_format_ids, {row, col}, *xf_num_fmt_ids[*si]);
            }
        }
        return {};
    };
    // The end of a cell's `v` element, whose text is raw.
    auto end_value = [&](std::string_view raw) -> Status {
        std::string_view text = preserve ? std::string_view(raw) : uws_trim(raw);
        if (type == CellType::Shared) {
            // The index is trimmed even under xml:space="preserve", as blanks mean nothing in a
            // number.
            auto idx = parse_plain_u64(uws_trim(raw));
            if (strict && !idx) return fail("shared string cell refers to an invalid index");
            // An index past the table reads as an empty text, as the
            // applications that write such files read it.
            if (idx && valid()) {
                put(out.cells, {row, col}, SheetCell{*idx < shared.size() ? shared[*idx] : std::string()});
                // The table gives one more than the place in its list of rich texts, so 0 means
                // plain text. The entry is passed on unchanged, and its reader has to subtract 1.
                if (shared_rich && *idx < shared_rich->size() && (*shared_rich)[*idx])
                    out.rich_cells.emplace_back(CellPos{row, col}, (*shared_rich)[*idx]);
            }
            return {};
        }
        // Comes after the shared-string branch, so that a bad index fails in strict reading even
        // where the cell has no position.
        if (!valid()) return {};
        switch (type) {
        case CellType::Str:
            // A formula's cached text is kept as stored, blanks and line breaks included.
            put(out.cells, {row, col}, SheetCell{decoded_text(raw)});
            break;
        case CellType::Bool:
            put(out.cells, {row, col}, SheetCell{text == "1"});
            break;
        case CellType::Error:
            if (auto e = verdamo_types::error_from_str(text)) {
                put(out.cells, {row, col}, SheetCell{*e});
                // The value metadata is kept only for errors recognized by name; other error text
                // is stored as plain text.
                if (value_metadata) out.rich_error_cells.emplace_back(CellPos{row, col}, *value_metadata);
            } else {
                put(out.cells, {row, col}, SheetCell{std::string(text)});
            }
            break;
        default:
            // Also takes an inline-string cell that has a `v` element. Text that is not a number
            // leaves the cell without a value.
            if (auto c = number_cell(text)) put(out.cells, {row, col}, std::move(*c));
            break;
        }
        return {};
    };

    XmlIter it(xml);
    Ev ev;
    PlainCell pc;
    // The tests of the fast path depend on their order: the match fills pc, and the validator is
    // then asked with its figures. If either declines, the position has not moved, and the
    // tokenizer reads the same cell. The scope is not told of a plain cell, since one that opens
    // and closes whole leaves it at row level.
    for (;;) {
        // Between the cells of a row, plain cells are read here, to the same
        // events, checks and budget ticks as the tokenizer would give.
        while (scope.at_row_level() && match_plain_cell(it.rest(), pc) &&
               (!validator || validator->take_balanced_run(pc.empty ? 1 : 2, pc.empty ? 0 : 2, pc.attributes,
                                                           pc.longest_value, pc.text.size()))) {
            it.skip(pc.length);
            // One tick for each event the tokenizer would give: `<c><v>5</v></c>` costs five, for
            // two start tags, a text and two end tags. An empty cell costs this one.
            if (polling) VD_CHECK(budget->tick());
            VD_CHECK(begin_cell(pc.has_t ? &pc.t : nullptr, pc.has_r ? &pc.r : nullptr,
                                pc.has_s ? &pc.s : nullptr, false, std::nullopt));
            if (pc.empty) continue;
            if (polling) {
                VD_CHECK(budget->tick());                        // <v>
                if (!pc.text.empty()) VD_CHECK(budget->tick());  // its text
                VD_CHECK(budget->tick());                        // </v>
            }
            // An earlier value read by the tokenizer may have left this set.
            preserve = false;
            VD_CHECK(end_value(pc.text));
            if (polling) VD_CHECK(budget->tick());  // </c>
            // The same resting state that the end of a tokenized cell leaves.
            type = CellType::Number;
            in_v = false;
            in_t = false;
        }
        // Has to be taken before next_ev moves on. For an inline string's end tag it marks where
        // the inner text stops.
        const char* ev_at = it.rest().data();  // where this event starts
        if (!it.next_ev(ev)) break;
        if (polling) VD_CHECK(budget->tick());
        // The validator sees an event before any of it is used, so a broken limit ends the read
        // first.
        if (validator) VD_CHECK(validator->observe(ev));
        switch (ev.kind) {
        case EvKind::Start:
        case EvKind::Empty: {
            std::string_view ln = local_name(ev.name);
            // Looks at elements inside an open inline string. The `is` element itself is not
            // tested, because inline_inner is set further down.
            if (inline_inner) {
                inline_runs = inline_runs || ln == "r" || ln == "rPh" || ln == "phoneticPr";
                inline_prefixed = inline_prefixed || names_namespace_prefix(ev);
            }
            // Called for each start or empty tag, and close() for each end tag, whatever the name,
            // so the two stay in step.
            const CellScope::Role role = scope.open(ln, ev.kind == EvKind::Empty);
            if (role == CellScope::Role::InlineString && ev.kind == EvKind::Start && keep_runs) {
                // The tokenizer is already past the start tag, so this is the first byte of the
                // inner text. An empty `<is/>` has none and is skipped by the condition above.
                inline_inner = it.rest().data();
                inline_runs = inline_prefixed = false;
            } else if (role == CellScope::Role::Cell) {
                // One pass over the attributes: this runs for every cell.
                const Attr *t = nullptr, *ra = nullptr, *sa = nullptr;
                bool cm = false;
                std::optional<uint32_t> vm;
                // For a repeated name the first attribute counts. Names are compared without their
                // prefix.
                for (const Attr& at : ev.attrs) {
                    std::string_view an = local_name(at.name);
                    if (an == "cm") cm = true;
                    if (an == "vm" && !vm) vm = parse_plain_u32(at.value.view());
                    if (an.size() != 1) continue;
                    if (an[0] == 't' && !t) t = &at;
                    if (an[0] == 'r' && !ra) ra = &at;
                    if (an[0] == 's' && !sa) sa = &at;
                }
                // These views live here because begin_cell takes pointers to them, with null for
                // an absent attribute.
                std::string_view tv, rv, sv;
                if (t) tv = t->value.view();
                if (ra) rv = ra->value.view();
                if (sa) sv = sa->value.view();
                VD_CHECK(begin_cell(t ? &tv : nullptr, ra ? &rv : nullptr, sa ? &sv : nullptr, cm, vm));
            } else if (role == CellScope::Role::Value) {
                const Attr* sp = find_attr(ev.attrs, "xml:space");
                // The full name is compared again, so a space attribute with another prefix, or
                // none, does not count.
                preserve = sp && sp->name == "xml:space" && sp->value.view() == "preserve";
                if (ev.kind == EvKind::Empty) {
                    // An empty element holds no index, so this is the same failure as an
                    // unreadable one.
                    if (strict && type == CellType::Shared) return fail("shared string cell has an invalid index");
                    // An empty `v` gives an empty text for Str and Error and false for Bool; a
                    // number cell gets no value.
                    if (valid()) {
                        if (type == CellType::Str || type == CellType::Error)
                            put(out.cells, {row, col}, SheetCell{std::string()});
                        else if (type == CellType::Bool)
                            put(out.cells, {row, col}, SheetCell{false});
                    }
                } else {
                    in_v = true;
                    value_buf.clear();
                }
            } else if (role == CellScope::Role::Formula) {
                const Attr* t = find_attr(ev.attrs, "t");
                f_type = t ? t->value.str() : std::string();
                if (f_type == "dataTable") {
                    // Kept as written; its cells' values are the file's.
                    const Attr* ref = find_attr(ev.attrs, "ref");
                    // The corners may come in any order: "C5:A1" is stored as rows 1 to 5 and
                    // columns 1 to 3.
                    auto r = ref ? verdamo_types::parse_range_addr(uws_trim(ref->value.view())) : std::nullopt;
                    data_table.reset();
                    if (r && valid()) {
                        DataTableDef d;
                        d.ref = Rect{std::min(r->first.row, r->second.row), std::min(r->first.col, r->second.col),
                                     std::max(r->first.row, r->second.row), std::max(r->first.col, r->second.col)};
                        // An attribute of another namespace could not be
                        // written back without its declaration.
                        for (const Attr& a : ev.attrs)
                            if (a.name.find(':') == std::string_view::npos)
                                d.attributes.emplace_back(a.name, a.value.str());
                        // An empty element has no end event, so its table is stored at once.
                        // Otherwise the table waits in data_table until the end tag, when its text
                        // is complete.
                        if (ev.kind == EvKind::Empty) {
                            out.data_tables.insert_or_assign({row, col}, std::move(d));
                        } else {
                            data_table = std::move(d);
                        }
                    }
                    // Set even when the range was unusable, so that the text goes to formula_buf
                    // and is dropped at the end tag.
                    if (ev.kind == EvKind::Start) {
                        formula_buf.clear();
                        in_f = true;
                    }
                    // Leaves the switch, so a data table is not handled as a shared or array
                    // formula below.
                    break;
                }
                const Attr* si = find_attr(ev.attrs, "si");
                f_si = si ? parse_plain_u64(si->value.view()) : std::nullopt;
                const Attr* ref = find_attr(ev.attrs, "ref");
                f_ref = ref ? std::optional<std::string>(ref->value.str()) : std::nullopt;
                // An empty shared formula has no end event and is noted as a dependent here; one
                // with separate tags is sorted out at its end tag.
                if (ev.kind == EvKind::Start) {
                    formula_buf.clear();
                    in_f = true;
                } else if (f_type == "shared" && f_si && valid()) {
                    dependents.push_back({{row, col}, *f_si});
                }
            } else if (role == CellScope::Role::InlineText) {
                inline_text = true;
                // Texts of several `t` elements are joined in inline_buf: "ab" and "cd" give
                // "abcd".
                if (ev.kind == EvKind::Start) in_t = true;
            } else if (role == CellScope::Role::Row) {
                if (const Attr* r = find_attr(ev.attrs, "r")) {
                    // An unreadable number gives row 0, and cells in that row without a reference
                    // of their own are not stored.
                    row = parse_plain_u32(r->value.view()).value_or(0);
                } else if (row < UINT32_MAX) {
                    ++row;
                }
                // The first cell without a reference then becomes column 1.
                col = 0;
                if (row != 0 && !out.first_row) out.first_row = row;
                if (attr_is_true(ev.attrs, "hidden")) {
                    // Extends the open run only by the very next row: hidden rows 3, 4, 5 and 9
                    // give (3, 5) and (9, 9). The test against UINT32_MAX keeps the + 1 from
                    // wrapping to 0.
                    if (run && row != 0 && run->second != UINT32_MAX && row == run->second + 1) {
                        run->second = row;
                    } else {
                        flush_run();
                        run = std::make_pair(row, row);
                    }
                } else {
                    flush_run();
                }
                // A height counts with or without customHeight, as a width
                // does: rows sized to their contents carry it unmarked.
                if (auto ht = read_float(ev.attrs, "ht"))
                    out.row_heights[row] = RowHeight(*ht, attr_is_true(ev.attrs, "customHeight"));
                // A row's s attribute counts only together with customFormat.
                if (attr_is_true(ev.attrs, "customFormat"))
                    if (auto s = u32_attr(ev.attrs, "s")) out.row_styles[row] = style_index_or_default(*s, xf_count);
                if (row != 0)
                    if (auto o = read_outline(ev.attrs)) out.row_outlines[row] = *o;
            } else if (ln == "col") {
                auto mn = u32_attr(ev.attrs, "min"), mx = u32_attr(ev.attrs, "max");
                // Both ends are required. Each property goes to its own list as a span, not column
                // by column, so one element may add to several lists.
                if (mn && mx) {
                    if (attr_is_true(ev.attrs, "hidden")) out.hidden_columns.emplace_back(*mn, *mx);
                    // A width counts with or without customWidth: files leave
                    // the mark out, and a hidden run's width is the one it
                    // shows with again.
                    if (auto w = read_float(ev.attrs, "width"))
                        out.column_widths.emplace_back(*mn, *mx,
                                                       ColumnWidth(*w, attr_is_true(ev.attrs, "customWidth"),
                                                                   attr_is_true(ev.attrs, "bestFit")));
                    if (auto st = u32_attr(ev.attrs, "style"))
                        out.column_styles.emplace_back(*mn, *mx, style_index_or_default(*st, xf_count));
                    if (auto o = read_outline(ev.attrs)) out.column_outlines.emplace_back(*mn, *mx, *o);
                }
            } else if (ln == "mergeCell") {
                if (const Attr* ref = find_attr(ev.attrs, "ref"))
                    if (auto r = parse_merge_ref(ref->value.view()))
                        out.merges.push_back({r->first.row, r->first.col, r->second.row, r->second.col});
            } else if (ln == "dimension" && !out.dimension) {
                // A range with its corners out of order is left out, because size_cells subtracts
                // first from last. A later dimension element may then still supply one.
                if (const Attr* ref = find_attr(ev.attrs, "ref"))
                    if (auto r = parse_merge_ref(ref->value.view()))
                        if (r->first.row <= r->second.row && r->first.col <= r->second.col)
                            out.dimension = Rect{r->first.row, r->first.col, r->second.row, r->second.col};
            }
            break;
        }
        case EvKind::Text:
            // Appended, not assigned, so a text that arrives in several events is joined. Text
            // outside these three elements is dropped.
            if (in_v) {
                value_buf.append(ev.text.view());
            } else if (in_t) {
                inline_buf.append(ev.text.view());
            } else if (in_f) {
                formula_buf.append(ev.text.view());
            }
            break;
        case EvKind::End: {
            std::string_view ln = local_name(ev.name);
            // Runs before any test of the name, so that no early exit can leave the scope one
            // level too deep.
            const CellScope::Role closed = scope.close();
            if (ln == "v") {
                // Skips the end of a `v` that was not opened as a cell's value.
                if (!in_v) break;
                in_v = false;
                VD_CHECK(end_value(value_buf));
            } else if (ln == "f" && f_type == "dataTable") {
                if (in_f && data_table && valid()) {
                    data_table->text = formula_buf;
                    out.data_tables.insert_or_assign({row, col}, std::move(*data_table));
                }
                data_table.reset();
                in_f = false;
            } else if (ln == "f") {
                if (in_f && valid()) {
                    // The model holds formula texts as they are shown (without the
                    // prefixes files store, this-row references as "[@col]") and
                    // with the leading "=" files leave out, as formulas set by hand.
                    if (auto shown = formula::shown_formula_text(formula_buf)) formula_buf = std::move(*shown);
                    // "SUM(A1:A2)" is stored as "=SUM(A1:A2)". An empty text gets no "=", so it is
                    // not taken for a formula.
                    if (!formula_buf.empty()) {
                        formula_buf.insert(formula_buf.begin(), '=');
                        put(out.formulas, {row, col}, std::string(formula_buf));
                        // The text is kept with the cell it was written for, since each
                        // dependent's references are shifted by its distance from there. A later
                        // master with the same index replaces the earlier one.
                        if (f_type == "shared" && f_si)
                            masters.insert_or_assign(*f_si, SharedFormulaMaster(formula_buf, row, col));
                        if (f_type == "array" && f_ref)
                            if (auto r = verdamo_types::parse_range_addr(uws_trim(*f_ref))) {
                                put(out.array_formulas, {row, col},
                                    Rect{r->first.row, r->first.col, r->second.row, r->second.col});
                                // The cm attribute is what marks an array formula as dynamic. The
                                // erase matters when a position occurs twice and only the earlier
                                // cell had the mark.
                                if (cell_metadata) {
                                    out.dynamic_array_formulas.insert({row, col});
                                } else {
                                    out.dynamic_array_formulas.erase({row, col});
                                }
                            }
                    } else if (f_type == "shared" && f_si) {
                        // Separate tags with nothing between them mean the same as the empty
                        // element: the text comes from the master.
                        dependents.push_back({{row, col}, *f_si});
                    }
                }
                in_f = false;
            } else if (ln == "t") {
                in_t = false;
            } else if (closed == CellScope::Role::InlineString) {
                // A prefix anywhere inside the string drops the runs, and the cell keeps its plain
                // text. The view points into the XML and is copied when the cell ends.
                if (inline_inner && inline_runs && !inline_prefixed && ev_at >= inline_inner)
                    inline_raw = std::string_view(inline_inner, size_t(ev_at - inline_inner));
                inline_inner = nullptr;
            } else if (closed == CellScope::Role::Cell) {
                // Stored at the end of the cell, when all its `t` elements have been joined.
                // Without a single one, no value is stored.
                if (type == CellType::InlineStr && inline_text && valid()) {
                    put(out.cells, {row, col}, SheetCell{decoded_text(inline_buf)});
                    if (inline_raw)
                        out.inline_rich.emplace_back(CellPos{row, col},
                                                     RichText{decoded_text(inline_buf), std::string(*inline_raw)});
                }
                type = CellType::Number;
                in_v = false;
                in_t = false;
            }
            break;
        }
        }
    }
    // Running out of events may mean the end of the text or malformed XML, and the validator
    // settles which. Without one, what was read up to that point is returned.
    if (validator) VD_CHECK(validator->finish(it.malformed()));
    // The row the reader stopped at, not necessarily the highest. A fragment without rows gives
    // back fragment_row_before.
    out.last_row = row;
    // A hidden run that reaches the last row has no visible row after it to close it.
    flush_run();
    // A million copies of a shared formula take a while to write out.
    for (uint64_t i = 0; const SharedRef& d : dependents) {
        VD_CHECK(verdamo_types::work_tick_slow_at(i++));
        // Done after the loop because a dependent may stand before its master. With "=A1*2" in B1
        // as the master, a dependent in B3 gets "=A3*2".
        auto m = masters.find(d.si);
        // Without a master the cell gets no formula from here but keeps the value stored for it.
        if (m == masters.end()) continue;
        out.formulas.insert_or_assign(d.pos, m->second.formula_at(d.pos.first, d.pos.second));
    }
    return out;
}

}  // namespace reader
