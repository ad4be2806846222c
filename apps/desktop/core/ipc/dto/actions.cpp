/*
 * Turns the action catalog and the button bindings into the words and records the web side reads.
 * For the catalog, action_catalog translates each pair's enums through the word functions and
 * to_json then writes the finished records. The button words take a shorter path: two public
 * functions pass the slot they want to one shared template. Everything is copied into the results,
 * which keep no reference to the catalog or the bindings.
 */
#include "ipc/dto/actions.hpp"

#include <string_view>

namespace ipc::dto {

using desk::catalog::Params;
using desk::catalog::Service;
using desk::catalog::Verification;
using platform::ActionAvailability;

namespace {

// The microphone shares its word with the system volume. The switch has no default, so compilers
// that warn about unhandled enumerators can point out a new one; the last return serves a value
// outside the enumeration.
std::string_view scope_word(Service service) {
  switch (service) {
    case Service::SystemVolume:
    case Service::Microphone: return "system";
    case Service::AppVolume: return "app";
    case Service::MediaKeys: return "media";
    case Service::Keyboard: return "keyboard";
    case Service::Launch: return "launch";
    case Service::Macro: return "macro";
  }
  return "system";
}

std::string_view params_word(Params params) {
  switch (params) {
    case Params::None: return "none";
    case Params::App: return "app";
    case Params::Shortcut: return "shortcut";
    case Params::ShortcutPair: return "shortcutPair";
    case Params::Target: return "target";
    case Params::Macro: return "macro";
  }
  return "none";
}

std::string_view verification_word(Verification verification) {
  switch (verification) {
    case Verification::Confirmed: return "confirmed";
    case Verification::Started: return "started";
    case Verification::Unverified: return "unverified";
    case Verification::LeastOfSteps: return "leastOfSteps";
  }
  return "unverified";
}

// Folds five kinds into three words. Planned and unsupported look the same here, as do unavailable
// and unknown; the record's reason is what tells them apart.
std::string_view availability_word(const ActionAvailability& availability) {
  switch (availability.kind()) {
    case ActionAvailability::Kind::Available: return "available";
    case ActionAvailability::Kind::Planned:
    case ActionAvailability::Kind::Unsupported: return "unsupported";
    case ActionAvailability::Kind::Unavailable:
    case ActionAvailability::Kind::Unknown: return "unavailable";
  }
  return "unavailable";
}

template <class SlotOf>
std::array<std::optional<std::string>, desk::actions::BUTTON_COUNT> tokens(const desk::actions::Bindings& bindings,
                                                                            SlotOf slot_of) {
  // Starts with every element empty, so an unbound slot needs no branch of its own.
  std::array<std::optional<std::string>, desk::actions::BUTTON_COUNT> words;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const desk::actions::Slot& slot = slot_of(bindings.buttons[i]);
    if (slot.action) words[i] = std::string(slot.action->word());
  }
  return words;
}

}  // namespace

std::vector<ActionCatalogEntryDto> action_catalog(const std::vector<desk::catalog::CatalogPair>& pairs) {
  std::vector<ActionCatalogEntryDto> records;
  records.reserve(pairs.size());
  for (const auto& [entry, availability] : pairs) {
    // Designated initializers must follow the order in which the struct declares its fields, so
    // reordering one means reordering the other.
    ActionCatalogEntryDto record{
        .id = std::string(entry.id),
        .slot = entry.discrete ? "discrete" : "rotate",
        .scope = std::string(scope_word(entry.service)),
        .verification = std::string(verification_word(entry.verification)),
        .params = std::string(params_word(entry.params)),
        .availability = std::string(availability_word(availability)),
        .reason = std::nullopt,
        .runs_when_protected = entry.runs_when_protected,
    };
    // Asking for a reason just in this case keeps the rule that an available entry has none.
    if (!availability.is_available()) record.reason = availability.catalog_reason();
    records.push_back(std::move(record));
  }
  return records;
}

// An ordered_json keeps keys in the order they were added, so the order of these lines is the
// order in the text, which the tests compare exactly.
nlohmann::ordered_json to_json(const ActionCatalogEntryDto& record) {
  nlohmann::ordered_json json;
  json["id"] = record.id;
  json["slot"] = record.slot;
  json["scope"] = record.scope;
  json["verification"] = record.verification;
  json["params"] = record.params;
  json["availability"] = record.availability;
  // The key stays, with null, when there is no reason. Both branches are wrapped because a
  // conditional needs one common type.
  json["reason"] = record.reason ? nlohmann::ordered_json(*record.reason) : nlohmann::ordered_json(nullptr);
  json["runsWhenProtected"] = record.runs_when_protected;
  return json;
}

nlohmann::ordered_json to_json(const std::vector<ActionCatalogEntryDto>& records) {
  // A default-constructed json is null; starting from an array makes an empty list come out as [].
  nlohmann::ordered_json json = nlohmann::ordered_json::array();
  for (const auto& record : records) json.push_back(to_json(record));
  return json;
}

std::array<std::optional<std::string>, desk::actions::BUTTON_COUNT> button_tokens(
    const desk::actions::Bindings& bindings) {
  // The return type is spelled out because a lambda would otherwise deduce a plain Slot and copy
  // it for each button.
  return tokens(bindings, [](const desk::actions::ButtonSlots& b) -> const desk::actions::Slot& { return b.press; });
}

std::array<std::optional<std::string>, desk::actions::BUTTON_COUNT> button_hold_tokens(
    const desk::actions::Bindings& bindings) {
  return tokens(bindings, [](const desk::actions::ButtonSlots& b) -> const desk::actions::Slot& { return b.hold; });
}

}  // namespace ipc::dto
