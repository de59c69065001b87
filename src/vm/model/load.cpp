// Loading a workbook into the model from one read of its file, and what the
// model answers later from that read (defined names, sheet code names).
#include <filesystem>

#include <fmt/format.h>

#include "formula/rewrite.h"
#include "formula/workbook/relative_form.h"
#include "reader/path_reads.h"
#include "reader/read_entry.h"
#include "types/deadline.h"
#include "types/limits.h"
#include "types/unicode.h"
#include "vm/model/kept_odf_formulas.h"
#include "vm/model/merge_overlaps.h"
#include "vm/model/names.h"
#include "vm/model/recalc.h"
#include "vm/vm.h"

namespace vm {

using verdamo_types::fail;
using verdamo_types::failf;

namespace {

ExternalLinksPolicy model_policy(reader::ExternalLinksPolicy p) {
    switch (p) {
    case reader::ExternalLinksPolicy::Reject:
        return ExternalLinksPolicy::Reject;
    case reader::ExternalLinksPolicy::Drop:
        return ExternalLinksPolicy::Drop;
    case reader::ExternalLinksPolicy::Preserve:
        break;
    }
    return ExternalLinksPolicy::Preserve;
}

// Where the model came from: macros name the workbook by its file name
// (Workbooks("Book.xlsx"), ThisWorkbook.Name) and the saver reads the policy.
void take_source(Vm& vm, const std::string& path, ExternalLinksPolicy policy) {
    std::filesystem::path p(path);
    if (p.has_filename()) {
        vm.source_file_name = verdamo_types::utf8_sanitize(p.filename().string());
    } else {
        vm.source_file_name.reset();
    }
    vm.source_path = path;
    vm.source_package.reset();
    vm.source_defined_names.clear();
    vm.kept_odf_names.clear();
    vm.odf_database_ranges.clear();
    vm.odf_label_ranges.clear();
    vm.odf_external_tables.clear();
    vm.name_spellings.clear();
    vm.sheet_name_spellings.clear();
    vm.source_code_names.clear();
    vm.carried_sheets.clear();
    vm.created_chart_base = 0;
    vm.external_links_policy = policy;
    vm.external_books.reset();
}

template <typename M, typename V>
void insert_unless_empty(M& per_sheet, const std::string& key, V&& v) {
    if (!v.empty()) per_sheet[key] = std::forward<V>(v);
}

// The formulas of an OpenDocument file the model cannot compute hold the
// values the file gave them: said once per sheet, so that none becomes a
// constant unnoticed.
std::optional<std::string> kept_formulas_warning(std::string_view sheet, const std::map<CellPos, KeptOdfFormula>& kept) {
    constexpr size_t NAMED = 5;
    std::vector<std::string> named;
    size_t count = 0;
    for (const auto& [pos, k] : kept) {
        if (k.formula) continue;
        if (++count > NAMED) continue;
        named.push_back(fmt::format("{}{} ({})", verdamo_types::xlsx_col_letters(pos.second), pos.first,
                                    shown_odf_formula(k.text)));
    }
    if (count == 0) return std::nullopt;
    std::string list;
    for (size_t i = 0; i < named.size(); ++i) list += (i ? ", " : "") + named[i];
    if (count > NAMED) list += fmt::format(", and {} more", count - NAMED);
    if (count == 1)
        return fmt::format("sheet '{}': a formula has no form the model computes and holds the value the file gave "
                           "it: {}; an .ods save writes it back and an .xlsx save refuses it while its cell keeps "
                           "that value",
                           sheet, list);
    return fmt::format("sheet '{}': {} formulas have no form the model computes and hold the values the file gave "
                       "them: {}; an .ods save writes them back and an .xlsx save refuses them while their cells "
                       "keep those values",
                       sheet, count, list);
}

// The names of an OpenDocument file the model cannot read, kept as written:
// said once, so that none turns into #NAME? unnoticed. A few are named, each
// with the start of its text.
std::optional<std::string> kept_names_warning(const Vm& vm) {
    const std::vector<KeptOdfName>& kept = vm.kept_odf_names;
    if (kept.empty()) return std::nullopt;
    constexpr size_t NAMED = 5;
    std::string list;
    for (size_t i = 0; i < kept.size() && i < NAMED; ++i) {
        const KeptOdfName& k = kept[i];
        list += fmt::format("{}{} ({})", i ? ", " : "", vm.kept_odf_name_label(k), shown_odf_formula(k.definition));
    }
    if (kept.size() > NAMED) list += fmt::format(", and {} more", kept.size() - NAMED);
    if (kept.size() == 1)
        return fmt::format("a defined name has no form the model reads and is kept as the file wrote it: {}; "
                           "formulas read it as no name (#NAME?), an .ods save writes it back and an .xlsx save "
                           "refuses it",
                           list);
    return fmt::format("{} defined names have no form the model reads and are kept as the file wrote them: {}; "
                       "formulas read them as no names (#NAME?), an .ods save writes them back and an .xlsx save "
                       "refuses them",
                       kept.size(), list);
}

}  // namespace

Result<std::vector<std::string>> Vm::populate_from_sheets(std::vector<reader::WorkbookSheet> sheets) {
    std::vector<std::string> previous = sheet_order;
    layout_edits = {};  // edits before this load do not concern its package
    removed_table_parts.clear();
    load_warnings.clear();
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
    clear_edit_history_for_layout_edit();
    // The copies of a formula keep its form once, not a text each. Every
    // form made here is some cell's: none is let go of before the end.
    formula::workbook::TextSharer sharer(false);
    for (reader::WorkbookSheet& s : sheets) {
        // The caches were dropped above; dropping them again per sheet would
        // make a load quadratic in the number of sheets.
        create_sheet_entry(s.name, std::nullopt);
        const std::string key = verdamo_types::sheet_key(s.name);
        CellMap& map = st_.cells[key];
        map.reserve(map.size() + s.cells.size() + s.formulas.size());
        // The positions below are distinct: into a fresh sheet they go without
        // a lookup each.
        const bool fresh = map.empty();
        auto store = [&map, fresh](reader::CellPos p, CellContent&& c) {
            if (fresh) {
                map.add(p.first, p.second, std::move(c));
            } else {
                map.set(p.first, p.second, std::move(c));
            }
        };
        // Both lists are in position order: one walk pairs each value with its
        // formula, and the index slot of a cell a few ahead is fetched early.
        constexpr size_t AHEAD = 8;
        auto cell = s.cells.begin();
        const auto cells_end = s.cells.end();
        auto formula = s.formulas.begin();
        const auto formulas_end = s.formulas.end();
        sharer.reserve(s.formulas.size());
        // The formula's text as kept, the form of the one a few further on
        // made meanwhile.
        auto shared_text = [&sharer, formulas_end](auto f) {
            verdamo_types::FormulaText t = sharer.text_at(f->second, f->first.first, f->first.second);
            if (formulas_end - f > ptrdiff_t(formula::workbook::TextSharer::AHEAD)) {
                const auto& next = *(f + formula::workbook::TextSharer::AHEAD);
                sharer.ahead(next.second, next.first.first, next.first.second);
            }
            return t;
        };
        // The load's deadline and flag hold while the model is built: a
        // value costs little, a formula its form found or made (about a
        // microsecond), so each is weighed as such.
        uint64_t n = 0, formulas = 0;
        for (; cell != cells_end; ++cell) {
            VD_CHECK(verdamo_types::work_tick_at(n++));
            if (cells_end - cell > ptrdiff_t(AHEAD)) {
                const auto& p = (cell + AHEAD)->first;
                map.prefetch(verdamo_types::cell_key(p.first, p.second));
            }
            const reader::CellPos pos = cell->first;
            // A formula without a cached value reads as Empty until recalculated.
            for (; formula != s.formulas.end() && formula->first < pos; ++formula) {
                VD_CHECK(verdamo_types::work_tick_slow_at(formulas++));
                store(formula->first, CellContent{Variant(), shared_text(formula)});
            }
            CellContent content{reader::cell_variant(std::move(cell->second)), std::nullopt};
            if (formula != s.formulas.end() && formula->first == pos) {
                VD_CHECK(verdamo_types::work_tick_slow_at(formulas++));
                content.formula = shared_text(formula++);
            }
            store(pos, std::move(content));
        }
        for (; formula != s.formulas.end(); ++formula) {
            VD_CHECK(verdamo_types::work_tick_slow_at(formulas++));
            store(formula->first, CellContent{Variant(), shared_text(formula)});
        }
        s.formulas.clear();
        // A text keeps its runs while the cell holds it as read.
        if (rich_texts)
            for (const auto& [pos, id] : s.rich_cells)
                if (CellContent* c = map.find(pos.first, pos.second); c && !c->formula && c->value.is_str() &&
                                                                      id >= 1 && id <= rich_texts->size() &&
                                                                      (*rich_texts)[id - 1].text == c->value.as_str())
                    c->rich = id;
        cell_index_dirty = true;

        if (!s.merges.empty()) {
            // Of ranges that overlap, the first is kept: a save cannot write them all.
            const auto dropped = VD_TRY(overlapping_merges(s.merges));
            if (!dropped.empty()) load_warnings.push_back(dropped_merges_warning(s.name, s.merges, dropped));
            std::vector<std::pair<CellPos, CellPos>> list;
            list.reserve(s.merges.size() - dropped.size());
            size_t d = 0;
            for (size_t i = 0; i < s.merges.size(); ++i) {
                if (d < dropped.size() && dropped[d].first == i) {
                    ++d;
                    continue;
                }
                const Rect& r = s.merges[i];
                list.emplace_back(CellPos{r.first_row, r.first_col}, CellPos{r.last_row, r.last_col});
            }
            merges[key] = std::move(list);
        }
        insert_unless_empty(cell_style_ids, key, std::move(s.style_ids));
        insert_unless_empty(number_formats, key, std::move(s.number_formats));
        if (!s.odf_formulas.empty()) {
            std::map<CellPos, KeptOdfFormula> kept;
            for (auto& [pos, text] : s.odf_formulas) {
                const CellContent* c = map.find(pos.first, pos.second);
                KeptOdfFormula k{std::move(text), c ? c->value : Variant(), c ? c->formula : std::nullopt, {}};
                // An array formula the model cannot hold is no array formula of the model's.
                if (!k.formula)
                    if (auto it = s.array_formulas.find(pos); it != s.array_formulas.end()) {
                        k.matrix = it->second;
                        s.array_formulas.erase(it);
                    }
                kept.emplace(pos, std::move(k));
            }
            if (auto w = kept_formulas_warning(s.name, kept)) load_warnings.push_back(std::move(*w));
            odf_formulas[key] = std::move(kept);
        }
        if (!s.odf_absolute_sheets.empty()) {
            std::map<CellPos, uint64_t> marked;
            // Mostly in position order already: the hint makes those insertions cheap.
            for (const CellPos& pos : s.odf_absolute_sheets)
                if (const CellContent* c = map.find(pos.first, pos.second); c && c->formula)
                    marked.emplace_hint(marked.end(), pos, odf_formula_hash(*c->formula));
            odf_absolute_sheets[key] = std::move(marked);
        }
        if (!s.hidden_rows.empty() || !s.hidden_columns.empty()) {
            SheetVisibility v;
            for (auto [a, b] : s.hidden_rows) v.rows.push_back({a, b});
            for (auto [a, b] : s.hidden_columns) v.cols.push_back({a, b});
            hidden_lines[key] = std::move(v);
        }
        if (s.state == "hidden") sheet_states[key] = SheetState::Hidden;
        if (s.state == "veryHidden") sheet_states[key] = SheetState::VeryHidden;
        insert_unless_empty(row_heights, key, std::move(s.row_heights));
        insert_unless_empty(column_widths, key, std::move(s.column_widths));
        insert_unless_empty(row_outlines, key, std::move(s.row_outlines));
        insert_unless_empty(column_outlines, key, std::move(s.column_outlines));
        insert_unless_empty(row_style_ids, key, std::move(s.row_styles));
        insert_unless_empty(column_style_ids, key, std::move(s.column_styles));
        insert_unless_empty(tables, key, std::move(s.tables));
        insert_unless_empty(data_validations, key, std::move(s.data_validations));
        insert_unless_empty(conditional_format_ranges, key, std::move(s.conditional_format_ranges));
        VD_CHECK(verdamo_types::work_charge_elements(s.formulas.size() + s.odf_formulas.size() + s.comment_cells.size()));
        if (!s.comment_cells.empty())
            comment_cells[key] = std::set<CellPos>(s.comment_cells.begin(), s.comment_cells.end());
        if (s.autofilter) autofilters[key] = std::move(*s.autofilter);
        insert_unless_empty(pivot_layouts, key, std::move(s.pivots));
        // A dynamic-array formula spills over the range it was saved with;
        // the others are legacy array formulas over theirs.
        for (const CellPos& a : s.dynamic_array_formulas) {
            if (CellContent* c = map.find(a.first, a.second); c && c->formula) c->formula.set_meaning(true, true);
            auto it = s.array_formulas.find(a);
            if (it == s.array_formulas.end()) continue;
            const Rect& r = it->second;
            if (r.first_row == a.first && r.first_col == a.second && r.last_row >= r.first_row &&
                r.last_col >= r.first_col)
                ++spill_generation_, st_.spills[key][cell_key(a.first, a.second)] =
                    SpillRect{a.first, a.second, uint64_t(r.last_row) - r.first_row + 1,
                              uint64_t(r.last_col) - r.first_col + 1};
            s.array_formulas.erase(it);
        }
        insert_unless_empty(array_formulas, key, std::move(s.array_formulas));
        insert_unless_empty(data_tables, key, std::move(s.data_tables));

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
    drop_formula_plans_for_moved_cells(*this);
    // The values are the file's own, computed with its formulas.
    st_.formula_values_stale = false;
    values_as_loaded_ = true;
    if (!keys.empty()) set_active_sheet_key(keys.front());
    return keys;
}

Result<std::vector<std::string>> Vm::load_package(const std::string& path, reader::WorkbookPackage package,
                                                   const reader::ReadOptions& options) {
    // The read's deadline and flag hold until the model is built, with the
    // read's messages: a load stopped here leaves a model its caller drops.
    verdamo_types::DeadlineProbe building{limits::READ_TIMEOUT.message, limits::READ_CANCELED.message};
    const verdamo_types::JobScope job(building, package.deadline, options.cancellation.get());
    VD_CHECK(verdamo_types::work_check());
    take_source(*this, path, model_policy(options.external_links));
    if (package.sheets.empty()) return fail("workbook has no sheets");
    date1904 = package.date1904;
    rich_texts.reset();
    if (!package.rich_texts.empty())
        rich_texts = std::make_shared<const std::vector<reader::RichText>>(std::move(package.rich_texts));
    std::vector<std::string> keys = VD_TRY(populate_from_sheets(std::move(package.sheets)));
    // An OpenDocument file brings no style table: the formats it gave its
    // dates and times reach the XLSX writer as pending formats.
    if (package.kind == reader::InputKind::Ods) number_format_edits = number_formats;
    // Later saves read this copy, so saving over the file cannot change what they carry over.
    source_package = std::move(package.bytes);
    created_chart_base = package.created_chart_base;
    carried_sheets = std::move(package.carried_sheets);
    external_books = std::move(package.external_books);
    load_simple_defined_names_from_decls(package.defined_names);
    source_defined_names.reserve(package.defined_names.size());
    VD_CHECK(verdamo_types::work_charge_elements(package.defined_names.size()));
    for (reader::XlsxDefinedName& d : package.defined_names) {
        VD_CHECK(verdamo_types::work_tick());
        SourceName n{std::move(d.name), std::move(d.formula), !d.local_sheet_id, std::nullopt};
        if (d.local_sheet_id) {
            if (std::optional<size_t> at = worksheet_at_loaded_tab(*d.local_sheet_id)) n.sheet = sheet_order[*at];
            for (const reader::CarriedSheet& c : carried_sheets)
                if (!n.sheet && c.tab == *d.local_sheet_id) n.carried_sheet = c.name;
        }
        // A sheet's name the file wrote without its sheet is saved with it,
        // as the model reads it.
        if (n.sheet)
            if (const std::string* now = model_name_text(*n.sheet, n.name))
                n.rewritten = *now != defined_name_reference(n.formula);
        source_defined_names.push_back(std::move(n));
    }
    for (reader::OdfKeptName& k : package.kept_odf_names) {
        KeptOdfName n{std::move(k.name), std::nullopt, k.range, std::move(k.base), std::move(k.definition)};
        if (k.local_sheet_id) {
            const std::optional<size_t> at = worksheet_at_loaded_tab(*k.local_sheet_id);
            if (!at) continue;
            n.sheet = sheet_order[*at];
        }
        kept_odf_names.push_back(std::move(n));
    }
    if (auto w = kept_names_warning(*this)) load_warnings.push_back(std::move(*w));
    odf_database_ranges = std::move(package.odf_database_ranges);
    odf_label_ranges = std::move(package.odf_label_ranges);
    odf_external_tables = std::move(package.odf_external_tables);
    source_code_names = std::move(package.code_names);
    load_sheet_code_names_from_parts(source_code_names);
    // The file's values were computed under its names and tables.
    set_values_context(context_generation(formula_context(*this)));
    // A load that ends past its deadline fails as one stopped before its end.
    VD_CHECK(verdamo_types::work_check());
    return keys;
}

Result<std::vector<std::string>> Vm::load_workbook_file(const std::string& path) {
    reader::ReadOptions options;
    options.max_work_units = reader::DEFAULT_MAX_WORK_UNITS;
    // The source stays recorded when the read fails.
    take_source(*this, path, model_policy(options.external_links));
    auto package = reader::read_workbook_package(path, options);
    if (!package) {
        if (package.error() == reader::UNSUPPORTED_EXTENSION) return std::move(package).failure();
        return failf("cannot read '{}': {}", path, package.error());
    }
    return load_package(path, std::move(package).value(), options);
}

Status Vm::load_simple_defined_names(const std::string& path) {
    simple_defined_names.clear();
    sheet_named_ranges.clear();
    std::vector<reader::XlsxDefinedName> decls = VD_TRY(reader::read_defined_name_decls_for_path(path));
    load_simple_defined_names_from_decls(decls);
    return {};
}

Status Vm::load_sheet_code_names(const std::string& path) {
    sheet_code_names.clear();
    if (!reader::path_has_code_names(path)) return {};
    std::map<std::string, std::string> parts;  // visited in key order
    for (const auto& [key, origin] : sheet_origins)
        if (origin.part_path) parts.emplace(key, *origin.part_path);
    for (const auto& [key, part] : parts) {
        std::optional<std::string> name = VD_TRY(reader::read_sheet_code_name(path, part));
        if (name) sheet_code_names[key] = std::move(*name);
    }
    return {};
}

void Vm::load_sheet_code_names_from_parts(const std::map<std::string, std::string>& part_code_names) {
    sheet_code_names.clear();
    for (const auto& [key, origin] : sheet_origins) {
        if (!origin.part_path) continue;
        if (auto it = part_code_names.find(*origin.part_path); it != part_code_names.end())
            sheet_code_names[key] = it->second;
    }
}

}  // namespace vm
