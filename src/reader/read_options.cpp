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
    if (options.timeout_ms) b.deadline = verdamo_types::deadline_after_ms(*options.timeout_ms);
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
