#include "stream/row_channel.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace stream {

struct ChannelState {
    std::mutex mutex;
    std::condition_variable changed;  // an item, a free slot or a dropped end
    std::deque<StreamItem> queue;
    size_t capacity = 1;
    bool sender_alive = true;
    bool receiver_alive = true;
};

RowSender& RowSender::operator=(RowSender&& o) noexcept {
    if (this != &o) {
        disconnect();
        state_ = std::move(o.state_);
    }
    return *this;
}

RowSender::~RowSender() { disconnect(); }

void RowSender::disconnect() {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mutex);
        state_->sender_alive = false;
    }
    state_->changed.notify_all();
    state_.reset();
}

bool RowSender::send(StreamItem item) {
    if (!state_) return false;
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return !state_->receiver_alive || state_->queue.size() < state_->capacity; });
    if (!state_->receiver_alive) return false;
    state_->queue.push_back(std::move(item));
    lock.unlock();
    state_->changed.notify_all();
    return true;
}

RowReceiver& RowReceiver::operator=(RowReceiver&& o) noexcept {
    if (this != &o) {
        disconnect();
        state_ = std::move(o.state_);
    }
    return *this;
}

RowReceiver::~RowReceiver() { disconnect(); }

void RowReceiver::disconnect() {
    if (!state_) return;
    std::deque<StreamItem> dropped;  // freed outside the lock
    {
        std::lock_guard lock(state_->mutex);
        state_->receiver_alive = false;
        dropped.swap(state_->queue);
    }
    state_->changed.notify_all();
    state_.reset();
}

RowReceiver::Outcome RowReceiver::receive(StreamItem& out,
                                          std::optional<std::chrono::steady_clock::time_point> deadline) {
    if (!state_) return Outcome::Ended;
    std::unique_lock lock(state_->mutex);
    auto ready = [&] { return !state_->queue.empty() || !state_->sender_alive; };
    if (deadline) {
        if (!state_->changed.wait_until(lock, *deadline, ready)) return Outcome::TimedOut;
    } else {
        state_->changed.wait(lock, ready);
    }
    if (state_->queue.empty()) return Outcome::Ended;
    out = std::move(state_->queue.front());
    state_->queue.pop_front();
    lock.unlock();
    state_->changed.notify_all();
    return Outcome::Item;
}

std::pair<RowSender, RowReceiver> make_row_channel(size_t capacity) {
    auto state = std::make_shared<ChannelState>();
    state->capacity = capacity == 0 ? 1 : capacity;
    return {RowSender(state), RowReceiver(state)};
}

}  // namespace stream
