#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvel_model::connection {

// Where the link to the device stands; the transitions belong to the
// connection state machine.
enum class ConnectionState : std::uint8_t {
  Disconnected = 0,
  Connecting = 1,
  Connected = 2,
  Incompatible = 3,
  Error = 4,
};

inline constexpr std::uint8_t CONNECTION_STATE_COUNT = 5;
constexpr std::uint32_t variant_count(ConnectionState) { return CONNECTION_STATE_COUNT; }

// The word the web interface receives: "disconnected", "connecting", ...
std::string_view word(ConnectionState state);

// The value's name ("Disconnected"), for log lines.
std::string debug_string(ConnectionState state);

std::optional<ConnectionState> connection_state_from_index(std::uint32_t index);

}  // namespace morvel_model::connection
