/*
 * Resolves the pending style edits of a model into a new styles text and the format index of each
 * cell, row and column run on the sheets concerned. resolve_pending_styles runs the steps in a
 * fixed order: number formats, cell attributes, copies, then rows and columns. A step that adds
 * records reads the text left by the step before, because the indices it starts from refer to that
 * text, and it returns a rewritten one. The cell steps likewise hand on a full map of the sheets
 * with pending cell styles, which replaces the previous map. A step without edits returns nothing
 * and leaves text and maps as they were.
 */
#include "save/style_resolve.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <unordered_map>
#include <vector>

#include "reader/style_tables.h"
#include "reader/text_util.h"
#include "reader/xml_iter.h"
#include "reader/xml_span.h"
#include "save/default_stylesheet.h"
#include "save/style_edit.h"
#include "types/deadline.h"
#include "types/unicode.h"
#include "vm/vm.h"
#include "types/keyed_hash.h"

namespace save {

namespace {

// Sheets whose edit map is empty are skipped, so the callers may use at() on each key returned and
// a step with no real edits can stop early.
template <typename V>
std::vector<std::string> sheets_with_edits(const vm::PerSheet<V>& m) {
    std::vector<std::string> out;
    for (const auto& [key, v] : m)
        if (!v.empty()) out.push_back(key);
    std::sort(out.begin(), out.end());  // a fixed order keeps record indices reproducible
    return out;
}

template <typename V>
const V* per_sheet(const vm::PerSheet<V>& m, const std::string& key) {
    auto it = m.find(key);
    return it == m.end() ? nullptr : &it->second;
}

// The output map of a cell step: each pending cell sheet starts from its
// entry in the current map, else from its loaded ids, else empty.
SheetCellStyles clone_pending_cell_style_sheets(const vm::Vm& vm, const SheetCellStyles* current) {
    // Takes the sheets of all three kinds of cell edit, not just those of the calling step. The
    // result replaces the whole earlier map, so a sheet left out here would lose what a previous
    // step gave it.
    SheetCellStyles out;
    for (const std::string& key : pending_cell_style_sheets(vm)) {
        if (current) {
            // The current entry goes before the loaded ids, as it already holds the indices set by
            // earlier steps.
            if (auto it = current->find(key); it != current->end()) {
                out.emplace(key, it->second);
                continue;
            }
        }
        const auto* loaded = per_sheet(vm.cell_style_ids, key);
        out.emplace(key, loaded ? CellStyleMap(loaded->begin(), loaded->end()) : CellStyleMap{});
    }
    return out;
}

// A cell without an entry has format 0, the default of the workbook.
uint32_t current_index(const CellStyleMap& m, const vm::CellPos& p) {
    auto it = m.find(p);
    return it == m.end() ? 0 : it->second;
}

template <typename V>
bool any_touches_records(const vm::PerSheet<std::map<V, vm::StyleAttrEdit>>& m) {
    for (const auto& [key, edits] : m)
        for (const auto& [at, e] : edits)
            if (edit_touches_records(e)) return true;
    return false;
}

// The lists a step edits: all four when any edit needs fonts, fills or
// borders, else the cell formats alone.
StyleEditLists take_lists(std::string_view xml, bool all) {
    // Without all, the fonts, fills and borders stay empty, so write_back must be called with the
    // same value of all.
    StyleEditLists lists;
    if (all) {
        reader::StyleTables t = reader::extract_style_tables(xml);
        lists.fonts = RecordList(std::move(t.fonts));
        lists.fills = RecordList(std::move(t.fills));
        lists.borders = RecordList(std::move(t.borders));
        lists.cell_xfs = RecordList(std::move(t.cell_xfs));
    } else {
        std::vector<std::string> xfs = reader::extract_records(xml, "cellXfs", "xf");
        // Index 0 has to be taken before anything is appended. Otherwise the first new format
        // would become 0 and show on every cell that has no format of its own.
        if (xfs.empty()) xfs.emplace_back(reader::DEFAULT_XF_RECORD);
        lists.cell_xfs = RecordList(std::move(xfs));
    }
    lists.cell_style_xfs = reader::extract_records(xml, "cellStyleXfs", "xf");
    return lists;
}

// One more than the largest id, at least 164. A file whose largest id is the
// top of the range gets the lowest free id from 164 instead of a wrapped one
// that would collide with an existing entry.
uint32_t next_custom_id(const std::map<uint32_t, std::string>& custom) {
    // With a largest id of 14 the result is 164, with 170 it is 171. With 164, 165 and 4294967295
    // the walk below passes the first two and gives 166.
    if (custom.empty()) return 164;
    const uint32_t largest = custom.rbegin()->first;
    if (largest < std::numeric_limits<uint32_t>::max()) return std::max<uint32_t>(164, largest + 1);
    uint32_t id = 164;
    // Keys come in ascending order, so the first one that differs from the counter marks a gap.
    for (auto it = custom.lower_bound(164); it != custom.end() && it->first == id; ++it) ++id;
    return id;
}

// With all set, the four lists replace their tables. Passing true for lists taken with false would
// write out empty font, fill and border tables.
std::string write_back(std::string_view xml, const StyleEditLists& lists, bool all) {
    if (all)
        return reader::reserialize_style_tables(xml, lists.fonts.records(), lists.fills.records(),
                                                lists.borders.records(), lists.cell_xfs.records());
    return reader::reserialize_cell_xfs(xml, lists.cell_xfs.records());
}

// numFmts rewritten with the new entries after the old ones. Without a
// numFmts element the new one goes where the schema wants it: before the
// fonts, or first in the root when there are none.
std::string write_num_fmts(std::string_view xml, size_t count, std::string_view added) {
    // The count is that of old and new entries together, since it becomes the count attribute of
    // the whole element.
    std::string text(xml);
    if (auto old = reader::extract_raw_element(text, "numFmts")) {
        std::string_view span = *old;
        std::string_view content;
        size_t gt = span.find('>');
        size_t close = span.rfind("</numFmts>");
        // A self-closed element has no closing tag, so the content stays empty and only the new
        // entries go in.
        if (gt != std::string_view::npos && close != std::string_view::npos && close > gt)
            content = span.substr(gt + 1, close - gt - 1);
        std::string fresh = fmt::format("<numFmts count=\"{}\">{}{}</numFmts>", count, content, added);
        // The element was extracted as a copy, so its place in the text has to be found again
        // before it can be replaced.
        size_t at = text.find(span);
        if (at != std::string::npos) text.replace(at, span.size(), fresh);
        return text;
    }
    std::string fresh = fmt::format("<numFmts count=\"{}\">{}</numFmts>", count, added);
    size_t at = text.find("<fonts");
    if (at == std::string::npos) {
        size_t from = 0;
        // Walks the open tags until the root, which may follow other markup and may carry a
        // namespace prefix; the insertion point is just behind its closing bracket.
        while (auto tag = reader::find_next_open_tag(text, from)) {
            if (reader::local_name(tag->name) == "styleSheet" && !tag->self_closing(text)) {
                at = tag->close + 1;
                break;
            }
            from = tag->close + 1;
        }
    }
    if (at != std::string::npos) text.insert(at, fresh);
    return text;
}

}  // namespace

// Null means that no cell step ran or that this sheet was not part of one. An empty map is a
// different answer: the sheet was resolved and has no styled cells.
const CellStyleMap* ResolvedStyles::cells_of(const std::string& key) const {
    if (!cells) return nullptr;
    auto it = cells->find(key);
    return it == cells->end() ? nullptr : &it->second;
}

const RowStyleMap* ResolvedStyles::rows_of(const std::string& key) const {
    auto it = rows.find(key);
    return it == rows.end() ? nullptr : &it->second;
}

const ColumnStyleRuns* ResolvedStyles::columns_of(const std::string& key) const {
    auto it = columns.find(key);
    return it == columns.end() ? nullptr : &it->second;
}

// Each cell step clones exactly this set, so a sheet enters the map in the first step that runs,
// even when only a later step edits it.
std::set<std::string> pending_cell_style_sheets(const vm::Vm& vm) {
    std::set<std::string> out;
    for (const auto& [key, v] : vm.number_format_edits)
        if (!v.empty()) out.insert(key);
    for (const auto& [key, v] : vm.cell_style_edits)
        if (!v.empty()) out.insert(key);
    for (const auto& [key, v] : vm.style_copies)
        if (!v.empty()) out.insert(key);
    return out;
}

// Row and column edits are asked for separately because the set of cell sheets does not include
// them.
bool has_pending_styles(const vm::Vm& vm) {
    return !pending_cell_style_sheets(vm).empty() || !sheets_with_edits(vm.row_style_edits).empty() ||
           !sheets_with_edits(vm.column_style_edits).empty();
}

// For each edit the code is turned into an id, then the cell's format into one with that id.
// Sheets, cells and new ids come in a fixed order, so the same model gives the same text.
verdamo_types::Result<std::optional<CellStyleStep>> resolve_pending_number_formats(const vm::Vm& vm,
                                                                                   std::string_view xml) {
    const std::vector<std::string> sheets = sheets_with_edits(vm.number_format_edits);
    if (sheets.empty()) return std::optional<CellStyleStep>();
    std::vector<std::string> xfs = reader::extract_records(xml, "cellXfs", "xf");
    if (xfs.empty()) xfs.emplace_back(reader::DEFAULT_XF_RECORD);
    RecordList cell_xfs(std::move(xfs));
    std::map<uint32_t, std::string> custom = reader::xlsx_styles(xml).custom_num_fmts;

    // Code -> id: the file's own entries (the lowest id of equal codes, as a
    // scan would find first), then the built-in table.
    // The file's codes are its own, as many as it holds: the save's deadline
    // and Ctrl-C are read at each entry and each lookup, which costs what
    // the codes crowding its bucket cost.
    verdamo_types::TextMap<uint32_t> ids;
    for (const auto& [id, code] : custom) {
        VD_CHECK(verdamo_types::work_tick());
        ids.try_emplace(code, id);
    }
    verdamo_types::TextMap<uint32_t> builtin;
    for (const auto& b : reader::BUILTIN_NUMBER_FORMATS) builtin.try_emplace(std::string(b.code), b.id);

    std::string added;
    // (source format, number format id) -> resulting format.
    std::unordered_map<uint64_t, uint32_t> memo;
    CellStyleStep step;
    // This is the first step, so there is no current map and the cells start from their loaded
    // ids.
    step.cells = clone_pending_cell_style_sheets(vm, nullptr);
    for (const std::string& key : sheets) {
        CellStyleMap& out = step.cells[key];
        // The edits come in cell order, the map's own: a cursor walks the
        // styles alongside. The codes of the last few cells are kept, as a
        // row often repeats the codes of the row above column by column.
        auto at = out.begin();
        // The slots point at codes inside the model's edit map, which does not change during the
        // loop. A null pointer marks a slot not used yet.
        std::array<std::pair<const std::string*, uint32_t>, 4> recent{};
        size_t next_recent = 0;
        for (const auto& [pos, code] : vm.number_format_edits.at(key)) {
            VD_CHECK(verdamo_types::work_tick());
            uint32_t id = 0;
            auto known = std::find_if(recent.begin(), recent.end(),
                                      [&](const auto& r) { return r.first && *r.first == code; });
            if (known != recent.end()) {
                id = known->second;
            } else if (auto it = ids.find(code); it != ids.end()) {
                id = it->second;
            } else if (auto b = builtin.find(code); b != builtin.end()) {
                id = b->second;
            } else {
                // The new entry goes into both maps: custom, so that the next id and the final
                // count include it, and ids, so that the next cell with this code reuses it. If
                // 164 is the largest id, the first new code gets 165 and the next 166.
                id = next_custom_id(custom);
                custom.emplace(id, code);
                ids.emplace(code, id);
                added += fmt::format("<numFmt numFmtId=\"{}\" formatCode=\"{}\"/>", id, reader::xml_escape(code));
            }
            // The slots are filled in turn, so a fifth distinct code overwrites the oldest. Only
            // misses are stored, which keeps a code from taking two slots.
            if (known == recent.end()) recent[next_recent++ % recent.size()] = {&code, id};
            while (at != out.end() && at->first < pos) ++at;
            // The cursor now stands on the cell itself or on the first styled cell after it.
            const bool present = at != out.end() && at->first == pos;
            const uint32_t source = present ? at->second : 0;
            // The source index fills the upper 32 bits and the id the lower, so no two pairs share
            // a key: source 3 with id 165 gives 12884902053.
            const uint64_t memo_key = (uint64_t(source) << 32) | id;
            auto m = memo.find(memo_key);
            if (m == memo.end()) {
                std::string x = reader::with_attr(cell_xfs.at_or(source, reader::DEFAULT_XF_RECORD), "numFmtId",
                                                  std::to_string(id));
                m = memo.emplace(memo_key, cell_xfs.find_or_append(std::move(x))).first;
            }
            if (present) {
                at->second = m->second;
            } else {
                // The cursor is the right hint, as the new cell belongs just before it. It then
                // points at the new cell, and the next edit, being later in order, moves it on.
                at = out.emplace_hint(at, pos, m->second);
            }
        }
    }
    // The cell formats are written first and the number formats into that result. When every code
    // had an id already, the numFmts element is left untouched.
    step.styles_xml = reader::reserialize_cell_xfs(xml, cell_xfs.records());
    if (!added.empty()) step.styles_xml = write_num_fmts(step.styles_xml, custom.size(), added);
    return std::optional<CellStyleStep>(std::move(step));
}

// If current is given, xml must be the text its indices refer to, that is, the one returned with
// it.
verdamo_types::Result<std::optional<CellStyleStep>> resolve_pending_style_attrs(const vm::Vm& vm,
                                                                                std::string_view xml,
                                                                                const SheetCellStyles* current) {
    const std::vector<std::string> sheets = sheets_with_edits(vm.cell_style_edits);
    if (sheets.empty()) return std::optional<CellStyleStep>();
    // Decided once over all sheets, because the lists are shared and written back together.
    const bool all = any_touches_records(vm.cell_style_edits);
    StyleEditLists lists = take_lists(xml, all);
    StyleEditApplier applier(xml, lists);
    CellStyleStep step;
    step.cells = clone_pending_cell_style_sheets(vm, current);
    for (const std::string& key : sheets) {
        CellStyleMap& out = step.cells[key];
        for (const auto& [pos, edit] : vm.cell_style_edits.at(key)) {
            VD_CHECK(verdamo_types::work_tick());
            // Starts from the cell's index in the map being built, so edits of both kinds add up:
            // if the number format step moved a cell to 7, a bold edit starts from 7.
            out[pos] = VD_TRY(applier.apply(current_index(out, pos), edit));
        }
    }
    step.styles_xml = write_back(xml, lists, all);
    return std::optional<CellStyleStep>(std::move(step));
}

// Returns no styles text, since a copy only hands an existing index to another cell and adds no
// record.
std::optional<SheetCellStyles> resolve_pending_style_copies(const vm::Vm& vm, const SheetCellStyles* current) {
    const std::vector<std::string> sheets = sheets_with_edits(vm.style_copies);
    if (sheets.empty()) return std::nullopt;
    SheetCellStyles out = clone_pending_cell_style_sheets(vm, current);
    for (const std::string& key : sheets) {
        CellStyleMap& m = out[key];
        // With A1 at 3 and B1 at 5, copies in both directions swap them to 5 and 3. Reading from
        // the map being written would leave both with the same format.
        const CellStyleMap before = m;  // copies read the formats from before any copy
        // A source without an entry gives 0, so the destination is reset to the default format and
        // does not keep its own.
        for (const auto& [dest, source] : vm.style_copies.at(key)) m[dest] = current_index(before, source);
    }
    return out;
}

// Rows and columns share one applier and one set of lists, so a row and a column with the same
// source and edit end up with the same format record.
verdamo_types::Result<std::optional<RowColumnStyleStep>> resolve_pending_row_column_styles(const vm::Vm& vm,
                                                                                           std::string_view xml) {
    const std::vector<std::string> row_sheets = sheets_with_edits(vm.row_style_edits);
    const std::vector<std::string> col_sheets = sheets_with_edits(vm.column_style_edits);
    if (row_sheets.empty() && col_sheets.empty()) return std::optional<RowColumnStyleStep>();
    const bool all = any_touches_records(vm.row_style_edits) || any_touches_records(vm.column_style_edits);
    StyleEditLists lists = take_lists(xml, all);
    StyleEditApplier applier(xml, lists);
    RowColumnStyleStep step;
    std::set<std::string> concerned(row_sheets.begin(), row_sheets.end());
    concerned.insert(col_sheets.begin(), col_sheets.end());
    for (const std::string& key : concerned) {
        // Both kinds are filled for each sheet concerned, even if only one is edited. A sheet with
        // only column edits thus still reports its loaded row styles.
        if (const auto* r = per_sheet(vm.row_style_ids, key)) step.rows[key] = RowStyleMap(r->begin(), r->end());
        else step.rows[key];
        if (const auto* c = per_sheet(vm.column_style_ids, key)) step.columns[key] = ColumnStyleRuns(c->begin(), c->end());
        else step.columns[key];
    }
    for (const std::string& key : row_sheets) {
        RowStyleMap& rows = step.rows[key];
        for (const auto& [row, edit] : vm.row_style_edits.at(key)) {
            auto it = rows.find(row);
            rows[row] = VD_TRY(applier.apply(it == rows.end() ? 0 : it->second, edit));
        }
    }
    for (const std::string& key : col_sheets) {
        ColumnStyleRuns& runs = step.columns[key];
        for (const auto& [col, edit] : vm.column_style_edits.at(key)) {
            uint32_t source = 0;
            // The first run that holds the column gives the source; a column in no run starts from
            // format 0.
            for (const auto& [first, last, index] : runs) {
                if (first <= col && col <= last) {
                    source = index;
                    break;
                }
            }
            const uint32_t fresh = VD_TRY(applier.apply(source, edit));
            ColumnStyleRuns next;
            // One run split around the column becomes two, and the new run comes on top, hence
            // room for two more.
            next.reserve(runs.size() + 2);
            for (const auto& run : runs) {
                const auto& [first, last, index] = run;
                if (first <= col && col <= last) {
                    // Both checks keep empty runs out, and the first also keeps col - 1 from
                    // wrapping below zero. Run 2 to 6 with an edit of column 3 leaves 2 to 2 and 4
                    // to 6 with the old index.
                    if (first < col) next.emplace_back(first, col - 1, index);
                    if (col < last) next.emplace_back(col + 1, last, index);
                } else {
                    next.push_back(run);
                }
            }
            // The new run goes to the end, so the runs may no longer be in column order; code that
            // needs them ordered has to sort.
            next.emplace_back(col, col, fresh);
            runs = std::move(next);
        }
    }
    step.styles_xml = write_back(xml, lists, all);
    return std::optional<RowColumnStyleStep>(std::move(step));
}

// A model without a styles part starts from the built-in sheet. Loaded bytes are first made valid
// UTF-8, as the XML steps work on text.
std::string styles_text_to_start_from(const std::optional<std::string>& source_styles_bytes) {
    if (!source_styles_bytes) return std::string(DEFAULT_STYLESHEET);
    return verdamo_types::utf8_sanitize(*source_styles_bytes);
}

// The styles text stays unset when only copies are pending, as the indices then still refer to
// source_xml.
verdamo_types::Result<ResolvedStyles> resolve_pending_styles(const vm::Vm& vm, std::string_view source_xml) {
    ResolvedStyles out;
    std::string_view xml = source_xml;
    if (auto nf = VD_TRY(resolve_pending_number_formats(vm, xml))) {
        out.styles_xml = std::move(nf->styles_xml);
        out.cells = std::move(nf->cells);
        // The view must move to the new text after each step that writes one. It points into
        // out.styles_xml, which is replaced only once the next step has finished reading it.
        xml = *out.styles_xml;
    }
    if (auto attrs = VD_TRY(resolve_pending_style_attrs(vm, xml, out.cells ? &*out.cells : nullptr))) {
        out.styles_xml = std::move(attrs->styles_xml);
        out.cells = std::move(attrs->cells);
        xml = *out.styles_xml;
    }
    // Runs after both edit steps, so a copied format includes the pending edits of its source
    // cell.
    if (auto copies = resolve_pending_style_copies(vm, out.cells ? &*out.cells : nullptr)) out.cells = std::move(*copies);
    // Starts from the text the cell steps left, so new records are appended behind theirs and the
    // cell indices already resolved stay valid.
    if (auto rc = VD_TRY(resolve_pending_row_column_styles(vm, xml))) {
        out.styles_xml = std::move(rc->styles_xml);
        out.rows = std::move(rc->rows);
        out.columns = std::move(rc->columns);
    }
    return out;
}

}  // namespace save
