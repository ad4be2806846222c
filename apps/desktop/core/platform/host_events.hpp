#pragma once

// Sleep, wake, screen lock and unlock as the device thread learns of them.
// The power and screen-lock threads (platform/macos/host_events.hpp) send a
// `HostSignal` for each on the host-signal channel; the device thread turns
// them into effects with `HostPresenceTracker`, which ignores repeats.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/channel.hpp"
#include "base/thread.hpp"
#include "morvel-model/state.hpp"

namespace platform::host_events {

enum class HostSignalKind : std::uint8_t {
  // The system is about to sleep.
  Suspending = 0,
  // The system has powered on again.
  Resumed = 1,
  Locked = 2,
  Unlocked = 3,
};

std::string_view name(HostSignalKind kind);

// Nothing but "done".
struct Ack {};

struct HostSignal {
  // Only with Suspending: the receiver answers once it has dealt with the
  // signal, and the system sleeps no sooner. Dropping it unanswered lets the
  // system sleep at once.
  std::optional<base::channel::ReplySender<Ack>> ack;
  HostSignalKind kind = HostSignalKind::Resumed;
};

// What the device thread must do about a change of the host's presence.
class PresenceEffect {
 public:
  // The host is going to sleep: end the session with the device.
  struct CloseSession {
    bool operator==(const CloseSession&) const = default;
  };
  // Close the session and the serial port; the connection becomes disconnected.
  struct ReleasePort {
    bool operator==(const ReleasePort&) const = default;
  };
  // Forget the port-rotation history and the retry back-off.
  struct ForgetBackoffs {
    bool operator==(const ForgetBackoffs&) const = default;
  };
  // Ask the device for this state whatever state is desired; none ends the
  // override.
  struct OverrideState {
    std::optional<morvel_model::state::SendableState> state;
    bool operator==(const OverrideState&) const = default;
  };
  // The mascot's autonomous play is off while paused.
  struct PauseSelfPlay {
    bool paused = false;
    bool operator==(const PauseSelfPlay&) const = default;
  };

  using Value = std::variant<CloseSession, ReleasePort, ForgetBackoffs, OverrideState, PauseSelfPlay>;

  PresenceEffect(CloseSession v) : value_(v) {}
  PresenceEffect(ReleasePort v) : value_(v) {}
  PresenceEffect(ForgetBackoffs v) : value_(v) {}
  PresenceEffect(OverrideState v) : value_(v) {}
  PresenceEffect(PauseSelfPlay v) : value_(v) {}

  const Value& value() const { return value_; }

  bool operator==(const PresenceEffect&) const = default;

 private:
  Value value_;
};

std::string debug_string(const PresenceEffect& effect);

// Remembers whether the host is asleep and whether its screen is locked, so
// that a repeated signal has no effect.
class HostPresenceTracker {
 public:
  // The effects of a signal, in the order they are to be applied; none for a
  // repeat (a second sleep before a wake, a wake without a sleep, ...).
  std::vector<PresenceEffect> on_event(HostSignalKind kind);

  bool suspended() const { return suspended_; }
  bool locked() const { return locked_; }

 private:
  bool suspended_ = false;
  bool locked_ = false;
};

// Why the signals could not be started.
class HostEventsError {
 public:
  explicit HostEventsError(std::string text) : text_(std::move(text)) {}
  const std::string& message() const { return text_; }
  bool operator==(const HostEventsError&) const = default;

 private:
  std::string text_;
};

// Keeps the power and screen-lock threads running. Stopping it, or dropping
// it, tells both to stop and waits for them; each sees the stop at once.
class HostEventsGuard {
 public:
  explicit HostEventsGuard(std::stop_source stop) : stop_(std::move(stop)) {}
  HostEventsGuard(HostEventsGuard&&) noexcept = default;
  HostEventsGuard& operator=(HostEventsGuard&& other) noexcept {
    if (this != &other) {
      stop();
      stop_ = std::move(other.stop_);
      threads_ = std::move(other.threads_);
    }
    return *this;
  }
  HostEventsGuard(const HostEventsGuard&) = delete;
  HostEventsGuard& operator=(const HostEventsGuard&) = delete;
  ~HostEventsGuard() { stop(); }

  // A thread that ends at the guard's stop.
  void adopt(base::thread::JoinHandle thread) { threads_.push_back(std::move(thread)); }

  // Safe to call again; one caller at a time.
  void stop() {
    stop_.request_stop();
    for (auto& thread : threads_) thread.join();
  }

 private:
  std::stop_source stop_;
  std::vector<base::thread::JoinHandle> threads_;
};

}  // namespace platform::host_events
