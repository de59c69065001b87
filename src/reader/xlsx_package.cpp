#include "reader/xlsx_package.h"

#include <set>

#include "reader/autofilter_xml.h"
#include "reader/cell_refs.h"
#include "reader/external_link_xml.h"
#include "reader/package_parts.h"
#include "reader/pivot_xml.h"
#include "reader/rich_value_xml.h"
#include "reader/style_tables.h"
#include "reader/table_xml.h"
#include "reader/text_util.h"
#include "reader/validation_xml.h"
#include "reader/worksheet_parser.h"
#include "reader/xml_limits.h"
#include "reader/zip_archive.h"
#include "reader/zip_package.h"

namespace reader {

using verdamo_types::fail;
using verdamo_types::failf;

namespace {

constexpr std::string_view WORKBOOK_PART = "xl/workbook.xml";
constexpr std::string_view WORKBOOK_RELS = "xl/_rels/workbook.xml.rels";

struct WorkbookContext {
    ZipArchive& archive;
    ReadBudget& budget;
    const std::vector<std::string>& shared;
    const XlsxStyles& styles;
    const std::vector<uint32_t>& shared_rich;
    // Inline strings with runs join the workbook's list of texts with runs.
    std::vector<RichText>& rich_texts;
    std::string_view rels;  // the workbook part's relationships
    // The error kinds of the rich values, by value-metadata block; read at
    // the first sheet that has a cell pointing at one.
    std::optional<RichValueErrors> rich_errors;
};

// Relationship targets resolve against the archive's entries.
PartExists in_archive(ZipArchive& archive) {
    return [&archive](const std::string& name) {
        auto has = zip_has_entry(archive, name);
        return has.ok() && *has;
    };
}

// Error cells stored as rich values take the kind their rich value names
// (#CALC!, #SPILL!), not the #VALUE! their text gives older readers.
Status apply_rich_errors(WorkbookContext& ctx, XlsxSheetData& data) {
    if (data.rich_error_cells.empty()) return {};
    if (!ctx.rich_errors) {
        // A part that cannot be read costs only the cells that point into it.
        auto read = [&](const std::string& path) -> Result<std::string> {
            auto text = zip_read_text_with_budget(ctx.archive, path, ctx.budget);
            VD_CHECK(ctx.budget.check());
            return text ? std::move(*text) : std::string();
        };
        ctx.rich_errors = VD_TRY(read_rich_value_errors(ctx.archive, ctx.rels, read));
    }
    apply_rich_value_errors(*ctx.rich_errors, data);
    return {};
}

// The layouts of the sheet's pivot tables, each with its cache's field
// names. A pivot table whose parts are missing or unreadable costs only
// itself: its cells are read all the same.
template <typename Joined>
Result<std::vector<formula::PivotLayout>> read_pivot_layouts(WorkbookContext& ctx, std::string_view sheet_rels,
                                                             const Joined& joined) {
    std::vector<formula::PivotLayout> out;
    for (const auto& [rid, target] : xlsx_rels(sheet_rels, "/pivotTable")) {
        const std::string path = joined(target);
        auto text = zip_read_text_with_budget(ctx.archive, path, ctx.budget);
        if (!text) continue;
        VD_CHECK(ctx.budget.check());
        const std::string rels_name = part_rels_name(path);
        std::vector<std::string> fields;
        if (VD_TRY(zip_has_entry(ctx.archive, rels_name))) {
            auto rels = zip_read_text_with_budget(ctx.archive, rels_name, ctx.budget);
            const std::string base = rels_target_dir(rels_name);
            for (const auto& [_, cache] : rels ? xlsx_rels(*rels, "/pivotCacheDefinition")
                                               : std::map<std::string, std::string>{}) {
                auto def = zip_read_text_with_budget(ctx.archive, rel_target_part(base, cache, in_archive(ctx.archive)),
                                                     ctx.budget);
                if (def) fields = pivot_cache_field_names(*def);
            }
        }
        if (auto layout = parse_pivot_table_xml(*text, fields)) out.push_back(std::move(*layout));
    }
    return out;
}

// The external link parts in the order the workbook part lists them. A
// link whose part is missing or unreadable costs only itself: it caches
// nothing, and formulas reading it give #REF!. So does a part listed twice
// after its first place, which no file written by the applications holds.
Result<formula::ExternalBooks> read_external_books(WorkbookContext& ctx, std::string_view workbook,
                                                   std::string_view rels) {
    formula::ExternalBooks out;
    const std::vector<std::string> ids = external_reference_ids(workbook);
    if (ids.empty()) return out;
    const std::map<std::string, std::string> targets = xlsx_rels(rels, "/externalLink");
    std::set<std::string> read;
    out.books.reserve(ids.size());
    for (const std::string& id : ids) {
        formula::ExternalBook& book = out.books.emplace_back();
        auto t = targets.find(id);
        if (t == targets.end()) continue;
        auto path = resolve_xlsx_target(t->second, in_archive(ctx.archive));
        if (!path || !read.insert(*path).second) continue;
        auto text = zip_read_text_with_budget(ctx.archive, *path, ctx.budget);
        VD_CHECK(ctx.budget.check());
        if (text) book = parse_external_link_xml(*text, ctx.shared);
    }
    return out;
}

Result<BufferSheet> read_sheet(WorkbookContext& ctx, const SheetDecl& decl,
                               const std::map<std::string, std::string>& sheet_rels) {
    auto target = sheet_rels.find(decl.relationship_id);
    if (target == sheet_rels.end())
        return failf("worksheet relationship is missing for {} ({})", decl.name, decl.relationship_id);
    std::string path = VD_TRY(resolve_xlsx_target(target->second, in_archive(ctx.archive)));
    if (!VD_TRY(zip_has_entry(ctx.archive, path))) return failf("worksheet part is missing: {}", path);
    std::string xml = VD_TRY(zip_read_text_unvalidated_with_budget(ctx.archive, path, ctx.budget));
    VD_CHECK(ctx.budget.check());
    XlsxSheetData data =
        VD_TRY(xlsx_sheet_cells_impl(xml, ctx.shared, ctx.styles.xf_num_fmt_ids, std::string_view(path), &ctx.budget,
                                     decl.name, std::nullopt, CELL_PART_XML_COUNTS, &ctx.shared_rich));
    VD_CHECK(validate_sheet_model(decl.name, data.cells.size(), data.merges.size()));
    VD_CHECK(apply_rich_errors(ctx, data));

    BufferSheet out;
    WorkbookSheet& s = out.sheet;
    uint64_t formatted = 0;
    for (const auto& [pos, id] : data.number_format_ids) {
        VD_CHECK(verdamo_types::work_tick_at(formatted++));
        if (auto code = resolve_number_format(id, ctx.styles.custom_num_fmts))
            s.number_formats.emplace_hint(s.number_formats.end(), pos, std::move(*code));
    }

    const std::string rels_name = part_rels_name(path);
    std::optional<std::string> rels;
    if (VD_TRY(zip_has_entry(ctx.archive, rels_name)))
        rels = VD_TRY(zip_read_text_with_budget(ctx.archive, rels_name, ctx.budget));
    const std::string base = rels_target_dir(rels_name);
    const PartExists exists = in_archive(ctx.archive);
    if (rels) VD_CHECK(check_part_roles(rels_name, *rels, exists, false));
    auto joined = [&](const std::string& t) { return rel_target_part(base, t, exists); };

    // One read of the part finds which of the rarer sections it may have.
    static constexpr std::string_view SECTIONS[] = {"tableParts", "dataValidations", "conditionalFormatting",
                                                    "autoFilter"};
    const unsigned sections = contains_texts(xml, SECTIONS);
    if (sections & 1u) {
        std::vector<std::string> rids = xlsx_table_part_rids(xml);
        if (!rids.empty() && rels) {
            VD_CHECK(ctx.budget.check());
            std::map<std::string, std::string> targets = xlsx_rels(*rels, "/table");
            for (const std::string& rid : rids) {
                auto t = targets.find(rid);
                if (t == targets.end()) continue;
                std::string table_path = joined(t->second);
                // A table part that cannot be read costs only that table.
                auto text = zip_read_text_with_budget(ctx.archive, table_path, ctx.budget);
                if (!text) continue;
                if (auto def = parse_table_xml(*text)) {
                    def->part_path = table_path;
                    s.tables.push_back(std::move(*def));
                }
            }
        }
    }
    // Range lists tick the read's job, and end short once it has stopped.
    if (sections & 2u) s.data_validations = xlsx_data_validations(xml);
    VD_CHECK(verdamo_types::work_state());
    if (sections & 4u) {
        for (const auto& list : xlsx_conditional_format_ranges(xml)) {
            std::vector<Rect> rects;
            rects.reserve(list.size());
            for (const RangeAddr& r : list) rects.push_back({r.first.row, r.first.col, r.second.row, r.second.col});
            s.conditional_format_ranges.push_back(std::move(rects));
        }
        VD_CHECK(verdamo_types::work_state());
    }
    if (rels) {
        std::set<CellPos> commented;
        for (const auto& [rid, target] : xlsx_rels(*rels, "/comments")) {
            std::string cpath = joined(target);
            if (!VD_TRY(zip_has_entry(ctx.archive, cpath))) continue;
            std::string text = VD_TRY(zip_read_text_with_budget(ctx.archive, cpath, ctx.budget));
            for (const CellAddr& c : xlsx_comment_cells(text)) commented.insert({c.row, c.col});
        }
        s.comment_cells.assign(commented.begin(), commented.end());
    }
    if (sections & 8u) s.autofilter = xlsx_autofilter(xml);
    if (rels) s.pivots = VD_TRY(read_pivot_layouts(ctx, *rels, joined));

    s.name = decl.name;
    s.sheet_id = decl.sheet_id;
    s.state = decl.state;
    s.relationship_id = decl.relationship_id;
    s.part_path = path;
    s.cells = std::move(data.cells);
    s.merges = std::move(data.merges);
    s.hidden_rows = std::move(data.hidden_rows);
    s.hidden_columns = std::move(data.hidden_columns);
    s.style_ids = std::move(data.style_ids);
    s.row_heights = std::move(data.row_heights);
    s.row_styles = std::move(data.row_styles);
    s.column_widths = std::move(data.column_widths);
    s.column_styles = std::move(data.column_styles);
    s.row_outlines = std::move(data.row_outlines);
    s.column_outlines = std::move(data.column_outlines);
    s.formulas = std::move(data.formulas);
    s.array_formulas = std::move(data.array_formulas);
    s.dynamic_array_formulas = std::move(data.dynamic_array_formulas);
    s.rich_cells = std::move(data.rich_cells);
    s.data_tables = std::move(data.data_tables);
    for (auto& [pos, rich] : data.inline_rich) {
        ctx.rich_texts.push_back(std::move(rich));
        s.rich_cells.emplace_back(pos, uint32_t(ctx.rich_texts.size()));
    }
    out.number_format_ids = std::move(data.number_format_ids);
    out.dimension = data.dimension;
    return out;
}

// A chart, dialog or macro sheet: only where its part is. The part must be
// one a save carries over, so the tab written back always has its part.
Result<CarriedSheet> carried_sheet(ZipArchive& archive, const SheetDecl& decl, const RelDecl& rel, size_t tab) {
    std::string path = VD_TRY(resolve_xlsx_target(rel.target, in_archive(archive)));
    if (!VD_TRY(zip_has_entry(archive, path))) return failf("worksheet part is missing: {}", path);
    if (is_writer_owned_part(path)) return failf("unsupported sheet part: {}", path);
    return CarriedSheet{decl.name, decl.sheet_id, decl.state, decl.relationship_id, rel.type, std::move(path), tab};
}

}  // namespace

Status validate_sheet_model(std::string_view name, size_t cell_count, size_t merge_count) {
    if (cell_count > MAX_SHEET_CELLS)
        return failf(limits::SHEET_CELLS.message, name, cell_count, MAX_SHEET_CELLS);
    if (merge_count > MAX_SHEET_MERGES)
        return failf(limits::SHEET_MERGES.message, name, merge_count,
                     MAX_SHEET_MERGES);
    return {};
}

Result<XlsxPackage> read_workbook_from_archive(ZipArchive& archive, const ReadOptions& options) {
    VD_CHECK(options.validate());
    ReadBudget budget = ReadBudget::from_options(options);
    return read_workbook_from_archive(archive, options, budget);
}

Result<XlsxPackage> read_workbook_from_archive(ZipArchive& archive, const ReadOptions& options, ReadBudget& budget) {
    // The read is the job of this thread: work deep inside it (a range list
    // of a rule) ticks the budget's deadline and flag.
    const verdamo_types::JobScope job(budget.probe, budget.deadline, budget.cancellation.get());
    VD_CHECK(validate_zip_archive_with_budget(archive, budget));
    VD_CHECK(budget.check());

    std::string workbook = VD_TRY(zip_read_text_unvalidated_with_budget(archive, WORKBOOK_PART, budget));
    VD_CHECK(validate_xml_budget(WORKBOOK_PART, workbook));
    VD_CHECK(budget.check());
    VD_CHECK(validate_workbook_sheet_elements(workbook));
    std::vector<SheetDecl> decls = xlsx_workbook_sheets(workbook);
    VD_CHECK(validate_workbook_sheets(decls));
    VD_CHECK(validate_workbook_model_count(decls.size()));
    XlsxPackage out;
    out.date1904 = xlsx_workbook_date1904(workbook);

    std::string rels = VD_TRY(zip_read_text_with_budget(archive, WORKBOOK_RELS, budget));
    VD_CHECK(budget.check());
    if (options.external_links == ExternalLinksPolicy::Reject && workbook_has_external_link_relationship(rels))
        return fail(std::string(EXTERNAL_LINKS_REJECTED));
    std::map<std::string, std::string> sheet_rels = VD_TRY(xlsx_worksheet_rels(rels));
    {
        // Parts the package itself gives a role (its properties, a theme by
        // its content type) are no sheets.
        // Read as a save reads them: a part it cannot read names no role.
        auto optional_text = [&](std::string_view name) -> Result<std::optional<std::string>> {
            if (!VD_TRY(zip_has_entry(archive, name))) return std::optional<std::string>();
            auto text = zip_read_text_unvalidated_with_budget(archive, name, budget);
            VD_CHECK(budget.check());
            return text ? std::optional<std::string>(std::move(*text)) : std::nullopt;
        };
        const auto package_rels = VD_TRY(optional_text("_rels/.rels"));
        const auto content_types = VD_TRY(optional_text("[Content_Types].xml"));
        const PartRoles roles = package_part_roles(package_rels, content_types, in_archive(archive));
        VD_CHECK(check_part_roles(WORKBOOK_RELS, rels, in_archive(archive), true, &roles));
    }

    SharedStringTable shared;
    if (VD_TRY(zip_has_shared_strings(archive))) {
        std::string text =
            VD_TRY(zip_read_text_with_budget(archive, "xl/sharedStrings.xml", budget, SHARED_STRINGS_XML_COUNTS));
        VD_CHECK(budget.check());
        shared = xlsx_shared_string_table(text);
        VD_CHECK(validate_shared_strings(shared.texts));
    }
    XlsxStyles styles;
    if (VD_TRY(zip_has_styles(archive))) {
        std::string text = VD_TRY(zip_read_text_with_budget(archive, "xl/styles.xml", budget));
        VD_CHECK(budget.check());
        styles = xlsx_styles(text);
    }

    std::map<std::string, RelDecl> carried_rels = xlsx_carried_sheet_rels(rels);

    out.rich_texts = std::move(shared.rich);
    WorkbookContext ctx{archive, budget, shared.texts, styles, shared.rich_of, out.rich_texts, rels, std::nullopt};
    out.sheets.reserve(decls.size());
    bool empty_id_taken = false;
    for (size_t tab = 0; tab < decls.size(); ++tab) {
        const SheetDecl& d = decls[tab];
        if (d.relationship_id.empty()) {
            // A legacy macro or dialog sheet without a part: only its tab is
            // kept. (A relationship may have the empty id too: the first tab
            // with it is that sheet.)
            const bool related = sheet_rels.count(d.relationship_id) || carried_rels.count(d.relationship_id);
            if (!related || empty_id_taken) {
                out.carried_sheets.push_back(CarriedSheet{d.name, d.sheet_id, d.state, {}, {}, {}, tab});
                continue;
            }
            empty_id_taken = true;
        }
        if (!sheet_rels.count(d.relationship_id))
            if (auto c = carried_rels.find(d.relationship_id); c != carried_rels.end()) {
                out.carried_sheets.push_back(VD_TRY(carried_sheet(archive, d, c->second, tab)));
                continue;
            }
        out.sheets.push_back(VD_TRY(read_sheet(ctx, d, sheet_rels)));
    }

    if (options.external_links != ExternalLinksPolicy::Drop)
        out.external_books = VD_TRY(read_external_books(ctx, workbook, rels));
    if (workbook.find("definedName") != std::string::npos)
        out.defined_names = VD_TRY(xlsx_defined_name_decls(workbook));
    out.custom_num_fmts = std::move(styles.custom_num_fmts);
    return out;
}

}  // namespace reader
