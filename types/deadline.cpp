#include "types/deadline.h"

#include <string>

namespace verdamo_types {

Status DeadlineProbe::check(const Instant& deadline, const std::atomic<bool>* cancel) {
    if (trip_ == Trip::None) {
        if (cancel && cancel->load(std::memory_order_relaxed)) {
            trip_ = Trip::Canceled;
        } else if (deadline && Clock::now() >= *deadline) {
            trip_ = Trip::Timeout;
        } else {
            return {};
        }
    }
    return failure();
}

Failure DeadlineProbe::failure() const {
    return fail(std::string(trip_ == Trip::Canceled ? cancel_message_ : timeout_message_));
}

}  // namespace verdamo_types
