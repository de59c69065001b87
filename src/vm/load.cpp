// Loading a read workbook into the model, and the later reads of the source
// file the model makes by path (defined names, sheet code names).
#include <filesystem>

#include "reader/path_reads.h"
#include "reader/read_entry.h"
#include "save/source_package.h"
#include "types/unicode.h"
#include "vm/vm.h"

namespace vm {

using verdamo_types::fail;
using verdamo_types::failf;

namespace {

// Moves what the reader found in a workbook into the model's per-sheet maps, and goes back to the
// source file by path for defined names and sheet code names. load_workbook_file chooses the way
// to read, records where the workbook came from and hands the sheets to populate_from_sheets,
// which rebuilds the cells under normalized sheet keys. Defined names go in after that step,
// because it clears them. load_sheet_code_names depends on the part paths that
// populate_from_sheets left in sheet_origins, so it has to run after a load.
Variant to_variant(reader::SheetCell&& c) {
    switch (c.kind()) {
    case reader::SheetCell::Kind::Integer:
        return Variant(std::get<int64_t>(c.value));
    case reader::SheetCell::Kind::Float:
        return Variant(std::get<double>(c.value));
    case reader::SheetCell::Kind::Text:
        return Variant(std::move(std::get<std::string>(c.value)));
    case reader::SheetCell::Kind::Boolean:
        return Variant(std::get<bool>(c.value));
    case reader::SheetCell::Kind::Error:
        return Variant(std::get<verdamo_types::ExcelError>(c.value));
    }
    return Variant();
}

template <typename M, typename V>
void insert_unless_empty(M& per_sheet, const std::string& key, V&& v) {
    // Skipping an empty container matters because operator[] would create an entry for the sheet
    // just by being asked.
    if (!v.empty()) per_sheet[key] = std::forward<V>(v);
}

}  // namespace

std::vector<std::string> Vm::populate_from_sheets(std::vector<reader::WorkbookSheet> sheets) {
    // Copied before sheet_order is cleared below; the end of the method needs the old keys to drop
    // the origins of sheets that did not come back.
    std::vector<std::string> previous = sheet_order;
    st_.cells.clear();
    sheet_order.clear();
    st_.append_rows.clear();
    st_.formulas.clear();
    simple_defined_names.clear();
    sheet_named_ranges.clear();
    (void)drop_all_tiles();
    drop_recalc_cache();

    std::vector<std::string> keys;
    keys.reserve(sheets.size());
    for (reader::WorkbookSheet& s : sheets) {
        ensure_sheet_at_unchecked(s.name);
        // The maps below are keyed by this form of the name; the name as written goes into the
        // origin record as display_name.
        const std::string key = verdamo_types::sheet_key(s.name);
        CellMap& map = st_.cells[key];
        // An upper bound, since a formula on a cell with a value shares its entry: 3 cells and 2
        // formulas, one of them on such a cell, add 5 to the reserve but fill 4 entries.
        map.reserve(map.size() + s.cells.size() + s.formulas.size());
        for (auto& [pos, cell] : s.cells) {
            CellContent content{to_variant(std::move(cell)), std::nullopt};
            // A formula joins the cached value at its position and leaves s.formulas. Without the
            // erase, the loop after this one would set the same cell again and replace its cached
            // value with Empty.
            if (auto f = s.formulas.find(pos); f != s.formulas.end()) {
                content.formula = std::move(f->second);
                s.formulas.erase(f);
            }
            map.set(pos.first, pos.second, std::move(content));
        }
        // A formula without a cached value reads as Empty until recalculated.
        for (auto& [pos, text] : s.formulas)
            map.set(pos.first, pos.second, CellContent{Variant(), std::move(text)});
        cell_index_dirty = true;

        if (!s.merges.empty()) {
            // Each rectangle becomes its two corners as (row, column): rows 2 to 4 of columns 1 to
            // 3 turn into {2, 1} and {4, 3}.
            std::vector<std::pair<CellPos, CellPos>> list;
            list.reserve(s.merges.size());
            for (const Rect& r : s.merges)
                list.emplace_back(CellPos{r.first_row, r.first_col}, CellPos{r.last_row, r.last_col});
            merges[key] = std::move(list);
        }
        insert_unless_empty(cell_style_ids, key, std::move(s.style_ids));
        insert_unless_empty(number_formats, key, std::move(s.number_formats));
        if (!s.hidden_rows.empty() || !s.hidden_columns.empty()) {
            SheetVisibility v;
            for (auto [a, b] : s.hidden_rows) v.rows.push_back({a, b});
            for (auto [a, b] : s.hidden_columns) v.cols.push_back({a, b});
            hidden_lines[key] = std::move(v);
        }
        // Only these two exact spellings write a state; with any other text the sheet gets no
        // entry here.
        if (s.state == "hidden") sheet_states[key] = SheetState::Hidden;
        if (s.state == "veryHidden") sheet_states[key] = SheetState::VeryHidden;
        insert_unless_empty(row_heights, key, std::move(s.row_heights));
        insert_unless_empty(column_widths, key, std::move(s.column_widths));
        insert_unless_empty(row_style_ids, key, std::move(s.row_styles));
        insert_unless_empty(column_style_ids, key, std::move(s.column_styles));
        insert_unless_empty(tables, key, std::move(s.tables));
        insert_unless_empty(data_validations, key, std::move(s.data_validations));
        insert_unless_empty(conditional_format_ranges, key, std::move(s.conditional_format_ranges));
        if (!s.comment_cells.empty())
            comment_cells[key] = std::set<CellPos>(s.comment_cells.begin(), s.comment_cells.end());
        if (s.autofilter) autofilters[key] = std::move(*s.autofilter);
        insert_unless_empty(array_formulas, key, std::move(s.array_formulas));
        insert_unless_empty(dynamic_array_formulas, key, std::move(s.dynamic_array_formulas));

        // Ties the key to the sheet's place in the file. The strings are moved out of s, except
        // the name, which is copied.
        WorksheetOrigin origin;
        origin.sheet_id = std::move(s.sheet_id);
        origin.relationship_id = std::move(s.relationship_id);
        origin.part_path = std::move(s.part_path);
        origin.display_name = s.name;
        sheet_origins[key] = std::move(origin);
        keys.push_back(key);
    }
    // The fresh model's own default sheet leaves no origin record behind.
    for (const std::string& k : previous)
        if (!st_.cells.count(k)) sheet_origins.erase(k);
    // The first sheet in reading order becomes the active one; with no sheets the active key is
    // not touched.
    if (!keys.empty()) set_active_sheet_key(keys.front());
    return keys;
}

// Returns the sheet keys in reading order. The cells of the model are replaced only once the read
// has succeeded and given at least one sheet, so a failure before that leaves them as they were.
Result<std::vector<std::string>> Vm::load_workbook_file(const std::string& path) {
    reader::ReadOptions options;
    options.max_work_units = reader::DEFAULT_MAX_WORK_UNITS;
    std::filesystem::path p(path);
    if (p.has_filename()) {
        source_file_name = verdamo_types::utf8_sanitize(p.filename().string());
    } else {
        // A path that ends in a separator has no file name, and the name from an earlier load must
        // not stay behind.
        source_file_name.reset();
    }
    source_path = path;
    // Only the branch for packages fills this again, so after an Ods load there is no source
    // package.
    source_package.reset();
    external_links_policy = ExternalLinksPolicy::Preserve;

    std::vector<reader::WorkbookSheet> sheets;
    std::vector<reader::XlsxDefinedName> decls;
    bool flag1904 = false;
    auto kind = reader::input_kind_for_path(path);
    // The Ods read gives sheets alone, so decls stays empty and flag1904 stays false. A path whose
    // kind is not recognized takes the other branch, where the reader reports the problem.
    if (kind && *kind == reader::InputKind::Ods) {
        auto r = reader::read_workbook_with_options(path, options);
        if (!r) return failf("cannot read '{}': {}", path, r.error());
        sheets = std::move(r).value();
    } else {
        auto r = reader::read_workbook_buffer_with_options(path, options);
        if (!r) {
            // Passed on unwrapped, so that a caller can still compare the error with the constant.
            if (r.error() == reader::UNSUPPORTED_EXTENSION) return std::move(r).failure();
            return failf("cannot read '{}': {}", path, r.error());
        }
        reader::XlsxPackage package = std::move(r).value();
        // Later saves read this copy, so saving over the file cannot change what they carry over.
        auto copy = save::read_source_package_copy(path);
        if (!copy) return failf("cannot read '{}': {}", path, copy.error());
        source_package = std::move(copy).value();
        sheets.reserve(package.sheets.size());
        for (reader::BufferSheet& b : package.sheets) sheets.push_back(std::move(b.sheet));
        decls = std::move(package.defined_names);
        flag1904 = package.date1904;
    }
    if (sheets.empty()) return fail("workbook has no sheets");
    date1904 = flag1904;
    std::vector<std::string> keys = populate_from_sheets(std::move(sheets));
    // Has to follow populate_from_sheets, which empties both maps of names.
    load_simple_defined_names_from_decls(decls);
    return keys;
}

// Both maps are emptied before the file is read, so a failed read leaves them empty rather than
// holding the old names.
Status Vm::load_simple_defined_names(const std::string& path) {
    simple_defined_names.clear();
    sheet_named_ranges.clear();
    std::vector<reader::XlsxDefinedName> decls = VD_TRY(reader::read_defined_name_decls_for_path(path));
    load_simple_defined_names_from_decls(decls);
    return {};
}

// Reads the file at source_path anew on each call and does not consult the names held in the
// model. Without a source path the result is empty, and when a name is declared twice the later
// formula replaces the earlier one.
Result<std::map<std::string, std::string>> Vm::defined_names() const {
    std::map<std::string, std::string> out;
    if (!source_path) return out;
    for (reader::XlsxDefinedName& d : VD_TRY(reader::read_defined_name_decls_for_path(*source_path)))
        out[std::move(d.name)] = std::move(d.formula);
    return out;
}

// Old code names go first, so a path that cannot have any ends in success with an empty map. A
// failed read stops the loop and keeps the names found up to then.
Status Vm::load_sheet_code_names(const std::string& path) {
    sheet_code_names.clear();
    if (!reader::path_has_code_names(path)) return {};
    // Sorting by key keeps the order of the reads, and so which failure comes first, independent
    // of how sheet_origins is ordered.
    std::map<std::string, std::string> parts;  // visited in key order
    for (const auto& [key, origin] : sheet_origins)
        if (origin.part_path) parts.emplace(key, *origin.part_path);
    for (const auto& [key, part] : parts) {
        std::optional<std::string> name = VD_TRY(reader::read_sheet_code_name(path, part));
        if (name) sheet_code_names[key] = std::move(*name);
    }
    return {};
}

}  // namespace vm
