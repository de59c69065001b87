#pragma once
// The bounded channel between a stream reader's worker and its reader: one
// sender, one receiver, a few items in flight. Dropping either end tells the
// other: a send after the receiver is gone fails, so the worker stops; a
// receive after the sender is gone and the queue is empty reports the end.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "types/variant.h"

namespace stream {

struct StreamRow {
    uint32_t number = 0;
    std::vector<verdamo_types::Variant> values;
};

// A row, or the text of the failure that ended the stream.
using StreamItem = std::variant<StreamRow, std::string>;

struct ChannelState;

class RowSender {
public:
    explicit RowSender(std::shared_ptr<ChannelState> state) : state_(std::move(state)) {}
    RowSender(RowSender&&) noexcept = default;
    RowSender& operator=(RowSender&&) noexcept;
    ~RowSender();

    // Blocks while the channel is full; false (item dropped) once the
    // receiver is gone.
    bool send(StreamItem item);

private:
    void disconnect();
    std::shared_ptr<ChannelState> state_;
};

class RowReceiver {
public:
    explicit RowReceiver(std::shared_ptr<ChannelState> state) : state_(std::move(state)) {}
    RowReceiver(RowReceiver&&) noexcept = default;
    RowReceiver& operator=(RowReceiver&&) noexcept;
    ~RowReceiver();

    enum class Outcome : uint8_t { Item, Ended, TimedOut };
    // Waits for the next item, until the deadline when there is one.
    Outcome receive(StreamItem& out, std::optional<std::chrono::steady_clock::time_point> deadline);

private:
    void disconnect();
    std::shared_ptr<ChannelState> state_;
};

std::pair<RowSender, RowReceiver> make_row_channel(size_t capacity);

}  // namespace stream
