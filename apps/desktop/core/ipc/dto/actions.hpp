#pragma once

// Web records about desk actions: the entries of the action catalog the
// binding picker offers, and the action words shown for the buttons.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desk/actions.hpp"
#include "desk/catalog.hpp"

namespace ipc::dto {

struct ActionCatalogEntryDto {
  std::string id;
  std::string slot;  // "rotate" or "discrete"
  std::string scope;
  std::string verification;
  std::string params;
  std::string availability;  // "available", "unsupported" or "unavailable"
  std::optional<std::string> reason;  // absent exactly when available
  bool runs_when_protected = false;

  bool operator==(const ActionCatalogEntryDto&) const = default;
};

// One record per pair, in the catalog's order.
std::vector<ActionCatalogEntryDto> action_catalog(const std::vector<desk::catalog::CatalogPair>& pairs);

nlohmann::ordered_json to_json(const ActionCatalogEntryDto& record);
nlohmann::ordered_json to_json(const std::vector<ActionCatalogEntryDto>& records);

// The action word of each button's press slot, and of each hold slot; nothing
// for an unbound slot.
std::array<std::optional<std::string>, desk::actions::BUTTON_COUNT> button_tokens(
    const desk::actions::Bindings& bindings);
std::array<std::optional<std::string>, desk::actions::BUTTON_COUNT> button_hold_tokens(
    const desk::actions::Bindings& bindings);

}  // namespace ipc::dto
