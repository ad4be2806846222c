#pragma once

// The shape shared by the services that own system objects on a thread of
// their own ("morvel-audio", "morvel-mic"). Callers on any thread reach the
// service thread through one unbounded command channel; each call carries a
// one-shot reply channel of its own and waits on it without a time-out, and
// requests are served one at a time in arrival order. The thread publishes a
// status (ready, or why the service cannot work) and sends change notices on
// an unbounded channel that any thread may poll.
//
// Guarantees:
// - The constructor returns once the thread has published its first status
//   (or has ended without doing so). A thread that cannot be started stops
//   the program with "spawn <name> thread".
// - The thread's token is in the listener registry from before the thread
//   starts until the thread body has returned; it is removed on the thread.
// - Once the thread has ended every call answers nothing (the service says
//   its thread is gone); notices sent before can still be taken.
// - The destructor sends the shutdown command (a failed send is ignored) and
//   joins the thread.
// - The registry, status and change-receiver locks are never held together.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/channel.hpp"
#include "base/clock.hpp"
#include "base/locked.hpp"
#include "base/thread.hpp"
#include "platform/errors.hpp"
#include "platform/macos/listeners.hpp"

namespace platform::macos {

// Ready, or the text that says why the service cannot work.
using ServiceStatus = std::expected<void, std::string>;

inline constexpr std::string_view NOT_STARTED = "audio thread not started";

// A change seen no more than this after the service's own write may be that
// write's echo.
inline constexpr std::chrono::milliseconds ECHO_WINDOW{250};

inline bool within_echo_window(std::chrono::steady_clock::time_point write,
                               std::chrono::steady_clock::time_point now) {
  const auto elapsed = now - write;
  return elapsed >= std::chrono::steady_clock::duration::zero() && elapsed <= ECHO_WINDOW;
}

// The status a service thread publishes, shared with its service handle.
class StatusCell {
 public:
  explicit StatusCell(std::string lock_name)
      : status_(std::move(lock_name), std::unexpected(std::string(NOT_STARTED))) {}

  void publish(ServiceStatus status) {
    status_.with_locked([&](ServiceStatus& current) { current.swap(status); });
  }

  // Available with the confirmed level while ready, else unavailable with
  // the status text.
  ActionAvailability availability() const {
    auto copy = status_.with_locked([](const ServiceStatus& current) { return current; });
    if (copy) return ActionAvailability::available(ActionAvailability::CONFIRMED);
    return ActionAvailability::unavailable(copy.error());
  }

 private:
  base::Locked<ServiceStatus> status_;
};

// The clock given, or the system's steady clock.
inline std::shared_ptr<const base::clock::SteadyClock> or_system_clock(
    std::shared_ptr<const base::clock::SteadyClock> clock) {
  if (clock) return clock;
  return std::make_shared<base::clock::SystemSteadyClock>();
}

// Answers one call. A caller that stopped waiting is no concern of the thread's.
template <class T>
void answer(base::channel::ReplySender<T>& reply, T value) {
  (void)std::move(reply).send(std::move(value));
}

// What a service thread's body is handed.
template <class Command, class Change>
struct ServiceStart {
  base::channel::Receiver<Command> commands;
  std::shared_ptr<StatusCell> status;
  std::uintptr_t token;
  base::channel::Sender<Change> changes;
  // Answered once the first status is published.
  base::channel::ReplySender<std::monostate> started;
};

// The service thread's loop: hands each command to `handle` until `Shutdown`
// arrives or every sender is gone.
template <class Shutdown, class Command, class Change, class Handler>
void serve(ServiceStart<Command, Change>& start, Handler&& handle) {
  while (auto command = start.commands.recv()) {
    if (std::holds_alternative<Shutdown>(*command)) return;
    std::visit(handle, *command);
  }
}

// Owns the service thread. `Shutdown` is the command alternative that ends it.
template <class Command, class Change, class Shutdown>
class ServiceThread {
 public:
  using Start = ServiceStart<Command, Change>;

  ServiceThread(std::string_view thread_name, ListenerRegistry<Command>& registry,
                std::atomic<std::uintptr_t>& next_token, std::move_only_function<void(Start)> body)
      : ServiceThread(thread_name, registry, next_token, std::move(body), Channels{}) {}

  ServiceThread(const ServiceThread&) = delete;
  ServiceThread& operator=(const ServiceThread&) = delete;

  ~ServiceThread() {
    (void)commands_.send(Command{Shutdown{}});
    thread_.join();
  }

  ActionAvailability availability() const { return status_->availability(); }

  // Sends the command `make(reply_sender)` and waits for its reply; nothing
  // when the thread has ended or ends without answering.
  template <class Reply, class Make>
  std::optional<Reply> call(Make make) const {
    auto [reply_tx, reply_rx] = base::channel::oneshot<Reply>();
    if (!commands_.send(make(std::move(reply_tx)))) return std::nullopt;
    return reply_rx.recv();
  }

  // As `call`, for a reply that is a value or a BackendError; a thread that
  // has ended answers BackendError::Failed "<name> thread is gone".
  template <class T, class Make>
  std::expected<T, BackendError> request(Make make) const {
    auto reply = call<std::expected<T, BackendError>>(std::move(make));
    if (!reply) return std::unexpected(BackendError::failed(gone_));
    return std::move(*reply);
  }

  // The oldest pending notice, without waiting.
  std::optional<Change> try_recv_change() const {
    return changes_.with_locked([](auto& receiver) -> std::optional<Change> {
      auto next = receiver.try_recv();
      if (!next) return std::nullopt;
      return std::move(*next);
    });
  }

 private:
  struct Channels {
    std::pair<base::channel::Sender<Command>, base::channel::Receiver<Command>> commands =
        base::channel::unbounded<Command>();
    std::pair<base::channel::Sender<Change>, base::channel::Receiver<Change>> changes =
        base::channel::unbounded<Change>();
  };

  ServiceThread(std::string_view thread_name, ListenerRegistry<Command>& registry,
                std::atomic<std::uintptr_t>& next_token, std::move_only_function<void(Start)> body,
                Channels channels)
      : gone_(std::string(thread_name) + " thread is gone"),
        status_(std::make_shared<StatusCell>(std::string(thread_name) + " status lock")),
        commands_(channels.commands.first),
        changes_(std::string(thread_name) + " changes lock", std::move(channels.changes.second)) {
    auto [started_tx, started_rx] = base::channel::oneshot<std::monostate>();
    const std::uintptr_t token = next_token.fetch_add(1);
    registry.insert(token, commands_);
    Start start{std::move(channels.commands.second), status_, token, std::move(channels.changes.first),
                std::move(started_tx)};
    thread_ = base::thread::spawn(
        {.name = std::string(thread_name), .stack_size = std::nullopt},
        "spawn " + std::string(thread_name) + " thread",
        [&registry, token, body = std::move(body), start = std::move(start)]() mutable {
          body(std::move(start));
          registry.remove(token);
        });
    // A thread that ends before answering closes the channel, which ends the wait too.
    (void)started_rx.recv();
  }

  std::string gone_;
  std::shared_ptr<StatusCell> status_;
  // Sending never changes the sender itself; many callers may send at once.
  mutable base::channel::Sender<Command> commands_;
  mutable base::Locked<base::channel::Receiver<Change>> changes_;
  base::thread::JoinHandle thread_;
};

}  // namespace platform::macos
