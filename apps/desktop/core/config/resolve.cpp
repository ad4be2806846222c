/*
 * Builds the working configuration from the built-in profiles and the settings file. resolve first
 * turns the macros into a map, since slots are resolved against it, then lays overrides over the
 * built-ins and makes custom profiles from a copy of the first one. Both steps record the
 * applications they take in a shared list of claims, and once all profiles exist the claims decide
 * which profile keeps a contested application. The first problem ends the work with one message.
 * full_override goes the other way, from a profile back to a record.
 */
#include "config/resolve.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "config/profile_id.hpp"

namespace config::resolve {

namespace {

using desk::actions::Slot;
using desk::profile::Profile;
using schema::ProfileOverride;
using schema::ProfileRef;
using schema::SlotSpec;

// The two limits are also written out in the messages below, so a change here needs the same
// change there.
constexpr std::size_t MAX_MACROS = 32;
constexpr std::size_t MAX_CUSTOM_PROFILES = 16;
// From capcut on, an override's pin-cycle flag counts; the first six
// profiles are always in the cycle as built in.
constexpr std::size_t FIRST_PIN_CYCLE_EDITABLE = 6;
// An index into the buttons arrays, counted from 0, used both to refuse a hold there and to leave
// it out of full_override.
constexpr std::size_t MIDDLE_BUTTON = 1;

// An application taken by a profile: by an override's added apps or a
// custom profile's own list.
struct Claim {
  std::string app;
  // Held by value, so a claim stays good after its profile is moved into another vector.
  ProfileRef owner;
};

// "custom-" and 1 to 4 ASCII digits.
bool valid_custom_id(std::string_view id) {
  constexpr std::string_view PREFIX = "custom-";
  if (!id.starts_with(PREFIX)) return false;
  const std::string_view digits = id.substr(PREFIX.size());
  // The emptiness test is needed because all_of is true for an empty range: without it a bare
  // "custom-" would pass.
  return !digits.empty() && digits.size() <= 4 &&
         std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
}

bool contains(const std::vector<std::string>& list, const std::string& app) {
  return std::ranges::find(list, app) != list.end();
}

// The count is checked before a macro is resolved, so an overlong list is reported ahead of a bad
// macro in it.
std::expected<MacroMap, Message> resolve_macros(const std::vector<schema::MacroSpec>& specs) {
  if (specs.size() > MAX_MACROS) return std::unexpected("at most 32 macros");
  MacroMap macros;
  for (const auto& spec : specs) {
    auto resolved = resolve_macro(spec);
    if (!resolved) return std::unexpected(resolved.error());
    // emplace keeps the first macro of an id and reports false for the second, which refuses the
    // whole file instead of picking one.
    if (!macros.emplace(std::move(resolved->id), std::move(resolved->macro)).second) {
      return std::unexpected("two macros share an id");
    }
  }
  return macros;
}

// Applies a built-in profile's override, with its pin-cycle flag and its
// application changes; records the claims of the added applications.
std::expected<void, Message> apply_builtin(Profile& profile, std::size_t index,
                                           const ProfileOverride& record, const MacroMap& macros,
                                           std::vector<Claim>& claims) {
  // Changes the profile in place, and a later check may still fail. resolve owns its list of
  // built-ins and drops it on an error, so a half-changed profile does not get out.
  if (auto applied = apply(profile, record, macros); !applied) return applied;
  if (index >= FIRST_PIN_CYCLE_EDITABLE) profile.in_pin_cycle = record.in_pin_cycle;
  auto added = app_list(record.added_apps);
  if (!added) return std::unexpected(added.error());
  auto removed = app_list(record.removed_apps);
  if (!removed) return std::unexpected(removed.error());
  // Index 0 is General, which has no list to edit, so even a removal is refused.
  if (index == 0) {
    if (!added->empty() || !removed->empty()) {
      return std::unexpected("General matches the apps nothing else does");
    }
  } else if (std::ranges::any_of(*added, [&](const auto& app) { return contains(*removed, app); })) {
    return std::unexpected("an app is both added and removed");
  }
  std::erase_if(profile.apps, [&](const std::string& app) { return contains(*removed, app); });
  for (auto& app : *added) {
    // Adding an application the profile already has does not list it twice, but it still makes a
    // claim, which takes it away from other profiles. The copy into the list has to come before
    // the move into the claim.
    if (!contains(profile.apps, app)) profile.apps.push_back(app);
    claims.push_back(Claim{.app = std::move(app), .owner = profile.id});
  }
  return {};
}

std::expected<Profile, Message> custom_profile(const schema::CustomProfile& record,
                                               const Profile& base, const MacroMap& macros,
                                               std::vector<Claim>& claims) {
  auto apps = app_list(record.apps);
  if (!apps) return std::unexpected(apps.error());
  auto name = profile_name(record.name);
  if (!name) return std::unexpected(name.error());
  // Checked valid by the caller, so this is always a custom reference.
  auto id = ProfileRef::parse(record.id);
  // Bindings and whatever else is not set below come from base; the application list is replaced,
  // not extended.
  Profile profile = base;
  profile.id = std::move(*id);
  profile.name = std::move(*name);
  profile.apps = std::move(*apps);
  // The flag comes from the custom record itself; apply does not read the one inside its bindings.
  profile.in_pin_cycle = record.in_pin_cycle;
  if (auto applied = apply(profile, record.bindings, macros); !applied) {
    return std::unexpected(applied.error());
  }
  // Copies the names, as the profile keeps its own list.
  for (const auto& app : profile.apps) claims.push_back(Claim{.app = app, .owner = profile.id});
  return profile;
}

// Gives a present record even for a slot without an action. That matters to apply, which skips an
// absent record but lets a present one replace the slot.
SlotSpec slot_record(const Slot& slot) {
  return SlotSpec{.action = slot.action ? action_spec(*slot.action) : std::nullopt, .label = slot.label};
}

}  // namespace

// Absent parts of the record leave the profile as it was. Parts are written as they resolve, so
// after an error the earlier ones are already changed and the caller has to discard the profile.
std::expected<void, Message> apply(Profile& profile, const ProfileOverride& record,
                                   const MacroMap& macros) {
  if (record.rotate) {
    auto binding = rotate(*record.rotate);
    if (!binding) return std::unexpected(binding.error());
    profile.rotate = std::move(*binding);
  }
  if (record.held_rotate) {
    // Tested before resolving, so another kind of rotation gets this message even if its own
    // content is also bad.
    if (!std::holds_alternative<schema::RotateSpec::Shortcuts>(record.held_rotate->value)) {
      return std::unexpected("hold and rotate requires keyboard shortcuts");
    }
    auto binding = rotate(*record.held_rotate);
    if (!binding) return std::unexpected(binding.error());
    profile.held_rotate = std::move(*binding);
  }
  // Resolves one slot and writes the target only on success; an absent record counts as success
  // and leaves it alone.
  const auto place = [&](const std::optional<SlotSpec>& spec, Slot& target) -> std::expected<void, Message> {
    if (!spec) return {};
    auto resolved = slot(*spec, macros);
    if (!resolved) return std::unexpected(resolved.error());
    target = std::move(*resolved);
    return {};
  };
  auto& bindings = profile.bindings;
  if (auto r = place(record.press, bindings.press); !r) return r;
  if (auto r = place(record.hold, bindings.hold); !r) return r;
  for (std::size_t b = 0; b < schema::BUTTON_COUNT; ++b) {
    if (auto r = place(record.buttons[b].press, bindings.buttons[b].press); !r) return r;
    if (auto r = place(record.buttons[b].hold, bindings.buttons[b].hold); !r) return r;
  }
  // Judged only once every slot resolved, so a bad slot anywhere is the
  // message the user sees first.
  if (record.buttons[MIDDLE_BUTTON].hold) {
    return std::unexpected("the middle button's Hold is reserved for profile pin");
  }
  return {};
}

// builtins must hold at least one profile, with General first, and its order matters:
// apply_builtin goes by position for the rules on General and the pin cycle. It is taken by value
// because the overrides are written into it.
std::expected<ResolvedConfig, Message> resolve(std::vector<Profile> builtins,
                                               const schema::ConfigFile& file) {
  auto macros = resolve_macros(file.macros);
  if (!macros) return std::unexpected(macros.error());
  if (file.custom_profiles.size() > MAX_CUSTOM_PROFILES) {
    return std::unexpected("at most 16 custom profiles");
  }
  // Custom profiles start from General as built in, not as overridden.
  const Profile base = builtins.front();
  std::vector<Claim> claims;

  for (std::size_t index = 0; index < builtins.size(); ++index) {
    Profile& profile = builtins[index];
    const auto id = profile.id.builtin_id();
    // The index still counts skipped profiles, so positions do not shift when one has no override.
    if (!id) continue;
    const auto found = file.profiles.find(*id);
    if (found == file.profiles.end()) continue;
    if (auto applied = apply_builtin(profile, index, found->second, *macros, claims); !applied) {
      return std::unexpected(applied.error());
    }
  }

  // The result lists the built-ins in their given order, then the custom profiles in file order.
  std::vector<Profile> profiles = std::move(builtins);
  std::set<std::string_view> custom_ids;
  for (const auto& record : file.custom_profiles) {
    // An id enters the set only if its form is valid, so insert fails only for a repeated id. The
    // set's views point into file, which outlives it.
    if (!valid_custom_id(record.id) || !custom_ids.insert(record.id).second) {
      return std::unexpected("a custom profile id is not valid");
    }
    if (!record.bindings.added_apps.empty() || !record.bindings.removed_apps.empty()) {
      return std::unexpected("a custom profile lists its own apps");
    }
    auto profile = custom_profile(record, base, *macros, claims);
    if (!profile) return std::unexpected(profile.error());
    profiles.push_back(std::move(*profile));
  }

  // Keys and pointers refer into claims, which must not grow or change from here on.
  std::map<std::string_view, const ProfileRef*> owners;
  for (const auto& claim : claims) {
    // A second claim is refused whoever makes it, even the same profile. Claims hold only added
    // and custom applications, so taking one from a built-in's native list is no conflict.
    if (!owners.emplace(claim.app, &claim.owner).second) {
      return std::unexpected("an app belongs to one profile");
    }
  }
  // A claimed application leaves every other list, its native owner's too.
  for (Profile& profile : profiles) {
    std::erase_if(profile.apps, [&](const std::string& app) {
      const auto owner = owners.find(app);
      // If one built-in adds an application that another lists natively, the other loses it and
      // the claimant keeps it. Unclaimed applications stay where they are.
      return owner != owners.end() && *owner->second != profile.id;
    });
  }

  return ResolvedConfig{
      .profiles = std::move(profiles),
      .macros = std::move(*macros),
      .reactions = file.buddy.reactions,
      .intensity = file.buddy.intensity,
      .default_view = file.display.default_view,
      .secondary_view = file.display.secondary_view,
      .brightness = file.display.brightness,
  };
}

// Writes out the rotation and the slots as they stand, empty ones included, so that applying the
// record replaces those slots and does not fall back to the target's own. The rest of the record
// keeps its defaults.
ProfileOverride full_override(const Profile& profile) {
  const auto& bindings = profile.bindings;
  ProfileOverride record;
  record.rotate = rotate_spec(profile.rotate);
  record.press = slot_record(bindings.press);
  record.hold = slot_record(bindings.hold);
  for (std::size_t b = 0; b < schema::BUTTON_COUNT; ++b) {
    record.buttons[b].press = slot_record(bindings.buttons[b].press);
    // The middle hold stays absent: resolution refuses it bound, and it is
    // the pin gesture anyway.
    if (b != MIDDLE_BUTTON) record.buttons[b].hold = slot_record(bindings.buttons[b].hold);
  }
  return record;
}

}  // namespace config::resolve
