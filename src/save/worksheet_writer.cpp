#include "save/worksheet_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "formula/stored_tables.h"
#include "reader/cell_refs.h"
#include "reader/text_util.h"
#include "save/ooxml_names.h"
#include "save/part_check.h"
#include "save/shared_string_index.h"
#include "save/xml_children.h"
#include "save/xml_text.h"
#include "types/date.h"
#include "types/deadline.h"
#include "types/number.h"
#include "vm/model/merge_overlaps.h"
#include "vm/model/tables.h"
#include "vm/vm.h"

namespace save {

using verdamo_types::CellContent;
using verdamo_types::CellKey;
using verdamo_types::Variant;
using verdamo_types::failf;

namespace {

// Rows are gathered into one text and handed to the sink once it is this big.
constexpr size_t FLUSH_BYTES = 32 * 1024;

struct Position {
    CellKey key;
    const CellContent* cell;  // null: a styled position without a stored cell
};

template <typename Map>
const typename Map::mapped_type* find_in(const Map* m, const typename Map::key_type& k) {
    if (!m) return nullptr;
    auto it = m->find(k);
    return it == m->end() ? nullptr : &it->second;
}

template <typename V>
const V* per_sheet(const vm::PerSheet<V>& m, const std::string& key) {
    auto it = m.find(key);
    return it == m.end() ? nullptr : &it->second;
}

void append_u64(std::string& out, uint64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// A row number's digits, made once for all the cells of the row.
struct RowText {
    char digits[10];
    size_t size;
    explicit RowText(uint32_t row) : size(size_t(std::to_chars(digits, digits + sizeof digits, row).ptr - digits)) {}
};

// "B12" at p (at most 17 bytes); the end.
char* put_ref(char* p, const RowText& row, uint32_t col) {
    // Column letters in bijective base 26: counted, then written from the last.
    size_t n = 0;
    for (uint32_t c = col; c > 0; c = (c - 1) / 26) ++n;
    size_t i = n;
    for (uint32_t c = col; c > 0; c = (c - 1) / 26) p[--i] = static_cast<char>('A' + (c - 1) % 26);
    std::memcpy(p + n, row.digits, sizeof row.digits);  // fixed size: one move; only `size` of it counts
    return p + n + row.size;
}

char* put_ref(char* p, uint32_t row, uint32_t col) { return put_ref(p, RowText(row), col); }

void append_ref(std::string& out, uint32_t row, uint32_t col) {
    char buf[24];
    out.append(buf, size_t(put_ref(buf, row, col) - buf));
}

template <size_t N>
char* put(char* p, const char (&text)[N]) {
    std::memcpy(p, text, N - 1);
    return p + N - 1;
}

char* put_u64(char* p, uint64_t v) { return std::to_chars(p, p + 20, v).ptr; }

void append_rect_ref(std::string& out, const verdamo_types::Rect& r) {
    append_ref(out, r.first_row, r.first_col);
    if (r.first_row == r.last_row && r.first_col == r.last_col) return;
    out.push_back(':');
    append_ref(out, r.last_row, r.last_col);
}

void append_line(std::string& out, const std::optional<std::string>& piece) {
    if (!piece) return;
    out += *piece;
    out.push_back('\n');
}

// Hidden row runs sorted, merged and held to the grid, so every row is
// visited at most once however the runs overlap.
std::vector<vm::Interval> merged_rows(const std::vector<vm::Interval>& runs) {
    std::vector<vm::Interval> v;
    v.reserve(runs.size());
    for (vm::Interval r : runs) {
        uint32_t a = std::max<uint32_t>(1, std::min(r.start, r.end));
        uint32_t b = std::min(verdamo_types::MAX_ROWS, std::max(r.start, r.end));
        if (a <= b) v.push_back({a, b});
    }
    std::sort(v.begin(), v.end(), [](const auto& x, const auto& y) { return x.start < y.start; });
    std::vector<vm::Interval> out;
    for (const auto& r : v) {
        if (!out.empty() && r.start <= uint64_t(out.back().end) + 1)
            out.back().end = std::max(out.back().end, r.end);
        else
            out.push_back(r);
    }
    return out;
}

struct ColRecord {
    bool hidden = false;
    std::optional<reader::ColumnWidth> width;
    std::optional<uint32_t> style;
    std::optional<reader::LineOutline> outline;
};

void append_outline(std::string& out, const reader::LineOutline& o) {
    if (o.level) {
        out += " outlineLevel=\"";
        append_u64(out, o.level);
        out += '"';
    }
    if (o.collapsed) out += " collapsed=\"1\"";
}

// Column runs from several sources may overlap (a style set on one column
// inside a wider sized run), and overlapping <col> elements make the file
// invalid. The runs are cut at every run edge into disjoint pieces in column
// order; each piece carries what every run covering it says, the later run of
// a kind winning. Disjoint runs come out unchanged.
struct ColRun {
    uint32_t first, last;
    int kind;  // 0 hidden, 1 width, 2 style, 3 outline
    size_t index;
};

void append_cols(std::string& out, const vm::Vm& vm, const std::string& key, const ColumnStyleRuns* col_styles) {
    using verdamo_types::MAX_COLS;
    std::vector<ColRun> runs;
    std::vector<reader::ColumnWidth> widths;
    std::vector<uint32_t> styles;
    std::vector<reader::LineOutline> outlines;
    auto add = [&](uint32_t a, uint32_t b, int kind, size_t index) {
        const uint32_t first = std::max<uint32_t>(1, std::min(a, b));
        const uint32_t last = std::min(MAX_COLS, std::max(a, b));
        if (first <= last) runs.push_back({first, last, kind, index});
    };
    if (const auto* hl = per_sheet(vm.hidden_lines, key))
        for (const vm::Interval& r : hl->cols) add(r.start, r.end, 0, 0);
    if (const auto* w = per_sheet(vm.column_widths, key))
        for (const auto& [a, b, width] : *w)
            if (std::isfinite(width.width)) {
                add(a, b, 1, widths.size());
                widths.push_back(width);
            }
    if (!col_styles) col_styles = per_sheet(vm.column_style_ids, key);
    if (col_styles)
        for (const auto& [a, b, style] : *col_styles) {
            add(a, b, 2, styles.size());
            styles.push_back(style);
        }
    if (const auto* o = per_sheet(vm.column_outlines, key))
        for (const auto& [a, b, outline] : *o) {
            add(a, b, 3, outlines.size());
            outlines.push_back(outline);
        }
    if (runs.empty()) return;

    // Sweep the run edges; per kind the active runs by their order of setting.
    std::vector<std::pair<uint64_t, size_t>> edges;  // (column, run); a run ends at last + 1
    edges.reserve(runs.size() * 2);
    for (size_t i = 0; i < runs.size(); ++i) {
        edges.emplace_back(runs[i].first, i);
        edges.emplace_back(uint64_t(runs[i].last) + 1, i);
    }
    std::sort(edges.begin(), edges.end());
    std::multiset<size_t> hidden_active;
    std::set<size_t> width_active, style_active, outline_active;
    auto toggle = [&](size_t i, bool on) {
        const ColRun& r = runs[i];
        if (r.kind == 0) {
            if (on) hidden_active.insert(i);
            else hidden_active.erase(hidden_active.find(i));
            return;
        }
        std::set<size_t>& s = r.kind == 1 ? width_active : r.kind == 2 ? style_active : outline_active;
        if (on) s.insert(r.index);
        else s.erase(r.index);
    };
    out += "<cols>\n";
    for (size_t e = 0; e < edges.size();) {
        const uint64_t at = edges[e].first;
        for (; e < edges.size() && edges[e].first == at; ++e) {
            const size_t i = edges[e].second;
            toggle(i, runs[i].first == at);
        }
        if (e == edges.size() ||
            (hidden_active.empty() && width_active.empty() && style_active.empty() && outline_active.empty()))
            continue;
        ColRecord rec;
        rec.hidden = !hidden_active.empty();
        if (!width_active.empty()) rec.width = widths[*width_active.rbegin()];
        if (!style_active.empty()) rec.style = styles[*style_active.rbegin()];
        if (!outline_active.empty()) rec.outline = outlines[*outline_active.rbegin()];
        out += "<col min=\"";
        append_u64(out, at);
        out += "\" max=\"";
        append_u64(out, edges[e].first - 1);
        out += '"';
        if (rec.width) {
            if (rec.width->custom) out += " customWidth=\"1\"";
            out += " width=\"";
            verdamo_types::append_number(out, rec.width->width);
            out += '"';
            if (rec.width->best_fit) out += " bestFit=\"1\"";
        }
        if (rec.style) {
            out += " style=\"";
            append_u64(out, *rec.style);
            out += '"';
        }
        if (rec.hidden) out += " hidden=\"1\"";
        if (rec.outline) append_outline(out, *rec.outline);
        out += "/>\n";
    }
    out += "</cols>\n";
}

// An array formula as written: the range its <f> element names, and whether
// its cell is marked dynamic.
struct ArrayFormulaOut {
    verdamo_types::Rect ref;
    bool dynamic = false;
};

// Array formulas of one sheet: the legacy ones with the range they were
// entered over, and the dynamic ones over the rectangle they spill into (the
// anchor alone while their spill finds no room). The spilled cells are cells
// of the sheet like any other.
struct ArrayFormulas {
    std::unordered_map<CellKey, ArrayFormulaOut> anchors;
};

ArrayFormulas plan_array_formulas(const verdamo_types::CellMap* cells, const ArrayFormulaRefs* legacy,
                                  const SpillRects* spills) {
    using verdamo_types::Rect;
    ArrayFormulas out;
    if (!cells) return out;
    auto holds_formula = [&](uint32_t r, uint32_t c) {
        const CellContent* there = cells->find(r, c);
        return there && there->formula;
    };
    if (legacy)
        for (const auto& [anchor, ref] : *legacy)
            if (holds_formula(anchor.first, anchor.second))
                out.anchors[verdamo_types::cell_key(anchor.first, anchor.second)] = {ref, false};
    if (spills)
        for (const auto& [anchor, s] : *spills) {
            const uint32_t r0 = verdamo_types::key_row(anchor), c0 = verdamo_types::key_col(anchor);
            if (!holds_formula(r0, c0)) continue;
            const Rect ref = s.rows && s.cols ? Rect{s.top, s.left, uint32_t(s.top + s.rows - 1),
                                                     uint32_t(s.left + s.cols - 1)}
                                              : Rect{r0, c0, r0, c0};
            out.anchors[anchor] = {ref, true};
        }
    return out;
}

void append_formula(std::string& out, std::string_view formula, const ArrayFormulaOut* array,
                    std::string_view own_table) {
    std::string_view f = reader::uws_trim(formula);
    while (!f.empty() && f.front() == '=') f.remove_prefix(1);
    // Structured references as files hold them, with their table's name,
    // and newer function names prefixed, so other applications know them.
    const std::optional<std::string> stored = formula::stored_formula_text(f, own_table);
    if (stored) f = *stored;
    if (array) {
        out += "<f t=\"array\" ref=\"";
        append_rect_ref(out, array->ref);
        out += "\">";
    } else {
        out += "<f>";
    }
    append_xml_text(out, f);
    out += "</f>";
}

// A data table's formula element: its attributes as read, its range as it
// stands now.
void append_data_table(std::string& out, const reader::DataTableDef& d) {
    out += "<f";
    bool ref = false;
    for (const auto& [name, value] : d.attributes) {
        out += ' ';
        out += name;
        out += "=\"";
        if (name == "ref") {
            append_rect_ref(out, d.ref);
            ref = true;
        } else {
            append_xml_attr(out, value);
        }
        out += '"';
    }
    if (!ref) {
        out += " ref=\"";
        append_rect_ref(out, d.ref);
        out += '"';
    }
    if (d.text.empty()) {
        out += "/>";
        return;
    }
    out += '>';
    append_xml_text(out, d.text);
    out += "</f>";
}

// Shared-string positions of a sheet's text cells: taken in order from the
// list made with the index when there is one, else looked up.
class TextPositions {
public:
    TextPositions(const SharedStringIndex& index, const std::vector<std::pair<uint64_t, uint32_t>>* seq,
                  const RichTexts* rich)
        : index_(index), seq_(seq), rich_(rich) {}
    std::optional<uint32_t> get(CellKey key, const CellContent& cell) {
        if (seq_ && next_ < seq_->size() && (*seq_)[next_].first == key) return (*seq_)[next_++].second;
        return index_.find_cell(cell, rich_);
    }

private:
    const SharedStringIndex& index_;
    const std::vector<std::pair<uint64_t, uint32_t>>* seq_;
    const RichTexts* rich_;
    size_t next_ = 0;
};

// The styles of a sheet's cells, read in the order the cells are written
// (row, then column), which is the map's own order: a cursor instead of a
// lookup per cell.
class StyleCursor {
public:
    explicit StyleCursor(const CellStyleMap* styles) : styles_(styles) {
        if (styles_) it_ = styles_->begin();
    }
    const uint32_t* at(uint32_t row, uint32_t col) {
        if (!styles_) return nullptr;
        const std::pair<uint32_t, uint32_t> k{row, col};
        while (it_ != styles_->end() && it_->first < k) ++it_;
        return it_ != styles_->end() && it_->first == k ? &it_->second : nullptr;
    }

private:
    const CellStyleMap* styles_;
    CellStyleMap::const_iterator it_;
};

// What one <c> element carries.
struct CellOut {
    uint32_t row = 0, col = 0;
    const RowText* row_text = nullptr;
    const uint32_t* style = nullptr;
    const CellContent* content = nullptr;  // the stored cell
    const verdamo_types::FormulaText* formula = nullptr;
    // The data table whose formula element the cell holds: its results are
    // computed by the application, so a text among them is the cell's own.
    const reader::DataTableDef* data_table = nullptr;
    const ArrayFormulaOut* array = nullptr;
    std::string_view table;  // the table the formula stands in, if it names one
    std::optional<uint32_t> cm;  // written on a dynamic array formula's cell
    // A Date holds a 1900-system serial; a 1904 workbook's is 1462 lower.
    int64_t date_offset = 0;
};

// One cell with value `v`; false when the text of a Str value is not in the
// index. The element is put together in a buffer and appended at once, but
// for the texts of unbounded length (formulas, inline strings).
bool append_cell(std::string& out, const CellOut& c, const Variant& v, TextPositions& texts) {
    // Where a formula's text is rendered: one buffer for every cell.
    static thread_local std::string formula_scratch;
    char buf[160];
    char* p = buf;
    auto open = [&](std::string_view type) {
        p = put(p, "<c r=\"");
        p = c.row_text ? put_ref(p, *c.row_text, c.col) : put_ref(p, c.row, c.col);
        *p++ = '"';
        if (c.style) {
            p = put(p, " s=\"");
            p = put_u64(p, *c.style);
            *p++ = '"';
        }
        std::memcpy(p, type.data(), type.size());
        p += type.size();
        if (c.cm) {
            p = put(p, " cm=\"");
            p = put_u64(p, *c.cm);
            *p++ = '"';
        }
        *p++ = '>';
        if (c.formula) {
            out.append(buf, size_t(p - buf));
            p = buf;
            append_formula(out, c.formula->view(formula_scratch), c.array, c.table);
        } else if (c.data_table) {
            out.append(buf, size_t(p - buf));
            p = buf;
            append_data_table(out, *c.data_table);
        }
    };
    auto close_value = [&] {
        p = put(p, "</v></c>\n");
        out.append(buf, size_t(p - buf));
    };
    switch (v.kind()) {
        case Variant::Kind::Integer:
            open({});
            p = put(p, "<v>");
            p = std::to_chars(p, p + 20, v.as_int()).ptr;
            close_value();
            return true;
        case Variant::Kind::Float:
            if (!std::isfinite(v.as_float())) {
                // A file never holds NaN or an infinity: the cell is #NUM!.
                open(" t=\"e\"");
                p = put(p, "<v>#NUM!");
                close_value();
                return true;
            }
            open({});
            p = put(p, "<v>");
            out.append(buf, size_t(p - buf));
            verdamo_types::append_number(out, v.as_float());
            p = buf;
            close_value();
            return true;
        case Variant::Kind::Date:
            open({});
            p = put(p, "<v>");
            p = std::to_chars(p, p + 20, v.as_date().serial - c.date_offset).ptr;
            close_value();
            return true;
        case Variant::Kind::Str: {
            // A formula's text result sits in its cell: readers take a shared
            // string there for a constant.
            if (c.formula || c.data_table) {
                // A data table's text cell has its place in the sheet's list
                // of text cells, which goes by.
                if (c.data_table && c.content) texts.get(verdamo_types::cell_key(c.row, c.col), *c.content);
                open(" t=\"str\"");
                p = put(p, "<v>");
                out.append(buf, size_t(p - buf));
                append_xlsx_text(out, v.as_str());
                p = buf;
                close_value();
                return true;
            }
            if (!c.content) return false;
            auto pos = texts.get(verdamo_types::cell_key(c.row, c.col), *c.content);
            if (!pos) return false;
            open(" t=\"s\"");
            p = put(p, "<v>");
            p = put_u64(p, *pos);
            close_value();
            return true;
        }
        case Variant::Kind::Boolean:
            open(" t=\"b\"");
            p = v.as_bool() ? put(p, "<v>1") : put(p, "<v>0");
            close_value();
            return true;
        case Variant::Kind::Error: {
            open(" t=\"e\"");
            p = put(p, "<v>");
            const std::string_view lit = verdamo_types::error_literal(v.as_error());
            std::memcpy(p, lit.data(), lit.size());
            p += lit.size();
            close_value();
            return true;
        }
        case Variant::Kind::Array:
            // A formula's array result: its first element is the anchor's value.
            if (!c.formula) return true;
            if (!v.as_array().values.empty() && !v.as_array().values[0].is_array()) {
                return append_cell(out, c, v.as_array().values[0], texts);
            }
            open({});
            p = put(p, "</c>\n");
            out.append(buf, size_t(p - buf));
            return true;
        default:
            // Empty, and Null, a VBA array or a record, which have no cell
            // form: the formula alone, so it is not lost, else a styled position.
            if (c.formula || c.data_table) {
                open({});
                p = put(p, "</c>\n");
                out.append(buf, size_t(p - buf));
            } else if (c.style) {
                p = put(p, "<c r=\"");
                p = put_ref(p, c.row, c.col);
                p = put(p, "\" s=\"");
                p = put_u64(p, *c.style);
                p = put(p, "\"/>\n");
                out.append(buf, size_t(p - buf));
            }
            return true;
    }
    return true;
}

}  // namespace

static int ws_pos(std::string_view local) { return child_position(local, WORKSHEET_CHILD_ORDER); }

template <XmlSink Sink>
Status write_xlsx_sheet(const vm::Vm& vm, const std::string& key, const SharedStringIndex& index,
                        const SheetWriteInputs& in, Sink& sink) {
    static const WorksheetSourceChildren no_source;
    const WorksheetSourceChildren& src = in.source ? *in.source : no_source;
    const vm::CellMap* cells = vm.cells_by_key(key);
    const CellStyleMap* cell_styles = in.cell_styles ? in.cell_styles : per_sheet(vm.cell_style_ids, key);
    const RowStyleMap* row_styles = in.row_styles ? in.row_styles : per_sheet(vm.row_style_ids, key);
    const auto* heights = per_sheet(vm.row_heights, key);
    const auto* lines = per_sheet(vm.hidden_lines, key);
    const auto* outlines = per_sheet(vm.row_outlines, key);
    const auto* tables = per_sheet(vm.tables, key);
    const auto* data_tables = per_sheet(vm.data_tables, key);

    std::string out;
    out.reserve(FLUSH_BYTES + 4096);
    out += ooxml::XML_DECL;
    out.push_back('\n');
    if (src.root_attributes)
        out += fmt::format("<worksheet {}>\n", *src.root_attributes);
    else
        out += fmt::format("<worksheet xmlns=\"{}\">\n", ooxml::MAIN_NS);
    // The kept raw children in schema order; the writer's own elements go between them.
    std::vector<std::pair<int, std::string_view>> kept;
    auto keep = [&](int pos, const std::optional<std::string>& raw) {
        if (raw) kept.emplace_back(pos, *raw);
    };
    keep(ws_pos("sheetPr"), src.sheet_pr);
    keep(ws_pos("sheetViews"), src.sheet_views);
    keep(ws_pos("sheetFormatPr"), src.sheet_format_pr);
    keep(ws_pos("phoneticPr"), src.phonetic_pr);
    for (const std::string& cf : src.conditional_formattings) kept.emplace_back(ws_pos("conditionalFormatting"), cf);
    keep(ws_pos("pageMargins"), src.page_margins);
    keep(ws_pos("pageSetup"), src.page_setup);
    keep(ws_pos("drawing"), src.drawing);
    keep(ws_pos("legacyDrawing"), src.legacy_drawing);
    keep(ws_pos("tableParts"), src.table_parts);
    for (const auto& [pos, raw] : src.others) kept.emplace_back(pos, raw);
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    size_t ki = 0;
    auto emit_before = [&](int limit) {
        for (; ki < kept.size() && kept[ki].first < limit; ++ki) {
            out += kept[ki].second;
            out.push_back('\n');
        }
    };
    emit_before(ws_pos("cols"));
    append_cols(out, vm, key, in.column_styles);
    out += "<sheetData>\n";

    // Everything after the cells, made first: with the part's head it is the
    // part but for its rows, and is checked before any row goes out (the rows
    // are the writer's own markup).
    std::string tail = "</sheetData>\n";
    auto emit_tail_before = [&](int limit) {
        for (; ki < kept.size() && kept[ki].first < limit; ++ki) {
            tail += kept[ki].second;
            tail.push_back('\n');
        }
    };
    emit_tail_before(ws_pos("autoFilter"));
    const std::optional<std::string>& auto_filter =
        vm.edited_autofilter_sheets.count(key) ? in.edited_auto_filter : src.auto_filter;
    append_line(tail, auto_filter);
    emit_tail_before(ws_pos("mergeCells"));
    // Ranges that overlap one before them cannot be written: the file would not open as sound.
    vm::MergeList kept_merges;
    const vm::MergeList* merges = per_sheet(vm.merges, key);
    if (merges) merges = VD_TRY(vm::disjoint_merges(*merges, kept_merges));
    if (merges && !merges->empty()) {
        tail += "<mergeCells count=\"";
        append_u64(tail, merges->size());
        tail += "\">\n";
        for (const auto& [a, b] : *merges) {
            tail += "<mergeCell ref=\"";
            tail += reader::merge_rect_to_a1(verdamo_types::Rect{a.first, a.second, b.first, b.second});
            tail += "\"/>\n";
        }
        tail += "</mergeCells>\n";
    }
    emit_tail_before(ws_pos("dataValidations"));
    const std::optional<std::string>& validations =
        vm.edited_validation_sheets.count(key) ? in.edited_data_validations : src.data_validations;
    append_line(tail, validations);
    emit_tail_before(ws_pos("hyperlinks"));
    if (!src.hyperlinks.empty()) {
        tail += "<hyperlinks>\n";
        for (const std::string& h : src.hyperlinks) {
            tail += h;
            tail.push_back('\n');
        }
        tail += "</hyperlinks>\n";
    }
    emit_tail_before(INT32_MAX);
    tail += "</worksheet>\n";
    VD_CHECK(check_written_part(in.part_path.empty() ? std::string_view(key) : in.part_path, out + tail,
                                reader::CELL_PART_XML_COUNTS));

    // Stored cells and styled positions, sorted once.
    const ArrayFormulas arrays = plan_array_formulas(cells, in.array_formulas, in.spills);
    std::vector<Position> positions;
    if (cells) {
        positions.reserve(cells->size());
        uint64_t looked = 0;
        for (const vm::CellEntry& e : *cells) {
            VD_CHECK(verdamo_types::work_tick_at(looked++));
            if (e.row() != 0 && e.col() != 0) positions.push_back({e.key, &e.cell});
        }
    }
    if (cell_styles)
        for (const auto& [pos, style] : *cell_styles)
            if (pos.first != 0 && pos.second != 0 && !(cells && cells->contains(pos.first, pos.second)))
                positions.push_back({verdamo_types::cell_key(pos.first, pos.second), nullptr});
    // A data table's first cell is written with its formula element even
    // without a value.
    if (data_tables)
        for (const auto& [pos, t] : *data_tables)
            if (pos.first != 0 && pos.second != 0 && !(cells && cells->contains(pos.first, pos.second)) &&
                !(cell_styles && cell_styles->count(pos)))
                positions.push_back({verdamo_types::cell_key(pos.first, pos.second), nullptr});
    // Cells stored row by row (a loaded sheet, a filled range) come out of the
    // map in order already.
    auto by_key = [](const Position& a, const Position& b) { return a.key < b.key; };
    if (!std::is_sorted(positions.begin(), positions.end(), by_key)) {
        // A million cells take a while to sort: the sort answers to the
        // running job (an interrupt), every comparison at once once stopped.
        Status stopped;
        uint64_t compared = 0;
        std::sort(positions.begin(), positions.end(), [&](const Position& a, const Position& b) {
            if (!stopped.ok()) return false;
            if ((++compared & (verdamo_types::WORK_UNIT_ELEMENTS - 1)) == 0 && !(stopped = verdamo_types::work_charge(1)).ok())
                return false;
            return by_key(a, b);
        });
        VD_CHECK(stopped);
    }

    // Rows written even without cells.
    std::vector<vm::Interval> hidden = lines ? merged_rows(lines->rows) : std::vector<vm::Interval>{};
    std::vector<uint32_t> marker_rows;
    for (const vm::Interval& r : hidden)
        for (uint64_t row = r.start; row <= r.end; ++row) marker_rows.push_back(uint32_t(row));
    if (heights)
        for (const auto& [row, h] : *heights)
            if (row != 0) marker_rows.push_back(row);
    if (row_styles)
        for (const auto& [row, s] : *row_styles)
            if (row != 0) marker_rows.push_back(row);
    if (outlines)
        for (const auto& [row, o] : *outlines)
            if (row != 0) marker_rows.push_back(row);
    std::sort(marker_rows.begin(), marker_rows.end());
    marker_rows.erase(std::unique(marker_rows.begin(), marker_rows.end()), marker_rows.end());

    TextPositions texts(index, in.text_positions, vm.rich_texts.get());
    StyleCursor styles(cell_styles);
    size_t pi = 0, mi = 0, hi = 0;
    while (pi < positions.size() || mi < marker_rows.size()) {
        uint32_t row = UINT32_MAX;
        if (pi < positions.size()) row = verdamo_types::key_row(positions[pi].key);
        if (mi < marker_rows.size()) row = std::min(row, marker_rows[mi]);
        if (mi < marker_rows.size() && marker_rows[mi] == row) ++mi;
        VD_CHECK(verdamo_types::work_tick());

        out += "<row r=\"";
        append_u64(out, row);
        out += '"';
        if (const reader::RowHeight* h = find_in(heights, row); h && std::isfinite(h->height)) {
            if (h->custom) out += " customHeight=\"1\"";
            out += " ht=\"";
            verdamo_types::append_number(out, h->height);
            out += '"';
        }
        if (const uint32_t* s = find_in(row_styles, row)) {
            out += " s=\"";
            append_u64(out, *s);
            out += "\" customFormat=\"1\"";
        }
        while (hi < hidden.size() && hidden[hi].end < row) ++hi;
        if (hi < hidden.size() && hidden[hi].start <= row) out += " hidden=\"1\"";
        if (const reader::LineOutline* o = find_in(outlines, row)) append_outline(out, *o);
        out += ">\n";

        const RowText row_text(row);
        const int64_t date_offset = vm.date1904 ? verdamo_types::DAYS_1900_TO_1904 : 0;
        for (; pi < positions.size() && verdamo_types::key_row(positions[pi].key) == row; ++pi) {
            const Position& p = positions[pi];
            uint32_t col = verdamo_types::key_col(p.key);
            CellOut c;
            c.date_offset = date_offset;
            c.row = row;
            c.col = col;
            c.row_text = &row_text;
            c.style = styles.at(row, col);
            const reader::DataTableDef* data_table = find_in(data_tables, vm::CellPos{row, col});
            if (!p.cell && data_table) {
                static const CellContent none;
                c.data_table = data_table;
                append_cell(out, c, none.value, texts);
                continue;
            }
            if (!p.cell) {
                out += "<c r=\"";
                append_ref(out, row, col);
                out += "\" s=\"";
                append_u64(out, *c.style);
                out += "\"/>\n";
                continue;
            }
            c.content = p.cell;
            // A dynamic-array formula that spills nothing is marked over its
            // own cell where its value could differ read as a plain formula.
            const ArrayFormulaOut own{verdamo_types::Rect{row, col, row, col}, true};
            if (!p.cell->formula) c.data_table = data_table;
            if (p.cell->formula) {
                c.formula = &p.cell->formula;
                std::string scratch;
                if (c.formula->view(scratch).find('[') != std::string::npos)
                    if (const reader::TableDef* t = vm::table_holding_cell(tables, row, col))
                        c.table = vm::table_formula_name(*t);
                if (auto a = arrays.anchors.find(p.key); a != arrays.anchors.end()) {
                    c.array = &a->second;
                } else if (p.cell->formula.marked()) {
                    c.array = &own;
                }
                if (c.array && c.array->dynamic) c.cm = in.dynamic_array_cm;
            }
            if (!append_cell(out, c, p.cell->value, texts))
                return failf("text of cell {}!{} is missing from the shared-string table", key,
                             verdamo_types::cell_a1(row, col));
        }
        out += "</row>\n";
        if (out.size() >= FLUSH_BYTES) {
            VD_CHECK(sink.xml_take(out));
        }
    }
    out += tail;
    return sink.xml_str(out);
}

template Status write_xlsx_sheet<StringXmlSink>(const vm::Vm&, const std::string&, const SharedStringIndex&,
                                                const SheetWriteInputs&, StringXmlSink&);
template Status write_xlsx_sheet<ZipXmlSink>(const vm::Vm&, const std::string&, const SharedStringIndex&,
                                             const SheetWriteInputs&, ZipXmlSink&);

}  // namespace save
