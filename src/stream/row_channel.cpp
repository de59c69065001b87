#include "stream/row_channel.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace stream {

struct ChannelState {
    std::mutex mutex;
    std::condition_variable changed;  // an item, a free slot or a dropped end
    std::deque<StreamItem> queue;
    size_t capacity = 1;
    bool sender_alive = true;
    bool receiver_alive = true;
    // Mirrors of the fields above, read without the lock while spinning.
    std::atomic<size_t> queued{0};
    std::atomic<bool> ended{false};  // either end dropped
};

namespace {

// The other side usually answers within microseconds (one row parsed or
// handed to Python): waiting that long awake spares a sleep and a wake-up
// per row. A busy machine may not be running the other side, so the wait
// yields the processor after a short spin; past SPIN_WAIT the caller blocks
// on the condition variable.
constexpr auto SPIN_WAIT = std::chrono::microseconds(50);

template <typename Ready>
void spin_until(Ready ready) {
    for (int i = 0; i < 64; ++i) {
        if (ready()) return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    const auto until = std::chrono::steady_clock::now() + SPIN_WAIT;
    while (!ready() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
}

}  // namespace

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
        state_->ended = true;
    }
    state_->changed.notify_all();
    state_.reset();
}

bool RowSender::send(StreamItem item) {
    if (!state_) return false;
    ChannelState& s = *state_;
    spin_until([&] { return s.queued.load(std::memory_order_acquire) < s.capacity || s.ended.load(); });
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return !state_->receiver_alive || state_->queue.size() < state_->capacity; });
    if (!state_->receiver_alive) return false;
    state_->queue.push_back(std::move(item));
    state_->queued.store(state_->queue.size(), std::memory_order_release);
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
        state_->ended = true;
        dropped.swap(state_->queue);
        state_->queued = 0;
    }
    state_->changed.notify_all();
    state_.reset();
}

RowReceiver::Outcome RowReceiver::receive(StreamItem& out,
                                          std::optional<std::chrono::steady_clock::time_point> deadline) {
    if (!state_) return Outcome::Ended;
    ChannelState& s = *state_;
    spin_until([&] { return s.queued.load(std::memory_order_acquire) > 0 || s.ended.load(); });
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
    state_->queued.store(state_->queue.size(), std::memory_order_release);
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
