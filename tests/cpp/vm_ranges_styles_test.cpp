// Pending style edits, number formats, sizes, hidden lines and visible runs.
#include <gtest/gtest.h>

#include <random>

#include "vm/model/visible.h"
#include "vm_ranges_test_util.h"

using namespace ranges_test;
using vm::Interval;
using vm::Vm;

namespace {
// K must be the key of a new Vm's active sheet: get_cell_number_format takes no sheet, yet the
// tests expect it to return what was set under this key.
const std::string K = "sheet1";
using Runs = std::vector<Interval>;
}  // namespace

// Each call overlays only the properties its edit names, so the order of calls decides. A1 gets
// fill FF0000, then "Good" and locked, then fill 00FF00 and hidden. It ends with the last fill,
// the name from the second call and both protection flags. B2 lies only in the first range and
// keeps FF0000.
TEST(VmRangesStyles, EditsAccumulatePerCellAndCopiesRecordTheirSource) {
    Vm m;
    vm::StyleAttrEdit fill;
    fill.fill = "FF0000";
    vm::StyleAttrEdit named;
    named.named_style = "Good";
    named.protection = vm::ProtectionEdit{true, std::nullopt};
    ASSERT_TRUE(m.set_style_on_sheet(K, R("A1:B2"), fill).ok());
    ASSERT_TRUE(m.set_style_on_sheet(K, R("A1"), named).ok());
    vm::StyleAttrEdit later;
    later.fill = "00FF00";
    later.protection = vm::ProtectionEdit{std::nullopt, true};
    ASSERT_TRUE(m.set_style_on_sheet(K, R("A1"), later).ok());
    const auto& a1 = m.cell_style_edits[K][{1, 1}];
    EXPECT_EQ(a1.fill, "00FF00");
    EXPECT_EQ(a1.named_style, "Good");
    EXPECT_EQ(a1.protection->locked, true);
    EXPECT_EQ(a1.protection->hidden, true);
    const auto& b2 = m.cell_style_edits[K][{2, 2}];
    EXPECT_EQ(b2.fill, "FF0000");
    EXPECT_FALSE(b2.named_style);

    // Fonts and alignments merge property by property; a border side named
    // again is replaced whole.
    vm::StyleAttrEdit f1, f2;
    // A nullopt member means "not named by this edit". After f2, the size 14.0 has replaced 11.0,
    // the second flag has joined the first, and "Arial" stays because f2 gives no name.
    f1.font = vm::FontEdit{true, std::nullopt, std::nullopt, std::nullopt, 11.0, std::nullopt, "Arial"};
    f1.border = vm::BorderEdit{vm::BorderSideEdit{"thin", "FF000000"}, std::nullopt, vm::BorderSideEdit{"thick", {}},
                               std::nullopt, std::nullopt};
    f1.alignment = vm::AlignmentEdit{"left", std::nullopt, true, std::nullopt};
    f2.font = vm::FontEdit{std::nullopt, true, std::nullopt, std::nullopt, 14.0, std::nullopt, std::nullopt};
    // The left side is named here with a colour only. Since a side is replaced whole, the "thin"
    // from f1 must be gone afterwards, while the top side, which f2 leaves out, stays "thick".
    f2.border = vm::BorderEdit{vm::BorderSideEdit{std::nullopt, "FFFF0000"}, std::nullopt, std::nullopt, std::nullopt,
                               std::nullopt};
    f2.alignment = vm::AlignmentEdit{std::nullopt, "top", std::nullopt, 2u};
    ASSERT_TRUE(m.set_style_on_sheet(K, R("C3"), f1).ok());
    ASSERT_TRUE(m.set_style_on_sheet(K, R("C3"), f2).ok());
    const auto& c3 = m.cell_style_edits[K][{3, 3}];
    EXPECT_EQ(c3.font, (vm::FontEdit{true, true, std::nullopt, std::nullopt, 14.0, std::nullopt, "Arial"}));
    EXPECT_EQ(c3.border->left, (vm::BorderSideEdit{std::nullopt, "FFFF0000"}));
    EXPECT_EQ(c3.border->top, (vm::BorderSideEdit{"thick", std::nullopt}));
    EXPECT_EQ(c3.alignment, (vm::AlignmentEdit{"left", "top", true, 2u}));

    // The map runs from target cell to source cell. The target range includes the source itself,
    // so A1 is recorded as its own source.
    ASSERT_TRUE(m.copy_style_on_sheet(K, 1, 1, R("A1:A3")).ok());
    EXPECT_EQ(m.style_copies[K], (std::map<vm::CellPos, vm::CellPos>{{{1, 1}, {1, 1}}, {{2, 1}, {1, 1}}, {{3, 1}, {1, 1}}}));
    // Row edits merge by the same rule as cell edits: the second call names no fill, so the first
    // one's FF0000 survives it.
    m.set_row_style_on_sheet(K, 4, fill);
    m.set_row_style_on_sheet(K, 4, named);
    EXPECT_EQ(m.row_style_edits[K][4].fill, "FF0000");
    EXPECT_EQ(m.row_style_edits[K][4].named_style, "Good");

    // Edits are kept per cell, and this range has 16,384 x 1,048,576 cells, about 17 billion
    // entries. The call has to refuse it with an error instead of filling the map.
    auto big = m.set_style_on_sheet(K, R("A1:XFD1048576"), fill);
    ASSERT_FALSE(big.ok());
    EXPECT_NE(big.error().find("too large to style"), std::string::npos);
}

TEST(VmRangesStyles, NumberFormatsReadBackAtOnceAndSizesComeFromTheFile) {
    Vm m;
    // One call writes to two places: the format that reads see at once and the edit kept beside
    // it. A cell that has neither reads back as nullopt, not as "General".
    ASSERT_TRUE(m.set_number_format_on_sheet(K, R("B2"), "0.00%").ok());
    EXPECT_EQ(m.get_cell_number_format(2, 2), "0.00%");
    EXPECT_EQ((m.number_format_edits[K][{2, 2}]), "0.00%");
    EXPECT_FALSE(m.get_cell_number_format(1, 1));
    m.row_heights[K][3] = 21.5;
    // An entry is first column, last column, width. Both entries cover column 4 and the earlier
    // one wins, giving 9.0 and not 30.0; column 6 lies in neither and has no width.
    m.column_widths[K] = {{2, 5, 9.0}, {4, 4, 30.0}};
    EXPECT_EQ(m.row_height_on_sheet(K, 3), 21.5);
    EXPECT_FALSE(m.row_height_on_sheet(K, 4));
    EXPECT_EQ(m.column_width_on_sheet(K, 4), 9.0);
    EXPECT_FALSE(m.column_width_on_sheet(K, 6));
}

// A date entered where the cell shows General gives it the short date
// format (its edit too, for the saver), and a text typed as a percent, a
// time, ... the format it was typed in; any other format, and a value that
// is no date typed as nothing, leave the cell as it was.
TEST(VmRangesStyles, AnEnteredDateFormatsOnlyACellShowingGeneral) {
    using verdamo_types::Variant;
    // Both hold the same serial number, so the cases below can differ only through the type of the
    // value: a plain 45306 must not be taken for a date.
    const Variant date = Variant::date(45306), number(45306.0);
    // No value in before means that the cell has no format at all, and an empty typed means that
    // the text carried no format of its own.
    struct Case {
        std::optional<std::string> before;
        Variant value;
        std::string_view typed;
        std::optional<std::string> after;
    };
    // " GENERAL " shows that blanks around the name and letter case do not matter. With "0.00" in
    // place, neither a date nor a typed "0%" changes the format.
    const Case cases[] = {
        {std::nullopt, date, "", "m/d/yyyy"}, {"General", date, "", "m/d/yyyy"}, {" GENERAL ", date, "", "m/d/yyyy"},
        {"0.00", date, "", "0.00"},           {"yyyy-mm-dd", date, "", "yyyy-mm-dd"},
        {std::nullopt, number, "", std::nullopt}, {"General", number, "", "General"},
        {std::nullopt, number, "0%", "0%"},   {"General", number, "h:mm", "h:mm"}, {"0.00", number, "0%", "0.00"},
    };
    for (const Case& c : cases) {
        Vm m;
        // The old format goes straight into number_formats, without a setter, so that an entry
        // found in number_format_edits later can only come from format_entry.
        if (c.before) m.number_formats[K][{1, 1}] = *c.before;
        m.format_entry(K, 1, 1, c.value, c.typed);
        EXPECT_EQ(m.get_cell_number_format(1, 1), c.after) << c.before.value_or("none");
        // An edit is expected exactly when the format changed; an entry for an unchanged cell
        // would fail the count.
        const bool edited = c.after != c.before;
        EXPECT_EQ(m.number_format_edits[K].count({1, 1}), edited ? 1u : 0u);
    }
}

TEST(VmRangesHidden, OneLineRunsAreKeptAsGiven) {
    Vm m;
    // Row 6 comes twice, and the second time adds nothing because a run already holds it.
    // Neighbouring rows are not joined into {5, 7}.
    for (uint32_t r : {5u, 6u, 7u, 6u}) m.set_row_hidden_on_sheet(K, r, true);
    EXPECT_EQ(m.hidden_lines[K].rows, (Runs{{5, 5}, {6, 6}, {7, 7}}));
    EXPECT_EQ(m.hidden_rows_on_sheet(K), (std::vector<uint32_t>{5, 6, 7}));
    m.set_column_hidden_on_sheet(K, 3, true);
    EXPECT_EQ(m.hidden_columns_on_sheet(K), (std::vector<uint32_t>{3}));
    // Showing a line on a sheet without a record creates none.
    m.set_row_hidden_on_sheet("other", 2, false);
    EXPECT_EQ(m.hidden_lines.count("other"), 0u);
}

TEST(VmRangesHidden, ShowingSplitsShrinksOrDropsRuns) {
    struct Case {
        Runs runs;
        uint32_t show;
        Runs after;
    };
    const Case cases[] = {
        {{{3, 8}}, 5, {{3, 4}, {6, 8}}},
        {{{3, 8}}, 3, {{4, 8}}},
        {{{3, 8}}, 8, {{3, 7}}},
        {{{3, 8}}, 9, {{3, 8}}},
        {{{3, 3}, {1, 9}}, 3, {{1, 2}, {4, 9}}},
        {{{9, 2}, {4, 4}}, 4, {{9, 2}}},
    };
    for (const Case& c : cases) {
        Vm m;
        m.hidden_lines[K].rows = c.runs;
        // The runs were assigned directly, so the index has to be told before the next call relies
        // on it.
        m.hidden_lines[K].invalidate_index();
        m.set_row_hidden_on_sheet(K, c.show, false);
        EXPECT_EQ(m.hidden_lines[K].rows, c.after) << "show " << c.show;
        // The plain function, which takes no index, must give the same runs as the indexed path.
        EXPECT_EQ(vm::remove_unit_from_intervals(c.runs, c.show), c.after);
    }
    // Hiding a line inside a run changes nothing.
    Vm m;
    m.hidden_lines[K].rows = {{3, 8}};
    m.set_row_hidden_on_sheet(K, 5, true);
    EXPECT_EQ(m.hidden_lines[K].rows, (Runs{{3, 8}}));
}

TEST(VmRangesHidden, IndexFollowsRunsEditedElsewhere) {
    Vm m;
    m.set_row_hidden_on_sheet(K, 4, true);
    // Another writer appends a run: the fingerprint notices.
    m.hidden_lines[K].rows.push_back({10, 12});
    // Row 11 lies inside the appended {10, 12}. An index that still knew only {4, 4} would add a
    // needless {11, 11}.
    m.set_row_hidden_on_sheet(K, 11, true);
    EXPECT_EQ(m.hidden_lines[K].rows, (Runs{{4, 4}, {10, 12}}));
    // A shift in place is announced.
    m.hidden_lines[K].rows = {{5, 5}, {10, 12}};
    m.hidden_lines[K].invalidate_index();
    // With an index still built on {4, 4}, row 5 would not be found and would stay hidden.
    m.set_row_hidden_on_sheet(K, 5, false);
    EXPECT_EQ(m.hidden_lines[K].rows, (Runs{{10, 12}}));
}

TEST(VmRangesHidden, RowInsertionsKeepTheIndexInStep) {
    Vm m;
    for (uint32_t r : {5u, 20u, 6u}) m.set_row_hidden_on_sheet(K, r, true);
    // Only the middle run moves, so size and end runs alone would not notice.
    ASSERT_TRUE(m.insert_rows_on_sheet(K, 10, 2).ok());
    EXPECT_EQ(m.hidden_lines[K].rows, (Runs{{5, 5}, {22, 22}, {6, 6}}));
    // The run moved from 20 to 22. An index left behind would miss 22 here, and would then take 20
    // for already hidden in the next call and add nothing.
    m.set_row_hidden_on_sheet(K, 22, false);
    m.set_row_hidden_on_sheet(K, 20, true);
    EXPECT_EQ(m.hidden_rows_on_sheet(K), (std::vector<uint32_t>{5, 6, 20}));
}

// Three ways to apply the same changes are compared: one line at a time with an index, the plain
// rules without one, and the batch call. Whole run lists are compared, so order and splits must
// agree too, not just which lines are hidden. The fixed seed makes a failing round repeatable.
TEST(VmRangesHidden, BatchEqualsOneLineAtATime) {
    std::mt19937 rng(12);
    for (int round = 0; round < 300; ++round) {
        Runs runs;
        const int n = int(rng() % 6);
        for (int i = 0; i < n; ++i) {
            const uint32_t s = 1 + rng() % 30, len = rng() % 6;
            // About one run in ten is reversed, such as {8, 5}, and holds no line. The others may
            // overlap and come in no order, as in the hand-written cases.
            runs.push_back(rng() % 10 == 0 ? Interval{s + 3, s} : Interval{s, s + len});
        }
        std::vector<std::pair<uint32_t, bool>> lines;
        for (uint32_t line = 1; line <= 40; ++line) {
            // About two thirds of the lines get a change, in ascending order and each at most
            // once.
            if (rng() % 3) lines.push_back({line, rng() % 2 == 0});
        }
        Runs one = runs;
        vm::HiddenLineIndex ix1;
        for (const auto& [line, hide] : lines) {
            if (hide) {
                vm::hide_line(one, ix1, line);
            } else {
                vm::show_line(one, ix1, line);
            }
        }
        // The plain rules, without any index.
        Runs plain = runs;
        for (const auto& [line, hide] : lines) {
            bool held = false;
            for (const Interval& r : plain) held = held || (r.start <= line && line <= r.end);
            // A newly hidden line goes to the end as a run of its own and is never merged with a
            // neighbour; the other two ways must produce the same list.
            if (hide && !held) plain.push_back({line, line});
            if (!hide) plain = vm::remove_unit_from_intervals(plain, line);
        }
        Runs batch = runs;
        vm::HiddenLineIndex ix2;
        vm::set_lines_hidden(batch, ix2, lines);
        ASSERT_EQ(one, plain) << "round " << round;
        ASSERT_EQ(batch, plain) << "round " << round;
        // Runs end at 35 at most and changed lines at 40, so going on to 45 also asks about lines
        // past all runs. It reuses ix2 from the batch call, which checks that this index still
        // fits the changed runs.
        for (uint32_t line = 1; line <= 45; ++line) {
            bool held = false;
            for (const Interval& r : plain) held = held || (r.start <= line && line <= r.end);
            ASSERT_EQ(vm::line_hidden(batch, ix2, line), held) << "round " << round << " line " << line;
        }
    }
}

TEST(VmRangesVisible, RunsClippingAndGroups) {
    // {3, 4} and {4, 6} overlap and together hide 3 to 6, and {9, 12} reaches past the end of the
    // range. That leaves 1 to 2 and 7 to 8.
    EXPECT_EQ(vm::visible_runs(1, 10, {{3, 4}, {4, 6}, {9, 12}}), (Runs{{1, 2}, {7, 8}}));
    EXPECT_EQ(vm::visible_runs(1, 10, {}), (Runs{{1, 10}}));
    EXPECT_EQ(vm::visible_runs(1, 10, {{1, 10}}), Runs{});
    // The hidden runs need not be sorted. The last one ends at the largest uint32_t, where adding
    // one would wrap to 0, so it must not disturb the result.
    EXPECT_EQ(vm::visible_runs(1, 10, {{9, 12}, {2, 2}, {0xFFFFFFFFu, 0xFFFFFFFFu}}), (Runs{{1, 1}, {3, 8}}));
    EXPECT_EQ(vm::clip_intervals({{1, 3}, {5, 9}, {12, 15}}, 2, 10), (Runs{{2, 3}, {5, 9}}));
    const std::vector<std::vector<vm::Rect>> groups = {{R("A1:B2")}, {R("D4"), R("A2:A9")}, {R("Z1")}};
    // Row 2, column 1 is A2. It lies in the first group and in the second rectangle of the second
    // group, so both group positions, counted from 0, are returned.
    EXPECT_EQ(vm::format_group_ids(groups, 2, 1), (std::vector<size_t>{0, 1}));
    EXPECT_EQ(vm::format_group_ids(std::nullopt, 2, 1), std::vector<size_t>{});
}
