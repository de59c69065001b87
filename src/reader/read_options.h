#pragma once
// Options and the running budget of one workbook read: a ceiling on work
// units, a deadline on the monotonic clock and a cancellation flag that
// another thread may set.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "types/deadline.h"
#include "types/result.h"

namespace reader {

using verdamo_types::Result;
using verdamo_types::Status;

// Shared between the caller (the Python ReadCancellation object) and every
// budget made for the read; any thread may set it.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

enum class ExternalLinksPolicy : uint8_t {
    Preserve = 0,
    Reject = 1,
    Drop = 2,
};

inline constexpr std::string_view EXTERNAL_LINKS_REJECTED =
    "external workbook links are present and external_links policy is reject";

// A work unit is a byte of declared uncompressed entry size; each entry also
// costs a fixed overhead so that many tiny entries still add up.
inline constexpr uint64_t ENTRY_WORK_OVERHEAD = 4096;
inline constexpr uint64_t DEFAULT_MAX_WORK_UNITS = limits::READ_WORK_UNITS.value;

struct ReadOptions {
    std::optional<uint64_t> max_work_units;
    std::optional<uint64_t> timeout_ms;
    CancelFlag cancellation;
    ExternalLinksPolicy external_links = ExternalLinksPolicy::Preserve;

    Status validate() const;
};

struct ReadBudget {
    using Clock = std::chrono::steady_clock;

    std::optional<uint64_t> max_work_units;
    std::optional<Clock::time_point> deadline;
    CancelFlag cancellation;
    uint64_t work_used = 0;
    // Reads the clock and the flag for check() and tick(); a read is one job,
    // so a const budget may still count its ticks.
    mutable verdamo_types::DeadlineProbe probe{limits::READ_TIMEOUT.message, limits::READ_CANCELED.message};

    // Starts the deadline now.
    static ReadBudget from_options(const ReadOptions& options);
    // For reads that take no options: the default ceiling, no deadline, no flag.
    static ReadBudget default_budget();

    // The flag, then the deadline, read now: between entries and chunks.
    Status check() const;
    // The same on the shared cadence: once per XML event or row.
    Status tick() const { return probe.tick(deadline, cancellation.get()); }
    // Whether ticking can stop anything: a deadline, a flag, or a host that
    // may interrupt the read (types/deadline.h).
    bool watched() const { return deadline || cancellation || verdamo_types::interrupt_hook_installed(); }
    Status charge(uint64_t units, std::string_view label);
};

// Entry cost: declared size plus the per-entry overhead, saturating.
uint64_t entry_work_cost(uint64_t uncompressed_size);

}  // namespace reader
