// The worksheet parser reads plain cells (`<c r s t><v>..</v></c>` and
// `<c .../>`) without the tokenizer. The same part with a tab after each `<c`
// tokenizes to the same events but never takes that path, so every result,
// message, limit and budget tick must agree between the two texts.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reader/worksheet_parser.h"
#include "reader/xml_limits.h"

using namespace reader;

namespace {

const std::vector<std::string> SHARED = {"a", "b", "c"};
const std::vector<std::optional<uint32_t>> FORMATS = {std::nullopt, 14, 0};

// The same events, through the tokenizer only.
std::string tokenizer_only(const std::string& xml) {
    std::string out;
    out.reserve(xml.size() + xml.size() / 8);
    for (size_t i = 0; i < xml.size(); ++i) {
        if (xml.compare(i, 2, "<c") == 0 && i + 2 < xml.size() &&
            (xml[i + 2] == ' ' || xml[i + 2] == '>' || xml[i + 2] == '/')) {
            out += "<c\t";
            if (xml[i + 2] == ' ') ++i;
            ++i;
            continue;
        }
        out += xml[i];
    }
    return out;
}

std::string describe(const Result<XlsxSheetData>& r) { return r.ok() ? "<ok>" : r.error(); }

// Both texts in each mode: lenient, strict with the XML limits, and strict
// under a budget whose flag is already raised (it trips at a fixed tick, so a
// path that ticks differently changes the outcome on some lengths).
void expect_same(const std::string& xml, const std::string& label, XmlCountLimits counts = CELL_PART_XML_COUNTS) {
    const std::string slow = tokenizer_only(xml);
    for (int mode = 0; mode < 3; ++mode) {
        ReadOptions canceled;
        canceled.cancellation = std::make_shared<std::atomic<bool>>(true);
        ReadBudget fast_budget = ReadBudget::from_options(canceled), slow_budget = ReadBudget::from_options(canceled);
        std::optional<std::string_view> part;
        if (mode > 0) part = "xl/worksheets/sheet1.xml";
        auto a = xlsx_sheet_cells_impl(xml, SHARED, FORMATS, part, mode == 2 ? &fast_budget : nullptr, "S",
                                       std::nullopt, counts);
        auto b = xlsx_sheet_cells_impl(slow, SHARED, FORMATS, part, mode == 2 ? &slow_budget : nullptr, "S",
                                       std::nullopt, counts);
        ASSERT_EQ(describe(a), describe(b)) << label << " mode " << mode << "\n" << xml;
        if (a.ok()) {
            ASSERT_TRUE(*a == *b) << label << " mode " << mode << "\n" << xml;
        }
    }
}

std::string pick(std::mt19937& rng, const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng)];
}

std::string random_cell(std::mt19937& rng, uint32_t row, uint32_t col) {
    auto chance = [&](int percent) { return std::uniform_int_distribution<int>(0, 99)(rng) < percent; };
    std::string ref = std::string(1, char('A' + col % 26)) + std::to_string(row);
    std::vector<std::string> attrs;
    if (chance(85)) attrs.push_back("r=\"" + (chance(90) ? ref : pick(rng, {"b3", " C2 ", "A0", "XFE1", "A1048577",
                                                                             "", "1A", "AA", "D7"})) + "\"");
    if (chance(40)) attrs.push_back("s=\"" + pick(rng, {"0", "1", "2", "3", "x", "4294967295",
                                                         "99999999999999999999", ""}) + "\"");
    if (chance(50)) attrs.push_back("t=\"" + pick(rng, {"s", "s", "str", "b", "e", "n", "inlineStr", "d", "zz"}) + "\"");
    if (chance(4)) attrs.push_back(pick(rng, {"cm=\"1\"", "x:r=\"E1\"", "r=\"F1\"", "t=\"s\"", "s='1'",
                                              "r=\"A&amp;1\"", "vm=\"1\""}));
    std::shuffle(attrs.begin(), attrs.end(), rng);
    std::string c = "<c";
    for (const std::string& a : attrs) c += (chance(95) ? " " : chance(50) ? "  " : "") + a;
    if (chance(5)) c += " ";
    if (chance(12)) return c + "/>";
    c += ">";
    if (chance(6)) {
        c += pick(rng, {"<v/>", "<f>A1+1</f><v>3</v>", "<is><t>hi</t></is>", "<f t=\"shared\" si=\"0\"/><v>1</v>",
                        "<v xml:space=\"preserve\"> 4 </v>", "<v>1</v><v>2</v>", ""});
    } else {
        c += "<v>" + pick(rng, {"1", " 2 ", "1.5", "-3e2", "abc", "", "&amp;", "1&#48;", "#N/A", "#DIV/0!", "0",
                                "2", "3", "+1", "_x0041_", "9223372036854775808", "1e400", "\t7\n"}) + "</v>";
    }
    return c + "</c>";
}

std::string random_sheet(std::mt19937& rng) {
    std::string xml = "<worksheet><sheetData>";
    const int rows = std::uniform_int_distribution<int>(0, 12)(rng);
    for (int r = 1; r <= rows; ++r) {
        xml += std::uniform_int_distribution<int>(0, 9)(rng) ? "<row r=\"" + std::to_string(r) + "\">" : "<row>";
        const int cells = std::uniform_int_distribution<int>(0, 9)(rng);
        for (int c = 1; c <= cells; ++c) {
            xml += random_cell(rng, r, c);
            if (std::uniform_int_distribution<int>(0, 40)(rng) == 0) xml += pick(rng, {" ", "<!-- x -->", "\n"});
        }
        xml += "</row>";
    }
    return xml + "</sheetData></worksheet>";
}

std::string cells_up_to(size_t elements_before, size_t cell_elements, const std::string& cell) {
    std::string xml = "<worksheet><sheetData><row r=\"1\">";
    for (size_t n = elements_before; n <= XML_MAX_ELEMENTS + 2; n += cell_elements) xml += cell;
    return xml + "</row></sheetData></worksheet>";
}

}  // namespace

TEST(ReaderPlainCells, RandomSheetsReadAsTheTokenizerReadsThem) {
    std::mt19937 rng(20240611);
    for (int i = 0; i < 3000; ++i) expect_same(random_sheet(rng), "sheet " + std::to_string(i));
}

TEST(ReaderPlainCells, CellsPastTheGridAndOddPositions) {
    for (const char* cells : {"<c r=\"XFE1\"><v>1</v></c>", "<c r=\"A1048577\"><v>1</v></c>",
                              "<c r=\"A1\" s=\"4294967295\"><v>1</v></c><c r=\"B1\" s=\"4294967295\"/>",
                              "<c r=\"A1\" t=\"s\"><v>3</v></c>", "<c r=\"A1\" t=\"s\"><v> 2 </v></c>",
                              "<c t=\"s\"><v>7</v></c>", "<c r=\"XFD1\"/><c/>"}) {
        expect_same(std::string("<worksheet><sheetData><row r=\"1\">") + cells + "</row></sheetData></worksheet>",
                    cells);
        expect_same(std::string("<worksheet><sheetData><row>") + cells + "</row></sheetData></worksheet>", cells);
    }
}

// The element and attribute limits fall inside a plain cell, on either of
// its elements; the message is the tokenizer's. (With the ordinary counts: a
// worksheet's own are reached only by parts of hundreds of megabytes.)
TEST(ReaderPlainCells, LimitsReachedInsidePlainCells) {
    const XmlCountLimits ordinary;
    const std::string cell = "<c r=\"A1\" s=\"0\"><v>1</v></c>";
    expect_same(cells_up_to(3, 2, cell), "limit on <v>", ordinary);
    expect_same(cells_up_to(4, 2, "<c r=\"A1\" t=\"b\"/>" + cell), "limit on <c>", ordinary);
    auto r = xlsx_sheet_cells_impl(cells_up_to(3, 2, cell), SHARED, FORMATS,
                                   std::string_view("xl/worksheets/sheet1.xml"), nullptr, {}, std::nullopt, ordinary);
    EXPECT_EQ(describe(r).substr(0, 25), "XML document has too many");
    // A worksheet holds a sheet of that many cells.
    r = xlsx_sheet_cells_impl(cells_up_to(3, 2, cell), SHARED, FORMATS, std::string_view("xl/worksheets/sheet1.xml"),
                              nullptr);
    EXPECT_EQ(describe(r), "<ok>");

    std::string attrs = "<worksheet><sheetData><row r=\"1\">";
    for (size_t n = 0; n <= XML_MAX_ATTRIBUTES; n += 3) attrs += "<c r=\"A1\" s=\"0\" t=\"n\"/>";
    expect_same(attrs + "</row></sheetData></worksheet>", "attribute limit", ordinary);

    expect_same("<worksheet><sheetData><row r=\"1\"><c r=\"A1\" s=\"" + std::string(XML_MAX_ATTR_VALUE_BYTES + 1, '1') +
                    "\"><v>1</v></c></row></sheetData></worksheet>",
                "long attribute value");
}

// A raised flag trips at a fixed tick: growing a row one plain cell at a time
// moves that tick across every event of a cell, `<v>`, text and end tags.
TEST(ReaderPlainCells, BudgetTicksFallOnTheSameEvents) {
    const std::vector<std::string> cells = {"<c r=\"A1\" t=\"s\"><v>1</v></c>", "<c s=\"1\"/>", "<c><v></v></c>",
                                            "<c r=\"B1\"><v>2.5</v></c>"};
    std::string row;
    for (size_t n = 0; n < 120; ++n) {
        row += cells[n % cells.size()];
        expect_same("<worksheet><sheetData><row r=\"1\">" + row + "</row></sheetData></worksheet>",
                    std::to_string(n) + " cells");
    }
}
