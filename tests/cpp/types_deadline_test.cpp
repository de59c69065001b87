// The deadline probe: when it reads the clock, what sticks, and the passes
// that tick it (recalculation and the sheet writer here; reading and macro
// runs have their own tests).
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reader/read_options.h"
#include "reader/xml_limits.h"
#include "save/shared_string_index.h"
#include "save/worksheet_writer.h"
#include "types/deadline.h"
#include "types/limits.h"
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
    EXPECT_EQ(m.timeout_strikes, 1u);
    const auto* cells = m.cells_by_key(m.sheet_order.front());
    EXPECT_EQ(cells->find(ROWS, 1)->value, Variant(int64_t{2}));  // not reached

    m.deadline.reset();
    m.deadline_probe.rearm();
    ASSERT_TRUE(m.recalculate_all().ok());
    for (uint32_t r = 1; r <= ROWS; ++r) EXPECT_EQ(cells->find(r, 1)->value, Variant(int64_t{10})) << r;
}

TEST(DeadlineProbe, SheetWriterStopsAtItsDeadline) {
    vm::Vm m;
    for (uint32_t r = 1; r <= 2 * DEADLINE_CADENCE; ++r) ASSERT_TRUE(m.set_cell_value(r, 1, Variant(1.0)).ok());
    const std::string key = m.sheet_order.front();
    save::SharedStringIndex index = save::build_shared_string_index(m, m.sheet_order);
    DeadlineProbe probe(TIMEOUT);
    save::SheetWriteInputs in;
    in.probe = &probe;
    in.deadline = Clock::now() + std::chrono::hours(1);
    save::StringXmlSink sink;
    ASSERT_TRUE(save::write_xlsx_sheet(m, key, index, in, sink).ok());

    in.deadline = Clock::now() - std::chrono::seconds(1);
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
