/*
 * Turns the arguments of each settings command into an edit and runs it through
 * settings::transact. What can be judged from the arguments alone is refused first, so such a
 * refusal never reaches the transaction or its log entry. Edits come in two forms: a change to a
 * ConfigFile, wrapped by copy_and_save, and a direct call of a ConfigStore method. The two helpers
 * at the top turn the outcome into the page's answer, either the new settings record or the
 * onboarding flags.
 */
#include "ipc/commands/settings.hpp"

#include <algorithm>
#include <utility>

#include "config/bindings.hpp"
#include "config/control.hpp"
#include "config/profile_id.hpp"
#include "config/profiles.hpp"
#include "ipc/commands/settings_transaction.hpp"
#include "ipc/dto/app.hpp"

namespace ipc::commands {
namespace {

using config::schema::ConfigFile;
using config::schema::ProfileRef;
using config::store::ConfigStore;
using settings::copy_and_save;
using settings::FileEdit;
using settings::StoreEdit;

constexpr std::string_view UNKNOWN_PROFILE = "unknown profile";

// The explicit std::string is needed because a string_view does not convert to one by itself.
// Forwarding copies the constant texts and moves an error string handed over with std::move.
template <class T>
Answer refuse(T&& text) {
  return std::unexpected(std::string(std::forward<T>(text)));
}

// Answers the new settings record.
Answer saved(shell::AppHandle& handle, AppState& app, StoreEdit edit,
             activity::ActivityKind entry = activity::ActivityKind::ConfigSaved) {
  // The entry kind is the one logged for a change that went through; a failed one is logged as a
  // failed save whatever kind was passed.
  auto record = settings::transact(handle, app, entry, std::move(edit));
  if (!record) return std::unexpected(std::move(record.error()));
  return dto::to_json(*record);
}

// Answers the onboarding flags read anew once the change is through.
Answer saved_onboarding(shell::AppHandle& handle, AppState& app, FileEdit edit) {
  // The settings record serves only to tell success from failure here; the flags are read from the
  // state after the transaction has returned.
  auto record = settings::transact(handle, app, activity::ActivityKind::ConfigSaved, copy_and_save(std::move(edit)));
  if (!record) return std::unexpected(std::move(record.error()));
  return dto::to_json(app.onboarding_snapshot());
}

}  // namespace

// Checks run in the order profile, control, slot, and the first that fails gives the text. A
// reserved control is therefore refused even when the call only wants to clear it.
Answer set_binding(shell::AppHandle& handle, AppState& app, const std::string& profile, const std::string& control,
                   const std::optional<config::schema::SlotSpec>& slot) {
  auto reference = ProfileRef::parse(profile);
  if (!reference) return refuse(UNKNOWN_PROFILE);
  auto target = config::resolve::Control::from_token(control);
  if (!target) return refuse(target.error());
  std::optional<config::schema::SlotSpec> canonical;
  if (slot) {
    // The macros of this moment, read under the lock and used without it:
    // the resolved settings never change once made. The save checks the slot
    // again against the macros it then finds.
    auto current = app.config->with_locked([](const ConfigStore& store) { return store.resolved(); });
    auto made = config::resolve::canonical_slot(*slot, current->macros);
    if (!made) return refuse(made.error());
    canonical = std::move(*made);
  }
  // Clearing travels as a flag of its own because the edit treats it differently: clearing a
  // control of a custom profile is refused, since such a profile is reset as a whole.
  const bool clears = !canonical.has_value();
  // The edit owns what it captures and moves the slot out when it runs, which is why the lambda is
  // mutable and good for a single run.
  return saved(handle, app,
               copy_and_save([reference = std::move(*reference), control = *target, clears,
                              canonical = std::move(canonical)](ConfigFile& file) mutable {
                 return config::profiles::edit_bindings(file, reference, clears,
                                                        config::profiles::SetSlot{control, std::move(canonical)});
               }));
}

// Works as set_binding does, but a rotation is checked without the macros, so nothing has to be
// read under the lock first. A missing rotation and a null one both clear.
Answer set_rotate(shell::AppHandle& handle, AppState& app, const std::string& profile,
                  const std::optional<config::schema::RotateSpec>& rotate) {
  auto reference = ProfileRef::parse(profile);
  if (!reference) return refuse(UNKNOWN_PROFILE);
  std::optional<config::schema::RotateSpec> canonical;
  if (rotate) {
    auto made = config::resolve::canonical_rotate(*rotate);
    if (!made) return refuse(made.error());
    canonical = std::move(*made);
  }
  const bool clears = !canonical.has_value();
  return saved(handle, app,
               copy_and_save([reference = std::move(*reference), clears,
                              canonical = std::move(canonical)](ConfigFile& file) mutable {
                 return config::profiles::edit_bindings(file, reference, clears,
                                                        config::profiles::SetRotation{std::move(canonical)});
               }));
}

// Unlike set_rotate, the rotation is handed to the store unchecked. A rotation that is no pair of
// shortcuts, such as "systemVolume", is thus refused inside the transaction and leaves a log
// entry.
Answer set_held_rotate(shell::AppHandle& handle, AppState& app, const std::string& profile,
                       const std::optional<config::schema::RotateSpec>& rotate) {
  auto reference = ProfileRef::parse(profile);
  if (!reference) return refuse(UNKNOWN_PROFILE);
  // Capturing by reference relies on the edit having run before saved returns, which it must have,
  // since saved answers its result.
  return saved(handle, app, [&](ConfigStore& store) { return store.set_held_rotate(*reference, rotate); });
}

Answer assign_app(shell::AppHandle& handle, AppState& app, const std::string& profile, const std::string& app_id) {
  auto reference = ProfileRef::parse(profile);
  if (!reference) return refuse(UNKNOWN_PROFILE);
  return saved(handle, app, copy_and_save([&](ConfigFile& file) {
                 return config::profiles::assign_app(file, *reference, app_id);
               }));
}

// There is no profile text to parse, as the store picks the id: with "custom-1" present the next
// one is "custom-2".
Answer add_custom_profile(shell::AppHandle& handle, AppState& app, const std::string& app_id,
                          const std::string& name) {
  return saved(handle, app, [&](ConfigStore& store) { return store.add_custom_profile(app_id, name); });
}

// The name goes on as typed. The edit trims it, so "  Painting  " is saved as "Painting", and a
// name of blanks alone is refused there and logged.
Answer rename_profile(shell::AppHandle& handle, AppState& app, const std::string& profile, const std::string& name) {
  auto reference = ProfileRef::parse(profile);
  if (!reference) return refuse(UNKNOWN_PROFILE);
  return saved(handle, app, copy_and_save([&](ConfigFile& file) {
                 return config::profiles::rename_profile(file, *reference, name);
               }));
}

Answer reset_profile(shell::AppHandle& handle, AppState& app, const std::string& profile) {
  auto reference = ProfileRef::parse(profile);
  if (!reference) return refuse(UNKNOWN_PROFILE);
  // An id of the right form without a profile behind it, such as "custom-9", passes the parse
  // above and is refused by the store.
  return saved(handle, app, [&](ConfigStore& store) { return store.reset_profile(*reference); });
}

// "general" parses like any other built-in name; that a built-in profile cannot be deleted is the
// store's answer, not this function's.
Answer delete_profile(shell::AppHandle& handle, AppState& app, const std::string& profile) {
  auto reference = ProfileRef::parse(profile);
  if (!reference) return refuse(UNKNOWN_PROFILE);
  return saved(handle, app, [&](ConfigStore& store) { return store.delete_profile(*reference); });
}

Answer set_profile_pin_cycle(shell::AppHandle& handle, AppState& app, const std::string& profile, bool enabled) {
  auto reference = ProfileRef::parse(profile);
  if (!reference) return refuse(UNKNOWN_PROFILE);
  return saved(handle, app, copy_and_save([&](ConfigFile& file) {
                 return config::profiles::set_pin_cycle(file, *reference, enabled);
               }));
}

Answer save_macro(shell::AppHandle& handle, AppState& app, const config::schema::MacroSpec& spec) {
  return saved(handle, app, [&](ConfigStore& store) { return store.save_macro(spec); });
}

// The store refuses an id it does not know and a macro that a control still uses, so no binding is
// left pointing at nothing.
Answer delete_macro(shell::AppHandle& handle, AppState& app, const std::string& id) {
  return saved(handle, app, [&](ConfigStore& store) { return store.delete_macro(id); });
}

Answer reset_config(shell::AppHandle& handle, AppState& app) {
  return saved(handle, app, [](ConfigStore& store) { return store.reset(); }, activity::ActivityKind::ConfigReset);
}

Answer set_brightness(shell::AppHandle& handle, AppState& app, std::uint8_t step) {
  // The edit below writes the step without looking at it, so this is where 0 and 6 are stopped.
  if (step < 1 || step > 5) return refuse("unknown brightness step");
  return saved(handle, app, copy_and_save([step](ConfigFile& file) -> std::expected<void, config::resolve::Message> {
                 file.display.brightness = step;
                 return {};
               }));
}

Answer set_buddy_settings(shell::AppHandle& handle, AppState& app, bool reactions, const std::string& intensity) {
  const auto& words = config::schema::INTENSITY_WORDS;
  const auto found = std::ranges::find(words, intensity);
  if (found == words.end()) return refuse("unknown buddy intensity");
  // The word's position becomes the enum value, so INTENSITY_WORDS has to list its words in the
  // order of the Intensity enumerators.
  const auto level = static_cast<config::schema::Intensity>(found - words.begin());
  return saved(handle, app,
               copy_and_save([reactions, level](ConfigFile& file) -> std::expected<void, config::resolve::Message> {
                 file.buddy.reactions = reactions;
                 file.buddy.intensity = level;
                 return {};
               }));
}

Answer set_display_settings(shell::AppHandle& handle, AppState& app, const std::string& default_view,
                            const std::string& secondary_view) {
  // Both views are judged together because the second depends on the first: "clock" with "clock"
  // is refused although each is valid alone.
  auto views = dto::display_settings_from_tokens(default_view, secondary_view);
  if (!views) return refuse(std::move(views.error()));
  return saved(handle, app,
               copy_and_save([views = *views](ConfigFile& file) -> std::expected<void, config::resolve::Message> {
                 file.display.default_view = views.first;
                 file.display.secondary_view = views.second;
                 return {};
               }));
}

// There is no check whether the flag is set already, so a repeated call saves again and raises the
// revision.
Answer complete_onboarding(shell::AppHandle& handle, AppState& app) {
  return saved_onboarding(handle, app, [](ConfigFile& file) -> std::expected<void, config::resolve::Message> {
    file.onboarding.completed = true;
    return {};
  });
}

// Only the completed flag goes back; whether accessibility was asked for stays recorded.
Answer restart_onboarding(shell::AppHandle& handle, AppState& app) {
  return saved_onboarding(handle, app, [](ConfigFile& file) -> std::expected<void, config::resolve::Message> {
    file.onboarding.completed = false;
    return {};
  });
}

Answer mark_accessibility_asked(shell::AppHandle& handle, AppState& app) {
  // The early answer skips the transaction altogether, which is what keeps repeated calls from
  // rewriting the file or waking the device thread.
  if (auto flags = app.onboarding_snapshot(); flags.accessibility_asked) return dto::to_json(flags);
  return saved_onboarding(handle, app, [](ConfigFile& file) -> std::expected<void, config::resolve::Message> {
    file.onboarding.accessibility_asked = true;
    return {};
  });
}

}  // namespace ipc::commands
