/*
 * Reads and writes the profile records of the settings file. Each from_json hands read_struct a
 * table of keys and a callback that stores one field by its index in that table; the first error
 * ends the read and the half-filled record is dropped. Slots nest in buttons, buttons in
 * overrides, and an override serves as a custom profile's bindings. The writers mostly leave out
 * what is unset, so that reading the output back gives the same record.
 */
#include "config/profile_records.hpp"

#include <utility>

#include <fmt/format.h>

namespace config::schema {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using reader::Field;
using reader::store;
using reader::StructShape;

constexpr Field SLOT_FIELDS[] = {{"action", false}, {"label", false}};
constexpr StructShape SLOT_SHAPE{"SlotSpec", SLOT_FIELDS};

constexpr Field BUTTON_FIELDS[] = {{"press", false}, {"hold", false}};
constexpr StructShape BUTTON_SHAPE{"ButtonOverride", BUTTON_FIELDS};

// The callback in ProfileOverride::from_json switches on positions in this list, so inserting or
// moving a key means renumbering its cases.
constexpr Field OVERRIDE_FIELDS[] = {
    {"rotate", false},  {"heldRotate", false}, {"press", false},       {"hold", false},
    {"buttons", false}, {"addedApps", false},  {"removedApps", false}, {"inPinCycle", false},
};
constexpr StructShape OVERRIDE_SHAPE{"ProfileOverride", OVERRIDE_FIELDS};

constexpr Field CUSTOM_FIELDS[] = {
    {"id", true}, {"name", true}, {"apps", false}, {"inPinCycle", false}, {"bindings", false},
};
constexpr StructShape CUSTOM_SHAPE{"CustomProfile", CUSTOM_FIELDS};

// A nested record where null counts as absent.
template <class T>
std::expected<void, ReadError> store_nullable(const json& item, std::optional<T>& target) {
  if (item.is_null()) {
    target.reset();
    return {};
  }
  return store(T::from_json(item), target);
}

std::expected<void, ReadError> store_buttons(const json& item,
                                             std::array<ButtonOverride, BUTTON_COUNT>& buttons) {
  const std::string expected = fmt::format("an array of length {}", BUTTON_COUNT);
  if (!item.is_array()) return std::unexpected(reader::invalid_type(item, expected));
  // A shorter list is refused, not padded, because the position is the only thing that tells which
  // button an entry belongs to.
  if (item.size() != BUTTON_COUNT) {
    return std::unexpected(reader::invalid_length(item.size(), expected));
  }
  for (std::size_t i = 0; i < BUTTON_COUNT; ++i) {
    if (auto stored = store(ButtonOverride::from_json(item[i]), buttons[i]); !stored) return stored;
  }
  return {};
}

ordered_json text_list(const std::vector<std::string>& texts) {
  // Starts as an explicit array so that an empty list is written as [] and not null.
  ordered_json list = ordered_json::array();
  for (const auto& text : texts) list.push_back(text);
  return list;
}

}  // namespace

std::expected<SlotSpec, ReadError> SlotSpec::from_json(const json& value) {
  SlotSpec out;
  auto read = reader::read_struct(value, SLOT_SHAPE, [&](std::size_t field, const json& item) {
    if (field == 0) return store_nullable(item, out.action);
    return store(reader::read_optional_text(item), out.label);
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return out;
}

std::expected<std::optional<SlotSpec>, std::string> SlotSpec::optional_from_command(
    std::string_view command, std::string_view key, const json& args) {
  // The reader's message ends up inside the invalid_args text, while null and a missing key skip
  // the reader and give an empty optional.
  return optional_argument<SlotSpec>(command, key, args, &SlotSpec::from_json);
}

ordered_json SlotSpec::to_json() const {
  ordered_json out = ordered_json::object();
  // The action is written even when absent, so a slot that unbinds its control becomes
  // {"action":null}. Leaving the key out would give {}, which reads back the same but hides the
  // intent.
  out["action"] = action ? action->to_json() : ordered_json(nullptr);
  if (label) out["label"] = *label;
  return out;
}

std::expected<ButtonOverride, ReadError> ButtonOverride::from_json(const json& value) {
  ButtonOverride out;
  auto read = reader::read_struct(value, BUTTON_SHAPE, [&](std::size_t field, const json& item) {
    // Both branches are members of the same type, so the choice yields a reference and the slot is
    // stored in out itself.
    return store_nullable(item, field == 0 ? out.press : out.hold);
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return out;
}

ordered_json ButtonOverride::to_json() const {
  ordered_json out = ordered_json::object();
  // Tests whether the slot exists, not whether it has an action: {"press":{"action":null}} unbinds
  // the press, while a missing press or {"press":null} keeps the built-in binding.
  if (press) out["press"] = press->to_json();
  if (hold) out["hold"] = hold->to_json();
  return out;
}

// A slot without an action still counts as a change, because it unbinds something. A false
// in_pin_cycle counts as none.
bool ProfileOverride::is_empty() const {
  for (const auto& button : buttons) {
    if (!button.is_empty()) return false;
  }
  return !rotate && !held_rotate && !press && !hold && added_apps.empty() && removed_apps.empty() &&
         !in_pin_cycle;
}

std::expected<ProfileOverride, ReadError> ProfileOverride::from_json(const json& value) {
  ProfileOverride out;
  auto read = reader::read_struct(value, OVERRIDE_SHAPE, [&](std::size_t field, const json& item) {
    switch (field) {
      case 0: return store_nullable(item, out.rotate);
      case 1: return store_nullable(item, out.held_rotate);
      case 2: return store_nullable(item, out.press);
      case 3: return store_nullable(item, out.hold);
      // Unlike the four fields above, null is an error here, since store_buttons insists on an
      // array.
      case 4: return store_buttons(item, out.buttons);
      case 5: return store(reader::read_text_list(item), out.added_apps);
      case 6: return store(reader::read_text_list(item), out.removed_apps);
      // Stands for index 7, inPinCycle; a key added to the table without its own case would land
      // here and be read as a flag.
      default: return store(reader::read_flag(item), out.in_pin_cycle);
    }
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return out;
}

ordered_json ProfileOverride::to_json() const {
  // The ordered type keeps insertion order, so the order of these statements is the key order in
  // the output.
  ordered_json out = ordered_json::object();
  if (rotate) out["rotate"] = rotate->to_json();
  if (held_rotate) out["heldRotate"] = held_rotate->to_json();
  if (press) out["press"] = press->to_json();
  if (hold) out["hold"] = hold->to_json();
  bool any_button = false;
  for (const auto& button : buttons) any_button = any_button || !button.is_empty();
  if (any_button) {
    // Positions matter, so all three buttons are written once any is set.
    ordered_json list = ordered_json::array();
    // With only the middle button's hold set this gives [{}, {"hold":...}, {}], the length
    // store_buttons requires.
    for (const auto& button : buttons) list.push_back(button.to_json());
    out["buttons"] = std::move(list);
  }
  if (!added_apps.empty()) out["addedApps"] = text_list(added_apps);
  if (!removed_apps.empty()) out["removedApps"] = text_list(removed_apps);
  // False is left out, as it is the default a missing key reads back to.
  if (in_pin_cycle) out["inPinCycle"] = true;
  return out;
}

std::expected<CustomProfile, ReadError> CustomProfile::from_json(const json& value) {
  CustomProfile out;
  auto read = reader::read_struct(value, CUSTOM_SHAPE, [&](std::size_t field, const json& item) {
    switch (field) {
      case 0: return store(reader::read_text(item), out.id);
      case 1: return store(reader::read_text(item), out.name);
      case 2: return store(reader::read_text_list(item), out.apps);
      case 3: return store(reader::read_flag(item), out.in_pin_cycle);
      // Goes straight to the override reader without the null check of store_nullable, as bindings
      // is a plain member with no absent state.
      default: return store(ProfileOverride::from_json(item), out.bindings);
    }
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return out;
}

// Every key is written even when empty, so a profile without apps or bindings still shows
// "apps":[] and "bindings":{}.
ordered_json CustomProfile::to_json() const {
  ordered_json out = ordered_json::object();
  out["id"] = id;
  out["name"] = name;
  out["apps"] = text_list(apps);
  out["inPinCycle"] = in_pin_cycle;
  out["bindings"] = bindings.to_json();
  return out;
}

}  // namespace config::schema
