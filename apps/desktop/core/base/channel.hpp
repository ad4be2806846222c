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
// waiting side hanging.
//
// A receiver that waits on something else besides (a descriptor, a poll) asks
// to be told of every value queued from then on with `on_arrival`; one whose
// owner must be able to end its wait early hands out an `interrupter`.
//
// `Sender::send_held` queues a value that the receiver cannot take, nor
// anything queued after it, until the returned hold is released or dropped;
// the receiver is told of its arrival only then. A sender uses it to act on
// a value being queued (say so to others) before the receiver acts on it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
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
  // Values ever queued and ever taken, so that each value has its place in
  // the whole stream: the front of `items` is the one at `taken`.
  std::uint64_t queued = 0;
  std::uint64_t taken = 0;
  // The places of the values on hold.
  std::set<std::uint64_t> held;

  // Caller holds the lock.
  bool closed() const { return items.empty() && senders == 0; }
  // Caller holds the lock: the first value may be taken (nothing ahead of
  // it is on hold, and it is not).
  bool ready() const { return !items.empty() && (held.empty() || *held.begin() != taken); }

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
  // back) or the queue is full (value dropped with the answer Full), and
  // answers its place. A value put on hold wakes nobody yet.
  std::expected<std::uint64_t, std::pair<Offer, std::optional<T>>> push(T value, bool hold = false) {
    if (!shared_) return std::unexpected(std::pair{Offer::Closed, std::optional<T>(std::move(value))});
    std::shared_ptr<const std::function<void()>> arrived;
    std::uint64_t place = 0;
    {
      std::lock_guard lock(shared_->mutex);
      if (!shared_->receiver_alive) {
        return std::unexpected(std::pair{Offer::Closed, std::optional<T>(std::move(value))});
      }
      if (shared_->items.size() >= shared_->capacity) {
        return std::unexpected(std::pair{Offer::Full, std::optional<T>(std::move(value))});
      }
      shared_->items.push_back(std::move(value));
      place = shared_->queued++;
      if (hold) {
        shared_->held.insert(place);
        return place;
      }
      arrived = shared_->arrived;
    }
    shared_->changed.notify_one();
    if (arrived) (*arrived)();
    return place;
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
    shared_->changed.wait(lock, [&] { return shared_->ready() || shared_->closed(); });
    return take(lock);
  }

  std::expected<T, TryRecvError> try_recv() {
    if (!shared_) return std::unexpected(TryRecvError::Closed);
    std::unique_lock lock(shared_->mutex);
    if (auto value = take(lock)) return std::move(*value);
    return std::unexpected(shared_->closed() ? TryRecvError::Closed : TryRecvError::Empty);
  }

  // Waits at most `timeout` for the next value; an interruption answers as
  // the time-out does.
  template <class Rep, class Period>
  std::expected<T, RecvTimeoutError> recv_for(std::chrono::duration<Rep, Period> timeout) {
    if (!shared_) return std::unexpected(RecvTimeoutError::Closed);
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait_for(lock, timeout,
                              [&] { return shared_->ready() || shared_->closed() || shared_->interrupted; });
    shared_->interrupted = false;
    if (auto value = take(lock)) return std::move(*value);
    return std::unexpected(shared_->closed() ? RecvTimeoutError::Closed : RecvTimeoutError::Timeout);
  }

 private:
  std::optional<T> take(std::unique_lock<std::mutex>&) {
    if (!shared_->ready()) return std::nullopt;
    std::optional<T> value(std::move(shared_->items.front()));
    shared_->items.pop_front();
    ++shared_->taken;
    return value;
  }

  void release() {
    if (!shared_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->receiver_alive = false;
      dropped.swap(shared_->items);
    }
    // Queued values are destroyed outside the lock: they may hold senders of
    // other channels whose drop wakes someone up.
    dropped.clear();
    shared_.reset();
  }

  std::shared_ptr<detail::Shared<T>> shared_;
};

// A value queued on hold (see `Sender::send_held`). Releasing or dropping
// the hold lets the receiver take it and tells the receiver of its arrival;
// once the receiver is gone it does nothing.
template <class T>
class SendHold {
 public:
  SendHold(SendHold&& other) noexcept : shared_(std::move(other.shared_)), place_(other.place_) {}
  SendHold& operator=(SendHold&&) = delete;
  SendHold(const SendHold&) = delete;
  SendHold& operator=(const SendHold&) = delete;
  ~SendHold() { release(); }

  void release() {
    const auto shared = std::exchange(shared_, nullptr);
    if (!shared) return;
    std::shared_ptr<const std::function<void()>> arrived;
    {
      std::lock_guard lock(shared->mutex);
      shared->held.erase(place_);
      if (!shared->receiver_alive) return;
      arrived = shared->arrived;
    }
    shared->changed.notify_all();
    if (arrived) (*arrived)();
  }

 private:
  template <class>
  friend class Sender;
  SendHold(std::shared_ptr<detail::Shared<T>> shared, std::uint64_t place)
      : shared_(std::move(shared)), place_(place) {}

  std::shared_ptr<detail::Shared<T>> shared_;
  std::uint64_t place_;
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

  // Queues the value on hold: the receiver takes neither it nor anything
  // queued after it until the hold is released or dropped. Fails as `send`
  // does, with nothing queued.
  [[nodiscard]] std::expected<SendHold<T>, SendError<T>> send_held(T value) {
    auto pushed = this->push(std::move(value), true);
    if (!pushed) return std::unexpected(SendError<T>{std::move(*pushed.error().second)});
    return SendHold<T>(this->shared_, *pushed);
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
