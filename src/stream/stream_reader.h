#pragma once
// Streams the rows of one worksheet of an XLSX or XLSM package without a
// workbook model: construction checks the options and the package and finds
// the worksheet part on the calling thread, then one detached worker re-opens
// the package and sends the rows, or one failure text, through a channel of
// capacity CHANNEL_CAPACITY. The worker touches nothing but its own file and
// the channel; dropping the reader makes it end at its next send.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "reader/workbook_part.h"
#include "stream/row_channel.h"
#include "stream/stream_limits.h"

namespace stream {

struct StreamReaderOptions {
    std::string path;
    std::optional<std::string> sheet;
    bool include_row_numbers = false;
    std::optional<size_t> max_rows;
    std::optional<size_t> max_row_bytes;  // DEFAULT_MAX_ROW_BYTES when absent
    std::optional<size_t> max_columns;    // DEFAULT_MAX_COLUMNS when absent
    std::optional<uint64_t> timeout_ms;
};

// What the worker needs, moved into its thread.
struct StreamWorkerParams {
    std::string path;
    std::string part;        // the worksheet part's entry name
    std::string sheet_name;  // for the messages of cells outside the grid
    std::string workbook_rels;  // the workbook part's relationships, where its rich values are found
    size_t max_row_bytes = DEFAULT_MAX_ROW_BYTES;
    size_t max_columns = DEFAULT_MAX_COLUMNS;
};

class StreamReader {
public:
    StreamReader(RowReceiver receiver, const StreamReaderOptions& options);

    // The next row, or none once the rows have ended or the reader is
    // closed. A worker failure (OS, its text) or a wait past timeout_ms
    // (Timeout) leaves the reader open.
    StreamResult<std::optional<StreamRow>> next();

    // next() a slice at a time, for a caller with more to watch while it
    // waits: `give_up` is when the whole wait ends (wait_deadline() taken
    // once, at its start); nothing when `slice_end` came first, and the
    // caller asks again.
    using Clock = std::chrono::steady_clock;
    std::optional<StreamResult<std::optional<StreamRow>>> next_until(Clock::time_point slice_end,
                                                                      std::optional<Clock::time_point> give_up);
    // When a wait for the next row that starts now gives up.
    std::optional<Clock::time_point> wait_deadline() const { return stream::wait_deadline(timeout_ms_); }
    // Counts a row the caller handed out; the one that reaches max_rows
    // closes the reader.
    void row_returned();
    void close() { receiver_.reset(); }
    bool closed() const { return !receiver_.has_value(); }
    bool include_row_numbers() const { return include_row_numbers_; }
    const std::string& path() const { return path_; }

private:
    std::optional<RowReceiver> receiver_;
    std::string path_;
    std::optional<size_t> max_rows_;
    std::optional<uint64_t> timeout_ms_;
    uint64_t rows_returned_ = 0;
    bool include_row_numbers_ = false;
};

// The sheet to stream: the first whose name has the requested sheet key
// (nullptr when none has), else the first in workbook order that may have a
// part: a tab with an empty relationship id has none unless a relationship
// has that id (empty_id_related).
verdamo_types::Result<const reader::SheetDecl*> sheet_target(const std::vector<reader::SheetDecl>& sheets,
                                                             const std::optional<std::string>& sheet,
                                                             bool empty_id_related = false);

// Options out of range are Value failures and are checked before the file
// is touched, and so is a sheet name no sheet of the file has ("Sheet '{}'
// not found"); everything else is OS. The worker is running on success.
StreamResult<StreamReader> stream_reader_from_path(const StreamReaderOptions& options);

// The worker body: reports only through the channel.
void stream_rows(RowSender sender, StreamWorkerParams params);

}  // namespace stream
