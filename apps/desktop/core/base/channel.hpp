#pragma once

// Channels between the program's threads.
//
// - `unbounded<T>()`: many producers, one consumer. `send` never waits and hands
//   the value back once the receiver is gone; the receiver sees the channel
//   closed when the last sender has been dropped and everything queued has been
//   taken.
// - `bounded<T>(capacity)`: the same with a fixed room; `offer` never waits and
//   answers ok, full or closed (a value that finds no room is dropped).
// - `oneshot<T>()`: one reply for one request; the receiver sees the channel
//   closed when the sender is dropped without answering.
//
// When the receiver goes, whatever is still queued is dropped at once, so
// values that carry reply senders close those replies instead of leaving the
// waiting side hanging. A receiver that has to account for what is left
// closes instead: sends are refused from then on just the same, and the
// values still queued come back to it.
//
// A receiver that waits on something else besides (a descriptor, a poll) asks
// to be told of every value queued from then on with `on_arrival`; one whose
// owner must be able to end its wait early hands out an `interrupter`.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace base::channel {

// The receiver is gone; the value was not delivered and comes back.
template <class T>
struct SendError {
  T value;
};

enum class TryRecvError { Empty, Closed };
enum class RecvTimeoutError { Timeout, Closed };
enum class Offer { Ok, Full, Closed };

namespace detail {

inline constexpr std::size_t UNBOUNDED = std::numeric_limits<std::size_t>::max();

template <class T>
struct Shared {
  explicit Shared(std::size_t room) : capacity(room) {}

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<T> items;
  const std::size_t capacity;
  std::size_t senders = 1;
  bool receiver_alive = true;
  // Ends the current or next timed wait without a value.
  bool interrupted = false;
  // Called after every value queued, outside the lock.
  std::shared_ptr<const std::function<void()>> arrived;

  // Caller holds the lock.
  bool closed() const { return items.empty() && senders == 0; }

  void add_sender() {
    std::lock_guard lock(mutex);
    ++senders;
  }

  void drop_sender() {
    bool last = false;
    {
      std::lock_guard lock(mutex);
      last = --senders == 0;
    }
    if (last) changed.notify_all();
  }
};

// Holds one sender's share of the channel; copying makes another sender.
template <class T>
class SenderCore {
 public:
  explicit SenderCore(std::shared_ptr<Shared<T>> shared) : shared_(std::move(shared)) {}
  SenderCore(const SenderCore& other) : shared_(other.shared_) {
    if (shared_) shared_->add_sender();
  }
  SenderCore(SenderCore&& other) noexcept = default;
  SenderCore& operator=(SenderCore other) noexcept {
    std::swap(shared_, other.shared_);
    return *this;
  }
  ~SenderCore() {
    if (shared_) shared_->drop_sender();
  }

 protected:
  // Puts the value on the queue unless the receiver is gone (value handed
  // back) or the queue is full (value dropped with the answer Full).
  std::expected<void, std::pair<Offer, std::optional<T>>> push(T value) {
    if (!shared_) return std::unexpected(std::pair{Offer::Closed, std::optional<T>(std::move(value))});
    std::shared_ptr<const std::function<void()>> arrived;
    {
      std::lock_guard lock(shared_->mutex);
      if (!shared_->receiver_alive) {
        return std::unexpected(std::pair{Offer::Closed, std::optional<T>(std::move(value))});
      }
      if (shared_->items.size() >= shared_->capacity) {
        return std::unexpected(std::pair{Offer::Full, std::optional<T>(std::move(value))});
      }
      shared_->items.push_back(std::move(value));
      arrived = shared_->arrived;
    }
    shared_->changed.notify_one();
    if (arrived) (*arrived)();
    return {};
  }

  std::shared_ptr<Shared<T>> shared_;
};

}  // namespace detail

// The one receiving end of any of the channels.
template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::Shared<T>> shared) : shared_(std::move(shared)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { release(); }

  // `tell` runs on the sending thread after each value queued from now on;
  // it must not block.
  void on_arrival(std::function<void()> tell) {
    if (!shared_) return;
    auto arrived = std::make_shared<const std::function<void()>>(std::move(tell));
    std::lock_guard lock(shared_->mutex);
    shared_->arrived = std::move(arrived);
  }

  // Any thread may call it to end the receiver's current `recv_for`, or the
  // next one when none waits; it does nothing once the receiver is gone.
  std::function<void()> interrupter() const {
    return [weak = std::weak_ptr<detail::Shared<T>>(shared_)] {
      const auto shared = weak.lock();
      if (!shared) return;
      {
        std::lock_guard lock(shared->mutex);
        shared->interrupted = true;
      }
      shared->changed.notify_all();
    };
  }

  // Waits for the next value; nothing once the channel is closed.
  std::optional<T> recv() {
    if (!shared_) return std::nullopt;
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait(lock, [&] { return !shared_->items.empty() || shared_->senders == 0; });
    if (shared_->items.empty()) return std::nullopt;
    return take_front(lock);
  }

  std::expected<T, TryRecvError> try_recv() {
    if (!shared_) return std::unexpected(TryRecvError::Closed);
    std::unique_lock lock(shared_->mutex);
    if (!shared_->items.empty()) return take_front(lock);
    return std::unexpected(shared_->closed() ? TryRecvError::Closed : TryRecvError::Empty);
  }

  // Waits at most `timeout` for the next value; an interruption answers as
  // the time-out does.
  template <class Rep, class Period>
  std::expected<T, RecvTimeoutError> recv_for(std::chrono::duration<Rep, Period> timeout) {
    if (!shared_) return std::unexpected(RecvTimeoutError::Closed);
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait_for(lock, timeout, [&] {
      return !shared_->items.empty() || shared_->senders == 0 || shared_->interrupted;
    });
    shared_->interrupted = false;
    if (!shared_->items.empty()) return take_front(lock);
    return std::unexpected(shared_->closed() ? RecvTimeoutError::Closed : RecvTimeoutError::Timeout);
  }

  // Ends the receiving end as dropping it does: every later send is refused
  // and hands its value back, and this receiver takes nothing more. What was
  // still queued comes back, oldest first, instead of being dropped.
  std::deque<T> close() {
    if (!shared_) return {};
    std::deque<T> left;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->receiver_alive = false;
      left.swap(shared_->items);
    }
    shared_.reset();
    return left;
  }

 private:
  // The caller holds the lock and has seen the queue non-empty. The value
  // comes out as itself, not in an optional the caller unwraps: g++ 12 at -O2
  // and -Og takes that unwrap, for a value holding an optional shared pointer,
  // for a read of uninitialized memory (a false -Wmaybe-uninitialized).
  T take_front(std::unique_lock<std::mutex>&) {
    T value = std::move(shared_->items.front());
    shared_->items.pop_front();
    return value;
  }

  // What was queued is destroyed here, outside the lock: it may hold senders
  // of other channels whose drop wakes someone up.
  void release() { close(); }

  std::shared_ptr<detail::Shared<T>> shared_;
};

template <class T>
class Sender : public detail::SenderCore<T> {
 public:
  using detail::SenderCore<T>::SenderCore;

  std::expected<void, SendError<T>> send(T value) {
    auto pushed = this->push(std::move(value));
    if (pushed) return {};
    return std::unexpected(SendError<T>{std::move(*pushed.error().second)});
  }
};

template <class T>
class BoundedSender : public detail::SenderCore<T> {
 public:
  using detail::SenderCore<T>::SenderCore;

  // Never waits. A value that is not taken (full or closed) is dropped.
  Offer offer(T value) {
    auto pushed = this->push(std::move(value));
    return pushed ? Offer::Ok : pushed.error().first;
  }
};

// The answering side of a one-shot reply: sends at most once, cannot be copied.
template <class T>
class ReplySender {
 public:
  explicit ReplySender(Sender<T> sender) : sender_(std::move(sender)) {}
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&&) noexcept = default;
  ReplySender(const ReplySender&) = delete;
  ReplySender& operator=(const ReplySender&) = delete;

  std::expected<void, SendError<T>> send(T value) && {
    Sender<T> sender = std::move(sender_);
    return sender.send(std::move(value));
  }

 private:
  Sender<T> sender_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded() {
  auto shared = std::make_shared<detail::Shared<T>>(detail::UNBOUNDED);
  return {Sender<T>(shared), Receiver<T>(shared)};
}

template <class T>
std::pair<BoundedSender<T>, Receiver<T>> bounded(std::size_t capacity) {
  auto shared = std::make_shared<detail::Shared<T>>(capacity);
  return {BoundedSender<T>(shared), Receiver<T>(shared)};
}

template <class T>
std::pair<ReplySender<T>, Receiver<T>> oneshot() {
  auto shared = std::make_shared<detail::Shared<T>>(1);
  return {ReplySender<T>(Sender<T>(shared)), Receiver<T>(shared)};
}

}  // namespace base::channel
