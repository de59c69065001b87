/*
 * Cuts worksheet XML that arrives in arbitrary pieces into rows and turns each into a StreamRow.
 * feed() passes the bytes between feed_outside(), a state machine looking for a row's start tag
 * within sheetData, and feed_inside(), which gathers text up to the row's end tag; both consume
 * the front of the same view. finish_row() then parses the gathered text as a tiny worksheet and
 * hands the result to the sink. State kept between calls lets a tag be split at any byte. Pieces
 * must come in order, with finish() after the last.
 */
#include "stream/row_scanner.h"

#include <cstring>

#include <fmt/format.h>

#include "reader/workbook_part.h"
#include "reader/worksheet_parser.h"
#include "reader/xml_iter.h"
#include "types/unicode.h"

namespace stream {

using verdamo_types::fail;
using verdamo_types::failf;
using verdamo_types::Variant;

namespace {

// The one-row worksheet a row is parsed as: the sheet-cell parser only takes
// rows of a sheetData under the root.
constexpr std::string_view WRAP_OPEN = "<worksheet><sheetData>";
constexpr std::string_view WRAP_CLOSE = "</sheetData></worksheet>";

const std::vector<std::optional<uint32_t>> NO_FORMATS;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view skip_space(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && is_space(s[i])) ++i;
    return s.substr(i);
}

// "row" with or without a prefix.
bool is_row_name(std::string_view name) {
    // Has to accept the same names as RowScanner::name_is("row"): that one opens a row and this
    // one, through is_row_close(), ends it, so a name accepted there alone would leave the row
    // open. "x:row" passes; ":row" fails on its length of 4 and "::row" on its first character.
    if (name == "row") return true;
    return name.size() > 4 && name.substr(name.size() - 4) == ":row" && name[0] != ':';
}

// The element name at the start of s, up to white space, '/' or '>'; false
// when s ends before one of them.
bool leading_name(std::string_view s, std::string_view& name, std::string_view& rest) {
    size_t i = 0;
    while (i < s.size() && !is_space(s[i]) && s[i] != '/' && s[i] != '>') ++i;
    if (i == s.size()) return false;
    name = s.substr(0, i);
    rest = s.substr(i);
    return true;
}

// How a refusal names the row whose start tag is `tag` (cut short, perhaps):
// by its own number, by the number a row without one takes (the one after
// the row before it, as a load numbers it), or by the number as written when
// it reads as none.
std::string row_named(std::string_view tag, uint32_t row_before) {
    // The tag may stop anywhere. If it ends inside the name, leading_name() finds no terminator
    // and the count is used instead: after row 4 the message says "row 5".
    std::string_view s = skip_space(tag);
    std::string_view name, rest;
    if (!s.empty() && leading_name(s.substr(1), name, rest)) {
        rest = rest.substr(0, rest.find('>'));
        if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
        const std::vector<reader::Attr> attrs = reader::parse_attrs(rest);
        if (const reader::Attr* r = reader::find_attr(attrs, "r")) {
            // Zero parses but is no row number, so r="0" is quoted as written. The quote is cut at
            // 32 bytes, which keeps a huge attribute out of the message.
            if (auto n = reader::parse_plain_u32(r->value.view()); n && *n != 0) return fmt::format("row {}", *n);
            return fmt::format("row r=\"{}\"", r->value.view().substr(0, 32));
        }
    }
    // At UINT32_MAX adding one would wrap round to row 0.
    return fmt::format("row {}", row_before == UINT32_MAX ? row_before : row_before + 1);
}

// Moves the value out under its exact type; naming the alternative keeps the variant's converting
// constructor from choosing another one.
Variant cell_value(reader::SheetCell&& cell) {
    return std::visit([](auto&& v) { return Variant(std::in_place_type<std::decay_t<decltype(v)>>, std::move(v)); },
                      std::move(cell.value));
}

// `wrapped` holds row_part between WRAP_OPEN and WRAP_CLOSE.
Result<std::optional<StreamRow>> parse_wrapped_row(std::string_view wrapped, std::string_view row_part,
                                                   const std::vector<std::string>& shared, size_t max_columns,
                                                   std::string_view sheet_name, uint32_t& row_before,
                                                   const RichErrorsSource& rich_errors = {}) {
    if (!verdamo_types::utf8_valid(row_part)) return fail("worksheet row is not valid UTF-8");
    // As a fragment, its shared-string references are checked while it is parsed.
    reader::XlsxSheetData data = VD_TRY(
        reader::xlsx_sheet_cells_impl(wrapped, shared, NO_FORMATS, std::nullopt, nullptr, sheet_name, row_before));
    // Stored before the exits below, so the numbering also moves on past a row that yields nothing
    // here.
    row_before = data.last_row;
    // The source is called only for a row that holds such cells, so a sheet without them never
    // causes the workbook's rich value parts to be read.
    if (!data.rich_error_cells.empty() && rich_errors)
        reader::apply_rich_value_errors(*VD_TRY(rich_errors()), data);
    if (!data.first_row) return std::optional<StreamRow>();
    uint32_t columns = 0;
    // The highest column sets the width, not the number of cells: cells in columns 1 and 4 give
    // four values, with 2 and 3 left as default Variants. The limit is tested before the resize,
    // so one cell far to the right cannot force a large allocation. A row without cells passes
    // with no values.
    for (const auto& [pos, cell] : data.cells) columns = std::max(columns, pos.second);
    if (columns > max_columns)
        return failf("worksheet row {} exceeds the streaming limit of {} columns", *data.first_row, max_columns);
    StreamRow row;
    row.number = *data.first_row;
    row.values.resize(columns);
    // The cell's own row is not consulted: every cell of the element is in its row.
    for (auto& [pos, cell] : data.cells) row.values[pos.second - 1] = cell_value(std::move(cell));
    return std::optional<StreamRow>(std::move(row));
}

class CollectRows : public RowSink {
public:
    std::vector<StreamRow> rows;
    bool accept(StreamRow&& row) override {
        rows.push_back(std::move(row));
        return true;
    }
};

}  // namespace

// The name must have its terminator in the token: "<rowBreaks>" is another name, and a bare "<row"
// is not accepted yet.
bool is_row_start(std::string_view token) {
    std::string_view s = skip_space(token);
    if (s.empty() || s[0] != '<') return false;
    std::string_view name, rest;
    return leading_name(s.substr(1), name, rest) && is_row_name(name);
}

bool is_row_close(std::string_view token) {
    std::string_view s = skip_space(token);
    if (s.size() < 2 || s.substr(0, 2) != "</") return false;
    std::string_view name, rest;
    if (!leading_name(s.substr(2), name, rest) || !is_row_name(name)) return false;
    bool closed = false;
    // "</row >" closes a row; "</row/>" does not, because '/' is neither white space nor '>'.
    for (char c : rest) {
        if (c == '>') {
            closed = true;
        } else if (!is_space(c)) {
            return false;
        }
    }
    return closed;
}

Result<std::optional<StreamRow>> parse_stream_row(std::string_view row_text, const std::vector<std::string>& shared,
                                                  size_t max_columns, std::string_view sheet_name,
                                                  uint32_t& row_before) {
    // Builds a buffer of its own on each call, unlike the scanner, which reuses one. No rich error
    // source is passed, so such cells keep the value the parser gave them.
    std::string wrapped;
    wrapped.reserve(WRAP_OPEN.size() + row_text.size() + WRAP_CLOSE.size());
    wrapped.append(WRAP_OPEN).append(row_text).append(WRAP_CLOSE);
    return parse_wrapped_row(wrapped, row_text, shared, max_columns, sheet_name, row_before);
}

// Keeps a reference to `shared`, so that vector must outlive the scanner; the sheet name is
// copied.
RowScanner::RowScanner(const std::vector<std::string>& shared, size_t max_row_bytes, size_t max_columns,
                       std::string_view sheet_name, RichErrorsSource rich_errors)
    : shared_(shared),
      max_row_bytes_(max_row_bytes),
      max_columns_(max_columns),
      sheet_name_(sheet_name),
      rich_errors_(std::move(rich_errors)) {
    row_text_.reserve(128 * 1024);
    // From here on row_text_ begins with WRAP_OPEN; later resets cut back to that length, so the
    // opening is written once and the capacity is reused.
    row_text_.assign(WRAP_OPEN);
    token_.reserve(1024);
}

Status RowScanner::too_long(std::string_view start_tag) const {
    return failf("worksheet {} exceeds the streaming limit of {} bytes", row_named(start_tag, row_before_),
                 max_row_bytes_);
}

Status RowScanner::append_row_bytes(std::string_view bytes) {
    // The subtraction cannot wrap: row_bytes_ starts within the limit and grows only after this
    // test. With a limit of 10 and "<row>" already held, 5 more bytes fit and 6 are refused.
    if (bytes.size() > max_row_bytes_ - row_bytes_)
        return too_long(std::string_view(row_text_).substr(WRAP_OPEN.size()));
    row_text_.append(bytes);
    row_bytes_ += bytes.size();
    return {};
}

Status RowScanner::finish_row(RowSink& sink) {
    const size_t row_end = row_text_.size();
    row_text_.append(WRAP_CLOSE);
    // Taken after the append, which may move the buffer and would leave an earlier view dangling.
    // The text is cut back only after the parse, since both views point into it.
    std::string_view part(row_text_.data() + WRAP_OPEN.size(), row_end - WRAP_OPEN.size());
    auto row = parse_wrapped_row(row_text_, part, shared_, max_columns_, sheet_name_, row_before_, rich_errors_);
    row_text_.resize(WRAP_OPEN.size());
    row_bytes_ = 0;
    in_row_ = false;
    if (!row) return std::move(row).failure();
    // A row that parsed to nothing skips the sink and the scan goes on; only a refusal by the sink
    // sets stopped_.
    if (*row && !sink.accept(std::move(**row))) stopped_ = true;
    return {};
}

bool RowScanner::name_is(std::string_view local) const {
    const size_t n = local.size();
    // name_tail_ is filled from the right, so the last n bytes are compared. name_len_ counts the
    // whole name, even when it is longer than the tail, and so tells a bare name from a prefixed
    // one.
    if (name_len_ < n || std::memcmp(name_tail_ + sizeof name_tail_ - n, local.data(), n) != 0) return false;
    // Alone, or after a prefix of its own ("x:row", not ":row").
    return name_len_ == n || (name_tail_[sizeof name_tail_ - n - 1] == ':' && name_first_ != ':');
}

Status RowScanner::feed_outside(std::string_view& bytes, RowSink& sink) {
    auto keep = [&](char c) {
        // White space counts towards the limit without being stored. With a limit of 7, two spaces
        // and "<row>" just fit; a third space marks the token too long.
        if (token_space_ + token_.size() < max_row_bytes_) {
            token_.push_back(c);
        } else {
            token_too_long_ = true;
        }
    };
    // Only a row of the sheet's own sheetData is one: the same name elsewhere
    // (the row markers of a form control's anchor after the cells) is not.
    auto classify = [&] {
        bool row = false;
        if (end_tag_) {
            // There is no way back from After, so a second sheetData in the part is ignored.
            if (zone_ == Zone::Inside && name_is("sheetData")) zone_ = Zone::After;
        } else if (zone_ == Zone::Before && name_is("sheetData")) {
            sheet_data_tag_ = true;
        } else {
            row = zone_ == Zone::Inside && name_is("row");
        }
        phase_ = row ? Phase::RowStart : Phase::Other;
        if (!row) token_.clear();
    };
    // The '>' of a token skipped: the sheetData it ended is open unless it closed itself.
    auto tag_end = [&](char before) {
        if (sheet_data_tag_) zone_ = before == '/' ? Zone::After : Zone::Inside;
        sheet_data_tag_ = false;
        phase_ = Phase::Space;
        token_space_ = 0;
    };
    while (!bytes.empty()) {
        if (phase_ == Phase::Other) {
            // Nothing of this token matters: skip to its end.
            const char* gt = static_cast<const char*>(std::memchr(bytes.data(), '>', bytes.size()));
            if (!gt) {
                last_byte_ = bytes.back();
                bytes = {};
                return {};
            }
            // When '>' opens this piece, the byte before it came earlier and is in last_byte_;
            // without it, "<sheetData/" and ">" in separate pieces would look like an open
            // sheetData.
            tag_end(gt == bytes.data() ? last_byte_ : gt[-1]);
            bytes.remove_prefix(size_t(gt - bytes.data()) + 1);
            continue;
        }
        const char c = bytes[0];
        bytes.remove_prefix(1);
        if (phase_ == Phase::Space) {
            if (is_space(c)) {
                ++token_space_;
            } else if (c == '<') {
                phase_ = Phase::Name;
                name_len_ = 0;
                end_tag_ = false;
                std::memset(name_tail_, 0, sizeof name_tail_);
                token_.clear();
                token_too_long_ = false;
                keep(c);
            } else {
                phase_ = c == '>' ? Phase::Space : Phase::Other;
                if (c == '>') token_space_ = 0;
            }
            continue;
        }
        if (phase_ == Phase::Name) {
            // The slash of an end tag is not kept, as no end tag can start a row.
            if (c == '/' && name_len_ == 0 && !end_tag_) {
                end_tag_ = true;
                continue;
            }
            if (is_space(c) || c == '/' || c == '>') {
                classify();
            } else {
                if (name_len_++ == 0) name_first_ = c;
                std::memmove(name_tail_, name_tail_ + 1, sizeof name_tail_ - 1);
                name_tail_[sizeof name_tail_ - 1] = c;
                keep(c);
                continue;
            }
            if (phase_ == Phase::Other) {
                if (c == '>') {
                    tag_end(c);
                } else {
                    last_byte_ = c;
                }
                continue;
            }
        }
        // A row's start tag, up to its '>'.
        keep(c);
        if (c != '>') continue;
        // Reported once the tag is complete, or by finish() if it never is; meanwhile keep() has
        // stopped storing, so memory stays within the limit.
        if (token_too_long_) return too_long(token_);
        const bool self_closing = token_.size() >= 2 && token_[token_.size() - 2] == '/';
        row_text_.resize(WRAP_OPEN.size());
        row_text_.append(token_);
        // The counted white space is charged to the row, though it is not in row_text_.
        row_bytes_ = token_space_ + token_.size();
        phase_ = Phase::Space;
        token_space_ = 0;
        token_.clear();
        if (self_closing) {
            // A self-closing row has no end tag to wait for, so it is finished here without
            // entering feed_inside().
            VD_CHECK(finish_row(sink));
            if (stopped_) return {};
            continue;
        }
        in_row_ = true;
        token_start_ = row_text_.size();
        return {};
    }
    return {};
}

Status RowScanner::feed_inside(std::string_view& bytes, RowSink& sink) {
    while (!bytes.empty()) {
        const void* gt = std::memchr(bytes.data(), '>', bytes.size());
        if (!gt) {
            VD_CHECK(append_row_bytes(bytes));
            bytes = {};
            return {};
        }
        const size_t n = static_cast<size_t>(static_cast<const char*>(gt) - bytes.data()) + 1;
        VD_CHECK(append_row_bytes(bytes.substr(0, n)));
        bytes.remove_prefix(n);
        // Judged from token_start_ and not from this piece, so "</ro" and "w>" arriving separately
        // still close the row. Bytes after the '>' stay in the view for feed_outside().
        if (is_row_close(std::string_view(row_text_).substr(token_start_))) return finish_row(sink);
        token_start_ = row_text_.size();
    }
    return {};
}

Status RowScanner::feed(std::string_view bytes, RowSink& sink) {
    while (!bytes.empty() && !stopped_) {
        // Each helper returns when the row state changes or the bytes run out, so one piece may
        // finish a row and begin several more.
        if (in_row_) {
            VD_CHECK(feed_inside(bytes, sink));
        } else {
            VD_CHECK(feed_outside(bytes, sink));
        }
    }
    return {};
}

Status RowScanner::finish() {
    if (in_row_) return fail("worksheet row is unterminated");
    // in_row_ is set only after a complete start tag, so a cut one has to be caught by its phase.
    if (phase_ == Phase::RowStart) {
        // A row's start tag cut off by the end of the part.
        if (token_too_long_) return too_long(token_);
        return fail("worksheet row is unterminated");
    }
    return {};
}

ScannedRows scan_rows(std::string_view part, const std::vector<std::string>& shared, size_t max_row_bytes,
                      size_t max_columns, size_t chunk) {
    RowScanner scanner(shared, max_row_bytes, max_columns, "Sheet1");
    CollectRows sink;
    // A step of zero would never advance the loop.
    if (chunk == 0) chunk = 1;
    Status status;
    for (size_t at = 0; at < part.size() && status; at += chunk) status = scanner.feed(part.substr(at, chunk), sink);
    if (status) status = scanner.finish();
    // Rows accepted before a failure are returned along with it.
    ScannedRows out{std::move(sink.rows), std::nullopt};
    if (!status) out.failure = std::move(status).error();
    return out;
}

}  // namespace stream
