#pragma once
// Finds the rows of a worksheet part of any size without parsing the whole
// document: the bytes are cut into tokens that end at '>', a row's tokens are
// gathered under a byte limit, and each finished row alone goes through the
// reader's own sheet-cell parser, so its values follow the rules of a full
// load. Only one row's text is held at a time.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reader/rich_value_xml.h"
#include "stream/row_channel.h"
#include "types/result.h"

namespace stream {

using verdamo_types::Result;
using verdamo_types::Status;

// The workbook's rich value errors, read when the first row needs them.
using RichErrorsSource = std::function<Result<const reader::RichValueErrors*>()>;

// A start tag of the element row under any prefix: "<row" or "<x:row",
// after optional white space, followed by white space, '/' or '>'.
bool is_row_start(std::string_view token);
// "</row" or "</x:row", after optional white space, then only white space up
// to the '>'.
bool is_row_close(std::string_view token);

// One finished row's text (from its start tag through its end tag, or a
// self-closing start tag): checked as UTF-8 and for its shared-string
// indexes, then parsed as the only row of a worksheet. row_before is the
// numbering the parse continues (a row without `r` takes the next number)
// and is updated. Nothing for a row whose `r` is unusable; a dense row from
// column A to its last cell otherwise.
Result<std::optional<StreamRow>> parse_stream_row(std::string_view row_text, const std::vector<std::string>& shared,
                                                  size_t max_columns, std::string_view sheet_name,
                                                  uint32_t& row_before);

// Receives the rows of a scan; false stops the scan.
class RowSink {
public:
    virtual ~RowSink() = default;
    virtual bool accept(StreamRow&& row) = 0;
};

class RowScanner {
public:
    // Error cells stored as rich values take the kinds `rich_errors` gives,
    // as a full load reads them; without it they read as written.
    RowScanner(const std::vector<std::string>& shared, size_t max_row_bytes, size_t max_columns,
               std::string_view sheet_name, RichErrorsSource rich_errors = {});

    // The next bytes of the part, in any pieces. Finished rows go to the
    // sink; a failure ends the scan, and so does a sink that refuses a row
    // (stopped() then holds).
    Status feed(std::string_view bytes, RowSink& sink);
    // The end of the part: inside a row that is "worksheet row is unterminated".
    Status finish();
    bool stopped() const { return stopped_; }

private:
    Status feed_outside(std::string_view& bytes, RowSink& sink);
    Status feed_inside(std::string_view& bytes, RowSink& sink);
    Status append_row_bytes(std::string_view bytes);
    Status finish_row(RowSink& sink);
    // The row that `start_tag` begins passes max_row_bytes, named by its number.
    Status too_long(std::string_view start_tag) const;
    // The token's name is `local`, alone or after a prefix.
    bool name_is(std::string_view local) const;

    const std::vector<std::string>& shared_;
    const size_t max_row_bytes_;
    const size_t max_columns_;
    const std::string sheet_name_;
    const RichErrorsSource rich_errors_;

    bool in_row_ = false;
    bool stopped_ = false;
    uint32_t row_before_ = 0;
    // The row's text, kept behind the opening of the one-row worksheet it is
    // parsed as; row_bytes_ counts the row's own bytes, leading white space
    // included.
    std::string row_text_;
    uint64_t row_bytes_ = 0;
    size_t token_start_ = 0;  // where the current token begins in row_text_

    // A token outside a row: its leading white space is only counted, its
    // name is classified as it arrives, and its bytes are kept only while it
    // may still start a row and fits the limit.
    enum class Phase : uint8_t { Space, Name, RowStart, Other };
    Phase phase_ = Phase::Space;
    uint64_t token_space_ = 0;
    uint64_t name_len_ = 0;
    char name_first_ = 0;
    char name_tail_[10] = {};  // the name's last ten bytes (":sheetData")
    bool end_tag_ = false;     // the token is an end tag ("</...")
    // Where the scan stands against the sheet's sheetData: rows count only inside it.
    enum class Zone : uint8_t { Before, Inside, After };
    Zone zone_ = Zone::Before;
    bool sheet_data_tag_ = false;  // the token being skipped is sheetData's start tag
    char last_byte_ = 0;           // of the bytes skipped so far, across pieces
    std::string token_;
    bool token_too_long_ = false;
};

// The rows of a whole part given as text, fed in pieces of chunk bytes, and
// the failure that ended them, if any (sheet name "Sheet1").
struct ScannedRows {
    std::vector<StreamRow> rows;
    std::optional<std::string> failure;
};
ScannedRows scan_rows(std::string_view part, const std::vector<std::string>& shared, size_t max_row_bytes,
                      size_t max_columns, size_t chunk = 65'536);

}  // namespace stream
