/*
 * Turns raw state numbers into words and enum values; each is checked against its count first,
 * since a bare cast would accept a number that has no enumerator.
 */
#include "morvel-model/state.hpp"

namespace morvel_model::state {

std::string_view word(CompanionState state) {
  const auto index = static_cast<std::uint8_t>(state);
  // A value past the table, such as 6, also reads as "offline".
  return index < COMPANION_STATE_COUNT ? COMPANION_STATE_WORDS[index] : "offline";
}

std::optional<CompanionState> companion_state_from_index(std::uint32_t index) {
  if (index >= COMPANION_STATE_COUNT) return std::nullopt;
  return static_cast<CompanionState>(index);
}

std::optional<SendableState> sendable_state_from_index(std::uint32_t index) {
  if (index >= SENDABLE_STATE_COUNT) return std::nullopt;
  return static_cast<SendableState>(index);
}

}  // namespace morvel_model::state
