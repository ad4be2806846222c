// The profile and macro edits of the settings store: each works on a copy of
// the current record and ends in `save`, so a refusal changes nothing.

#include <algorithm>
#include <utility>

#include "config/bindings.hpp"
#include "config/profiles.hpp"
#include "config/resolve.hpp"
#include "config/store.hpp"

namespace config::store {

namespace {

// The result converts to the `std::expected<void, ConfigError>` every edit here returns, so a
// check can end its method with one `return refused(...)`.
std::unexpected<ConfigError> refused(std::string_view message) {
  return std::unexpected(ConfigError::invalid(message));
}

}  // namespace

// The spec is stored in its canonical form, and one that cannot be brought into that form is
// refused with the reason given. Saving an id that already exists replaces that macro, so one
// method serves both adding and editing.
std::expected<void, ConfigError> ConfigStore::save_macro(const schema::MacroSpec& spec) {
  auto canonical = resolve::canonical_macro(spec);
  if (!canonical) return refused(canonical.error());
  schema::ConfigFile next = file_;
  // Matched on the canonical id, since that is the id that gets stored. A match is overwritten
  // where it stands, so the order of the list holds; a new macro goes to the end.
  auto same = std::ranges::find(next.macros, canonical->id, &schema::MacroSpec::id);
  if (same != next.macros.end()) {
    *same = std::move(*canonical);
  } else {
    next.macros.push_back(std::move(*canonical));
  }
  return save(std::move(next));
}

std::expected<void, ConfigError> ConfigStore::delete_macro(std::string_view id) {
  // Asked before the macro is looked up, so a bound id gets this message whether or not the list
  // holds it.
  if (file_.macro_bound(id)) return refused("This macro is still bound to a control. Unbind it first.");
  if (std::ranges::find(file_.macros, id, &schema::MacroSpec::id) == file_.macros.end()) {
    return refused("unknown macro");
  }
  schema::ConfigFile next = file_;
  std::erase_if(next.macros, [&](const schema::MacroSpec& macro) { return macro.id == id; });
  return save(std::move(next));
}

std::expected<void, ConfigError> ConfigStore::reset_profile(const schema::ProfileRef& profile) {
  schema::ConfigFile next = file_;
  // A built-in profile is reset by dropping its entry from the record, a custom one by overwriting
  // its bindings and keeping the entry. The dereference of `custom_id()` below relies on a
  // reference that is not built-in being custom.
  if (const auto id = profile.builtin_id()) {
    next.profiles.erase(*id);
    return save(std::move(next));
  }
  auto custom = std::ranges::find(next.custom_profiles, *profile.custom_id(), &schema::CustomProfile::id);
  if (custom == next.custom_profiles.end()) return refused("unknown profile");
  // Copies the bindings of the first resolved profile in full, the same start `add_custom_profile`
  // gives a new one. `front()` needs at least one resolved profile.
  custom->bindings = resolve::full_override(resolved_->profiles.front());
  return save(std::move(next));
}

std::expected<void, ConfigError> ConfigStore::delete_profile(const schema::ProfileRef& profile) {
  const auto* custom_id = profile.custom_id();
  if (custom_id == nullptr) return refused("a built-in profile cannot be deleted");
  schema::ConfigFile next = file_;
  // Edits `next` in place; on an error that copy is dropped unsaved.
  if (auto deleted = profiles::delete_profile(next, *custom_id); !deleted) return refused(deleted.error());
  return save(std::move(next));
}

std::expected<void, ConfigError> ConfigStore::set_held_rotate(const schema::ProfileRef& profile,
                                                              const std::optional<schema::RotateSpec>& rotate) {
  // Stays empty when no rotation is given: both checks are then skipped and the empty value is
  // what reaches `edit_bindings`.
  std::optional<schema::RotateSpec> canonical;
  if (rotate) {
    if (!std::holds_alternative<schema::RotateSpec::Shortcuts>(rotate->value)) {
      return refused("hold and rotate requires keyboard shortcuts");
    }
    auto normalised = resolve::canonical_rotate(*rotate);
    if (!normalised) return refused(normalised.error());
    canonical = std::move(*normalised);
  }
  schema::ConfigFile next = file_;
  auto edited = profiles::edit_bindings(next, profile, false, profiles::SetHeldRotation{std::move(canonical)});
  if (!edited) return refused(edited.error());
  return save(std::move(next));
}

std::expected<void, ConfigError> ConfigStore::add_custom_profile(std::string_view app,
                                                                 const std::optional<std::string>& display_name) {
  schema::ConfigFile next = file_;
  auto added = profiles::add_custom_profile(next, app, display_name,
                                            resolve::full_override(resolved_->profiles.front()));
  if (!added) return refused(added.error());
  return save(std::move(next));
}

}  // namespace config::store
