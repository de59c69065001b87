#include "save/ods_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "reader/zip_archive.h"
#include "save/atomic_output.h"
#include "save/xml_text.h"
#include "types/number.h"
#include "vm/vm.h"

namespace save {

using verdamo_types::Variant;
using verdamo_types::fail;
using verdamo_types::failf;

const std::string_view ODS_MIMETYPE = "application/vnd.oasis.opendocument.spreadsheet";
const std::string_view ODS_MANIFEST =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" "
    "manifest:version=\"1.2\">\n"
    " <manifest:file-entry manifest:media-type=\"application/vnd.oasis.opendocument.spreadsheet\" "
    "manifest:version=\"1.2\" manifest:full-path=\"/\"/>\n"
    " <manifest:file-entry manifest:media-type=\"text/xml\" manifest:full-path=\"content.xml\"/>\n"
    "</manifest:manifest>\n";

namespace {

constexpr int ODS_DEFLATE_LEVEL = 6;

void append_float_cell(std::string& out, std::string_view number) {
    out += "<table:table-cell office:value-type=\"float\" office:value=\"";
    out += number;
    out += "\"><text:p>";
    out += number;
    out += "</text:p></table:table-cell>";
}

void append_string_cell(std::string& out, std::string_view text) {
    out += "<table:table-cell office:value-type=\"string\"><text:p>";
    append_xml_text(out, text);
    out += "</text:p></table:table-cell>";
}

void append_cell(std::string& out, const Variant& v) {
    char buf[24];
    switch (v.kind()) {
        case Variant::Kind::Integer: {
            auto r = std::to_chars(buf, buf + sizeof buf, v.as_int());
            append_float_cell(out, std::string_view(buf, size_t(r.ptr - buf)));
            return;
        }
        case Variant::Kind::Float: {
            // A file never holds NaN or an infinity: the cell is #NUM!.
            if (!std::isfinite(v.as_float())) return append_string_cell(out, "#NUM!");
            append_float_cell(out, verdamo_types::format_number(v.as_float()));
            return;
        }
        case Variant::Kind::Date: {
            auto r = std::to_chars(buf, buf + sizeof buf, v.as_date().serial);
            append_float_cell(out, std::string_view(buf, size_t(r.ptr - buf)));
            return;
        }
        case Variant::Kind::Str: return append_string_cell(out, v.as_str());
        case Variant::Kind::Boolean:
            out += v.as_bool() ? "<table:table-cell office:value-type=\"boolean\" office:boolean-value=\"true\">"
                                 "<text:p>TRUE</text:p></table:table-cell>"
                               : "<table:table-cell office:value-type=\"boolean\" office:boolean-value=\"false\">"
                                 "<text:p>FALSE</text:p></table:table-cell>";
            return;
        case Variant::Kind::Error: return append_string_cell(out, verdamo_types::error_literal(v.as_error()));
        default: out += "<table:table-cell/>"; return;
    }
}

std::pair<uint32_t, uint32_t> grid_size(const vm::CellMap* cells) {
    uint32_t rows = 0, cols = 0;
    if (cells)
        for (const vm::CellEntry& e : *cells) {
            rows = std::max(rows, e.row());
            cols = std::max(cols, e.col());
        }
    return {rows, cols};
}

}  // namespace

verdamo_types::Result<std::string> build_ods_content(const vm::Vm& vm) {
    std::vector<std::pair<std::string, const vm::CellMap*>> sheets;
    for (const auto& [key, cells] : vm.all_cells()) sheets.emplace_back(key, &cells);
    std::sort(sheets.begin(), sheets.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return build_ods_content(sheets);
}

verdamo_types::Result<std::string> build_ods_content(
    const std::vector<std::pair<std::string, const verdamo_types::CellMap*>>& sheets) {
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    uint64_t grid = 0;
    for (const auto& sheet : sheets) {
        sizes.push_back(grid_size(sheet.second));
        grid += uint64_t(sizes.back().first) * sizes.back().second;
        if (grid > MAX_ODS_GRID_CELLS)
            return failf(limits::ODS_GRID_CELLS.message, MAX_ODS_GRID_CELLS);
    }

    std::string out;
    out +=
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.2\">\n"
        "<office:body><office:spreadsheet>\n";
    for (size_t i = 0; i < sheets.size(); ++i) {
        out += "<table:table table:name=\"";
        append_xml_attr(out, sheets[i].first);
        out += "\">\n";
        const vm::CellMap* cells = sheets[i].second;
        auto [rows, cols] = sizes[i];
        for (uint32_t r = 1; r <= rows && r != 0; ++r) {
            out += "<table:table-row>";
            for (uint32_t c = 1; c <= cols && c != 0; ++c) {
                const vm::CellContent* cell = cells->find(r, c);
                if (cell)
                    append_cell(out, cell->value);
                else
                    out += "<table:table-cell/>";
            }
            out += "</table:table-row>\n";
        }
        out += "</table:table>\n";
    }
    out += "</office:spreadsheet></office:body>\n</office:document-content>\n";
    return out;
}

verdamo_types::Result<std::string> build_ods_package(const vm::Vm& vm) {
    reader::ZipWriter zip = VD_TRY(reader::ZipWriter::to_memory());
    VD_CHECK(zip.add_entry("mimetype", ODS_MIMETYPE, reader::ZIP_METHOD_STORED, 0));
    VD_CHECK(zip.add_entry("META-INF/manifest.xml", ODS_MANIFEST, reader::ZIP_METHOD_DEFLATED, ODS_DEFLATE_LEVEL));
    std::string content = VD_TRY(build_ods_content(vm));
    VD_CHECK(zip.add_entry("content.xml", content, reader::ZIP_METHOD_DEFLATED, ODS_DEFLATE_LEVEL));
    content = std::string();
    VD_CHECK(zip.finish());
    return zip.take_buffer();
}

verdamo_types::Status save_ods_impl(const vm::Vm& vm, std::string_view path) {
    std::string bytes = VD_TRY(build_ods_package(vm));
    return write_output_atomically(path, bytes);
}

}  // namespace save
