#pragma once
// Writes a new single-sheet XLSX package row by row without a workbook model:
// the fixed parts go into a temporary file beside the target at once, each
// accepted row goes straight into the compressed worksheet entry, and close
// publishes the file over the target atomically. Admission limits bound the
// rows, the values of a row and an estimate of the accepted values' bytes;
// the sheet's own size always bounds the rows and columns, and what a load
// admits bounds its cells and the worksheet part's bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "stream/stream_limits.h"
#include "types/variant.h"

namespace stream {

// 56 plus the payload (text bytes, the elements of arrays, record members'
// names and values), saturating.
size_t estimated_variant_bytes(const verdamo_types::Variant& value);

// The row element of row n: one cell per value, an Empty value keeps its
// column empty. Text as escaped cell text, NaN and infinities as #NUM!.
void append_stream_row_xml(std::string& out, uint32_t n, const std::vector<verdamo_types::Variant>& values);

class StreamWriter {
public:
    // One row being admitted, value by value, before anything is written.
    class RowAdmission {
    public:
        size_t values() const { return values_; }

    private:
        friend class StreamWriter;
        size_t values_ = 0;
        size_t row_bytes_ = 0;
        size_t pending_ = 0;
    };

    StreamWriter(StreamWriter&&) noexcept;
    StreamWriter& operator=(StreamWriter&&) noexcept;
    // An unclosed writer removes its temporary file.
    ~StreamWriter();

    // The steps of one append, for callers that convert values as they go:
    // the writer's state and row limit; then, per value, the column limit
    // and its estimate against the byte limits; then the write. A refused
    // value leaves the writer as it was.
    StreamResult<RowAdmission> begin_row() const;
    StreamStatus admit_column(const RowAdmission& row) const;
    StreamStatus admit_bytes(RowAdmission& row, size_t estimate) const;
    // An I/O failure aborts the writer.
    StreamStatus write_row(const std::vector<verdamo_types::Variant>& values, const RowAdmission& row);
    // All of them, each value estimated by estimated_variant_bytes.
    StreamStatus append(const std::vector<verdamo_types::Variant>& values);

    // Finishes the package and publishes it; nothing when no longer open.
    StreamStatus close();
    // Drops the unfinished package and its temporary file; harmless after close.
    void abort();

    bool open() const { return open_; }
    const std::string& path() const { return path_; }
    size_t row_count() const { return row_count_; }
    size_t pending_bytes() const { return pending_bytes_; }
    size_t max_pending_bytes() const { return max_pending_bytes_; }
    std::optional<size_t> max_row_bytes() const { return max_row_bytes_; }  // bounded mode only
    std::optional<size_t> max_rows() const { return max_rows_; }            // as given
    std::optional<size_t> max_columns() const { return max_columns_; }      // as given

    struct Output;

private:
    friend StreamResult<StreamWriter> stream_writer_from_path(const std::string&, std::optional<size_t>,
                                                             std::optional<size_t>, std::optional<size_t>);
    friend StreamResult<StreamWriter> bounded_writer_from_path(const std::string&, size_t, size_t, size_t,
                                                              size_t);
    StreamWriter() = default;
    static StreamResult<StreamWriter> create(const std::string& path, size_t max_pending_bytes,
                                             std::optional<size_t> max_rows, std::optional<size_t> max_columns);

    std::optional<size_t> max_row_bytes_;
    std::optional<size_t> max_rows_;
    std::optional<size_t> max_columns_;
    std::string path_;
    std::unique_ptr<Output> out_;
    size_t row_count_ = 0;
    size_t cell_count_ = 0;  // values written, so the sheet stays one that loads again
    uint64_t part_bytes_ = 0;  // the worksheet part's bytes so far, for the same reason
    size_t pending_bytes_ = 0;
    size_t max_pending_bytes_ = DEFAULT_MAX_PENDING_BYTES;
    bool open_ = false;
};

// Legacy mode: one cumulative limit (DEFAULT_MAX_PENDING_BYTES when absent)
// and optional row and column limits. Limits of 0 are Value failures; the
// temporary file and the fixed parts fail as OS.
StreamResult<StreamWriter> stream_writer_from_path(const std::string& path, std::optional<size_t> max_pending_bytes,
                                                   std::optional<size_t> max_rows,
                                                   std::optional<size_t> max_columns);
// Bounded mode: a per-row limit beside the cumulative one, and row and column
// limits within the sheet.
StreamResult<StreamWriter> bounded_writer_from_path(const std::string& path, size_t max_row_bytes,
                                                    size_t max_work_bytes, size_t max_rows, size_t max_columns);

}  // namespace stream
