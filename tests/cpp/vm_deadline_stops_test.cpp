// A deadline met inside a macro statement: the statement takes effect whole
// or not at all. Each operation is run again and again with a probe that
// reads its stop signal at every tick, told to stop at the first tick, the
// second, and so on until the statement finishes; every stop must leave the
// workbook as it was before the statement (or as after it, when the stop came
// past its end), and some stops must come from inside the operation.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "interrupt_host.h"
#include "types/address.h"
#include "types/deadline.h"
#include "types/limits.h"
#include "vm/vm.h"
#include "vm_interp_helpers.h"

namespace {

using test_hosts::Host;
using verdamo_types::Variant;

// What a statement may change of the workbook, and the ranges a macro holds.
struct Shot {
    std::map<std::string, verdamo_types::CellMap> cells;
    std::map<std::string, std::vector<std::pair<uint64_t, verdamo_types::SpillRect>>> spills;
    std::string meta;
    bool operator==(const Shot&) const = default;
};

template <typename PS>
auto sorted(const PS& per_sheet) {
    return std::map<std::string, typename PS::mapped_type>(per_sheet.begin(), per_sheet.end());
}

// Where two shots part: for a failure's message.
std::string difference(const Shot& a, const Shot& b) {
    for (const auto& [key, cells] : a.cells) {
        auto it = b.cells.find(key);
        if (it == b.cells.end()) return "sheet " + key;
        for (const auto& e : cells) {
            const auto* o = it->second.find_key(e.key);
            if (!o || !(*o == e.cell))
                return fmt::format("cell {}!{}:{} {}", key, e.row(), e.col(), e.cell.formula.value_or(""));
        }
        if (cells.size() != it->second.size()) return "cell count of " + key;
    }
    if (a.spills != b.spills) return "spills";
    size_t i = 0;
    while (i < a.meta.size() && i < b.meta.size() && a.meta[i] == b.meta[i]) ++i;
    const size_t from = a.meta.rfind('\n', i == 0 ? 0 : i - 1);
    return a.meta.substr(from == std::string::npos ? 0 : from + 1, 120) + " | " +
           b.meta.substr(from == std::string::npos ? 0 : from + 1, 120);
}

std::string rects(const std::vector<vm::Rect>& list) {
    std::string out;
    for (const vm::Rect& r : list) out += fmt::format("{}:{}-{}:{} ", r.first_row, r.first_col, r.last_row, r.last_col);
    return out;
}

// Values a stopped recalculation left due are brought up to date first: they
// wait for the next one by design.
Shot shot(vm::Vm& m) {
    EXPECT_TRUE(m.recalculate_all().ok());
    Shot s;
    for (const auto& [key, cells] : m.all_cells()) {
        s.cells.emplace(key, cells);
        if (const auto* sm = m.spills(key)) {
            auto& list = s.spills[key];
            for (const auto& [anchor, r] : *sm) list.emplace_back(anchor, r);
            std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        }
    }
    std::string& t = s.meta;
    for (const auto& [key, list] : sorted(m.merges))
        for (const auto& [a, b] : list) t += fmt::format("merge {} {}:{}-{}:{}\n", key, a.first, a.second, b.first, b.second);
    for (const auto& [key, map] : sorted(m.number_formats))
        for (const auto& [p, code] : map) t += fmt::format("fmt {} {}:{} {}\n", key, p.first, p.second, code);
    for (const auto& [key, map] : sorted(m.number_format_edits))
        for (const auto& [p, code] : map) t += fmt::format("fmt edit {} {}:{} {}\n", key, p.first, p.second, code);
    for (const auto& [key, map] : sorted(m.cell_style_edits))
        for (const auto& [p, e] : map) t += fmt::format("style {} {}:{} {}\n", key, p.first, p.second, e.font && e.font->bold ? "bold" : "");
    for (const auto& [key, blocks] : sorted(m.conditional_format_ranges))
        for (const auto& b : blocks) t += fmt::format("cf {} {}\n", key, rects(b));
    for (const auto& [key, rules] : sorted(m.data_validations))
        for (const auto& r : rules) t += fmt::format("dv {} {} {}\n", key, rects(r.sqref), r.formula1.value_or(""));
    for (const auto& [key, af] : sorted(m.autofilters)) t += fmt::format("af {} {} {}\n", key, rects({af.ref}), af.columns.size());
    for (const auto& [key, list] : sorted(m.tables))
        for (const auto& tb : list) t += fmt::format("table {} {} {}\n", key, tb.name, rects({tb.ref}));
    for (const auto& [key, v] : sorted(m.hidden_lines)) {
        for (const auto& iv : v.rows) t += fmt::format("hidden row {} {}-{}\n", key, iv.start, iv.end);
        for (const auto& iv : v.cols) t += fmt::format("hidden col {} {}-{}\n", key, iv.start, iv.end);
    }
    for (const auto& [key, map] : sorted(m.data_tables))
        for (const auto& [p, d] : map) t += fmt::format("data table {} {}:{} {}\n", key, p.first, p.second, rects({d.ref}));
    for (const auto& [key, map] : sorted(m.array_formulas))
        for (const auto& [p, r] : map) t += fmt::format("array {} {}:{} {}\n", key, p.first, p.second, rects({r}));
    for (const auto& [name, text] : std::map<std::string, std::string>(m.simple_defined_names.begin(), m.simple_defined_names.end()))
        t += fmt::format("name {} {}\n", name, text);
    for (const auto& [name, text] : std::map<std::string, std::string>(m.named_ranges.begin(), m.named_ranges.end()))
        t += fmt::format("range name {} {}\n", name, text);
    for (const auto& [name, ref] : std::map<std::string, vm::ObjectRef>(m.object_vars.begin(), m.object_vars.end()))
        if (const auto* r = std::get_if<vm::ObjectRef::Range>(&ref.value))
            t += fmt::format("held {} {} {} {}\n", name, r->range.sheet, rects(r->range.areas), r->range.deleted);
    if (m.clipboard) t += "clipboard\n";
    t += fmt::format("undo {} sheets {}\n", m.undo_depth(), fmt::join(m.sheet_order, ","));
    return s;
}

constexpr uint32_t ROWS = 1500;

// Two sheets: numbers in A and B, formulas in C reading them and the other
// sheet, a merge, number formats, a validation and conditional formats over
// the data, a name, a data table, a spill and a step of undo history.
std::unique_ptr<vm::Vm> workbook() {
    auto made = std::make_unique<vm::Vm>();
    vm::Vm& m = *made;
    m.max_instructions.reset();
    EXPECT_EQ(vm_test::run(m, "Sub Main()\n Worksheets.Add\n ActiveSheet.Name = \"Other\"\n"
                              " Range(\"A1\").Formula = \"=Sheet1!A7+1\"\n Worksheets(\"Sheet1\").Activate\nEnd Sub\n"),
              "ok");
    vm::Rows values;
    for (uint32_t r = 1; r <= ROWS; ++r) values.push_back({Variant(int64_t((r * 37) % 101)), Variant(int64_t(r % 7))});
    EXPECT_TRUE(m.write_rect("sheet1", 1, 1, values).ok());
    EXPECT_TRUE(m.begin_edit_transaction().ok());
    for (uint32_t r = 1; r <= 60; ++r) EXPECT_TRUE(m.set_cell_formula(r, 3, fmt::format("=A{}+B{}*2", r, r + 1)).ok());
    EXPECT_TRUE(m.set_cell_formula(2, 6, "=SEQUENCE(4)").ok());
    m.commit_edit_transaction();
    EXPECT_TRUE(m.set_cell_value(ROWS + 5, 1, Variant(std::string("last"))).ok());
    // Beside the block the move takes and covers: a move may not cut a merge.
    EXPECT_TRUE(m.merge_cells("sheet1", vm::Rect{20, 5, 21, 6}).ok());
    EXPECT_TRUE(m.set_number_format_on_sheet("sheet1", vm::Rect{1, 2, 400, 2}, "0.0").ok());
    reader::DataValidationRule rule;
    rule.validation_type = "whole";
    rule.operator_ = "greaterThan";
    rule.formula1 = "A1";
    EXPECT_TRUE(m.add_data_validation_on_sheet("sheet1", {vm::Rect{1, 1, 300, 1}}, rule).ok());
    m.conditional_format_ranges["sheet1"] = {{vm::Rect{1, 1, 500, 2}, vm::Rect{700, 1, 900, 1}}};
    m.simple_defined_names["data"] = "Sheet1!$A$1:$B$100";
    // A data table among the data: a write over it ends it, a stopped one not.
    m.data_tables["sheet1"][vm::CellPos{40, 2}] = reader::DataTableDef{vm::Rect{40, 2, 41, 2}, {{"t", "dataTable"}}, ""};
    EXPECT_TRUE(m.recalculate_all().ok());
    return made;
}

struct Op {
    const char* what;
    const char* statement;
    const char* setup = "";  // run before, in a macro of its own
};

// The statement follows `Set held = Range("A10:B30")`, so a range the macro
// holds follows the edit too.
const std::vector<Op> OPS = {
    {"rows inserted", "Rows(3).Insert"},
    {"rows deleted", "Rows(\"3:5\").Delete"},
    {"column inserted", "Columns(1).Insert"},
    {"column deleted", "Columns(\"B\").Delete"},
    {"cells inserted with a shift", "Range(\"A2:B2\").Insert Shift:=xlDown"},
    {"cells deleted with a shift", "Range(\"A2:B4\").Delete Shift:=xlUp"},
    {"cells deleted to the left", "Range(\"A2:A9\").Delete Shift:=xlToLeft"},
    {"number format over a block", "Range(\"A1:B1500\").NumberFormat = \"0.00\""},
    {"autofilter", "Range(\"A1:B1500\").AutoFilter Field:=1, Criteria1:=\">50\""},
    {"sort", "Range(\"A1:B1500\").Sort Key1:=Range(\"A1\")"},
    {"copy", "Range(\"A1:C1500\").Copy Range(\"H1\")"},
    {"paste special", "Range(\"H2\").PasteSpecial", "Range(\"A1:C1500\").Copy"},
    {"clear", "Range(\"A1:B1500\").ClearContents"},
    // Larger than the stored cells: the clear walks them instead.
    {"clear of a whole column", "Columns(\"A\").ClearContents"},
    {"fill", "Range(\"A1:B1500\").Value = 3"},
    // A date written gives its cell a date format: that goes back too.
    {"date fill", "Range(\"A1:B1500\").Value = #1/31/2020#"},
    {"block write", "Range(\"A1:B1500\").Value = Range(\"B1:C1500\").Value"},
    {"formula entered", "Range(\"J3\").Formula = \"=SUM(LARGE(A1:A1500,SEQUENCE(300)))\""},
    // A spill replaced: its cells go as a block (a large share of the
    // sheet), or one by one (a few among many).
    {"long spill replaced", "Range(\"K1\").Formula = \"=1\"", "Range(\"K1\").Formula2 = \"=SEQUENCE(4000)\""},
    {"short spill replaced", "Range(\"K1\").Formula = \"=1\"", "Range(\"K1\").Formula2 = \"=SEQUENCE(300)\""},
    // One statement over several areas: every area or none.
    {"fill of several areas", "Range(\"A1:A700,B300:B1500,H1\").Value = 3"},
    {"formulas over several areas", "Range(\"H1:H200,J5:J9\").Formula = \"=A1*2\""},
    // Blanks beside the data: D1:D60 and C61:D1500.
    {"blanks found and filled", "Range(\"A1:D1500\").SpecialCells(xlCellTypeBlanks).Value = 0"},
    {"union cleared with its formats", "Union(Range(\"A1:A700\"), Range(\"B300:B1500\")).Clear"},
    {"name of several areas cleared", "Range(\"Both\").ClearContents",
     "Range(\"A1:A700,B300:B1500\").Name = \"Both\""},
    {"number format over several areas", "Range(\"A1:A700,B300:B1500\").NumberFormat = \"0.00\""},
};

std::string macro(const char* statement) {
    return fmt::format("Sub Main()\n Set held = Range(\"A10:B30\")\n {}\nEnd Sub\n", statement);
}

}  // namespace

TEST(DeadlineStops, AStatementTakesEffectWholeOrNotAtAll) {
    const std::unique_ptr<vm::Vm> book = workbook();
    for (const Op& op : OPS) {
        SCOPED_TRACE(op.what);
        std::unique_ptr<vm::Vm> base = book->fork();
        if (*op.setup) {
            ASSERT_EQ(vm_test::run(*base, fmt::format("Sub Main()\n {}\nEnd Sub\n", op.setup)), "ok");
        }
        // Before: the held range set, the statement not run; after: both.
        auto before_run = base->fork();
        ASSERT_EQ(vm_test::run(*before_run, macro("x = 1")), "ok");
        const Shot before = shot(*before_run);
        Host counting;
        auto after_run = base->fork();
        uint32_t plain_polls = 0;
        {
            const verdamo_types::InterruptScope scope(counting.hook);
            after_run->deadline_probe.set_cadence(1);
            ASSERT_EQ(vm_test::run(*after_run, macro(op.statement)), "ok");
        }
        {
            Host idle;
            auto idle_run = base->fork();
            const verdamo_types::InterruptScope idle_scope(idle.hook);
            idle_run->deadline_probe.set_cadence(1);
            ASSERT_EQ(vm_test::run(*idle_run, macro("x = 1")), "ok");
            plain_polls = idle.polls;
        }
        const Shot after = shot(*after_run);
        ASSERT_FALSE(before == after) << "the statement changes nothing";
        uint32_t stopped_before = 0;
        for (uint32_t k = 1; k <= counting.polls; ++k) {
            auto m = base->fork();
            Host host{k};
            const verdamo_types::InterruptScope scope(host.hook);
            m->deadline_probe.set_cadence(1);
            const std::string r = vm_test::run(*m, macro(op.statement));
            if (r == "ok") {
                EXPECT_TRUE(shot(*m) == after) << "stop " << k << ": " << difference(shot(*m), after);
                break;
            }
            ASSERT_EQ(r, limits::INTERRUPTED.message) << "stop " << k;
            const Shot now = shot(*m);
            if (now == before) {
                ++stopped_before;
                continue;
            }
            // Stopped past the statement's end: every later stop is too.
            ASSERT_TRUE(now == after) << "stop " << k << " of " << counting.polls << " left the statement half done: "
                                      << difference(now, before) << " / " << difference(now, after);
            break;
        }
        // Stops inside the statement, not only around it.
        EXPECT_GT(stopped_before, plain_polls) << counting.polls << " polls";
    }
}

// A run stopped by its deadline leaves nothing that fails the next one.
TEST(DeadlineStops, LaterRunsOnTheSameModelWork) {
    std::unique_ptr<vm::Vm> made = workbook();
    vm::Vm& m = *made;
    m.deadline = verdamo_types::DeadlineProbe::Clock::now() - std::chrono::seconds(1);
    m.deadline_probe.set_cadence(1);
    EXPECT_EQ(vm_test::run(m, macro("Rows(3).Insert")), limits::VBA_TIMEOUT.message);
    m.deadline.reset();
    m.deadline_probe.set_cadence(verdamo_types::DEADLINE_CADENCE);
    EXPECT_EQ(vm_test::run(m, macro("Rows(3).Insert\n Range(\"A1\").Value = 5")), "ok");
    EXPECT_EQ(m.get_cell(1, 1).value(), Variant(int64_t{5}));
}

// Reads whose work grows with the sheet answer the deadline inside, not only
// at the statement's end: each polls more often than a bare statement does.
TEST(DeadlineStops, LongReadsTickInside) {
    const std::unique_ptr<vm::Vm> book = workbook();
    auto polls = [&](const char* statement) {
        auto m = book->fork();
        Host counting;
        const verdamo_types::InterruptScope scope(counting.hook);
        m->deadline_probe.set_cadence(1);
        EXPECT_EQ(vm_test::run(*m, macro(statement)), "ok") << statement;
        return counting.polls;
    };
    const uint32_t plain = polls("x = 1");
    for (const char* statement : {
             "Set r = Range(\"A1:B1500\").SpecialCells(xlCellTypeConstants)",
             "Set r = Range(\"A1\").CurrentRegion",
             // Across the empty cells below: every stored cell is looked at.
             "x = Range(\"Z1\").End(xlDown).Row",
             "x = Range(\"A1\").End(xlDown).Row",
             // A range apart from the stored cells is searched through them all.
             "Set f = Range(\"Q1:Q5\").Find(\"nowhere\")",
             "v = Range(\"A1:B1500\").Formula",
             // An empty block shows one text when no stored cell in it differs.
             "v = Range(\"A1600:B3000\").Text",
         }) {
        EXPECT_GT(polls(statement), plain + 1) << statement;
    }
}

// A name of many areas is rewritten and read an area at a time: the job's
// probe is asked throughout, not once for the whole list.
TEST(DeadlineStops, NamesOfManyAreasTickThroughout) {
    auto polls = [](uint32_t areas, const char* statement) {
        vm::Vm m;
        m.max_instructions.reset();
        std::string text;
        for (uint32_t i = 0; i < areas; ++i)
            text += fmt::format("{}Sheet1!${}${}", i ? "," : "", verdamo_types::xlsx_col_letters(1 + i % 100), 1 + i / 100);
        m.simple_defined_names["many"] = text;
        Host counting;
        const verdamo_types::InterruptScope scope(counting.hook);
        m.deadline_probe.set_cadence(1);
        EXPECT_EQ(vm_test::run(m, macro(statement)), "ok") << statement;
        return counting.polls;
    };
    for (const char* statement : {"Rows(1).Insert", "Columns(1).Insert", "x = Range(\"Many\").Count"}) {
        const uint32_t few = polls(2, statement), many = polls(10'000, statement);
        EXPECT_GE(many, few + 8) << statement;
    }
}

// Rewritten an area at a time, a long list reads as it would rewritten
// whole: each area moves with the rows, another sheet's areas stay, a
// deleted one is #REF!, and what lies between the areas is kept.
TEST(DeadlineStops, ALongListOfAreasFollowsARowEditAsAShortOneDoes) {
    vm::Vm m;
    ASSERT_TRUE(m.ensure_sheet_at("Other", std::nullopt).ok());
    std::string text, want;
    for (uint32_t i = 1; i <= 800; ++i) {
        const std::string col = verdamo_types::xlsx_col_letters(1 + i % 50);
        const char* gap = i == 1 ? "" : (i % 7 == 0 ? ", " : ",");
        if (i % 100 == 0) {
            text += fmt::format("{}Other!${}${}", gap, col, i);
            want += fmt::format("{}Other!${}${}", gap, col, i);
        } else if (i == 3) {
            text += fmt::format("{}Sheet1!$B$3", gap);  // the deleted row
            want += fmt::format("{}Sheet1!#REF!", gap);
        } else {
            text += fmt::format("{}Sheet1!${}${}:${}${}", gap, col, i, col, i + 5);
            want += fmt::format("{}Sheet1!${}${}:${}${}", gap, col, i < 3 ? i : i - 1, col, i + 4);
        }
    }
    ASSERT_GT(text.size(), 4096u);
    m.simple_defined_names["many"] = text;
    ASSERT_EQ(vm_test::run(m, "Sub Main()\n Rows(3).Delete\nEnd Sub\n"), "ok");
    EXPECT_EQ(m.simple_defined_names["many"], want);
}

namespace {

// A call from Python: the model's operation as the binding makes it, a job
// of its own without a deadline whose probe asks the host at every tick.
struct Call {
    const char* what;
    std::function<verdamo_types::Status(vm::Vm&)> call;
    std::function<void(vm::Vm&)> setup = nullptr;
};

verdamo_types::Status as_status(const verdamo_types::Result<bool>& r) {
    if (!r.ok()) return verdamo_types::Failure{r.error()};
    return {};
}

vm::Rows block(uint32_t rows, int64_t base) {
    vm::Rows out;
    for (uint32_t r = 1; r <= rows; ++r) out.push_back({Variant(base + r), Variant(base - r)});
    return out;
}

const std::vector<Call> CALLS = {
    {"sort", [](vm::Vm& m) { return m.sort_range_on_sheet("sheet1", vm::Rect{1, 1, ROWS, 3}, 2, true, false); }},
    {"rows inserted", [](vm::Vm& m) { return m.insert_rows_on_sheet("sheet1", 3, 2); }},
    {"column deleted", [](vm::Vm& m) { return m.delete_cols_on_sheet("sheet1", 2, 1); }},
    {"range moved", [](vm::Vm& m) { return m.move_range_on_sheet("sheet1", vm::Rect{1, 1, ROWS, 3}, 4, 2); }},
    {"sheet copied", [](vm::Vm& m) { return m.copy_sheet("sheet1", "Copy"); }},
    {"block written", [](vm::Vm& m) { return m.write_rect("sheet1", 1, 1, block(ROWS, 5000)); }},
    {"undo of a block write", [](vm::Vm& m) { return as_status(m.undo_edit()); },
     [](vm::Vm& m) { ASSERT_TRUE(m.write_rect("sheet1", 1, 1, block(ROWS, 5000)).ok()); }},
    {"redo of it", [](vm::Vm& m) { return as_status(m.redo_edit()); },
     [](vm::Vm& m) {
         ASSERT_TRUE(m.write_rect("sheet1", 1, 1, block(ROWS, 5000)).ok());
         ASSERT_TRUE(m.undo_edit().value());
     }},
};

verdamo_types::Status call_as_python_does(vm::Vm& m, const Call& c, test_hosts::Host& host) {
    verdamo_types::DeadlineProbe probe(limits::INTERRUPTED.message);
    probe.set_cadence(1);
    const verdamo_types::DeadlineProbe::Instant none;
    const verdamo_types::InterruptScope scope(host.hook);
    const verdamo_types::JobScope job(probe, none);
    return c.call(m);
}

}  // namespace

// An interrupt anywhere in a long call from Python: the call takes effect
// whole or not at all, its undo and redo steps included.
TEST(DeadlineStops, APythonCallTakesEffectWholeOrNotAtAll) {
    const std::unique_ptr<vm::Vm> book = workbook();
    for (const Call& c : CALLS) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<vm::Vm> base = book->fork();
        if (c.setup) c.setup(*base);
        auto before_run = base->fork();
        const Shot before = shot(*before_run);
        const std::string redo_before = fmt::format("{}", before_run->redo_depth());
        test_hosts::Host counting;
        auto after_run = base->fork();
        ASSERT_TRUE(call_as_python_does(*after_run, c, counting).ok());
        const Shot after = shot(*after_run);
        ASSERT_FALSE(before == after) << "the call changes nothing";
        uint32_t stopped = 0;
        for (uint32_t k = 1; k <= counting.polls; ++k) {
            auto m = base->fork();
            test_hosts::Host host{k};
            const verdamo_types::Status r = call_as_python_does(*m, c, host);
            if (r.ok()) {
                EXPECT_TRUE(shot(*m) == after) << "stop " << k << ": " << difference(shot(*m), after);
                break;
            }
            ASSERT_EQ(r.error(), limits::INTERRUPTED.message) << "stop " << k;
            const Shot now = shot(*m);
            ASSERT_TRUE(now == before) << "stop " << k << " of " << counting.polls << " changed the workbook: "
                                       << difference(now, before);
            EXPECT_EQ(fmt::format("{}", m->redo_depth()), redo_before) << "stop " << k;
            ++stopped;
        }
        EXPECT_GT(stopped, 1u) << counting.polls << " polls";
    }
}
