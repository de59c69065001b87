// Paste of the clipboard into single and multi-area destinations.
#include <gtest/gtest.h>

#include "vm_ranges_test_util.h"

using namespace ranges_test;
using vm::Vm;

namespace {

// The sheet that the grid is written to and copied from, in the lower-case form the VM uses as its
// key.
const std::string K = "sheet1";

// A1:C2 holds 1..6 row by row; the clipboard holds `src` of it.
void copy_grid(Vm& m, const char* src) {
    for (uint32_t r = 1; r <= 2; ++r) {
        // The value counts along the rows: row 2, column 1 gets (2-1)*3+1 = 4. A failed ASSERT
        // here leaves this helper but not the test that called it.
        for (uint32_t c = 1; c <= 3; ++c) ASSERT_TRUE(m.set_cell_value(r, c, I((r - 1) * 3 + c)).ok());
    }
    std::vector<vm::Rect> areas;
    std::string text = src;
    size_t start = 0;
    while (true) {
        size_t comma = text.find(',', start);
        // After the last comma find returns npos, so the length becomes very large and substr
        // stops at the end of the text. The last area, or a single one, therefore needs no
        // separate handling.
        areas.push_back(R(text.substr(start, comma - start).c_str()));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    ASSERT_TRUE(m.copy_areas_to_clipboard(src, K, areas).ok());
}

}  // namespace

TEST(VmRangesPaste, SizeRulesAndMessages) {
    // The merges are made after the copy, so a case that merges source cells depends on the paste
    // taking account of merges added since then.
    struct Case {
        const char* name;
        const char* src;  // empty: nothing copied
        const char* dest;
        bool transpose;
        std::vector<const char*> merges;
        std::string error;  // empty: succeeds
    };
    // A single copied cell fills the whole destination, so A1 pasted onto B5:C6 would also write
    // C5, which the merge B5:C5 covers. In the transposed size case the 2x3 source is turned first
    // and reported as 3x2.
    const Case cases[] = {
        {"no clipboard", "", "B2", false, {}, "Paste error: Clipboard is empty"},
        {"shape mismatch", "A1:C2", "B5:D7", false, {}, "Paste error: shape mismatch (source 2x3, destination 3x3)"},
        {"transposed size reported", "A1:C2", "E5:G7", true, {},
         "Paste error: shape mismatch (source 3x2, destination 3x3)"},
        {"bad cell", "A1:C2", "ZZZZZ", false, {}, "Paste error: invalid destination address 'ZZZZZ'"},
        {"bad range", "A1:C2", "B2:#", false, {}, "Paste error: invalid destination range 'B2:#'"},
        {"inside a merge", "A1", "C6", false, {"C5:D7"},
         "Paste error: destination cell is inside a merged range but isn't its top-left cell"},
        {"merge anchor is fine", "A1", "C5", false, {"C5:D7"}, ""},
        {"partial merge", "A1:B2", "B5:C6", false, {"C6:D6"},
         "Paste error: destination partially overlaps a merged range"},
        // A merge the destination holds whole takes a value in its first cell only.
        {"value under a merge inside", "A1", "B5:C6", false, {"B5:C5"},
         "Paste error: destination cell C5 is inside the merged range B5:C5 but isn't its top-left cell"},
        {"merge layouts differ", "A1:B2", "E5:F6", false, {"A1:B1"},
         "Paste error: source and destination merge layouts differ"},
        {"same layout", "A1:B2", "E5:F6", false, {"A1:B1", "E5:F5"}, ""},
        {"transposed layout", "A1:B2", "E5:F6", true, {"A1:B1", "E5:E6"}, ""},
        {"two areas onto two", "A1:A2,C1:C2", "E5:E6,G5:G6", false, {}, ""},
        {"an area cuts a merge", "A1:A2,C1:C2", "E5:E6,G5:G6", false, {"G6:H6"},
         "Paste error: destination partially overlaps a merged range"},
        {"an area starts inside a merge", "A1:A2,C1:C2", "E5:E6,G5:G6", false, {"F5:G5"},
         "Paste error: destination cell is inside a merged range but isn't its top-left cell"},
        {"an area puts a value under a merge", "A1:A2,C1:C2", "E5:E6,G5:G6", false, {"G5:G6"},
         "Paste error: destination cell G6 is inside the merged range G5:G6 but isn't its top-left cell"},
        {"an area onto a merge alike", "A1:A2,C1:C2", "E5:E6,G5:G6", false, {"C1:C2", "G5:G6"}, ""},
        {"area shape", "A1:A2,C1:C2", "E5:E7,G5:G6", false, {},
         "Paste error: area 1 shape mismatch (source 2x1, destination 3x1)"},
        {"several onto one", "A1:A2,C1:C2", "E5", false, {},
         "Paste error: source has 2 disjoint areas but the destination is a single area"},
        {"area count", "A1:A2,C1:C2", "E5,F5,G5", false, {},
         "Paste error: source has 2 areas but destination has 3 areas"},
        {"one onto several", "A1:A2", "E5:E6,G5:G6", false, {},
         "Paste error: multi-area paste is not yet supported by verdamo (diagnosed, not executed)"},
        {"multi-area transpose", "A1:A2,C1:C2", "E5:E6,G5:G6", true, {},
         "Paste error: multi-area paste is not yet supported by verdamo (diagnosed, not executed)"},
    };
    for (const Case& c : cases) {
        Vm m;
        if (*c.src) copy_grid(m, c.src);
        for (const char* r : c.merges) ASSERT_TRUE(m.merge_cells(K, R(r)).ok()) << c.name;
        // Taken after the merges are made, so the comparison below covers nothing but the paste.
        auto before = *m.cells_by_key(K);
        auto st = m.do_paste(c.dest, c.transpose);
        EXPECT_EQ(st.ok() ? "" : st.error(), c.error) << c.name;
        if (!c.error.empty()) {
            EXPECT_TRUE(*m.cells_by_key(K) == before) << c.name << ": a refused paste writes nothing";
            // An address that cannot be parsed leaves resolution_failure unset. The other
            // refusals, an empty clipboard among them, must set it.
            const bool address_syntax = c.error.find("invalid destination") != std::string::npos;
            EXPECT_EQ(m.resolution_failure.has_value(), !address_syntax) << c.name;
        }
    }
}

TEST(VmRangesPaste, WritesValuesTransposedRepeatedOrAreaByArea) {
    Vm m;
    copy_grid(m, "A1:C2");
    // A single destination cell stands for the top-left corner, so the 2x3 source fills B5:D6 and
    // its last value, 6, lands in D6.
    ASSERT_TRUE(m.do_paste("B5", false).ok());
    EXPECT_EQ(at(m, "B5"), I(1));
    EXPECT_EQ(at(m, "D6"), I(6));
    // Rows become columns: the 4 from A2 lands beside the 1 in G5, and the 3 from C1 lands two
    // rows below it in F7. H5 would be filled if the block had not been turned.
    ASSERT_TRUE(m.do_paste("F5", true).ok());  // 3 rows x 2 columns
    EXPECT_EQ(at(m, "F5"), I(1));
    EXPECT_EQ(at(m, "G5"), I(4));
    EXPECT_EQ(at(m, "F7"), I(3));
    EXPECT_FALSE(stored(m, "H5"));

    ASSERT_TRUE(m.copy_areas_to_clipboard("B1", K, {R("B1")}).ok());
    // The one copied value, 2, is repeated over all six cells.
    ASSERT_TRUE(m.do_paste("J1:K3", false).ok());
    EXPECT_EQ(at(m, "K3"), I(2));

    copy_grid(m, "A1:A2,C1:C2");
    // The areas are paired in order: A1:A2 (1 and 4) goes to E10:E11 and C1:C2 (3 and 6) goes to
    // G10:G11.
    ASSERT_TRUE(m.do_paste("E10:E11,G10:G11", false).ok());
    EXPECT_EQ(at(m, "E11"), I(4));
    EXPECT_EQ(at(m, "G10"), I(3));
}

TEST(VmRangesPaste, OverwritesFormulasWithTheValuesAsCopied) {
    Vm m;
    copy_grid(m, "A1:B1");
    put(m, "A1", I(100));  // after the copy: the paste still writes 1
    put_formula(m, "B1", "=A1", I(100));
    ASSERT_TRUE(m.do_paste("A1:B1", false).ok());
    EXPECT_EQ(at(m, "A1"), I(1));
    // An empty text means that the cell has no formula. The paste has to remove it, or the next
    // recalculation would replace the pasted 2.
    EXPECT_EQ(formula_at(m, "B1"), "");
    EXPECT_EQ(at(m, "B1"), I(2));
    // The clipboard is read, not consumed.
    ASSERT_TRUE(m.do_paste("A4", false).ok());
    EXPECT_EQ(at(m, "B4"), I(2));
}

TEST(VmRangesPaste, ProtectedSheetAndGridEdge) {
    Vm m;
    copy_grid(m, "A1:C2");
    m.protected_sheets.insert(K);
    EXPECT_EQ(m.do_paste("B2", false).error(), "Cannot edit: sheet 'sheet1' is protected");
    m.protected_sheets.clear();
    // XFC is column 16383, so three columns would end at 16385, one past the last. As with a move,
    // the message gives the far corner.
    auto st = m.do_paste("XFC1", false);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "range exceeds sheet bounds (max row 1048576, max col 16384), got row 2, col 16385");
}

TEST(VmRangesPaste, WritingIntoASpillEmptiesTheWholeSpill) {
    Vm m;
    put(m, "A1", I(9));
    ASSERT_TRUE(m.copy_areas_to_clipboard("A1", K, {R("A1")}).ok());
    put(m, "C11", I(2));
    put(m, "C12", I(3));
    put_formula(m, "C10", "=SEQUENCE(3)", I(1));
    // The spill is set up by hand: the anchor is row 10, column 3, and the area is three rows by
    // one column, C10:C12. C11 and C12 already hold the values that the formula would have put
    // there.
    m.set_spill(K, vm::cell_key(10, 3), verdamo_types::SpillRect{10, 3, 3, 1});
    ASSERT_TRUE(m.do_paste("C11", false).ok());
    EXPECT_EQ(at(m, "C11"), I(9));
    EXPECT_FALSE(stored(m, "C12"));
    EXPECT_EQ(formula_at(m, "C10"), "=SEQUENCE(3)");  // the anchor keeps its formula
    // and waits, with no cells, for its next evaluation.
    EXPECT_EQ(m.spills(K)->at(vm::cell_key(10, 3)), (verdamo_types::SpillRect{10, 3, 0, 0}));
}

TEST(VmRangesPaste, CopiedFormulasMoveWithTheirCells) {
    // A1:C2 holds 1..6; C1 computes A1+B1, and the copy of A1:C1 goes to A4
    // (everything), A6 (values only) and, one cell at a time, onto E1:E2.
    Vm m;
    copy_grid(m, "A1:C1");
    ASSERT_TRUE(m.set_cell_formula(1, 3, "=A1+$B$1").ok());
    // copy_grid made its copy before C1 had a formula, so the range has to be copied again for the
    // clipboard to carry it.
    ASSERT_TRUE(m.copy_areas_to_clipboard("A1:C1", K, {R("A1:C1")}).ok());
    ASSERT_TRUE(m.do_paste("A4", false).ok());
    // Three rows down, the relative A1 becomes A4 and $B$1 stays. The sum is still 3, since A4
    // received the 1 from A1.
    EXPECT_EQ(formula_at(m, "C4"), "=A4+$B$1");
    EXPECT_EQ(at(m, "C4"), I(3));
    // The second flag pastes values without their formulas, so C6 gets a plain 3.
    ASSERT_TRUE(m.do_paste("A6", vm::PasteOptions{false, true, false}).ok());
    EXPECT_EQ(formula_at(m, "C6"), "");
    EXPECT_EQ(at(m, "C6"), I(3));
    ASSERT_TRUE(m.copy_areas_to_clipboard("C1", K, {R("C1")}).ok());
    // Each target cell has its own shift from C1: two columns for E1, and two columns and one row
    // for E2, which is why A1 becomes C1 in one and C2 in the other.
    ASSERT_TRUE(m.do_paste("E1:E2", false).ok());
    EXPECT_EQ(formula_at(m, "E1"), "=C1+$B$1");
    EXPECT_EQ(formula_at(m, "E2"), "=C2+$B$1");
    // Transposed, a block of formulas would need its references turned too.
    ASSERT_TRUE(m.copy_areas_to_clipboard("B1:C1", K, {R("B1:C1")}).ok());
    EXPECT_EQ(m.do_paste("G1", true).error(), "Paste error: transposing copied formulas is not supported");
    // Blanks of the source leave the destination as it was.
    put(m, "A7", I(7));
    put(m, "B8", I(9));
    ASSERT_TRUE(m.copy_areas_to_clipboard("A7:B7", K, {R("A7:B7")}).ok());
    // The third flag skips blank source cells. B7 is empty, so B8 keeps its 9, while A8 takes the
    // 7 from A7.
    ASSERT_TRUE(m.do_paste("A8", vm::PasteOptions{false, false, true}).ok());
    EXPECT_EQ(at(m, "A8"), I(7));
    EXPECT_EQ(at(m, "B8"), I(9));
}
