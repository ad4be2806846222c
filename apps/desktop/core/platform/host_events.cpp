/*
 * Turns sleep, wake, lock and unlock signals into the effects the device thread applies, and names
 * signals and effects as text. The tracker keeps one flag for sleep and one for lock; a signal
 * acts only when it flips its flag.
 */
#include "platform/host_events.hpp"

#include <array>
#include <cstddef>

#include <fmt/format.h>

#include "base/overloaded.hpp"

namespace platform::host_events {
namespace {

using morvel_model::state::SendableState;

// Indexed by the enumerator's value, so the order must follow HostSignalKind from 0 to 3. A value
// beyond the table makes the lookup throw.
constexpr std::array<std::string_view, 4> KIND_NAMES{"suspending", "resumed", "locked", "unlocked"};

}  // namespace

std::string_view name(HostSignalKind kind) { return KIND_NAMES.at(static_cast<std::size_t>(kind)); }

std::string debug_string(const PresenceEffect& effect) {
  return std::visit(
      base::Overloaded{
          [](const PresenceEffect::CloseSession&) { return std::string("CloseSession"); },
          [](const PresenceEffect::ReleasePort&) { return std::string("ReleasePort"); },
          [](const PresenceEffect::ForgetBackoffs&) { return std::string("ForgetBackoffs"); },
          [](const PresenceEffect::OverrideState& e) {
            // The state is written as its number, so Sleeping appears as "OverrideState(3)".
            return e.state ? fmt::format("OverrideState({})", static_cast<int>(*e.state))
                           : std::string("OverrideState(none)");
          },
          [](const PresenceEffect::PauseSelfPlay& e) { return fmt::format("PauseSelfPlay({})", e.paused); },
      },
      effect.value());
}

std::vector<PresenceEffect> HostPresenceTracker::on_event(HostSignalKind kind) {
  switch (kind) {
    case HostSignalKind::Suspending:
      if (suspended_) return {};
      suspended_ = true;
      // The session is closed before its port is let go; callers apply the list from front to
      // back.
      return {PresenceEffect::CloseSession{}, PresenceEffect::ReleasePort{}};
    case HostSignalKind::Resumed:
      if (!suspended_) return {};
      suspended_ = false;
      return {PresenceEffect::ForgetBackoffs{}};
    case HostSignalKind::Locked:
      if (locked_) return {};
      locked_ = true;
      // The sleep flag is not consulted: locking and sleeping overlap freely, and a wake leaves
      // the lock's override in place.
      return {PresenceEffect::OverrideState{SendableState::Sleeping}, PresenceEffect::PauseSelfPlay{true}};
    case HostSignalKind::Unlocked:
      if (!locked_) return {};
      locked_ = false;
      return {PresenceEffect::OverrideState{std::nullopt}, PresenceEffect::PauseSelfPlay{false}};
  }
  return {};
}

}  // namespace platform::host_events
