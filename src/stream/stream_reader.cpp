/*
 * Opens a workbook for row streaming and runs the worker that reads it. stream_reader_from_path()
 * checks the options and picks the worksheet on the caller's thread, then starts a detached thread
 * in stream_rows(). That thread opens the file again, feeds the decompressed worksheet to a
 * RowScanner and sends each row through the channel, where next() and next_until() take it out.
 * The channel is the only link between the two sides: dropping the receiver stops the worker, and
 * a failure in the worker arrives as the last item.
 */
#include "stream/stream_reader.h"

#include <exception>
#include <new>
#include <thread>

#include <fmt/format.h>

#include "reader/budgeted_read.h"
#include "reader/package_parts.h"
#include "reader/read_entry.h"
#include "reader/zip_archive.h"
#include "reader/zip_package.h"
#include "stream/row_scanner.h"
#include "types/unicode.h"

namespace stream {

using verdamo_types::fail;
using verdamo_types::failf;
using verdamo_types::Result;
using verdamo_types::Status;

namespace {

constexpr std::string_view WORKBOOK_PART = "xl/workbook.xml";
constexpr std::string_view WORKBOOK_RELS_PART = "xl/_rels/workbook.xml.rels";
constexpr std::string_view SHARED_STRINGS_PART = "xl/sharedStrings.xml";

// Rejects only an explicit zero. An unset max_rows or timeout_ms means no limit, while the unset
// row limits get their defaults in resolve_worksheet().
StreamStatus check_options(const StreamReaderOptions& o) {
    auto zero = [](const std::optional<size_t>& v) { return v && *v == 0; };
    if (zero(o.max_rows)) return value_failure("max_rows must be greater than zero");
    if (zero(o.max_row_bytes)) return value_failure("max_row_bytes must be greater than zero");
    if (zero(o.max_columns)) return value_failure("max_columns must be greater than zero");
    if (o.timeout_ms && *o.timeout_ms == 0) return value_failure("timeout_ms must be greater than zero");
    return StreamOk{};
}

// The worksheet part of the chosen sheet, after the checks a workbook read
// makes; none when no sheet has the name asked for.
Result<std::optional<StreamWorkerParams>> resolve_worksheet(const StreamReaderOptions& o) {
    reader::ZipArchive archive = VD_TRY(reader::open_workbook_zip(o.path));
    VD_CHECK(reader::check_package_kind(archive, reader::InputKind::Xlsx, o.path));
    VD_CHECK(reader::validate_zip_archive(archive));
    const std::string workbook = VD_TRY(reader::zip_read_text_for_stream(archive, WORKBOOK_PART));
    VD_CHECK(reader::validate_workbook_sheet_elements(workbook));
    const std::vector<reader::SheetDecl> sheets = reader::xlsx_workbook_sheets(workbook);
    VD_CHECK(reader::validate_workbook_sheets(sheets));
    const std::string rels_text = VD_TRY(reader::zip_read_text_for_stream(archive, WORKBOOK_RELS_PART));
    const auto rels = VD_TRY(reader::xlsx_worksheet_rels(rels_text));
    // Points into `sheets`, which must stay alive until the name and relationship id have been
    // used.
    const reader::SheetDecl* sheet = VD_TRY(sheet_target(sheets, o.sheet, rels.count("") != 0));
    if (!sheet) return std::optional<StreamWorkerParams>();
    auto target = rels.find(sheet->relationship_id);
    if (target == rels.end()) return failf("worksheet relationship is missing for {}", sheet->name);
    StreamWorkerParams params;
    params.path = o.path;
    // An error while looking up an entry counts as the entry being absent.
    params.part = VD_TRY(reader::resolve_xlsx_target(target->second, [&](const std::string& name) {
        auto has = reader::zip_has_entry(archive, name);
        return has.ok() && *has;
    }));
    params.sheet_name = sheet->name;
    params.workbook_rels = rels_text;
    params.max_row_bytes = o.max_row_bytes.value_or(DEFAULT_MAX_ROW_BYTES);
    params.max_columns = o.max_columns.value_or(DEFAULT_MAX_COLUMNS);
    return std::optional<StreamWorkerParams>(std::move(params));
}

// Ties the scan's pace to the reader's: send() blocks while the channel is full, and its false,
// once the receiver is gone, becomes the refusal that stops the scanner.
class ChannelSink : public RowSink {
public:
    explicit ChannelSink(RowSender& sender) : sender_(sender) {}
    bool accept(StreamRow&& row) override { return sender_.send(std::move(row)); }

private:
    RowSender& sender_;
};

Status scan_worksheet(const StreamWorkerParams& p, RowSink& sink) {
    reader::ZipArchive archive = VD_TRY(reader::ZipArchive::open_file(p.path));
    VD_CHECK(reader::validate_zip_archive(archive));
    std::vector<std::string> shared;
    // A workbook may lack this part; the list then stays empty, and the rows are checked against
    // an empty list.
    if (VD_TRY(archive.find(SHARED_STRINGS_PART))) {
        const std::string text =
            VD_TRY(reader::zip_read_text_for_stream(archive, SHARED_STRINGS_PART, reader::SHARED_STRINGS_XML_COUNTS));
        shared = reader::xlsx_shared_strings(text);
    }
    VD_CHECK(reader::validate_shared_strings(shared));
    const auto index = VD_TRY(archive.find(p.part));
    if (!index) return failf("{}: {}", p.part, reader::ZIP_ENTRY_NOT_FOUND);
    reader::ZipEntryReader entry = VD_TRY(archive.open_entry(*index));
    // Error cells stored as rich values read as the full load reads them.
    // Their parts are read through an archive of their own: the worksheet's
    // entry stays open on this one.
    std::optional<reader::RichValueErrors> rich;
    // Runs at the first row with rich error cells and keeps its result in `rich`, so later rows
    // get the same pointer without reading again. It captures locals by reference, which works
    // because the scanner using it ends with this function.
    auto rich_errors = [&]() -> Result<const reader::RichValueErrors*> {
        if (!rich) {
            reader::ZipArchive parts = VD_TRY(reader::ZipArchive::open_file(p.path));
            VD_CHECK(reader::validate_zip_archive(parts));
            auto read = [&](const std::string& path) -> Result<std::string> {
                auto text = reader::zip_read_text_for_stream(parts, path);
                // A part that cannot be read counts as empty text and does not fail the scan.
                return text ? std::move(*text) : std::string();
            };
            rich = VD_TRY(reader::read_rich_value_errors(parts, p.workbook_rels, read));
        }
        return &*rich;
    };
    RowScanner scanner(shared, p.max_row_bytes, p.max_columns, p.sheet_name, rich_errors);
    std::vector<char> buffer(READ_BUFFER_BYTES);
    uint64_t total = 0;
    for (;;) {
        const size_t got = VD_TRY(entry.read(buffer.data(), buffer.size()));
        if (got == 0) break;
        total += got;
        VD_CHECK(scanner.feed(std::string_view(buffer.data(), got), sink));
        // The reader wants no more rows, so this is a success; the checks below would fail on a
        // part deliberately left half read.
        if (scanner.stopped()) return {};
    }
    // Comes before finish(), so that a short read is reported as such and not as an unterminated
    // row.
    VD_CHECK(reader::check_read_complete(entry.info(), total));
    return scanner.finish();
}

}  // namespace

// The row byte and column limits are not kept here; the worker carries them in its params.
StreamReader::StreamReader(RowReceiver receiver, const StreamReaderOptions& options)
    : receiver_(std::move(receiver)),
      path_(options.path),
      max_rows_(options.max_rows),
      timeout_ms_(options.timeout_ms),
      include_row_numbers_(options.include_row_numbers) {}

StreamResult<std::optional<StreamRow>> StreamReader::next() {
    const auto give_up = wait_deadline();
    for (;;) {
        // With no time limit the slice end is time_point::max(), which next_until() turns into a
        // wait without a deadline.
        if (auto got = next_until(give_up.value_or(Clock::time_point::max()), give_up)) return std::move(*got);
    }
}

// Waits for one slice of the whole time limit, so a caller can do other work between slices. With
// give_up at 1000 ms and a slice ending at 100 ms, an empty wait returns nullopt, meaning ask
// again; once the slice reaches 1000 ms, it returns the timeout failure. An inner empty row means
// the end of the stream.
std::optional<StreamResult<std::optional<StreamRow>>> StreamReader::next_until(Clock::time_point slice_end,
                                                                               std::optional<Clock::time_point> give_up) {
    using Next = StreamResult<std::optional<StreamRow>>;
    if (!receiver_) return Next(std::optional<StreamRow>());
    const bool last_slice = give_up && *give_up <= slice_end;
    StreamItem item;
    const auto until = last_slice ? *give_up : slice_end;
    switch (receiver_->receive(item, until == Clock::time_point::max() ? std::nullopt : std::optional(until))) {
        case RowReceiver::Outcome::TimedOut:
            if (!last_slice) return std::nullopt;
            return Next(StreamFailure{StreamFailureKind::Timeout,
                                      fmt::format("stream reader timed out after {} ms", timeout_ms_.value_or(0))});
        case RowReceiver::Outcome::Ended:
            // Without the receiver, later calls report the end at once. A timeout leaves it in
            // place, so a later call can still get rows.
            receiver_.reset();
            return Next(std::optional<StreamRow>());
        case RowReceiver::Outcome::Item: break;
    }
    if (auto* text = std::get_if<std::string>(&item)) return Next(os_failure(std::move(*text)));
    return Next(std::optional<StreamRow>(std::move(std::get<StreamRow>(item))));
}

// Counts a row against max_rows. next() and next_until() do not call it, so whoever hands out the
// row must. With max_rows 3, the third call drops the receiver: the worker's next send fails, and
// the next read reports the end.
void StreamReader::row_returned() {
    ++rows_returned_;
    if (max_rows_ && rows_returned_ >= *max_rows_) receiver_.reset();
}

// The two misses differ: an unknown name gives a null pointer, which the caller reports as a value
// failure, while a workbook with no usable sheet is an error. Names are compared by their
// sheet_key(), and the first match wins.
Result<const reader::SheetDecl*> sheet_target(const std::vector<reader::SheetDecl>& sheets,
                                              const std::optional<std::string>& sheet, bool empty_id_related) {
    if (sheet) {
        const std::string key = verdamo_types::sheet_key(*sheet);
        for (const reader::SheetDecl& s : sheets)
            if (verdamo_types::sheet_key(s.name) == key) return &s;
        return nullptr;
    }
    // Legacy sheets the file keeps no part for hold no rows.
    for (const reader::SheetDecl& s : sheets)
        if (!s.relationship_id.empty() || empty_id_related) return &s;
    return fail("Workbook has no sheets");
}

StreamResult<StreamReader> stream_reader_from_path(const StreamReaderOptions& options) {
    StreamStatus checked = check_options(options);
    if (!checked.ok()) return checked.failure();
    auto params = resolve_worksheet(options);
    if (!params) return os_failure(std::move(params).error());
    // A name no sheet has is the caller's to mend, as every sheet= of a Vm says.
    if (!*params) return value_failure(fmt::format("Sheet '{}' not found", options.sheet.value_or("")));
    auto [sender, receiver] = make_row_channel(CHANNEL_CAPACITY);
    try {
        // Detached, so nothing waits for the worker. It owns its sender and params and refers to
        // nothing in the reader or the caller's options.
        std::thread(stream_rows, std::move(sender), std::move(**params)).detach();
    } catch (const std::system_error&) {
        return os_failure("failed to spawn thread");
    }
    return StreamReader(std::move(receiver), options);
}

void stream_rows(RowSender sender, StreamWorkerParams params) {
    // Nothing may escape a thread: an exception here would end the process.
    try {
        ChannelSink sink(sender);
        Status scanned = scan_worksheet(params, sink);
        // The result is ignored: if the receiver is gone, nobody is left to tell.
        if (!scanned) sender.send(std::move(scanned).error());
    } catch (const std::bad_alloc&) {
        // Building or sending the message may itself throw, hence the second try.
        try {
            sender.send(std::string("out of memory while streaming worksheet rows"));
        } catch (...) {
        }
    } catch (...) {
        try {
            sender.send(std::string("unexpected internal failure while streaming worksheet rows"));
        } catch (...) {
        }
    }
}

}  // namespace stream
