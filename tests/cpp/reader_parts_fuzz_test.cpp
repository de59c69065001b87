// Damaged part texts through every workbook-part reader: each gives a value
// or a message, never a crash. Seeds are real-looking parts; the mutations
// are seeded so a failure replays.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reader/fuzz_targets.h"

using namespace reader;

// A crash ends the whole test process, so reaching the end is most of the proof; the return value
// of 0 is checked as well.
TEST(ReaderPartsFuzz, MutatedPartsNeverCrash) {
    // Five seeds, the workbook and the shared strings being one text. The sheet leaves out some
    // row and cell references, so places must be counted. The spreadsheet seed repeats a row and a
    // cell 4294967295 times each, which no reader could expand literally.
    const std::vector<std::string> seeds = {
        "<worksheet><dimension ref=\"A1:C3\"/><cols><col min=\"1\" max=\"2\" width=\"9\" customWidth=\"1\" "
        "hidden=\"1\" style=\"1\"/></cols><sheetData><row r=\"1\" hidden=\"1\" ht=\"20\" customHeight=\"1\">"
        "<c r=\"A1\" t=\"s\" s=\"1\"><v>0</v></c><c t=\"inlineStr\"><is><t>a_x0041_</t></is></c>"
        "<c r=\"C1\"><f t=\"shared\" ref=\"C1:C3\" si=\"0\">A1+$B$1</f><v>1</v></c></row><row>"
        "<c r=\"C2\"><f t=\"shared\" si=\"0\"/></c><c r=\"D2\"><f t=\"array\" ref=\"D2:D3\">A1:A2</f></c></row>"
        "</sheetData><mergeCells><mergeCell ref=\"A1:B2\"/></mergeCells><autoFilter ref=\"A1:C3\">"
        "<filterColumn colId=\"0\"><top10 val=\"3\"/></filterColumn></autoFilter><dataValidations>"
        "<dataValidation type=\"list\" sqref=\"A1 B2:C3\"><formula1>\"a\"</formula1></dataValidation>"
        "</dataValidations><tableParts><tablePart r:id=\"rId1\"/></tableParts></worksheet>",
        "<workbook><workbookPr date1904=\"1\"/><sheets><sheet name=\"A\" sheetId=\"1\" r:id=\"rId1\"/></sheets>"
        "<definedNames><definedName name=\"n\" localSheetId=\"0\">A!$A$1</definedName></definedNames></workbook>"
        "<sst><si><t>x</t><r><t>y</t></r></si></sst>",
        "<table name=\"T\" ref=\"A1:B3\"><autoFilter ref=\"A1:B3\"><filterColumn colId=\"1\"><customFilters "
        "and=\"1\"><customFilter operator=\"lessThan\" val=\"3\"/></customFilters></filterColumn></autoFilter>"
        "<tableColumns count=\"2\"><tableColumn id=\"1\" name=\"a\"/><tableColumn id=\"2\" name=\"b\">"
        "<calculatedColumnFormula>a+1</calculatedColumnFormula></tableColumn></tableColumns>"
        "<tableStyleInfo name=\"S\"/></table>",
        "<styleSheet><numFmts><numFmt numFmtId=\"164\" formatCode=\"0.0\"/></numFmts><fonts><font/></fonts>"
        "<cellXfs><xf numFmtId=\"164\"/></cellXfs><cellStyles><cellStyle name=\"Normal\" xfId=\"0\"/>"
        "</cellStyles></styleSheet>",
        "<office:spreadsheet><table:table table:name=\"S\"><table:table-row table:number-rows-repeated=\"4294967295\">"
        "<table:table-cell table:number-columns-repeated=\"4294967295\" table:number-columns-spanned=\"9\" "
        "office:value-type=\"float\" office:value=\"1\"/><table:table-cell office:value-type=\"string\"><text:p>a"
        "</text:p></table:table-cell></table:table-row><table:table-row/></table:table></office:spreadsheet>",
    };
    // A fixed seed and the bare generator, with no library distribution in between, let a run be
    // repeated with the same build.
    std::mt19937 rng(20261214);
    // Mostly markup, quotes and reference characters, so that a replaced byte tends to hit the
    // structure and not just a text.
    const std::string alphabet = "<>/=\"' &;:_x0F9$!#rcvsft";
    for (const std::string& seed : seeds) {
        // The undamaged seed goes first; should it fail, the mutations are not to blame.
        EXPECT_EQ(fuzz_workbook_parts(reinterpret_cast<const uint8_t*>(seed.data()), seed.size()), 0);
        for (int round = 0; round < 400; ++round) {
            // Each round starts again from the seed, so damage never adds up beyond four edits.
            std::string m = seed;
            int edits = 1 + int(rng() % 4);
            // Erasing can leave nothing, and a remainder by a size of zero would be undefined,
            // hence the test for empty before each edit.
            for (int e = 0; e < edits && !m.empty(); ++e) {
                size_t at = rng() % m.size();
                switch (rng() % 3) {
                case 0:
                    m[at] = alphabet[rng() % alphabet.size()];
                    break;
                case 1:
                    // Takes out one to eight characters; erase stops by itself at the end of the
                    // text.
                    m.erase(at, 1 + rng() % 8);
                    break;
                default:
                    // Copies up to 16 characters of the text to another place, which doubles or
                    // nests pieces of tags. substr returns a string of its own, so inserting into
                    // its source is fine.
                    m.insert(at, m.substr(rng() % m.size(), 1 + rng() % 16));
                    break;
                }
            }
            EXPECT_EQ(fuzz_workbook_parts(reinterpret_cast<const uint8_t*>(m.data()), m.size()), 0);
        }
    }
}
