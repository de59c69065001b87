#include "reader/read_options.h"

#include <limits>

namespace reader {

using verdamo_types::fail;
using verdamo_types::failf;

Status ReadOptions::validate() const {
    if (max_work_units && *max_work_units == 0) return fail("max_work_units must be greater than zero");
    if (timeout_ms && *timeout_ms == 0) return fail("read timeout_ms must be greater than zero");
    return {};
}

ReadBudget ReadBudget::from_options(const ReadOptions& options) {
    ReadBudget b;
    b.max_work_units = options.max_work_units;
    if (options.timeout_ms) {
        uint64_t ms = *options.timeout_ms;
        auto now = Clock::now();
        // Clamp far deadlines so the addition cannot overflow the clock's range.
        auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
        if (ms >= static_cast<uint64_t>(room.count())) {
            b.deadline = Clock::time_point::max();
        } else {
            b.deadline = now + std::chrono::seconds(ms / 1000) + std::chrono::nanoseconds((ms % 1000) * 1'000'000);
        }
    }
    b.cancellation = options.cancellation;
    return b;
}

ReadBudget ReadBudget::default_budget() {
    ReadBudget b;
    b.max_work_units = DEFAULT_MAX_WORK_UNITS;
    return b;
}

Status ReadBudget::check() const { return probe.check(deadline, cancellation.get()); }

Status ReadBudget::charge(uint64_t units, std::string_view label) {
    if (units > std::numeric_limits<uint64_t>::max() - work_used)
        return fail(std::string(limits::READ_WORK_OVERFLOW.message));
    work_used += units;
    if (max_work_units && work_used > *max_work_units)
        return failf(limits::READ_WORK_UNITS.message, label, work_used,
                     *max_work_units);
    return {};
}

uint64_t entry_work_cost(uint64_t uncompressed_size) {
    if (uncompressed_size > std::numeric_limits<uint64_t>::max() - ENTRY_WORK_OVERHEAD)
        return std::numeric_limits<uint64_t>::max();
    return uncompressed_size + ENTRY_WORK_OVERHEAD;
}

}  // namespace reader
