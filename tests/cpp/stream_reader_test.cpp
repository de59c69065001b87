// Row streaming, reading side: the row scanner over worksheet text cut in
// pieces of any size, the channel between worker and reader, and readers over
// packages on disk (options, sheet choice, worker failures, row limits, the
// wait limit, and a dropped reader's worker ending).
#include <dirent.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "reader_test_package.h"
#include "stream/row_channel.h"
#include "stream/row_scanner.h"
#include "stream/stream_reader.h"

namespace {

using namespace stream;
using test_package::Package;
using test_package::sheet_xml;
using test_package::TempFile;
using verdamo_types::Variant;

// Gives one text per row list, such as "1:[Integer(1),Empty] 4:[] ". The space after each bracket
// is part of the format, so expected strings with rows end in a space, and an empty list gives "".
std::string render(const std::vector<StreamRow>& rows) {
    std::string out;
    for (const StreamRow& r : rows) {
        out += std::to_string(r.number) + ":[";
        for (size_t i = 0; i < r.values.size(); ++i) {
            if (i) out += ",";
            out += verdamo_types::debug_text(r.values[i]);
        }
        out += "] ";
    }
    return out;
}

// ---- Scanner: which rows a part yields, whatever the pieces it arrives in.

struct ScanCase {
    // Names the case in the trace, so a mismatch inside the shared loop can be tied to its table
    // entry.
    const char* what;
    std::string part;
    // Rows yielded before any failure. A case may expect both these and a failure text, since rows
    // already complete are kept when a later one is refused.
    std::string rows;     // rendered
    std::string failure;  // empty: none
    // The limits come last and have defaults, so a case names them only when it tests them.
    // Initialisation is positional: a case that sets max_columns has to write out max_row_bytes
    // before it.
    size_t max_row_bytes = DEFAULT_MAX_ROW_BYTES;
    size_t max_columns = DEFAULT_MAX_COLUMNS;
};

// Index 0 is "hello" and index 1 is "world", so index 2 in the cases below is the first one past
// the table.
const std::vector<std::string> SHARED = {"hello", "world"};

TEST(StreamScanner, RowsFromWorksheetText) {
    // At 200 bytes this goes well past the 64-byte limit of the cases that use it, whatever markup
    // surrounds it.
    const std::string big_attr(200, 'x');
    // The same row is scanned twice: a limit of 34 lets it through and a limit of 33 refuses it.
    // Changing this text moves both limits through size(), but the "33 bytes" in the expected
    // message is written by hand.
    const std::string row40 = "  <row r=\"1\"><c><v>1</v></c></row>";  // 34 bytes, leading spaces included
    // A row without r takes the number after the last one, so 5 is followed by 6; after an
    // unusable r the count starts over, and the next bare row is 1. Column limits are inclusive: C
    // is column 3 and passes a limit of 3, D is column 4 and fails. XFE is 24*676 + 6*26 + 5 =
    // 16385, one past the last column of the grid.
    const std::vector<ScanCase> cases = {
        {"empty start/end row", sheet_xml("<row r=\"3\"></row>"), "3:[] ", ""},
        {"self-closing row", sheet_xml("<row r=\"5\"/>"), "5:[] ", ""},
        {"gap between cells", sheet_xml("<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"C1\"><v>2.5</v></c></row>"),
         "1:[Integer(1),Empty,Float(2.5)] ", ""},
        {"every kind of value",
         sheet_xml("<row r=\"2\"><c r=\"A2\" t=\"s\"><v>1</v></c><c r=\"B2\" t=\"inlineStr\"><is><t>in</t></is></c>"
                   "<c r=\"C2\" t=\"b\"><v>1</v></c><c r=\"D2\" t=\"e\"><v>#N/A</v></c>"
                   "<c r=\"E2\" t=\"str\"><f>A1</f><v>f</v></c></row>"),
         "2:[Str(\"world\"),Str(\"in\"),Boolean(true),Error(NA),Str(\"f\")] ", ""},
        {"tab and line feed after the name",
         sheet_xml("<row\tr=\"1\"><c r=\"A1\"><v>1</v></c></row\n><row\nr=\"2\"><c r=\"B2\"><v>2</v></c></row>"),
         "1:[Integer(1)] 2:[Empty,Integer(2)] ", ""},
        {"prefixed elements",
         "<x:worksheet xmlns:x=\"m\"><x:sheetData><x:row r=\"1\"><x:c r=\"B1\"><x:v>7</x:v></x:c></x:row >"
         "<x:row r=\"4\"/></x:sheetData></x:worksheet>",
         "1:[Empty,Integer(7)] 4:[] ", ""},
        {"rows and cells without r continue the numbering",
         sheet_xml("<row><c><v>1</v></c><c><v>2</v></c></row><row r=\"5\"><c r=\"C5\"><v>3</v></c></row>"
                   "<row><c><v>4</v></c></row>"),
         "1:[Integer(1),Integer(2)] 5:[Empty,Empty,Integer(3)] 6:[Integer(4)] ", ""},
        {"unusable r is skipped; the next row counts from nothing",
         sheet_xml("<row r=\"0\"><c><v>1</v></c></row><row r=\"-2\"><c><v>1</v></c></row><row r=\"x\"/>"
                   "<row><c><v>9</v></c></row>"),
         "1:[Integer(9)] ", ""},
        {"other elements named like rows are not rows",
         sheet_xml("<row r=\"1\"/>", "<rowBreaks count=\"1\"><brk id=\"3\"/></rowBreaks>"),
         "1:[] ", ""},
        // A form control's anchor after the cells holds <xdr:row>1</xdr:row>.
        {"rows only inside the sheet's sheetData",
         "<worksheet><sheetPr><x:row r=\"9\"/></sheetPr><sheetData><row r=\"1\"/></sheetData><controls>"
         "<from><xdr:col>3</xdr:col><xdr:row>1</xdr:row></from></controls></worksheet>",
         "1:[] ", ""},
        {"a self-closing sheetData holds no rows",
         "<x:worksheet><x:sheetData/><x:controls><xdr:row>1</xdr:row></x:controls></x:worksheet>", "", ""},
        {"a long token outside rows is skipped",
         "<worksheet><sheetPr codeName=\"" + big_attr + "\"/><sheetData><row r=\"1\"/></sheetData></worksheet>",
         "1:[] ", "", 64},
        {"a row of exactly the limit, leading space counted", "<sheetData>" + row40 + "</sheetData>", "1:[Integer(1)] ",
         "", row40.size()},
        {"one byte over the limit", "<sheetData>" + row40 + "</sheetData>", "",
         "worksheet row 1 exceeds the streaming limit of 33 bytes", row40.size() - 1},
        {"a start tag over the limit", sheet_xml("<row r=\"1\" x=\"" + big_attr + "\"/>"), "",
         "worksheet row 1 exceeds the streaming limit of 64 bytes", 64},
        // A refusal names the row: by its own number, the number a row without
        // one takes, or the number as written when it reads as none.
        {"a long row without r after row 4",
         sheet_xml("<row r=\"4\"/><row><c><is><t>" + big_attr + "</t></is></c></row>"), "4:[] ",
         "worksheet row 5 exceeds the streaming limit of 64 bytes", 64},
        {"a long row whose r is no number",
         sheet_xml("<row r=\"x\"><c><is><t>" + big_attr + "</t></is></c></row>"), "",
         "worksheet row r=\"x\" exceeds the streaming limit of 64 bytes", 64},
        {"column C within 3 columns, then D",
         sheet_xml("<row r=\"1\"><c r=\"C1\"><v>1</v></c></row><row r=\"2\"><c r=\"D2\"><v>1</v></c></row>"),
         "1:[Empty,Empty,Integer(1)] ", "worksheet row 2 exceeds the streaming limit of 3 columns",
         DEFAULT_MAX_ROW_BYTES, 3},
        {"part ends inside a row", "<worksheet><sheetData><row r=\"1\"><c r=\"A1\">", "",
         "worksheet row is unterminated"},
        {"part ends inside a row's start tag", "<worksheet><sheetData><row r=\"1\"", "", "worksheet row is unterminated"},
        {"shared index past the table: an empty text",
         sheet_xml("<row r=\"1\"><c t=\"s\"><v>0</v></c></row><row r=\"2\"><c t=\"s\"><v>2</v></c></row>"),
         "1:[Str(\"hello\")] 2:[Str(\"\")] ", ""},
        {"shared index that is no number, found when its row is reached",
         sheet_xml("<row r=\"1\"><c t=\"s\"><v>0</v></c></row><row r=\"2\"><c t=\"s\"><v>x</v></c></row>"),
         "1:[Str(\"hello\")] ", "shared string cell refers to an invalid index"},
        {"shared cell without an index", sheet_xml("<row r=\"1\"><c t=\"s\"><v/></c></row>"), "",
         "shared string cell has an invalid index"},
        {"row text not UTF-8", sheet_xml("<row r=\"1\"><c t=\"inlineStr\"><is><t>\xff</t></is></c></row>"), "",
         "worksheet row is not valid UTF-8"},
        {"cell past the grid", sheet_xml("<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>"), "",
         "cell XFE1 of sheet 'Sheet1' lies outside the sheet (rows 1..=1048576, columns 1..=16384)"},
    };
    for (const ScanCase& c : cases) {
        // Pieces of one byte split each token at every position, pieces of three cut at shifting
        // offsets, and 65536 exceeds the length of these parts, so they arrive whole. The expected
        // result is the same for the three sizes, which shows that it does not depend on where a
        // cut falls.
        for (size_t chunk : {size_t{1}, size_t{3}, size_t{65536}}) {
            SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(chunk));
            ScannedRows got = scan_rows(c.part, SHARED, c.max_row_bytes, c.max_columns, chunk);
            EXPECT_EQ(render(got.rows), c.rows);
            // A scan without a failure reads as the empty text, which is how the table writes
            // "none".
            EXPECT_EQ(got.failure.value_or(""), c.failure);
        }
    }
}

// White space may stand before the tag and between the name and ">", and a prefix may precede the
// name. Refused are a missing ">", a longer name, a slash after the name, an empty prefix, and
// text such as "1" in front of the tag.
TEST(StreamScanner, RowCloseTokens) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"</row>", true},   {" \n</row >", true}, {"</row\t\r\f>", true}, {"</x:row>", true},
        {"</row", false},   {"</rowx>", false},   {"</row/>", false},     {"</:row>", false},
        {"1</row>", false}, {"</c>", false},      {"<row>", false},
    };
    for (const auto& [token, closes] : cases) EXPECT_EQ(is_row_close(token), closes) << token;
}

// ---- Channel.

TEST(StreamChannel, EndsTellTheOtherSide) {
    {
        // A sender blocked on a full channel gives up when the receiver goes.
        auto [tx, rx] = make_row_channel(1);
        // The capacity is one, so this row fills the channel and the worker's send below has no
        // room.
        ASSERT_TRUE(tx.send(StreamRow{1, {}}));
        // Three states: -1 while the send has not returned, 1 if it reported success, 0 if it
        // reported that the receiver is gone.
        std::atomic<int> second{-1};
        // The sender moves into the thread, which then owns it, while `second` is captured by
        // reference and must outlive the thread; the join below sees to that. The lambda is
        // mutable so that its captured sender can be modified.
        std::thread worker([&, sender = std::move(tx)]() mutable { second = sender.send(StreamRow{2, {}}); });
        // Gives the worker time to reach the blocking send. A worker that starts late cannot fail
        // the next check, because the value is still -1 then too.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(second.load(), -1);
        { RowReceiver gone = std::move(rx); }
        // Dropping the receiver has to wake the blocked send; if it did not, the test would hang
        // here. Joining first also makes the value final before it is read.
        worker.join();
        EXPECT_EQ(second.load(), 0);
    }
    {
        // Queued items come out before the end; a wait with a deadline times out.
        auto [tx, rx] = make_row_channel(2);
        StreamItem item;
        // The sender is still alive and nothing is queued, so the outcome has to be TimedOut and
        // not Ended.
        EXPECT_EQ(rx.receive(item, std::chrono::steady_clock::now() + std::chrono::milliseconds(1)),
                  RowReceiver::Outcome::TimedOut);
        // An item is either a row or a text; the text alternative is sent here. With room for two
        // items the send returns without a receiver waiting.
        ASSERT_TRUE(tx.send(std::string("boom")));
        { RowSender gone = std::move(tx); }
        // No deadline means waiting without limit. The item was queued before its sender went, so
        // it has to be delivered ahead of the end.
        EXPECT_EQ(rx.receive(item, std::nullopt), RowReceiver::Outcome::Item);
        EXPECT_EQ(std::get<std::string>(item), "boom");
        // With the queue empty and the sender gone, the wait must return instead of blocking for
        // an item that cannot come.
        EXPECT_EQ(rx.receive(item, std::nullopt), RowReceiver::Outcome::Ended);
    }
}

// ---- Readers over packages.

std::string rows_xml(int first, int last) {
    // Each row holds a single cell in column A whose value is the row number, so rows_xml(1, 2)
    // streams as "1:[Integer(1)] 2:[Integer(2)] ". A first above last gives no rows.
    std::string xml;
    for (int r = first; r <= last; ++r)
        xml += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" + std::to_string(r) +
               "</v></c></row>";
    return xml;
}

// Sets the path alone and leaves the other options at their defaults, so a test states just what
// it changes.
StreamReaderOptions options_for(const std::string& path) {
    StreamReaderOptions o;
    o.path = path;
    return o;
}

// Everything up to the end: rows, then the failure text if one came.
std::string drain(StreamReader& reader) {
    std::vector<StreamRow> rows;
    // Bounds the loop, so a reader that kept yielding rows would end in a mismatch and not in an
    // endless test.
    for (int guard = 0; guard < 100000; ++guard) {
        auto next = reader.next();
        // Rows received before the failure stay in the text, with "! " marking where it came: two
        // rows and then a failure give "1:[...] 2:[...] ! message".
        if (!next.ok()) return render(rows) + "! " + next.failure().message;
        // A successful result that holds no row is the end of the stream, as distinct from a
        // failure.
        if (!next.value()) break;
        rows.push_back(std::move(*next.value()));
        // Called once for each row taken, after next() has handed it over. The max_rows test below
        // pairs the calls the same way and finds the reader closed after the last of them.
        reader.row_returned();
    }
    return render(rows);
}

size_t thread_count();

// Waits up to five seconds for the process to be down to `n` threads.
bool settles_at(size_t n) {
    // 500 steps of 10 ms make the five seconds. The loop stops as soon as the count is no longer
    // above n.
    for (int i = 0; i < 500 && thread_count() > n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Counts again and asks for equality, so a count below n is also a failure, including the 0
    // that thread_count gives when it cannot read the directory.
    return thread_count() == n;
}

size_t thread_count() {
    size_t n = 0;
    // Linux lists one entry per thread of the process here. If the directory cannot be opened the
    // result stays 0, which no running process can have, so callers do not mistake it for a real
    // count.
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ++n;
        ::closedir(d);
    }
    return n;
}

TEST(StreamReaderSetup, OptionsAndSheetChoice) {
    Package pkg;
    // Must live as long as the cases are run: their options hold only its path, and the readers
    // open it in the loop below.
    TempFile file("book.xlsx", pkg.zip());
    struct Case {
        const char* what;
        StreamReaderOptions options;
        std::string result;  // rows, or "Value: ..." / "OS: ..."
    };
    // Starts each case from valid options for the shared file and applies one edit. The parameter
    // is auto because each lambda passed in has a type of its own.
    auto with = [&](auto edit) {
        StreamReaderOptions o = options_for(file.path());
        edit(o);
        return o;
    };
    // The first case pairs a bad max_rows with a path that does not exist: an OS result would mean
    // the file was opened before the options were checked. The second sets two options to zero,
    // and the message has to name max_row_bytes, the one checked first.
    const std::vector<Case> cases = {
        {"max_rows 0 before the file is touched",
         [] { auto o = options_for("/nonexistent/x.xlsx"); o.max_rows = 0; return o; }(),
         "Value: max_rows must be greater than zero"},
        {"options are checked in order", with([](auto& o) { o.max_row_bytes = 0; o.timeout_ms = 0; }),
         "Value: max_row_bytes must be greater than zero"},
        {"max_columns 0", with([](auto& o) { o.max_columns = 0; }), "Value: max_columns must be greater than zero"},
        {"timeout_ms 0", with([](auto& o) { o.timeout_ms = 0; }), "Value: timeout_ms must be greater than zero"},
        {"missing file", options_for(file.path() + ".missing"), "OS: No such file or directory (os error 2)"},
        {"first sheet by default", options_for(file.path()), "1:[Str(\"hello\"),Integer(45000),Integer(90000)] "},
        {"name folded as sheet keys are", with([](auto& o) { o.sheet = "HIDDEN"; }), "2:[Empty,Str(\"world\")] "},
        {"a sheet no sheet is called, as every sheet= names it", with([](auto& o) { o.sheet = "Nope"; }),
         "Value: Sheet 'Nope' not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto reader = stream_reader_from_path(c.options);
        if (!reader.ok()) {
            // The prefix puts the kind of failure into the compared text, so the right message
            // under the wrong kind still fails the case.
            const char* kind = reader.failure().kind == StreamFailureKind::Value ? "Value: " : "OS: ";
            EXPECT_EQ(kind + reader.failure().message, c.result);
            continue;
        }
        EXPECT_EQ(drain(reader.value()), c.result);
    }
}

TEST(StreamReaderSetup, PackageFaultsSurfaceWhereTheyAreFound) {
    struct Case {
        const char* what;
        // Changes the parts of a default package before it is zipped.
        std::function<void(Package&)> edit;
        // When set, construction must fail with exactly this message and the rows are not looked
        // at.
        std::string construction;  // empty: succeeds
        std::string rows;
    };
    // A missing relationship stops construction, because the sheet's part has to be located there.
    // Faults inside the sheet or the shared strings leave construction successful and come out of
    // next() as a failure.
    const std::vector<Case> cases = {
        {"relationship missing for the sheet",
         [](Package& p) {
             // Replaces the relationships with one for rId2 alone, leaving the first sheet's id
             // without a target.
             p.parts["xl/_rels/workbook.xml.rels"] = test_package::rels(
                 test_package::rel("rId2", "worksheet", "/xl/worksheets/two.xml"));
         },
         "worksheet relationship is missing for Data", ""},
        {"worksheet entry absent: found by the worker",
         [](Package& p) { p.parts.erase("xl/worksheets/sheet1.xml"); }, "",
         "! xl/worksheets/sheet1.xml: specified file not found in archive"},
        {"damaged shared strings: found by the worker",
         [](Package& p) { p.parts["xl/sharedStrings.xml"] = "<sst><si><t>a</t></si>\xff"; }, "",
         "! stream did not contain valid UTF-8"},
        {"legacy tabs without a part before the first worksheet, and a byte-order mark",
         [](Package& p) {
             std::string& wb = p.parts["xl/workbook.xml"];
             // The space in "<sheet " keeps the search from stopping at the enclosing "<sheets>"
             // element. Inserted there, the two tabs come first in the workbook, so the default
             // choice has to pass over them to reach Data.
             wb.insert(wb.find("<sheet "), "<sheet name=\"Macro1\" sheetId=\"8\" state=\"veryHidden\" r:id=\"\"/>"
                                           "<sheet name=\"Module1\" sheetId=\"9\" state=\"veryHidden\" r:id=\"\"/>");
             // Runs after the tabs are inserted and puts the mark in front of every part, so each
             // part that is read has to cope with it.
             for (auto& [name, text] : p.parts) text.insert(0, "\xEF\xBB\xBF");
         },
         "", "1:[Str(\"hello\"),Integer(45000),Integer(90000)] "},
        {"no shared strings and none used",
         [](Package& p) {
             p.parts.erase("xl/sharedStrings.xml");
             p.parts["xl/worksheets/sheet1.xml"] = sheet_xml(rows_xml(1, 2));
         },
         "", "1:[Integer(1)] 2:[Integer(2)] "},
        {"worker failure after three rows",
         [](Package& p) {
             // Row 4 has a shared index that is no number. Rows 1 to 3 must still arrive before
             // the failure, and the good rows 5 and 6 behind it must not.
             p.parts["xl/worksheets/sheet1.xml"] =
                 sheet_xml(rows_xml(1, 3) + "<row r=\"4\"><c t=\"s\"><v>x</v></c></row>" + rows_xml(5, 6));
         },
         "", "1:[Integer(1)] 2:[Integer(2)] 3:[Integer(3)] ! shared string cell refers to an invalid index"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new package for each case, so that one case's edit does not carry over into the next.
        Package pkg;
        c.edit(pkg);
        TempFile file("book.xlsx", pkg.zip());
        auto reader = stream_reader_from_path(options_for(file.path()));
        if (!c.construction.empty()) {
            ASSERT_FALSE(reader.ok());
            EXPECT_EQ(reader.failure().message, c.construction);
            continue;
        }
        ASSERT_TRUE(reader.ok()) << reader.failure().message;
        EXPECT_EQ(drain(reader.value()), c.rows);
        // After the failure the stream has ended, and the reader with it.
        auto after = reader.value().next();
        // Asking again gives a plain end and does not repeat the failure. Cases that finished
        // without a failure go through the same checks.
        ASSERT_TRUE(after.ok());
        EXPECT_FALSE(after.value().has_value());
        EXPECT_TRUE(reader.value().closed());
    }
}

// Error cells stored as rich values stream as the full load reads them
// (ReaderPackage.RichValueErrors): the kind their rich value names, or the
// #VALUE! their text gives where the parts do not tell.
TEST(StreamReaderSetup, RichValueErrorsReadAsALoadReadsThem) {
    for (const test_package::RichErrorCase& c : test_package::rich_error_packages()) {
        SCOPED_TRACE(c.name);
        TempFile file("book.xlsx", c.package.zip());
        auto reader = stream_reader_from_path(options_for(file.path()));
        ASSERT_TRUE(reader.ok()) << reader.failure().message;
        // Only the first two cells depend on whether the rich value parts could be read. The four
        // cells after them are expected to be the same in both situations.
        const std::string kinds = c.kinds_read ? "Error(Calc),Error(Spill)" : "Error(Value),Error(Value)";
        EXPECT_EQ(drain(reader.value()), "1:[" + kinds + ",Error(Value),Error(Value),Error(Value),Integer(5)] ");
    }
}

TEST(StreamReaderSetup, MaxRowsClosesOnTheLastRowHandedOut) {
    Package pkg;
    pkg.parts["xl/worksheets/sheet1.xml"] = sheet_xml(rows_xml(1, 5));
    TempFile file("book.xlsx", pkg.zip());
    StreamReaderOptions o = options_for(file.path());
    o.max_rows = 2;
    auto reader = stream_reader_from_path(o);
    ASSERT_TRUE(reader.ok());
    for (int i = 0; i < 2; ++i) {
        // Checked before each row, so with a limit of 2 the reader must still be open after the
        // first row was returned.
        EXPECT_FALSE(reader.value().closed());
        auto next = reader.value().next();
        ASSERT_TRUE(next.ok() && next.value());
        reader.value().row_returned();
    }
    // Closed at once after the second row, without a further next() to discover the end, although
    // the sheet holds three more rows.
    EXPECT_TRUE(reader.value().closed());
    EXPECT_FALSE(reader.value().next().value().has_value());
}

TEST(StreamReaderSetup, WaitLimitThenTheRowStillComes) {
    // A shared-string table large enough that the worker is still reading it.
    std::string sst = "<sst>";
    for (int i = 0; i < 200000; ++i) sst += "<si><t>text number " + std::to_string(i) + "</t></si>";
    sst += "</sst>";
    Package pkg;
    pkg.parts["xl/sharedStrings.xml"] = sst;
    TempFile file("book.xlsx", pkg.zip());
    StreamReaderOptions o = options_for(file.path());
    // One millisecond is meant to run out while the worker is still on the 200000 strings, so the
    // first next() has to fail with a timeout.
    o.timeout_ms = 1;
    auto reader = stream_reader_from_path(o);
    ASSERT_TRUE(reader.ok());
    auto first = reader.value().next();
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.failure().kind, StreamFailureKind::Timeout);
    EXPECT_EQ(first.failure().message, "stream reader timed out after 1 ms");
    // A timeout ends one wait and not the stream, so the reader stays usable.
    EXPECT_FALSE(reader.value().closed());
    // Each try may wait up to the 1 ms limit again, so the bound allows the worker on the order of
    // 100 seconds before the test gives up.
    for (int tries = 0; tries < 100000; ++tries) {
        auto next = reader.value().next();
        // A failed call counts as one more wait that ran out, and the loop asks again.
        if (!next.ok()) continue;
        ASSERT_TRUE(next.value().has_value());
        // It has to be row 1: the waits that ran out before it must not have lost a row.
        EXPECT_EQ(next.value()->number, 1u);
        return;
    }
    FAIL() << "no row arrived";
}

TEST(StreamReaderSetup, DroppedReaderEndsItsWorker) {
    Package pkg;
    // 5000 rows are meant to be far more than the channel holds, so the worker cannot finish by
    // itself after one row is taken.
    pkg.parts["xl/worksheets/sheet1.xml"] = sheet_xml(rows_xml(1, 5000));
    TempFile file("book.xlsx", pkg.zip());
    // Workers of earlier tests end on their own; this test runs alone after them.
    ASSERT_TRUE(settles_at(1));
    // The count just settled at, the test's own thread; the worker comes on top of it.
    const size_t before = 1;
    {
        auto reader = stream_reader_from_path(options_for(file.path()));
        ASSERT_TRUE(reader.ok());
        // Taking one row first proves that the worker is running and sending before its thread is
        // counted.
        auto first = reader.value().next();
        ASSERT_TRUE(first.ok()) << first.failure().message;
        EXPECT_EQ(thread_count(), before + 1);  // blocked on the full channel
    }
    // The reader went out of scope with its worker blocked on a send. The thread may need a moment
    // to leave, so the count is polled instead of read once; a worker still blocked would keep it
    // at 2 and fail the test after five seconds.
    EXPECT_TRUE(settles_at(before));
}

}  // namespace
