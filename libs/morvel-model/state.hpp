#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace morvel_model::state {

// The mascot's state on the device, as the device reports it.
enum class CompanionState : std::uint8_t {
  Booting = 0,
  Idle = 1,
  Happy = 2,
  Busy = 3,
  Sleeping = 4,
  Offline = 5,
};

inline constexpr std::uint8_t COMPANION_STATE_COUNT = 6;
constexpr std::uint32_t variant_count(CompanionState) { return COMPANION_STATE_COUNT; }

// Every state's word, in numbering order; the command that lists the states
// answers exactly this.
inline constexpr std::array<std::string_view, COMPANION_STATE_COUNT> COMPANION_STATE_WORDS{
    "booting", "idle", "happy", "busy", "sleeping", "offline"};

std::string_view word(CompanionState state);
std::optional<CompanionState> companion_state_from_index(std::uint32_t index);

// The states the companion may ask the device for. Each is numbered one below
// the companion state of the same name: the device alone decides when it is
// booting or offline.
enum class SendableState : std::uint8_t {
  Idle = 0,
  Happy = 1,
  Busy = 2,
  Sleeping = 3,
};

inline constexpr std::uint8_t SENDABLE_STATE_COUNT = 4;
constexpr std::uint32_t variant_count(SendableState) { return SENDABLE_STATE_COUNT; }

std::optional<SendableState> sendable_state_from_index(std::uint32_t index);

// The companion state a request for `state` asks the device to enter.
constexpr CompanionState companion_state(SendableState state) {
  return static_cast<CompanionState>(static_cast<std::uint8_t>(state) + 1);
}

}  // namespace morvel_model::state
