// Channel<T>: a mutex-guarded queue between threads. The UI thread drains it with the
// non-blocking try_recv() once per frame; worker threads may block in recv()/recv_for().
//
// A channel is shared through std::shared_ptr: make it with Channel<T>::create() and hand
// copies of the pointer to every sender and receiver. It may be bounded: send() then waits
// for room (for worker threads), try_send() refuses at once (for the UI thread).
// After close() every send is refused; receivers still get what was queued, then nothing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

namespace kestrane::platform {

enum class SendResult { Sent, Full, Closed };

template <class T>
class Channel {
public:
    static constexpr std::size_t unbounded = std::numeric_limits<std::size_t>::max();

    static std::shared_ptr<Channel> create(std::size_t capacity = unbounded) {
        return std::make_shared<Channel>(capacity);
    }

    explicit Channel(std::size_t capacity = unbounded) : capacity_(capacity == 0 ? 1 : capacity) {}
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Called after every successful send, outside the channel's lock, on the sending thread;
    // typically it asks the window loop to wake up. Set it before any sender starts.
    void set_wakeup(std::function<void()> wakeup) {
        std::lock_guard lock(mutex_);
        wakeup_ = std::move(wakeup);
    }

    // Queues value, waiting for room while the channel is full. False when closed.
    bool send(T value) {
        std::function<void()> wakeup;
        {
            std::unique_lock lock(mutex_);
            room_.wait(lock, [&] { return closed_ || queue_.size() < capacity_; });
            if (closed_) return false;
            queue_.push_back(std::move(value));
            wakeup = wakeup_;
        }
        ready_.notify_one();
        if (wakeup) wakeup();
        return true;
    }

    // Queues value only if there is room right now; never blocks.
    SendResult try_send(T value) {
        std::function<void()> wakeup;
        {
            std::lock_guard lock(mutex_);
            if (closed_) return SendResult::Closed;
            if (queue_.size() >= capacity_) return SendResult::Full;
            queue_.push_back(std::move(value));
            wakeup = wakeup_;
        }
        ready_.notify_one();
        if (wakeup) wakeup();
        return SendResult::Sent;
    }

    // The oldest queued value, or nothing when the queue is empty. Never blocks.
    std::optional<T> try_recv() {
        std::unique_lock lock(mutex_);
        return pop(lock);
    }

    // Waits for a value; nothing once the channel is closed and drained.
    std::optional<T> recv() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return closed_ || !queue_.empty(); });
        return pop(lock);
    }

    // Waits at most timeout for a value; nothing on timeout or once closed and drained.
    template <class Rep, class Period>
    std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(mutex_);
        ready_.wait_for(lock, timeout, [&] { return closed_ || !queue_.empty(); });
        return pop(lock);
    }

    // Refuses further sends and wakes every waiting sender and receiver. Idempotent.
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
        room_.notify_all();
    }

    bool is_closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return queue_.size();
    }

private:
    std::optional<T> pop(std::unique_lock<std::mutex>& lock) {
        if (queue_.empty()) return std::nullopt;
        std::optional<T> value(std::move(queue_.front()));
        queue_.pop_front();
        lock.unlock();
        room_.notify_one();
        return value;
    }

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable room_;
    std::deque<T> queue_;
    bool closed_ = false;
    std::function<void()> wakeup_;
};

}  // namespace kestrane::platform
