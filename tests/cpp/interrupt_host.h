#pragma once
// A host for the deadline probe's interrupt hook in tests.
#include <cstdint>

#include "types/deadline.h"

namespace test_hosts {

// A host that asks to stop at its `stop_at`-th poll (0: never), counting polls.
struct Host {
    uint32_t stop_at = 0;
    uint32_t polls = 0;
    verdamo_types::InterruptHook hook{&Host::poll, this};
    static bool poll(void* p) {
        auto* h = static_cast<Host*>(p);
        return ++h->polls == h->stop_at;
    }
};

}  // namespace test_hosts
