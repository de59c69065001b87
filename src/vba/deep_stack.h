#pragma once
// Runs a deeply recursive task (parsing a tree up to its depth limit) on a
// private stack, on the calling thread, so that the caller's stack size (a
// small thread stack, say) never decides whether it succeeds.
#include <cstddef>

namespace parser {

inline constexpr size_t DEEP_STACK_BYTES = size_t{256} << 20;  // reserved, touched lazily

// Calls fn(arg) on a private stack of DEEP_STACK_BYTES. fn must not throw.
// When no such stack can be had, fn runs on the current stack instead.
void call_with_deep_stack(void (*fn)(void*), void* arg);

}  // namespace parser
