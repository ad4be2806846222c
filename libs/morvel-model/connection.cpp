/*
 * Maps a connection state to its fixed lower-case word or log name, and a numeric index back to a
 * state. The functions share no data and may be called in any order.
 */
#include "morvel-model/connection.hpp"

namespace morvel_model::connection {

std::string_view word(ConnectionState state) {
  switch (state) {
    case ConnectionState::Disconnected: return "disconnected";
    case ConnectionState::Connecting: return "connecting";
    case ConnectionState::Connected: return "connected";
    case ConnectionState::Incompatible: return "incompatible";
    case ConnectionState::Error: return "error";
  }
  // Reached only by a value outside the enumerators, which then reads as an error.
  return "error";
}

std::string debug_string(ConnectionState state) {
  switch (state) {
    case ConnectionState::Disconnected: return "Disconnected";
    case ConnectionState::Connecting: return "Connecting";
    case ConnectionState::Connected: return "Connected";
    case ConnectionState::Incompatible: return "Incompatible";
    case ConnectionState::Error: return "Error";
  }
  return "Error";
}

std::optional<ConnectionState> connection_state_from_index(std::uint32_t index) {
  // The range is checked before the cast: 4 gives Error, 5 gives nullopt.
  if (index >= CONNECTION_STATE_COUNT) return std::nullopt;
  return static_cast<ConnectionState>(index);
}

}  // namespace morvel_model::connection
