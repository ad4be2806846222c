/*
 * Builds the page's settings record from the settings store. config_dto reads the stored file and
 * the resolved profiles; profile_dtos pairs each profile with its override in the file,
 * profile_dto fills the record and slot_dto each slot. The bindings thus come from the resolved
 * profile, while the overridden flags come from the file. Macros, display and mascot settings are
 * taken from the file as stored.
 */
#include "ipc/dto/config_builders.hpp"

#include "base/overloaded.hpp"
#include "config/bindings.hpp"

namespace ipc::dto {

namespace {

using config::schema::ProfileOverride;

constexpr std::size_t MIDDLE_BUTTON = 1;

// The visitor has no catch-all, so a new kind of rotation does not compile until it is given a
// label here.
std::string rotate_label(const desk::profile::RotateBinding& binding) {
  return std::visit(base::Overloaded{
                        [](const desk::profile::RotateBinding::SystemVolume&) { return std::string("Volume"); },
                        [](const desk::profile::RotateBinding::Shortcuts& s) { return s.label; },
                        [](const desk::profile::RotateBinding::AppVolume& a) { return a.label; },
                    },
                    binding.value());
}

// A null set means that the file overrides nothing for this profile, and each flag then comes out
// false. A flag says that the file sets the field, not that its value differs from the built-in
// one.
ProfileConfigDto profile_dto(const desk::profile::Profile& profile, const ProfileOverride* set) {
  const auto& bindings = profile.bindings;
  ProfileConfigDto record{
      .id = profile.id.text(),
      .name = profile.name,
      .custom = profile.id.custom_id() != nullptr,
      .in_pin_cycle = profile.in_pin_cycle,
      .apps = profile.apps,
      .rotate = RotateDto{.spec = config::resolve::rotate_spec(profile.rotate),
                          .device_label = rotate_label(profile.rotate),
                          .overridden = set && set->rotate.has_value()},
      .held_rotate = profile.held_rotate ? std::optional(config::resolve::rotate_spec(*profile.held_rotate))
                                         : std::nullopt,
      .held_rotate_overridden = set && set->held_rotate.has_value(),
      .press = slot_dto(bindings.press, set && set->press.has_value()),
      .hold = slot_dto(bindings.hold, set && set->hold.has_value()),
      .buttons = {},
  };
  for (std::size_t b = 0; b < record.buttons.size(); ++b) {
    const auto& slots = bindings.buttons[b];
    auto& button = record.buttons[b];
    button.press = slot_dto(slots.press, set && set->buttons[b].press.has_value());
    // PinHold carries neither an action nor a flag, so a middle hold set in the file's override
    // leaves no trace in the record.
    if (b == MIDDLE_BUTTON) {
      button.hold = PinHold{};
    } else {
      button.hold = slot_dto(slots.hold, set && set->buttons[b].hold.has_value());
    }
  }
  return record;
}

}  // namespace

ConfigNoticeDto notice_dto(config::store::ConfigNotice notice) {
  switch (notice) {
    case config::store::ConfigNotice::RecoveredCorrupt: return ConfigNoticeDto::RecoveredCorrupt;
    case config::store::ConfigNotice::RecoveredNewerVersion: return ConfigNoticeDto::RecoveredNewerVersion;
    case config::store::ConfigNotice::Migrated: return ConfigNoticeDto::Migrated;
    case config::store::ConfigNotice::BackupFailed: return ConfigNoticeDto::BackupFailed;
    case config::store::ConfigNotice::SettingsSetAside: return ConfigNoticeDto::SettingsSetAside;
  }
  // Reached when no case above matches, for example with an out-of-range value cast to the
  // enumeration; without it the function would run off its end.
  return ConfigNoticeDto::RecoveredCorrupt;
}

SlotDto slot_dto(const desk::actions::Slot& slot, bool overridden) {
  SlotDto record{.action = std::nullopt, .label = slot.label, .device_label = {}, .overridden = overridden};
  if (slot.action) {
    // The result may be empty for an action without a record form, such as Action::Volume; the
    // slot then has no action but still shows "Volume".
    record.action = config::resolve::action_spec(*slot.action);
    // The test is for presence, not content, so a label that is present but empty still replaces
    // the action's own.
    record.device_label = slot.label ? *slot.label : slot.action->label();
  }
  return record;
}

std::vector<ProfileConfigDto> profile_dtos(const std::vector<desk::profile::Profile>& profiles,
                                           const config::schema::ConfigFile& file) {
  std::vector<ProfileConfigDto> records;
  records.reserve(profiles.size());
  for (const auto& profile : profiles) {
    const ProfileOverride* set = nullptr;
    // A custom profile has no built-in id, so set stays null. Otherwise set points into
    // file.profiles and is used only within this pass of the loop.
    if (const auto id = profile.id.builtin_id()) {
      if (const auto found = file.profiles.find(*id); found != file.profiles.end()) set = &found->second;
    }
    records.push_back(profile_dto(profile, set));
  }
  return records;
}

ConfigDto config_dto(const config::store::ConfigStore& store) {
  const auto& file = store.file();
  // The revision is the store's generation, not the file's format version: in the tests a first
  // save gives 1 and the reset after it gives 2.
  return ConfigDto{
      .version = file.version,
      .revision = store.generation(),
      .notice = store.notice() ? std::optional(notice_dto(*store.notice())) : std::nullopt,
      .profiles = profile_dtos(store.resolved()->profiles, file),
      .macros = file.macros,
      .display = display_settings_dto(file.display),
      .buddy = buddy_settings_dto(file.buddy),
  };
}

ConfigDiagnosticsDto config_diagnostics(const config::store::ConfigStore& store) {
  const auto notice = store.notice();
  // Two arguments select another overload, so this function does not call itself.
  return config_diagnostics(store.file(), notice ? std::optional(notice_dto(*notice)) : std::nullopt);
}

}  // namespace ipc::dto
