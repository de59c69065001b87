// The deadline probe: when it reads the clock and asks the host, what
// sticks, the job a thread runs, and the work that ticks it (formulas,
// recalculation, macros and saving here; reading has its own tests).
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "interrupt_host.h"
#include "reader/read_entry.h"
#include "reader/read_options.h"
#include "reader/xml_limits.h"
#include "save/save_dispatch.h"
#include "save/shared_string_index.h"
#include "save/worksheet_writer.h"
#include "types/deadline.h"
#include "types/limits.h"
#include "vba/parser.h"
#include "vm/vm.h"

using verdamo_types::DeadlineProbe;
using verdamo_types::DEADLINE_CADENCE;
using verdamo_types::Variant;

namespace {

using Clock = DeadlineProbe::Clock;
constexpr std::string_view TIMEOUT = "T: late";
constexpr std::string_view CANCELED = "C: canceled";

// Ticks until the first failure (0: none within `limit`), and its message.
std::pair<uint32_t, std::string> first_failure(DeadlineProbe& p, const DeadlineProbe::Instant& deadline,
                                               const std::atomic<bool>* flag, uint32_t limit) {
    for (uint32_t i = 1; i <= limit; ++i) {
        auto s = p.tick(deadline, flag);
        if (!s.ok()) return {i, s.error()};
    }
    return {0, ""};
}

TEST(DeadlineProbe, ReadsOnTheCadenceAndStaysTripped) {
    const auto past = Clock::now() - std::chrono::seconds(1);
    const auto future = Clock::now() + std::chrono::hours(1);
    std::atomic<bool> set{true}, clear{false};
    struct Case {
        const char* what;
        DeadlineProbe::Instant deadline;
        const std::atomic<bool>* flag;
        uint32_t at;  // tick of the first failure, 0 for none
        std::string_view message;
    };
    const std::vector<Case> cases = {
        {"no deadline, no flag", std::nullopt, nullptr, 0, ""},
        {"deadline ahead", future, &clear, 0, ""},
        {"deadline passed: noticed on the cadence, not before", past, nullptr, DEADLINE_CADENCE, TIMEOUT},
        {"flag set", std::nullopt, &set, DEADLINE_CADENCE, CANCELED},
        {"flag before deadline", past, &set, DEADLINE_CADENCE, CANCELED},
    };
    for (const Case& c : cases) {
        DeadlineProbe p(TIMEOUT, CANCELED);
        auto [at, message] = first_failure(p, c.deadline, c.flag, 3 * DEADLINE_CADENCE);
        EXPECT_EQ(at, c.at) << c.what;
        EXPECT_EQ(message, c.message) << c.what;
        EXPECT_EQ(p.tripped(), c.at != 0) << c.what;
        if (c.at == 0) continue;
        // Sticky: the next tick fails at once, even with the deadline gone.
        auto again = p.tick(std::nullopt);
        ASSERT_FALSE(again.ok()) << c.what;
        EXPECT_EQ(again.error(), c.message) << c.what;
    }
}

TEST(DeadlineProbe, RearmKeepsTheCountAndCheckReadsNow) {
    const auto past = Clock::now() - std::chrono::seconds(1);
    DeadlineProbe p(TIMEOUT);
    // 100 ticks of an earlier job without a deadline count towards the next read.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(p.tick(std::nullopt).ok());
    EXPECT_EQ(first_failure(p, past, nullptr, 1000).first, DEADLINE_CADENCE - 100);
    p.rearm();
    EXPECT_FALSE(p.tripped());
    EXPECT_EQ(first_failure(p, past, nullptr, 1000).first, DEADLINE_CADENCE);

    DeadlineProbe now(TIMEOUT);
    EXPECT_TRUE(now.check(std::nullopt).ok());
    EXPECT_EQ(now.check(past).error(), TIMEOUT);
    EXPECT_TRUE(now.tripped());
}

// A pass ended by the deadline keeps what it has not evaluated due: the next
// pass without one brings every formula up to date.
TEST(DeadlineProbe, RecalculationStopsAtTheRunDeadlineAndResumesLater) {
    vm::Vm m;
    ASSERT_TRUE(m.set_calc_mode(true).ok());
    constexpr uint32_t ROWS = 3 * DEADLINE_CADENCE;
    ASSERT_TRUE(m.set_cell_value(1, 2, Variant(int64_t{1})).ok());
    for (uint32_t r = 1; r <= ROWS; ++r) ASSERT_TRUE(m.set_cell_formula(r, 1, "=B1*2").ok());
    ASSERT_TRUE(m.recalculate_all().ok());
    ASSERT_TRUE(m.set_cell_value(1, 2, Variant(int64_t{5})).ok());

    m.deadline = Clock::now() - std::chrono::seconds(1);
    auto late = m.recalculate_all();
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error(), limits::VBA_TIMEOUT.message);
    EXPECT_TRUE(m.deadline_probe.tripped());
    const auto* cells = m.cells_by_key(m.sheet_order.front());
    EXPECT_EQ(cells->find(ROWS, 1)->value, Variant(int64_t{2}));  // not reached

    m.deadline.reset();
    m.deadline_probe.rearm();
    ASSERT_TRUE(m.recalculate_all().ok());
    for (uint32_t r = 1; r <= ROWS; ++r) EXPECT_EQ(cells->find(r, 1)->value, Variant(int64_t{10})) << r;
}

TEST(DeadlineProbe, SheetWriterStopsAtTheJobsDeadline) {
    vm::Vm m;
    for (uint32_t r = 1; r <= 2 * DEADLINE_CADENCE; ++r) ASSERT_TRUE(m.set_cell_value(r, 1, Variant(1.0)).ok());
    const std::string key = m.sheet_order.front();
    save::SharedStringIndex index = save::build_shared_string_index(m, m.sheet_order);
    DeadlineProbe probe(TIMEOUT);
    DeadlineProbe::Instant deadline = Clock::now() + std::chrono::hours(1);
    const verdamo_types::JobScope job(probe, deadline);
    save::SheetWriteInputs in;
    save::StringXmlSink sink;
    ASSERT_TRUE(save::write_xlsx_sheet(m, key, index, in, sink).ok());

    deadline = Clock::now() - std::chrono::seconds(1);
    save::StringXmlSink late;
    auto s = save::write_xlsx_sheet(m, key, index, in, late);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), TIMEOUT);
}

// Reading a part's XML stops at the deadline both in the whole-text scans
// before the first event (one long text node) and on the events' cadence
// (a short text of many events).
TEST(DeadlineProbe, XmlChecksStopAtTheReadDeadline) {
    reader::ReadBudget late;
    late.deadline = Clock::now() - std::chrono::seconds(1);
    const std::string one_long_node = "<a>" + std::string(1 << 20, 't') + "</a>";
    const std::string many_events = "<r>" + std::string(3 * DEADLINE_CADENCE, ' ') + [] {
        std::string x;
        for (uint32_t i = 0; i < 3 * DEADLINE_CADENCE; ++i) x += "<b/>";
        return x;
    }() + "</r>";
    for (const std::string* text : {&one_long_node, &many_events}) {
        EXPECT_TRUE(reader::validate_xml_budget("p.xml", *text).ok());
        reader::ReadBudget b = late;
        auto s = reader::validate_xml_budget("p.xml", *text, &b);
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error(), limits::READ_TIMEOUT.message);
    }
}

}  // namespace

namespace {

using test_hosts::Host;

}  // namespace

// The host is asked on the cadence, after the flag and the deadline, only on
// the thread that installed it, and not again once the probe has tripped.
TEST(DeadlineProbe, HostInterruptsOnTheCadence) {
    const auto past = Clock::now() - std::chrono::seconds(1);
    std::atomic<bool> set{true};
    struct Case {
        const char* what;
        DeadlineProbe::Instant deadline;
        const std::atomic<bool>* flag;
        uint32_t stop_at;
        uint32_t at;  // tick of the first failure, 0 for none
        std::string_view message;
        uint32_t polls;
    };
    const std::vector<Case> cases = {
        {"host never stops", std::nullopt, nullptr, 0, 0, "", 3},
        {"host stops at its second poll", std::nullopt, nullptr, 2, 2 * DEADLINE_CADENCE,
         limits::INTERRUPTED.message, 2},
        {"the deadline comes first", past, nullptr, 1, DEADLINE_CADENCE, TIMEOUT, 0},
        {"the flag comes first", std::nullopt, &set, 1, DEADLINE_CADENCE, CANCELED, 0},
    };
    for (const Case& c : cases) {
        Host host{c.stop_at};
        DeadlineProbe p(TIMEOUT, CANCELED);
        {
            const verdamo_types::InterruptScope scope(host.hook);
            EXPECT_TRUE(verdamo_types::interrupt_hook_installed());
            auto [at, message] = first_failure(p, c.deadline, c.flag, 3 * DEADLINE_CADENCE);
            EXPECT_EQ(at, c.at) << c.what;
            EXPECT_EQ(message, c.message) << c.what;
            // Tripped: failing again costs no poll.
            for (int i = 0; i < 3 * int(DEADLINE_CADENCE) && at != 0; ++i) ASSERT_FALSE(p.tick(std::nullopt).ok());
            EXPECT_EQ(host.polls, c.polls) << c.what;
        }
        EXPECT_FALSE(verdamo_types::interrupt_hook_installed());
        p.rearm();
        ASSERT_TRUE(first_failure(p, std::nullopt, nullptr, 3 * DEADLINE_CADENCE).first == 0) << c.what;
        EXPECT_EQ(host.polls, c.polls) << c.what << ": polled with no hook installed";
    }
}

// Code that is handed no probe ticks the job running on its thread: none
// means nothing to stop; a scope for the running probe is nested and keeps
// its state; a scope for another probe starts a new job, then gives the
// first one back.
TEST(DeadlineProbe, JobsReachCodeThatHoldsNoProbe) {
    using verdamo_types::JobScope;
    using verdamo_types::work_state;
    using verdamo_types::work_tick;
    for (uint32_t i = 0; i < 3 * DEADLINE_CADENCE; ++i) ASSERT_TRUE(work_tick().ok());
    EXPECT_TRUE(work_state().ok());

    DeadlineProbe outer(TIMEOUT), inner(CANCELED);
    DeadlineProbe::Instant late = Clock::now() - std::chrono::seconds(1);
    const JobScope job(outer, late);
    EXPECT_TRUE(work_state().ok());
    uint32_t at = 0;
    for (uint32_t i = 1; i <= 3 * DEADLINE_CADENCE && !at; ++i)
        if (!work_tick().ok()) at = i;
    EXPECT_EQ(at, DEADLINE_CADENCE);
    EXPECT_EQ(work_state().error(), TIMEOUT);
    {
        const JobScope nested(outer, late);
        EXPECT_EQ(work_state().error(), TIMEOUT) << "a nested scope rearmed the running job";
    }
    {
        DeadlineProbe::Instant none;
        const JobScope other(inner, none);
        EXPECT_TRUE(work_state().ok());
        for (uint32_t i = 0; i < 3 * DEADLINE_CADENCE; ++i) ASSERT_TRUE(work_tick().ok());
    }
    EXPECT_EQ(work_state().error(), TIMEOUT);
}

// One expensive formula answers to the deadline from inside its kernels:
// each of these runs far past a cadence of units within a single formula,
// so without the ticks inside it would finish. Nothing is stored.
TEST(DeadlineProbe, OneExpensiveFormulaStopsInside) {
    const char* formulas[] = {
        "=MAKEARRAY(100,100,LAMBDA(r,c,r*c))",
        "=LET(f,LAMBDA(f,n,IF(n<2,n,f(f,n-1)+f(f,n-2))),f(f,20))",
        "=REDUCE(0,SEQUENCE(100000),LAMBDA(a,x,a+x))",
        "=SUMPRODUCT(SEQUENCE(1000000),SEQUENCE(1000000))",
        "=SUM(SEQUENCE(1000000)*2)",
        "=SUM(-SEQUENCE(1000000))",
        "=ROWS(SORT(RANDARRAY(300000)))",
        "=SUM(XMATCH(SEQUENCE(3000),SEQUENCE(3000)))",
    };
    for (const char* f : formulas) {
        vm::Vm m;
        ASSERT_TRUE(m.set_cell_formula(1, 2, f).ok()) << f;  // completes without a deadline
        m.deadline = Clock::now() - std::chrono::seconds(1);
        auto s = m.set_cell_formula(1, 1, f);
        ASSERT_FALSE(s.ok()) << f;
        EXPECT_EQ(s.error(), limits::VBA_TIMEOUT.message) << f;
        EXPECT_EQ(m.cells_by_key(m.sheet_order.front())->find(1, 1), nullptr) << f;
    }
}

// A pass stopped inside a formula leaves that formula's old value, and the
// next pass computes it.
TEST(DeadlineProbe, RecalculationStoppedInsideAFormulaKeepsItsOldValue) {
    vm::Vm m;
    ASSERT_TRUE(m.set_cell_value(1, 2, Variant(int64_t{1})).ok());
    ASSERT_TRUE(m.set_cell_formula(1, 1, "=SUMPRODUCT(SEQUENCE(1000000)*B1)").ok());
    ASSERT_TRUE(m.recalculate_all().ok());
    const auto* cells = m.cells_by_key(m.sheet_order.front());
    const Variant before = cells->find(1, 1)->value;
    ASSERT_TRUE(m.set_cell_value(1, 2, Variant(int64_t{2})).ok());
    m.deadline = Clock::now() - std::chrono::seconds(1);
    auto late = m.recalculate_all();
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error(), limits::VBA_TIMEOUT.message);
    EXPECT_EQ(cells->find(1, 1)->value, before);
    m.deadline.reset();
    ASSERT_TRUE(m.recalculate_all().ok());
    EXPECT_EQ(cells->find(1, 1)->value, Variant(int64_t{1'000'001'000'000}));
}

// The host's interrupt ends a macro that On Error cannot keep going, keeping
// what it wrote, and a save that leaves neither target nor temporary file.
TEST(DeadlineProbe, InterruptEndsMacrosAndSaves) {
    Host host{1};
    const verdamo_types::InterruptScope scope(host.hook);
    vm::Vm m;
    m.max_instructions.reset();
    auto program = parser::parse("Sub M()\n On Error Resume Next\n Range(\"A1\").Value = 7\n Do\n Loop\nEnd Sub\n");
    ASSERT_TRUE(program.ok());
    auto run = m.run_sub(*program, "M");
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(run.error(), limits::INTERRUPTED.message);
    EXPECT_EQ(m.cells_by_key(m.sheet_order.front())->find(1, 1)->value, Variant(int64_t{7}));

    for (uint32_t r = 1; r <= 2 * DEADLINE_CADENCE; ++r) ASSERT_TRUE(m.set_cell_value(r, 1, Variant(1.0)).ok());
    const auto dir = std::filesystem::temp_directory_path() / ("verdamo_interrupt_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (const char* name : {"out.xlsx", "out.ods"}) {
        host.polls = 0;
        auto saved = save::save_workbook_impl_with_sync(m, (dir / name).string(), false);
        ASSERT_FALSE(saved.ok()) << name;
        EXPECT_EQ(saved.error(), limits::INTERRUPTED.message) << name;
        EXPECT_TRUE(std::filesystem::is_empty(dir)) << name;
    }
    std::filesystem::remove_all(dir);
}

// A timeout in milliseconds becomes an instant that far ahead; one too far
// for the clock is its last instant, never a sum that wraps into the past.
TEST(DeadlineProbe, TimeoutsTooLargeForTheClockSaturate) {
    const auto before = Clock::now();
    const auto soon = verdamo_types::deadline_after_ms(1000);
    EXPECT_GE(soon, before + std::chrono::milliseconds(1000));
    EXPECT_LT(soon, Clock::now() + std::chrono::milliseconds(1000) + std::chrono::seconds(1));
    for (uint64_t ms : {uint64_t{10'000'000'000'000}, uint64_t{1} << 63, UINT64_MAX})
        EXPECT_EQ(verdamo_types::deadline_after_ms(ms), Clock::time_point::max()) << ms;
    DeadlineProbe p(TIMEOUT);
    EXPECT_TRUE(p.check(verdamo_types::deadline_after_ms(UINT64_MAX)).ok());
}

// Work inside a CommitScope ticks nothing, and the tick after it reads the
// clock at once: a change that must finish is never stopped part way, and a
// deadline it passed is noticed right after it.
TEST(DeadlineProbe, ACommitScopeFinishesAndTheNextTickReadsTheClock) {
    const DeadlineProbe::Instant past = Clock::now() - std::chrono::seconds(1);
    DeadlineProbe p(TIMEOUT);
    const verdamo_types::JobScope job(p, past);
    {
        const verdamo_types::CommitScope finishing;
        for (uint32_t i = 0; i < 3 * DEADLINE_CADENCE; ++i) ASSERT_TRUE(verdamo_types::work_tick().ok());
        EXPECT_TRUE(verdamo_types::work_charge(10 * DEADLINE_CADENCE).ok());
        EXPECT_TRUE(verdamo_types::work_check().ok());
    }
    auto after = verdamo_types::work_tick();
    ASSERT_FALSE(after.ok());
    EXPECT_EQ(after.error(), TIMEOUT);
}

// A load past its deadline stops while the model is built from the read,
// with the read's message.
TEST(DeadlineProbe, ALoadsDeadlineCoversTheModelBuiltFromTheRead) {
    reader::WorkbookPackage package;
    package.sheets.emplace_back().name = "One";
    package.deadline = Clock::now() - std::chrono::seconds(1);
    vm::Vm m;
    auto loaded = m.load_package("book.xlsx", std::move(package), reader::ReadOptions{});
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error(), limits::READ_TIMEOUT.message);
}
