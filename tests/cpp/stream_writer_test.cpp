// Row streaming, writing side: the exact row XML per value kind, the sheet's
// size bounding every writer, and a written file read back by our reader.
#include <cmath>
#include <filesystem>
#include <limits>

#include <gtest/gtest.h>

#include "reader/read_entry.h"
#include "reader_test_package.h"
#include "stream/row_scanner.h"
#include "stream/stream_reader.h"
#include "stream/stream_writer.h"

namespace {

using namespace stream;
using verdamo_types::ExcelError;
using verdamo_types::Variant;

// Compares whole strings, so attribute order, quoting and the lack of whitespace between elements
// are all pinned. A deliberate change to the row markup has to be made in these expectations too.
TEST(StreamWriterXml, OneRowPerValueKind) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        uint32_t row;
        std::vector<Variant> values;
        std::string xml;
    };
    // The text case covers two escapes: the control character 1 becomes _x0001_, and the literal
    // text _x0041_ has its first underscore written as _x005F_, so that a reader does not decode
    // it to the letter A. In the float case 1e21 is spelled out in digits and -2.0 loses its
    // fraction.
    const std::vector<Case> cases = {
        {"gap keeps its column", 1, {Variant(int64_t{1}), Variant(), Variant(int64_t{3})},
         "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"C1\"><v>3</v></c></row>"},
        {"only empty values", 7, {Variant(), Variant()}, "<row r=\"7\"></row>"},
        {"floats without exponent", 2, {Variant(0.5), Variant(1e21), Variant(-2.0)},
         "<row r=\"2\"><c r=\"A2\"><v>0.5</v></c><c r=\"B2\"><v>1000000000000000000000</v></c>"
         "<c r=\"C2\"><v>-2</v></c></row>"},
        {"NaN and infinities are #NUM!", 3, {Variant(std::nan("")), Variant(-inf)},
         "<row r=\"3\"><c r=\"A3\" t=\"e\"><v>#NUM!</v></c><c r=\"B3\" t=\"e\"><v>#NUM!</v></c></row>"},
        {"booleans and errors", 4, {Variant(std::in_place_type<bool>, true), Variant(ExcelError::DivZero)},
         "<row r=\"4\"><c r=\"A4\" t=\"b\"><v>1</v></c><c r=\"B4\" t=\"e\"><v>#DIV/0!</v></c></row>"},
        {"text escaped as cell text", 5, {Variant(std::string("a<&\x01_x0041_"))},
         "<row r=\"5\"><c r=\"A5\" t=\"inlineStr\"><is><t xml:space=\"preserve\">"
         "a&lt;&amp;_x0001__x005F_x0041_</t></is></c></row>"},
    };
    for (const Case& c : cases) {
        // A fresh string for each case, because the function appends to what it is given.
        std::string out;
        append_stream_row_xml(out, c.row, c.values);
        EXPECT_EQ(out, c.xml) << c.what;
    }
    // Column letters run on past Z.
    std::vector<Variant> wide(28);
    // Index 26 counts from zero, so it is the 27th column, AA. Index 27 stays empty, which shows
    // that a trailing empty value adds no cell either.
    wide[26] = Variant(int64_t{1});
    std::string out;
    append_stream_row_xml(out, 1, wide);
    EXPECT_EQ(out, "<row r=\"1\"><c r=\"AA1\"><v>1</v></c></row>");
}

// The name depends only on the process id, so two of these alive at once in one process would
// share a directory, and the first destroyed would empty it for both. Each test declares it before
// its writer, so the writer is destroyed first and the directory after it.
struct TempDir {
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("vd_stream_writer_" + std::to_string(::getpid()));
    TempDir() { std::filesystem::create_directories(dir); }
    ~TempDir() { std::filesystem::remove_all(dir); }
    size_t entries() const {
        // Counts everything directly in the directory, temporary files included. The empty braces
        // are the end iterator.
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
    }
};

TEST(StreamWriterLimits, TheSheetBoundsEveryLegacyWriter) {
    TempDir tmp;
    const std::string path = (tmp.dir / "grid.xlsx").string();
    auto made = stream_writer_from_path(path, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(made.ok()) << made.failure().message;
    StreamWriter& w = made.value();

    // One value more than the 16384 columns allowed.
    std::vector<Variant> too_wide(16385, Variant(int64_t{1}));
    auto wide = w.append(too_wide);
    ASSERT_FALSE(wide.ok());
    EXPECT_EQ(wide.failure().kind, StreamFailureKind::Memory);
    EXPECT_EQ(wide.failure().message, "stream writer row exceeds the limit of 16384 columns");
    // The refused row leaves no trace in the counters, so the rows appended below still begin at
    // row 1.
    EXPECT_EQ(w.row_count(), 0u);
    EXPECT_EQ(w.pending_bytes(), 0u);

    const std::vector<Variant> one = {Variant(int64_t{1})};
    // Fills the sheet exactly: the last of these appends must succeed, and only the one after it
    // is refused.
    for (size_t i = 0; i < 1'048'576; ++i) ASSERT_TRUE(w.append(one).ok()) << i;
    auto past = w.append(one);
    ASSERT_FALSE(past.ok());
    EXPECT_EQ(past.failure().kind, StreamFailureKind::Memory);
    EXPECT_EQ(past.failure().message, "stream writer pending rows exceed the limit of 1048576 rows");
    // Hitting the row limit does not close the writer, so the rows already accepted can still be
    // saved by close().
    EXPECT_TRUE(w.open());
    EXPECT_EQ(w.row_count(), 1'048'576u);
    ASSERT_TRUE(w.close().ok());

    // The last row is the grid's last, and the file reads back.
    StreamReaderOptions o;
    o.path = path;
    auto reader = stream_reader_from_path(o);
    ASSERT_TRUE(reader.ok()) << reader.failure().message;
    uint32_t last = 0;
    // Each step has two outcomes to tell apart: a failed result is a read error, while a good
    // result holding nothing is the end of the rows.
    for (;;) {
        auto next = reader.value().next();
        ASSERT_TRUE(next.ok()) << next.failure().message;
        if (!next.value()) break;
        last = next.value()->number;
    }
    EXPECT_EQ(last, 1'048'576u);
}

TEST(StreamWriterLimits, LimitsAboveTheSheetAreTheSheets) {
    TempDir tmp;
    auto made = stream_writer_from_path((tmp.dir / "x.xlsx").string(), std::nullopt, 5'000'000, 20'000);
    ASSERT_TRUE(made.ok());
    EXPECT_EQ(made.value().max_rows(), 5'000'000u);  // reported as given
    // The values are all empty, yet the row is refused: the width check goes by the length of the
    // row, not by the cells it would write.
    auto wide = made.value().append(std::vector<Variant>(16385, Variant()));
    ASSERT_FALSE(wide.ok());
    EXPECT_EQ(wide.failure().message, "stream writer row exceeds the limit of 16384 columns");
}

// What the writer admits loads again: no more cells than a loaded sheet may
// hold, no cell text longer than a cell holds. A refused row writes nothing.
TEST(StreamWriterLimits, TheFileLoadsAgain) {
    TempDir tmp;
    // Pending bytes far beyond what the cells need, so only the cell limit binds.
    auto made = stream_writer_from_path((tmp.dir / "cells.xlsx").string(), size_t{1} << 40, std::nullopt, std::nullopt);
    ASSERT_TRUE(made.ok());
    StreamWriter& w = made.value();

    // The long text is the second value of the first row, hence cell B1 in the message. The
    // refused row uses up no row number.
    auto text_row = w.append({Variant(), Variant(std::string(32'768, 'x'))});
    ASSERT_FALSE(text_row.ok());
    EXPECT_EQ(text_row.failure().kind, StreamFailureKind::Value);
    EXPECT_EQ(text_row.failure().message,
              "cell text is too long for .xlsx: sheet 'Sheet1', cell B1 (32768 characters; maximum is 32767)");
    ASSERT_TRUE(w.append({Variant(std::string(32'767, 'x'))}).ok());

    // Empty values are no cells: a row of them costs nothing.
    ASSERT_TRUE(w.append(std::vector<Variant>(16'384, Variant())).ok());
    const std::vector<Variant> full(16'384, Variant(int64_t{1}));
    // The text cell above already counts as one, so (5000000 - 1) / 16384 gives 305 full rows, or
    // 4997121 cells held. One more full row would make 5013505, the number in the message below.
    const size_t rows = (5'000'000 - 1) / full.size();
    for (size_t i = 0; i < rows; ++i) ASSERT_TRUE(w.append(full).ok()) << i;
    auto past = w.append(full);
    ASSERT_FALSE(past.ok());
    EXPECT_EQ(past.failure().kind, StreamFailureKind::Memory);
    EXPECT_EQ(past.failure().message, "sheet has too many cells: Sheet1 (5013505; maximum is 5000000)");
    // The two extra rows are the text row and the row of empty values, which counts as a row
    // although it holds no cells.
    EXPECT_EQ(w.row_count(), rows + 2);
    // 5000000 - 1 - 305 * 16384 leaves 2879 cells. Filling them exactly shows that the maximum
    // itself is allowed, and the single cell after that is refused.
    const size_t left = 5'000'000 - 1 - rows * full.size();
    ASSERT_TRUE(w.append(std::vector<Variant>(left, Variant(int64_t{2}))).ok());
    EXPECT_FALSE(w.append({Variant(int64_t{3})}).ok());
    w.abort();
}

// Nor a worksheet part larger than a read takes of one entry: the row that
// would take it past is refused, the writer stays open, and what it holds
// loads under the default budgets.
TEST(StreamWriterLimits, TheWorksheetPartStaysWithinARead) {
    TempDir tmp;
    const std::string path = (tmp.dir / "bytes.xlsx").string();
    auto made = stream_writer_from_path(path, size_t{1} << 40, std::nullopt, std::nullopt);
    ASSERT_TRUE(made.ok());
    StreamWriter& w = made.value();
    // The text alone takes 16 * 32767 = 524272 bytes a row, so 268435456 bytes hold at most 512
    // such rows, and the markup takes its share as well.
    const std::vector<Variant> row(16, Variant(std::string(32'767, 'x')));
    // Keeps the failure after the loop, since each append result ends with its own pass.
    std::optional<StreamFailure> refused;
    while (!refused) {
        auto s = w.append(row);
        if (!s.ok()) refused = s.failure();
        // Stops the test if the size limit never takes effect; otherwise the loop would go on
        // writing without end.
        ASSERT_LT(w.row_count(), 600u);
    }
    EXPECT_EQ(refused->kind, StreamFailureKind::Memory);
    // Only the two ends of the message are compared, because the size between them depends on the
    // exact markup around the texts.
    EXPECT_TRUE(refused->message.starts_with("ZIP entry is too large: xl/worksheets/sheet1.xml (") &&
                refused->message.ends_with(" bytes; maximum is 268435456)"))
        << refused->message;
    EXPECT_TRUE(w.open());
    // Taken before the short row below, which is the + 1 in the final cell count.
    const size_t rows = w.row_count();
    // A refusal concerns only the row that did not fit: a smaller one is still accepted
    // afterwards.
    ASSERT_TRUE(w.append({Variant(std::string("last"))}).ok());
    ASSERT_TRUE(w.close().ok());
    reader::ReadOptions o;
    o.max_work_units = reader::DEFAULT_MAX_WORK_UNITS;
    auto loaded = reader::read_workbook_package(path, o);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(loaded->sheets.front().cells.size(), rows * row.size() + 1);
}

TEST(StreamWriterLifecycle, AbortAndDestructionLeaveNothing) {
    TempDir tmp;
    const std::string path = (tmp.dir / "gone.xlsx").string();
    {
        auto w = stream_writer_from_path(path, std::nullopt, std::nullopt, std::nullopt);
        ASSERT_TRUE(w.ok());
        ASSERT_TRUE(w.value().append({Variant(int64_t{1})}).ok());
        // The count is exactly one, so nothing stands at the target path while the writer is open.
        EXPECT_EQ(tmp.entries(), 1u);  // the temporary file
    }
    // The writer went out of scope without close(), and its destructor removed the file.
    EXPECT_EQ(tmp.entries(), 0u);
    auto w = stream_writer_from_path(path, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(w.ok());
    w.value().abort();
    // The writer object still exists here, so abort() itself does the removal and does not leave
    // it to the destructor.
    EXPECT_EQ(tmp.entries(), 0u);
    auto closed = w.value().append({Variant(int64_t{1})});
    ASSERT_FALSE(closed.ok());
    // Using a closed writer is a Value failure, unlike the Memory failures of the row, column and
    // size limits.
    EXPECT_EQ(closed.failure().kind, StreamFailureKind::Value);
    EXPECT_EQ(closed.failure().message, "stream writer is closed");
    // Closing after an abort succeeds but must not bring the file into being, as the next check
    // confirms.
    EXPECT_TRUE(w.value().close().ok());
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
