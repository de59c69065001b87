/*
 * Turns a finished save plan into a ZIP package on disk. The parts built as whole strings are made
 * and checked first, so bad text in them ends the save before a temporary file exists. Worksheets
 * and the shared strings are then streamed through a sink into an open entry, while smaller parts
 * go in with one call and parts of the loaded package are copied last. The first failing step
 * returns its status, and the target is published only after the temporary file has been closed.
 */
#include "save/xlsx_writer.h"

#include <algorithm>

#include "reader/autofilter_xml.h"
#include "reader/budgeted_read.h"
#include "reader/validation_xml.h"
#include "reader/workbook_part.h"
#include "reader/zip_archive.h"
#include "save/atomic_output.h"
#include "save/content_types.h"
#include "save/default_stylesheet.h"
#include "save/part_check.h"
#include "save/shared_strings_writer.h"
#include "save/source_package.h"
#include "save/workbook_part.h"
#include "save/worksheet_writer.h"
#include "save/xlsx_plan.h"
#include "save/zip_xml_sink.h"
#include "vm/vm.h"

namespace save {

using verdamo_types::failf;
using verdamo_types::Status;

namespace {

// Every entry we write is deflated, at the fast level.
constexpr int DEFLATE_LEVEL = 1;
// Bounds the memory a copy takes: a stored part of 150000 bytes passes as 65536, 65536 and 18928
// bytes when each read fills the buffer.
constexpr size_t COPY_CHUNK = 64 * 1024;

Status add_deflated(reader::ZipWriter& zip, std::string_view name, std::string_view text) {
    return zip.add_entry(name, text, reader::ZIP_METHOD_DEFLATED, DEFLATE_LEVEL);
}

// A compressed source part goes over as it is; one the source stored
// uncompressed is deflated on the way, so no entry of ours is stored.
Status copy_raw(reader::ZipWriter& zip, SourcePackage& src, const std::string& name) {
    // Two failures are kept apart: a lookup that fails returns its own error, while a name that is
    // not in the archive gets the message below.
    std::optional<uint64_t> index = VD_TRY(src.archive.find(name));
    if (!index) return failf("source package entry {} is missing", name);
    const reader::ZipEntryInfo* info = VD_TRY(src.archive.entry(*index));
    if (info->method != reader::ZIP_METHOD_STORED) return zip.copy_raw_entry(src.archive, *index);
    // The source entry is opened before the output entry is begun, so a part that cannot be opened
    // adds nothing to the output.
    reader::ZipEntryReader rd = VD_TRY(src.archive.open_entry(*index));
    VD_CHECK(zip.begin_entry(name, reader::ZIP_METHOD_DEFLATED, DEFLATE_LEVEL));
    std::string buf(COPY_CHUNK, '\0');
    uint64_t total = 0;
    for (;;) {
        const size_t got = VD_TRY(rd.read(buf.data(), buf.size()));
        if (got == 0) break;
        total += got;
        VD_CHECK(zip.write(std::string_view(buf.data(), got)));
    }
    // A read of 0 bytes only says that the data ended; the total is compared with the entry's own
    // record before the output entry is closed as complete.
    VD_CHECK(reader::check_read_complete(rd.info(), total));
    return zip.end_entry();
}

// A filter or validation list edited since loading is rebuilt from the model.
void add_edited_filters(const vm::Vm& vm, const std::string& key, SheetWriteInputs& in) {
    const WorksheetSourceChildren* src = in.source;
    // Both lookups must succeed: a sheet marked as edited but without a filter in the model leaves
    // the field unset. The validations below follow the same rule.
    if (vm.edited_autofilter_sheets.count(key))
        if (auto f = vm.autofilters.find(key); f != vm.autofilters.end()) {
            // The source element's text goes along with the model's filter; the span stays empty
            // for a sheet without source children or without that element.
            std::optional<std::string_view> span;
            if (src && src->auto_filter) span = *src->auto_filter;
            in.edited_auto_filter = reader::autofilter_xml(f->second, span);
        }
    if (vm.edited_validation_sheets.count(key))
        if (auto v = vm.data_validations.find(key); v != vm.data_validations.end()) {
            std::optional<std::string_view> span;
            if (src && src->data_validations) span = *src->data_validations;
            in.edited_data_validations = reader::data_validations_xml(v->second, span);
        }
}

// The package's own parts, written in full from the plan.
struct PackageParts {
    // package_parts fills these by position and all four are strings, so reordering them here
    // without reordering the initialiser would compile and swap the parts.
    std::string content_types, package_rels, workbook, workbook_rels;
};

PackageParts package_parts(const XlsxSavePlan& plan) {
    return {build_content_types(plan.macro_enabled_output, plan.worksheet_plans, plan.part_content_types),
            build_package_rels(plan.package_carried_rels),
            build_xlsx_workbook(plan.worksheet_plans, plan.workbook_children, plan.carried_sheets),
            build_xlsx_workbook_rels(plan.worksheet_plans, plan.keep_vba_project, plan.workbook_carried_rels,
                                     plan.carried_sheets)};
}

// Every part written from bytes, before the output file exists: what carries
// kept or patched source text must still be XML. Worksheets are checked as
// they are written, the shared strings are the writer's own escaped texts;
// VML drawings, which producers do not all write as XML, are left as they come.
Status check_parts(const XlsxSavePlan& plan, const PackageParts& own) {
    VD_CHECK(check_written_part("[Content_Types].xml", own.content_types));
    VD_CHECK(check_written_part("_rels/.rels", own.package_rels));
    VD_CHECK(check_written_part("xl/workbook.xml", own.workbook));
    // Its defined names as a read takes them: no more than it keeps, none longer.
    if (own.workbook.find("definedName") != std::string::npos)
        VD_CHECK(reader::xlsx_defined_name_decls(own.workbook));
    VD_CHECK(check_written_part("xl/_rels/workbook.xml.rels", own.workbook_rels));
    // Only a styles text made for this save is checked; a copied styles part or the default
    // stylesheet does not pass through here.
    if (plan.styles.styles_xml) VD_CHECK(check_written_part("xl/styles.xml", *plan.styles.styles_xml));
    for (const auto& [name, text] : plan.generated_parts)
        if (name.ends_with(".xml") || name.ends_with(".rels"))
            VD_CHECK(check_written_part(name, text, written_part_counts(name)));
    return {};
}

// Writes the entries in a fixed order: package parts, worksheets, shared strings, styles,
// generated parts, then source copies. The flags that skip writing a part here are the ones that
// copy it at the end, so shared strings and styles are not written twice.
Status write_entries(const vm::Vm& vm, const XlsxSavePlan& plan, const PackageParts& own, reader::ZipWriter& zip) {
    // A part of the source keeps its name as stored, even where its bytes are ours.
    if (plan.source) VD_CHECK(zip.keep_stored_names(plan.source->archive));
    VD_CHECK(add_deflated(zip, "[Content_Types].xml", own.content_types));
    VD_CHECK(add_deflated(zip, "_rels/.rels", own.package_rels));
    VD_CHECK(add_deflated(zip, "xl/workbook.xml", own.workbook));
    VD_CHECK(add_deflated(zip, "xl/_rels/workbook.xml.rels", own.workbook_rels));
    for (size_t i = 0; i < plan.worksheet_plans.size(); ++i) {
        const WorksheetOutputPlan& ws = plan.worksheet_plans[i];
        VD_CHECK(zip.begin_entry(ws.part_path, reader::ZIP_METHOD_DEFLATED, DEFLATE_LEVEL));
        // Made anew for each sheet, so an input that one sheet lacks cannot keep the value of the
        // sheet before. Its pointers refer into the plan and the model, which must both stay
        // unchanged during the write.
        SheetWriteInputs in;
        in.part_path = ws.part_path;
        if (auto it = plan.sheet_children.find(ws.key); it != plan.sheet_children.end()) in.source = &it->second;
        // Text positions are matched by index in the plan, the other inputs by sheet key;
        // reordering the worksheet plans alone would give sheets the wrong positions.
        if (i < plan.text_positions.size()) in.text_positions = &plan.text_positions[i];
        add_edited_filters(vm, ws.key, in);
        if (auto it = vm.array_formulas.find(ws.key); it != vm.array_formulas.end()) in.array_formulas = &it->second;
        in.spills = vm.spills(ws.key);
        in.dynamic_array_cm = plan.dynamic_array_cm;
        in.cell_styles = plan.styles.cells_of(ws.key);
        in.row_styles = plan.styles.rows_of(ws.key);
        in.column_styles = plan.styles.columns_of(ws.key);
        ZipXmlSink sink(zip);
        VD_CHECK(write_xlsx_sheet(vm, ws.key, plan.string_index, in, sink));
        // The sink may still hold up to 64 KiB of the sheet, which would be missing from the entry
        // if it were ended first.
        VD_CHECK(sink.flush());
        VD_CHECK(zip.end_entry());
    }
    if (!plan.reuse_source_shared_strings) {
        VD_CHECK(zip.begin_entry("xl/sharedStrings.xml", reader::ZIP_METHOD_DEFLATED, DEFLATE_LEVEL));
        ZipXmlSink sink(zip);
        VD_CHECK(write_xlsx_shared_strings_from_index(sink, plan.string_index));
        VD_CHECK(sink.flush());
        VD_CHECK(zip.end_entry());
    }
    // The three cases in order: edited styles are written from the plan, untouched source styles
    // are left for the copy below, and a save with neither gets the default stylesheet.
    if (plan.styles.styles_xml)
        VD_CHECK(add_deflated(zip, "xl/styles.xml", *plan.styles.styles_xml));
    else if (!plan.copy_source_styles)
        VD_CHECK(add_deflated(zip, "xl/styles.xml", DEFAULT_STYLESHEET));
    // The plan is const and the parts can be large, so pointers are sorted instead of the strings;
    // they stay valid because the plan's vector does not change meanwhile.
    std::vector<const std::pair<std::string, std::string>*> generated;
    for (const auto& g : plan.generated_parts) generated.push_back(&g);
    std::stable_sort(generated.begin(), generated.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const auto* g : generated) VD_CHECK(add_deflated(zip, g->first, g->second));
    if (plan.source) {
        if (plan.reuse_source_shared_strings) VD_CHECK(copy_raw(zip, *plan.source, "xl/sharedStrings.xml"));
        if (plan.copy_source_styles) VD_CHECK(copy_raw(zip, *plan.source, "xl/styles.xml"));
        for (const std::string& name : plan.raw_copy_parts) VD_CHECK(copy_raw(zip, *plan.source, name));
    }
    // The ZIP directory lists the entries, so the archive is finished after the last of them.
    return zip.finish();
}

}  // namespace

// The plan must come from this same model, because sheet keys stored in it are looked up in the
// model again while writing.
Status write_xlsx_package(const vm::Vm& vm, const XlsxSavePlan& plan, std::string_view path, bool sync) {
    const PackageParts own = package_parts(plan);
    VD_CHECK(check_parts(plan, own));
    TemporaryOutput temp = VD_TRY(create_atomic_output_temp(path));
    {
        // The writer lives in its own block so that it is gone before the descriptor it writes to
        // is synced and closed.
        reader::ZipWriter zip = VD_TRY(reader::ZipWriter::to_fd(temp.fd()));
        VD_CHECK(write_entries(vm, plan, own, zip));
    }
    // Syncing needs the descriptor still open, so it comes before the close; a failure of either
    // returns before publishing.
    if (sync) VD_CHECK(temp.sync());
    VD_CHECK(temp.close());
    return publish_unless_stopped(path, temp);
}

// A refusal while planning returns before the writing phase starts, so no temporary file is made
// for it.
Status save_xlsx_impl(const vm::Vm& vm, std::string_view path, bool sync, const ooxml_patch::PatchTable& steps) {
    XlsxSavePlan plan = VD_TRY(plan_xlsx_save(vm, path, steps));
    return write_xlsx_package(vm, plan, path, sync);
}

}  // namespace save
