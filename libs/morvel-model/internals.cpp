/*
 * Translates reset reasons and chip models to their fixed words and turns numeric indexes back
 * into enumerators. Each lookup from an index is bounded by the count declared beside its
 * enumeration.
 */
#include "morvel-model/internals.hpp"

namespace morvel_model::internals {

std::string_view word(ResetReason reason) {
  switch (reason) {
    case ResetReason::PowerOn: return "powerOn";
    case ResetReason::Software: return "software";
    case ResetReason::Watchdog: return "watchdog";
    case ResetReason::Brownout: return "brownout";
    case ResetReason::DeepSleep: return "deepSleep";
    case ResetReason::Other: return "other";
  }
  // Values outside the enumerators share the word of Other.
  return "other";
}

std::optional<ResetReason> reset_reason_from_index(std::uint32_t index) {
  // With six reasons, 5 gives Other and 6 gives nullopt.
  if (index >= RESET_REASON_COUNT) return std::nullopt;
  return static_cast<ResetReason>(index);
}

std::string_view word(ChipModel model) {
  switch (model) {
    case ChipModel::Esp32c3: return "esp32c3";
  }
  return "esp32c3";
}

std::optional<ChipModel> chip_model_from_index(std::uint32_t index) {
  if (index >= CHIP_MODEL_COUNT) return std::nullopt;
  return static_cast<ChipModel>(index);
}

}  // namespace morvel_model::internals
