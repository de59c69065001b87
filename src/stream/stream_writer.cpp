/*
 * Builds a one-sheet package in a temporary file that takes the target's name when the writer is
 * closed. Creation writes the fixed parts and leaves the worksheet entry open; each row is
 * rendered to XML in memory and pushed through that entry's sink; closing ends the entry, adds the
 * styles part and publishes. A row passes begin_row, then admit_column and admit_bytes for each
 * value, then write_row, which append does in one call. Running totals travel in a RowAdmission
 * and reach the writer after the sink has taken the row, so a refused row changes no counter.
 */
#include "stream/stream_writer.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include <fmt/format.h>

#include "reader/zip_archive.h"
#include "save/atomic_output.h"
#include "save/content_checks.h"
#include "save/ooxml_names.h"
#include "save/save_dispatch.h"
#include "save/xml_text.h"
#include "save/zip_xml_sink.h"
#include "types/address.h"
#include "types/limits.h"
#include "types/number.h"

namespace stream {

using verdamo_types::Variant;

namespace {

constexpr int DEFLATE_LEVEL = 6;  // zlib's own default
// The same part is named in the content types and, relative to xl/, in the workbook relationships,
// so the three have to change together.
constexpr std::string_view WORKSHEET_PART = "xl/worksheets/sheet1.xml";

// The fixed parts, in the order they are written.
// The workbook part's content type is the macro-enabled one in an .xlsm,
// as a save writes it.
std::string content_types(bool macro_enabled) {
    return fmt::format(
        "<?xml version=\"1.0\"?><Types xmlns=\"{}\"><Default Extension=\"rels\" ContentType=\"{}\"/>"
        "<Default Extension=\"xml\" ContentType=\"{}\"/>"
        "<Override PartName=\"/xl/workbook.xml\" ContentType=\"{}\"/>"
        "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"{}\"/>"
        "<Override PartName=\"/xl/styles.xml\" ContentType=\"{}\"/></Types>",
        save::ooxml::CONTENT_TYPES_NS, save::ooxml::CT_RELATIONSHIPS, save::ooxml::CT_XML,
        macro_enabled ? save::ooxml::CT_WORKBOOK_MACRO : save::ooxml::CT_WORKBOOK, save::ooxml::CT_WORKSHEET,
        save::ooxml::CT_STYLES);
}
// The package's entry point: it leads to the workbook part, whose own relationships lead on to the
// sheet and the styles.
constexpr std::string_view PACKAGE_RELS =
    "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"xl/workbook.xml\"/></Relationships>";
// The sheet's r:id has to match the Id of the worksheet relationship in WORKBOOK_RELS. The name
// Sheet1 is also the one write_row puts in its messages.
constexpr std::string_view WORKBOOK =
    "<?xml version=\"1.0\"?><workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
    "<sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
// Targets are relative to xl/, the folder of the workbook part. The styles part is named here at
// creation although its entry is added by close().
constexpr std::string_view WORKBOOK_RELS =
    "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
    "Target=\"worksheets/sheet1.xml\"/>"
    "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
    "Target=\"styles.xml\"/></Relationships>";
constexpr std::string_view WORKSHEET_START =
    "<?xml version=\"1.0\"?><worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<sheetData>";
constexpr std::string_view WORKSHEET_END = "</sheetData></worksheet>";
// Cells are written without a style index, so they all take the first cellXfs entry, the single
// one here.
constexpr std::string_view STYLES =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">\n"
    "<fonts><font/></fonts>\n"
    "<fills><fill><patternFill/></fill><fill><patternFill patternType=\"gray125\"/></fill></fills>\n"
    "<borders><border/></borders>\n"
    "<cellStyleXfs><xf/></cellStyleXfs>\n"
    "<cellXfs><xf/></cellXfs>\n"
    "<cellStyles><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>\n"
    "</styleSheet>\n";

// Tests before adding, since size_t wraps: an estimate that would overflow becomes SIZE_MAX, which
// is refused by any limit below SIZE_MAX, instead of a small number that would pass.
size_t saturating_add(size_t a, size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }

// a + b when it neither overflows nor exceeds limit.
bool fits(size_t a, size_t b, size_t limit) { return a <= SIZE_MAX - b && a + b <= limit; }

// Empty counts as writable because it stands for a gap in the row. Arrays, records and the other
// kinds are refused here, so the default branch of append_stream_row_xml meets nothing but Empty
// when write_row calls it.
bool writable_kind(const Variant& v) {
    switch (v.kind()) {
        case Variant::Kind::Integer:
        case Variant::Kind::Float:
        case Variant::Kind::Str:
        case Variant::Kind::Boolean:
        case Variant::Kind::Error:
        case Variant::Kind::Empty: return true;
        default: return false;
    }
}

// `type` is raw attribute text with its own leading space, or empty for a number. Row 3 and column
// 2 give the reference B3, both counted from one. The caller writes the content and the closing
// tag.
void open_cell(std::string& out, uint32_t row, uint32_t col, std::string_view type) {
    out += "<c r=\"";
    verdamo_types::append_col_letters(out, col);
    fmt::format_to(std::back_inserter(out), "{}\"", row);
    out += type;
    out += '>';
}

}  // namespace

// Members are destroyed in reverse order, which the chain needs: the sink writes into the archive
// and the archive into the temporary file's descriptor. The struct lives on the heap, so moving a
// StreamWriter leaves the addresses of all three unchanged.
struct StreamWriter::Output {
    save::TemporaryOutput temp;
    std::optional<reader::ZipWriter> zip;
    std::optional<save::ZipXmlSink> sink;  // into the worksheet entry of *zip
};

// Nested values carry the overhead too: the text abc counts 56 + 3 = 59, and an array of two such
// texts 56 + 59 + 59 = 174. The sums saturate at every level, so a huge value can't wrap round to
// a small estimate.
size_t estimated_variant_bytes(const Variant& value) {
    size_t payload = 0;
    switch (value.kind()) {
        case Variant::Kind::Str: payload = value.as_str().size(); break;
        case Variant::Kind::Array:
            for (const Variant& v : value.as_array().values) payload = saturating_add(payload, estimated_variant_bytes(v));
            break;
        case Variant::Kind::VbaArray:
            for (const Variant& v : value.as_vba_array().elements)
                payload = saturating_add(payload, estimated_variant_bytes(v));
            break;
        case Variant::Kind::Record:
            for (const auto& f : value.as_record().fields)
                payload = saturating_add(payload, saturating_add(f.name.size(), estimated_variant_bytes(f.value)));
            break;
        default: break;
    }
    return saturating_add(VALUE_OVERHEAD_BYTES, payload);
}

// Appends to `out` without clearing it. The values need not be checked for size here; write_row
// does that before and after the call.
void append_stream_row_xml(std::string& out, uint32_t n, const std::vector<Variant>& values) {
    fmt::format_to(std::back_inserter(out), "<row r=\"{}\">", n);
    uint32_t col = 0;
    for (const Variant& v : values) {
        // Advances for an Empty value as well, so later cells keep their place: the values 1,
        // Empty, x in row 3 become A3 and C3.
        ++col;
        switch (v.kind()) {
            case Variant::Kind::Integer:
                open_cell(out, n, col, {});
                fmt::format_to(std::back_inserter(out), "<v>{}</v></c>", v.as_int());
                break;
            case Variant::Kind::Float:
                if (!std::isfinite(v.as_float())) {
                    // A file never holds NaN or an infinity: the cell is #NUM!.
                    open_cell(out, n, col, " t=\"e\"");
                    out += "<v>#NUM!</v></c>";
                    break;
                }
                open_cell(out, n, col, {});
                out += "<v>";
                verdamo_types::append_number(out, v.as_float());
                out += "</v></c>";
                break;
            case Variant::Kind::Str:
                // Text is stored inside the cell itself, so the package needs no shared string
                // table, which would have to gather the texts of all rows.
                open_cell(out, n, col, " t=\"inlineStr\"");
                // Without the preserve attribute a reader may drop leading and trailing spaces of
                // the text.
                out += "<is><t xml:space=\"preserve\">";
                save::append_xlsx_text(out, v.as_str());
                out += "</t></is></c>";
                break;
            case Variant::Kind::Boolean:
                open_cell(out, n, col, " t=\"b\"");
                out += v.as_bool() ? "<v>1</v></c>" : "<v>0</v></c>";
                break;
            case Variant::Kind::Error:
                open_cell(out, n, col, " t=\"e\"");
                out += "<v>";
                out += verdamo_types::error_literal(v.as_error());
                out += "</v></c>";
                break;
            default: break;  // Empty: the column stays empty
        }
    }
    out += "</row>";
}

// The moves are defined here, where Output is complete, because the unique_ptr member needs the
// full type to delete it. Assigning over a writer releases the package that writer still held.
StreamWriter::StreamWriter(StreamWriter&&) noexcept = default;
StreamWriter& StreamWriter::operator=(StreamWriter&&) noexcept = default;

// Going out of scope never publishes: a caller that wants the file has to call close(). For a
// moved-from writer, abort() finds out_ empty and touches no file.
StreamWriter::~StreamWriter() {
    if (open_) abort();
}

// Expects limits its callers have already checked. It refuses the name first, then makes the
// temporary file, then writes the opening parts, and builds the writer once all of that has
// succeeded.
StreamResult<StreamWriter> StreamWriter::create(const std::string& path, size_t max_pending_bytes,
                                                std::optional<size_t> max_rows, std::optional<size_t> max_columns) {
    // Named as a save names its output; a stream writes the package formats
    // alone, and refuses any other name before a file exists.
    const auto format = save::output_format_for_path(path);
    // Ods is a format a save knows, so it passes the lookup and has to be refused by name here.
    if (!format.ok() || *format == save::OutputFormat::Ods)
        return value_failure("unsupported output extension for a stream; use .xlsx or .xlsm");
    auto temp = save::create_atomic_output_temp(path);
    if (!temp) return os_failure(std::move(temp).error());
    auto out = std::make_unique<Output>();
    out->temp = std::move(temp).value();
    // Run as a lambda so that VD_TRY and VD_CHECK return into `start`: every failed step then ends
    // in the one cleanup below.
    auto start = [&]() -> verdamo_types::Status {
        out->zip.emplace(VD_TRY(reader::ZipWriter::to_fd(out->temp.fd())));
        // Held in a named string because the loop below keeps just a view of it.
        const std::string types = content_types(*format == save::OutputFormat::Xlsm);
        for (auto [name, text] : {std::pair{"[Content_Types].xml", std::string_view(types)}, {"_rels/.rels", PACKAGE_RELS},
                                  {"xl/workbook.xml", WORKBOOK}, {"xl/_rels/workbook.xml.rels", WORKBOOK_RELS}})
            VD_CHECK(out->zip->add_entry(name, text, reader::ZIP_METHOD_DEFLATED, DEFLATE_LEVEL));
        // The worksheet entry stays open from here until close(), and the styles part has to wait
        // until it has ended.
        VD_CHECK(out->zip->begin_entry(WORKSHEET_PART, reader::ZIP_METHOD_DEFLATED, DEFLATE_LEVEL));
        out->sink.emplace(*out->zip);
        return out->sink->xml_str(WORKSHEET_START);
    }();
    if (!start) {
        out.reset();  // the writer first, then the temporary file is removed
        return os_failure(std::move(start).error());
    }
    StreamWriter w;
    w.max_rows_ = max_rows;
    w.max_columns_ = max_columns;
    w.path_ = path;
    w.out_ = std::move(out);
    w.max_pending_bytes_ = max_pending_bytes;
    // The opening tags are already in the entry and count towards the part's size limit, as each
    // row's XML will.
    w.part_bytes_ = WORKSHEET_START.size();
    w.open_ = true;
    return w;
}

// An absent row or column limit stays absent and the sheet's own size applies. A limit of zero is
// refused before any file is made, since no row could ever pass it.
StreamResult<StreamWriter> stream_writer_from_path(const std::string& path, std::optional<size_t> max_pending_bytes,
                                                   std::optional<size_t> max_rows,
                                                   std::optional<size_t> max_columns) {
    if (max_pending_bytes && *max_pending_bytes == 0)
        return value_failure("max_pending_bytes must be greater than zero");
    if (max_rows && *max_rows == 0) return value_failure("max_rows must be greater than zero");
    if (max_columns && *max_columns == 0) return value_failure("max_columns must be greater than zero");
    return StreamWriter::create(path, max_pending_bytes.value_or(DEFAULT_MAX_PENDING_BYTES), max_rows, max_columns);
}

StreamResult<StreamWriter> bounded_writer_from_path(const std::string& path, size_t max_row_bytes,
                                                    size_t max_work_bytes, size_t max_rows, size_t max_columns) {
    if (max_row_bytes == 0 || max_work_bytes == 0)
        return value_failure("max_row_bytes and max_work_bytes must be greater than zero");
    // Limits above the sheet's size are an error here, whereas stream_writer_from_path accepts
    // them and begin_row and admit_column cut them down to the sheet.
    if (max_rows == 0 || max_rows > SHEET_MAX_ROWS || max_columns == 0 || max_columns > SHEET_MAX_COLUMNS)
        return value_failure(fmt::format("bounded writer requires 1..{} rows and 1..{} columns", SHEET_MAX_ROWS,
                                         SHEET_MAX_COLUMNS));
    auto w = StreamWriter::create(path, max_work_bytes, max_rows, max_columns);
    // Being set is also what marks the bounded mode: admit_bytes then checks each row and words
    // its message for max_work_bytes.
    if (w.ok()) w.value().max_row_bytes_ = max_row_bytes;
    return w;
}

StreamResult<StreamWriter::RowAdmission> StreamWriter::begin_row() const {
    if (!open_) return value_failure("stream writer is closed");
    // The smaller of the caller's limit and the sheet's. With a limit of 3, the fourth call is
    // refused because row_count_ is already 3.
    const size_t limit = std::min(max_rows_.value_or(SHEET_MAX_ROWS), SHEET_MAX_ROWS);
    if (row_count_ >= limit)
        return memory_failure(fmt::format("stream writer pending rows exceed the limit of {} rows", limit));
    RowAdmission row;
    // Starts from the writer's committed total. Write or drop one admission before beginning the
    // next: write_row stores this total back, so two open at once would lose the bytes of one of
    // them.
    row.pending_ = pending_bytes_;
    return row;
}

// Call this before admit_bytes, which is what raises the count: with a limit of 3, the value that
// finds 3 already admitted is refused. Empty values count too, as they take up a column.
StreamStatus StreamWriter::admit_column(const RowAdmission& row) const {
    const size_t limit = std::min(max_columns_.value_or(SHEET_MAX_COLUMNS), SHEET_MAX_COLUMNS);
    if (row.values_ >= limit)
        return memory_failure(fmt::format("stream writer row exceeds the limit of {} columns", limit));
    return StreamOk{};
}

// Both limits are checked before anything is added, so a refusal leaves the admission as it was.
// With max_row_bytes 120, two values of 56 bytes reach 112 and a third, making 168, is refused.
StreamStatus StreamWriter::admit_bytes(RowAdmission& row, size_t estimate) const {
    if (max_row_bytes_ && !fits(row.row_bytes_, estimate, *max_row_bytes_))
        return memory_failure("stream writer row exceeds max_row_bytes");
    // The limit is cumulative, which the size of the process never shows:
    // the message says what counts and where the limit is set.
    if (!fits(row.pending_, estimate, max_pending_bytes_)) {
        if (max_row_bytes_)
            return memory_failure(fmt::format(
                "stream writer reached max_work_bytes ({} bytes): it counts every value written since the start "
                "({} bytes each, plus a text's UTF-8 bytes), not the rows held in memory; pass a larger "
                "max_work_bytes to create_stream_bounded",
                max_pending_bytes_, VALUE_OVERHEAD_BYTES));
        return memory_failure(fmt::format(
            "stream writer reached max_pending_bytes ({} bytes): it counts every value written since the start "
            "({} bytes each, plus a text's UTF-8 bytes), not the rows held in memory; pass a larger "
            "max_pending_bytes to create_stream, or use create_stream_bounded, which allows {} bytes in all by "
            "default and limits each row",
            max_pending_bytes_, VALUE_OVERHEAD_BYTES, BOUNDED_DEFAULT_MAX_WORK_BYTES));
    }
    row.row_bytes_ += estimate;
    row.pending_ += estimate;
    ++row.values_;
    return StreamOk{};
}

// Checks the whole row before the sink sees a byte, so these refusals leave the writer open and
// usable. The row, column and byte limits are not checked again; they rest on the admission, which
// has to cover these same values.
StreamStatus StreamWriter::write_row(const std::vector<Variant>& values, const RowAdmission& row) {
    if (!open_) return value_failure("stream writer is closed");
    if (values.empty()) return value_failure("row must not be empty");
    size_t cells = 0;
    for (size_t i = 0; i < values.size(); ++i) {
        const Variant& v = values[i];
        if (!writable_kind(v)) return value_failure("Unsupported cell value type");
        // Gaps produce no cell and don't count towards the sheet's cell limit. A row of nothing
        // but Empty values is accepted and written as a row without cells.
        if (v.is_empty()) continue;
        ++cells;
        // What an .xlsx cell may hold, as a save of the model checks it.
        if (v.is_str())
            if (auto n = save::xlsx_cell_text_excess(v.as_str()))
                return value_failure(fmt::format(
                    fmt::runtime(limits::XLSX_CELL_TEXT_CHARS.message), "Sheet1",
                    verdamo_types::cell_a1(static_cast<uint32_t>(row_count_ + 1), static_cast<uint32_t>(i + 1)), *n,
                    limits::XLSX_CELL_TEXT_CHARS.value));
    }
    // A sheet with more cells than a loaded sheet may hold would not load again.
    if (cell_count_ + cells > limits::SHEET_CELLS.value)
        return memory_failure(fmt::format(fmt::runtime(limits::SHEET_CELLS.message), "Sheet1", cell_count_ + cells,
                                          limits::SHEET_CELLS.value));
    // The row is rendered in full first, so its exact size is known before any of it enters the
    // worksheet entry.
    std::string xml;
    // Rows are numbered from one. The cast keeps the value because begin_row holds row_count_
    // below SHEET_MAX_ROWS.
    append_stream_row_xml(xml, static_cast<uint32_t>(row_count_ + 1), values);
    // Nor would a worksheet part larger than a read takes of one entry, its
    // closing tags counted.
    if (const uint64_t part = part_bytes_ + xml.size() + WORKSHEET_END.size(); part > limits::ZIP_ENTRY_BYTES.value)
        return memory_failure(fmt::format(fmt::runtime(limits::ZIP_ENTRY_BYTES.message), WORKSHEET_PART, part,
                                          limits::ZIP_ENTRY_BYTES.value));
    auto written = out_->sink->xml_str(xml);
    if (!written) {
        // Part of the row may already be in the entry and can't be taken back, so the package is
        // given up. The error is held in `written` and outlives the cleanup.
        abort();
        return os_failure(std::move(written).error());
    }
    // The row is in the entry now, so all four counters move together.
    ++row_count_;
    cell_count_ += cells;
    part_bytes_ += xml.size();
    pending_bytes_ = row.pending_;
    return StreamOk{};
}

// Limits come before kinds: an array too big for the byte limit reports the limit, a smaller one
// the unsupported type. An empty row passes the loop untouched and is refused by write_row.
StreamStatus StreamWriter::append(const std::vector<Variant>& values) {
    auto row = begin_row();
    if (!row.ok()) return row.failure();
    for (const Variant& v : values) {
        if (auto c = admit_column(row.value()); !c.ok()) return c.failure();
        if (auto b = admit_bytes(row.value(), estimated_variant_bytes(v)); !b.ok()) return b.failure();
    }
    return write_row(values, row.value());
}

StreamStatus StreamWriter::close() {
    if (!open_) return StreamOk{};
    // Cleared before the work starts, so a close that fails is final: a second call returns
    // success without doing anything, and the destructor has nothing to abort.
    open_ = false;
    pending_bytes_ = 0;
    // Taken into a local so that the package is released when this function ends, whichever way it
    // goes.
    std::unique_ptr<Output> out = std::move(out_);
    auto finished = [&]() -> verdamo_types::Status {
        // The order is fixed: the closing tags go through the sink, the flush hands over what it
        // still holds, and the entry ends before the styles entry can begin. finish() completes
        // the archive after the last entry.
        VD_CHECK(out->sink->xml_str(WORKSHEET_END));
        VD_CHECK(out->sink->flush());
        VD_CHECK(out->zip->end_entry());
        VD_CHECK(out->zip->add_entry("xl/styles.xml", STYLES, reader::ZIP_METHOD_DEFLATED, DEFLATE_LEVEL));
        VD_CHECK(out->zip->finish());
        // Synced before publishing, so a failure to store the data is reported while the target
        // still has its former content.
        if (auto synced = out->temp.sync(); !synced)
            return verdamo_types::failf("cannot write temporary output: {}", synced.error());
        // The sink goes before the archive it writes into, and both are gone before the file takes
        // the target's name.
        out->sink.reset();
        out->zip.reset();
        return save::publish_atomic_output(path_, out->temp);
    }();
    if (!finished) {
        out.reset();  // removes the temporary file
        return os_failure(std::move(finished).error());
    }
    return StreamOk{};
}

// Leaves row_count_ and path_ readable while pending_bytes() drops to 0. Later rows are refused as
// closed, and calling it again does nothing more.
void StreamWriter::abort() {
    open_ = false;
    pending_bytes_ = 0;
    out_.reset();  // the archive unfinished, then the temporary file removed
}

}  // namespace stream
