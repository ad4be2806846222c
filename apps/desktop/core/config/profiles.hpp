#pragma once

// Edits of the user's profiles in a settings record: bindings, application
// assignments, the pin cycle, names and custom profiles. Each function edits
// the record it is given in place and answers success or the short message of
// the rule that refused the edit. A refused edit may leave the record partly
// changed: callers edit a copy of the store's record and save it only on
// success, so the store and the file never see a refused edit.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "config/control.hpp"
#include "config/schema.hpp"
#include "config/text_rules.hpp"

namespace config::profiles {

using resolve::Message;

// Most custom profiles a file keeps.
inline constexpr std::size_t MAX_CUSTOM_PROFILES = 16;
// Most application ids one profile's own list holds.
inline constexpr std::size_t MAX_PROFILE_APPS = 32;

// One changed field of a profile's bindings.
struct SetRotation {
  std::optional<schema::RotateSpec> rotate;
};
struct SetSlot {
  resolve::Control control;
  std::optional<schema::SlotSpec> slot;
};
struct SetHeldRotation {
  std::optional<schema::RotateSpec> rotate;
};
using BindingEdit = std::variant<SetRotation, SetSlot, SetHeldRotation>;

// Applies the edit to the override of a built-in profile (dropping the
// override when it then changes nothing) or to a custom profile's bindings.
// `clears` says the edit removes a binding: a custom profile has a complete
// set of bindings and is only reset as a whole, so that is refused for it.
[[nodiscard]] std::expected<void, Message> edit_bindings(schema::ConfigFile& file, const schema::ProfileRef& profile,
                                                         bool clears, BindingEdit edit);

// Moves an application to the target profile: it leaves every list it was in,
// and joins the target's list unless the target lists it natively. Moving to
// General drops it from its native profile instead.
[[nodiscard]] std::expected<void, Message> assign_app(schema::ConfigFile& file, const schema::ProfileRef& target,
                                                      std::string_view app);

// The first six built-in profiles are always in the cycle.
[[nodiscard]] std::expected<void, Message> set_pin_cycle(schema::ConfigFile& file, const schema::ProfileRef& profile,
                                                         bool on);

// Only custom profiles can be renamed; the name is stored trimmed.
[[nodiscard]] std::expected<void, Message> rename_profile(schema::ConfigFile& file, const schema::ProfileRef& profile,
                                                          std::string_view name);

// The name a new profile gets for an application: the display name's words
// without those holding control characters, else the id's (without ".exe");
// at most 32 characters, cut ones ending in "…". A display name larger than
// resolve::MAX_TEXT_BYTES counts as none.
std::string name_for_app(std::optional<std::string_view> display_name, std::string_view app);

// Appends a custom profile with the first free id "custom-K" and the given
// bindings, holding only this application (which leaves every other list).
// The new profile's id.
[[nodiscard]] std::expected<std::string, Message> add_custom_profile(schema::ConfigFile& file, std::string_view app,
                                                                     const std::optional<std::string>& display_name,
                                                                     schema::ProfileOverride bindings);

// Removes the custom profile with this id. Its applications are not handed
// on: resolution gives them back to their native profiles or to General.
[[nodiscard]] std::expected<void, Message> delete_profile(schema::ConfigFile& file, std::string_view custom_id);

}  // namespace config::profiles
