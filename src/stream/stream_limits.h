#pragma once
// The limits of row streaming in one place, the kinds of failure the stream
// layer reports (the binding picks the Python exception from the kind), and
// the one clock reading behind the reader's wait limit.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "types/address.h"

namespace stream {

// Reader.
inline constexpr size_t DEFAULT_MAX_ROW_BYTES = 16'777'216;
inline constexpr size_t DEFAULT_MAX_COLUMNS = verdamo_types::MAX_COLS;
inline constexpr size_t CHANNEL_CAPACITY = 2;     // rows the worker may run ahead
inline constexpr size_t READ_BUFFER_BYTES = 65'536;

// Writer.
inline constexpr size_t DEFAULT_MAX_PENDING_BYTES = 67'108'864;
inline constexpr size_t BOUNDED_DEFAULT_MAX_ROW_BYTES = 16'777'216;
inline constexpr size_t BOUNDED_DEFAULT_MAX_WORK_BYTES = 1'073'741'824;
inline constexpr size_t SHEET_MAX_ROWS = verdamo_types::MAX_ROWS;
inline constexpr size_t SHEET_MAX_COLUMNS = verdamo_types::MAX_COLS;
inline constexpr size_t VALUE_OVERHEAD_BYTES = 56;  // per value in the admission estimate

enum class StreamFailureKind : uint8_t {
    Value,    // an option or argument out of range
    OS,       // file, package, worker or output failures
    Memory,   // a writer admission limit
    Timeout,  // the reader's wait for a row ran out
};

struct StreamFailure {
    StreamFailureKind kind = StreamFailureKind::OS;
    std::string message;
};

inline StreamFailure value_failure(std::string m) { return {StreamFailureKind::Value, std::move(m)}; }
inline StreamFailure os_failure(std::string m) { return {StreamFailureKind::OS, std::move(m)}; }
inline StreamFailure memory_failure(std::string m) { return {StreamFailureKind::Memory, std::move(m)}; }

// A value or the failure that stopped it.
template <typename T>
class [[nodiscard]] StreamResult {
public:
    StreamResult(T v) : v_(std::in_place_index<0>, std::move(v)) {}
    StreamResult(StreamFailure f) : v_(std::in_place_index<1>, std::move(f)) {}

    bool ok() const { return v_.index() == 0; }
    T& value() { return std::get<0>(v_); }
    const StreamFailure& failure() const { return std::get<1>(v_); }

private:
    std::variant<T, StreamFailure> v_;
};

struct StreamOk {};
using StreamStatus = StreamResult<StreamOk>;

// When a wait of timeout_ms started now must give up: none for no limit, and
// none for a limit beyond any real wait (so adding it cannot overflow).
inline std::optional<std::chrono::steady_clock::time_point> wait_deadline(std::optional<uint64_t> timeout_ms) {
    constexpr uint64_t FOREVER_MS = uint64_t{1} << 40;  // about 35 years
    if (!timeout_ms || *timeout_ms >= FOREVER_MS) return std::nullopt;
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(*timeout_ms);
}

}  // namespace stream
