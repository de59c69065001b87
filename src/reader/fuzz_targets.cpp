/*
 * Drives the parsing and rewriting routines with arbitrary bytes, so that a crash in one of them
 * surfaces. The three entry points share no state: one treats the input as loose XML, one as a ZIP
 * archive, and one as the text of each workbook part in turn. Results are discarded unless a later
 * call needs them as input. Malformed input is an ordinary case and ends in the same return value.
 */
#include "reader/fuzz_targets.h"

#include <string>
#include <string_view>

#include "reader/autofilter_xml.h"
#include "reader/cell_refs.h"
#include "reader/ods_reader.h"
#include "reader/style_tables.h"
#include "reader/table_xml.h"
#include "reader/validation_xml.h"
#include "reader/workbook_part.h"
#include "reader/worksheet_parser.h"
#include "reader/xlsx_package.h"
#include "reader/package_parts.h"
#include "reader/read_options.h"
#include "reader/xml_iter.h"
#include "reader/xml_limits.h"
#include "reader/xml_span.h"
#include "reader/zip_archive.h"
#include "reader/zip_package.h"
#include "types/unicode.h"

namespace reader {

// Drains the tokenizer first, then hands the whole text to each helper whatever the earlier ones
// found, so one input reaches them all.
int fuzz_xml_tokenizer(const uint8_t* data, size_t size) {
    // The view carries its length, so zero bytes inside the input do not end it. It borrows the
    // caller's buffer, which has to outlive the call.
    std::string_view text(reinterpret_cast<const char*>(data), size);
    XmlIter it(text);
    Ev ev;
    size_t events = 0;
    while (it.next_ev(ev)) ++events;
    (void)validate_xml_budget("fuzz.xml", text);
    (void)extract_raw_element(text, "a");
    (void)extract_all_raw_elements(text, "c");
    (void)extract_records(text, "a", "b");
    (void)extract_root_attrs(text, "a");
    (void)span_attr_u32(text, "id");
    (void)with_attr(text, "name", "v<&>");
    (void)with_ordered_child(text, "autoFilter", TABLE_CHILD_ORDER, std::string("<autoFilter/>"));
    (void)with_child(text, "b", std::nullopt);
    (void)insert_before_close(text, "<x/>");
    (void)xlsx_comment_cells(text);
    (void)xlsx_conditional_format_ranges(text);
    (void)content_type_decls(text);
    (void)xlsx_worksheet_rels(text);
    (void)extract_hyperlinks(text, false);
    (void)parse_merge_ref(text);
    (void)validate_range_addr(text);
    (void)normalize_part_path(text);
    (void)resolve_xlsx_target(text);
    (void)xml_escape(xml_unescape_cow(text).view());
    return 0;
}

// Works in stages: open, validate, list, then read and copy. Input that fails one of the first
// three stops there, so the later calls see only archives that passed validation.
int fuzz_zip_package(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto archive = ZipArchive::open_memory(bytes);
    if (!archive) return 0;
    // The same budget object goes to the validation and then to each entry read below.
    ReadBudget budget = ReadBudget::default_budget();
    if (!validate_zip_archive_with_budget(*archive, budget)) return 0;
    auto entries = archive->entries();
    if (!entries) return 0;
    // The names are copied in listing order, because the loop below uses one index both for the
    // name and for the raw entry.
    std::vector<std::string> names;
    for (const ZipEntryInfo& e : **entries) names.push_back(e.name);
    auto writer = ZipWriter::to_memory();
    for (uint64_t i = 0; i < names.size(); ++i) {
        // Reads go by name but raw copies go by index, so two entries sharing a name are still
        // copied one by one. A failed read does not stop the copy.
        auto text = zip_read_text_unvalidated_with_budget(*archive, names[i], budget);
        if (text) (void)validate_xml_budget(names[i], *text);
        if (writer) (void)writer->copy_raw_entry(*archive, i);
    }
    (void)read_raw_zip_entries_from_archive(*archive);
    (void)read_workbook_from_archive(*archive, ReadOptions{});
    // Finishing comes after all copies, and runs even when some of them failed.
    if (writer) (void)writer->finish();
    return 0;
}

int fuzz_workbook_parts(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)validate_workbook_sheet_elements(text);
    (void)validate_workbook_sheets(xlsx_workbook_sheets(text));
    (void)xlsx_workbook_date1904(text);
    // Kept because both cell reads below take this table, so the strings and the cells come from
    // the same input.
    std::vector<std::string> shared = xlsx_shared_strings(text);
    (void)xlsx_defined_name_decls(text);
    (void)extract_defined_name_elements(text);
    (void)validate_shared_string_refs_for_stream(text);
    XlsxStyles styles = xlsx_styles(text);
    // The tables go straight back into the same text, which exercises the rewrite with unchanged
    // content.
    StyleTables tables = extract_style_tables(text);
    (void)reserialize_style_tables(text, tables.fonts, tables.fills, tables.borders, tables.cell_xfs);
    (void)named_style_xf_id(text, "Normal");
    // The cells are read twice, first with a part name and this budget, then with neither, to
    // cover both forms of the call.
    ReadBudget budget = ReadBudget::default_budget();
    (void)xlsx_sheet_cells_impl(text, shared, styles.xf_num_fmt_ids, std::string_view("fuzz.xml"), &budget);
    (void)xlsx_sheet_cells_impl(text, shared, styles.xf_num_fmt_ids, std::nullopt, nullptr);
    // Rendering needs a parsed table, so text that is not one skips only this step.
    if (auto t = parse_table_xml(text)) (void)render_table_xml(*t, 1);
    FilterCriteria blank;
    // This criterion serves the filter edit on column 0 below. That list also removes the column
    // it has just added, and clears a filter on column 1, which it never set.
    blank.criteria = FilterCriteria::Blank{};
    (void)apply_table_edits(text, {TableEditOp{TableEditOp::AddColumn{"n", std::nullopt}},
                                   TableEditOp{TableEditOp::RemoveColumn{"n"}},
                                   TableEditOp{TableEditOp::SetFilterColumn{0, blank}},
                                   TableEditOp{TableEditOp::ClearFilterColumn{1}},
                                   TableEditOp{TableEditOp::SetStyle{std::string("S")}}});
    if (auto af = xlsx_autofilter(text)) (void)autofilter_xml(*af, text);
    (void)data_validations_xml(xlsx_data_validations(text), text);
    // Passing a document makes the parser gather names, database ranges and label ranges, which it
    // skips for null. With no budget, repeated cells are held back only by the grid and the
    // sheet's cell limit.
    OdsDocument doc;
    (void)ods_parse(text, nullptr, &doc);
    return 0;
}

}  // namespace reader
