/*
 * Edits the user's profiles inside a settings record that the caller owns. Changes to built-in
 * profiles are kept as overrides keyed by profile id, and an override that no longer changes
 * anything is removed, while custom profiles are complete records in a list. Assigning an app
 * first takes it out of the lists in the record, then adds the single entry the new place needs.
 * Creating a custom profile builds on that: it appends an empty profile and then assigns the app
 * to it. Text from the user passes the shared text rules before it is stored.
 */
#include "config/profiles.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/case_mapping.hpp"
#include "base/overloaded.hpp"
#include "base/unicode.hpp"
#include "desk/builtins.hpp"

namespace config::profiles {

namespace {

using schema::ConfigFile;
using schema::CustomProfile;
using schema::ProfileId;
using schema::ProfileOverride;
using schema::ProfileRef;

constexpr Message UNKNOWN_PROFILE = "unknown profile";
constexpr Message TOO_MANY_APPS = "a profile lists at most 32 apps";
constexpr std::string_view CUSTOM_PREFIX = "custom-";
constexpr std::size_t MAX_NAME_CHARACTERS = 32;
// The built-in profiles before this index (general to teams) are always pinnable.
constexpr std::size_t FIRST_OPTIONAL_PIN = 6;

// One built-in profile together with the normalised ids of the apps it lists by itself.
struct NativeList {
  ProfileId id;
  std::vector<std::string> apps;
};

// The application lists of the built-in macOS profiles, in built-in order.
const std::vector<NativeList>& native_lists() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<NativeList> lists = [] {
    std::vector<NativeList> out;
    for (auto& profile : desk::profile::builtins_for(desk::profile::HostOs::MacOs)) {
      out.push_back({*profile.id.builtin_id(), std::move(profile.apps)});
    }
    return out;
  }();
  return lists;
}

// Compares exactly, so the id must already be normalised. No owner means the app falls to General
// unless the user assigned it.
std::optional<ProfileId> native_owner(const std::string& app) {
  for (const auto& list : native_lists()) {
    if (std::ranges::find(list.apps, app) != list.apps.end()) return list.id;
  }
  return std::nullopt;
}

// The pointer leads into the vector: adding or removing a custom profile can leave it dangling, so
// callers look the profile up again instead of keeping it.
CustomProfile* find_custom(ConfigFile& file, std::string_view id) {
  auto found = std::ranges::find(file.custom_profiles, id, &CustomProfile::id);
  return found == file.custom_profiles.end() ? nullptr : &*found;
}

void erase_value(std::vector<std::string>& list, const std::string& value) { std::erase(list, value); }

// Needed after edits that use `profiles[id]`, which creates an entry when there is none, and after
// removals that may have taken an override's last change.
void drop_empty_overrides(ConfigFile& file) {
  std::erase_if(file.profiles, [](const auto& entry) { return entry.second.is_empty(); });
}

// The edit is taken by value so its content can be moved out. An empty optional inside it clears
// the field.
void apply(ProfileOverride& target, BindingEdit edit) {
  std::visit(base::Overloaded{
                 [&](SetRotation& e) { target.rotate = std::move(e.rotate); },
                 [&](SetSlot& e) { e.control.set(target, std::move(e.slot)); },
                 [&](SetHeldRotation& e) { target.held_rotate = std::move(e.rotate); },
             },
             edit);
}

// Covers U+0000 to U+001F and U+007F to U+009F.
bool control_character(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The words of a text split at white space, leaving out every word that holds
// a control character, joined by single blanks. The joining stops once more
// than `enough` characters are joined: what follows would be cut off.
std::string usable_words(std::string_view text, std::size_t enough) {
  std::string out;
  std::size_t joined = 0;  // characters in `out`
  std::size_t at = 0;
  while (at < text.size() && joined <= enough) {
    // One word and the white space character after it.
    const std::size_t start = at;
    // `end` stops after the word's last character, while `at` also moves past the white space
    // behind it.
    std::size_t end = at;
    std::size_t characters = 0;
    bool usable = true;
    while (at < text.size()) {
      // `next` moves `at` forward, which is what ends this loop. A position where it yields no
      // character still counts as one and neither ends the word nor spoils it.
      const auto c = base::unicode::next(text, at);
      if (c && base::unicode::is_white_space(*c)) break;
      if (c && control_character(*c)) usable = false;
      ++characters;
      end = at;
    }
    // Leading and repeated white space gives words of no characters. Skipping before the blank is
    // added keeps double blanks out.
    if (characters == 0 || !usable) continue;
    if (!out.empty()) {
      out.push_back(' ');
      ++joined;
    }
    // Cannot go below zero: `joined` is at most `enough` when a round starts and grows by one for
    // the blank. With `enough` 32 the result has at most 33 characters, the one extra telling
    // `fit_name` that the text was too long.
    const std::size_t taken = std::min(characters, enough + 1 - joined);
    out += base::unicode::first_characters(text.substr(start, end - start), taken);
    joined += taken;
  }
  return out;
}

// The text cut to its first 31 characters and "…" when it has more than 32.
std::string fit_name(std::string text) {
  std::size_t at = 0;
  std::size_t count = 0;
  std::size_t cut = 0;
  while (at < text.size()) {
    (void)base::unicode::next(text, at);
    ++count;
    // Remembers the byte offset after the 31st character, so the later cut never splits a
    // character of several bytes. For 33 letters the result is 31 letters and the ellipsis, 32
    // characters in all; a text of exactly 32 is returned whole.
    if (count == MAX_NAME_CHARACTERS - 1) cut = at;
    if (count > MAX_NAME_CHARACTERS) {
      text.resize(cut);
      return text + "\u2026";
    }
  }
  return text;
}

}  // namespace

std::expected<void, Message> edit_bindings(ConfigFile& file, const ProfileRef& profile, bool clears,
                                           BindingEdit edit) {
  if (const auto* custom_id = profile.custom_id()) {
    // Tested before the lookup, so clearing on a missing custom profile gives this message and not
    // the unknown one.
    if (clears) return std::unexpected("a custom profile is reset as a whole, back to General");
    auto* custom = find_custom(file, *custom_id);
    if (custom == nullptr) return std::unexpected(UNKNOWN_PROFILE);
    apply(custom->bindings, std::move(edit));
    return {};
  }
  const ProfileId id = *profile.builtin_id();
  // Creates an empty override when the profile has none; if the edit then leaves it empty, it is
  // erased again below.
  auto& target = file.profiles[id];
  apply(target, std::move(edit));
  if (target.is_empty()) file.profiles.erase(id);
  return {};
}

std::expected<void, Message> assign_app(ConfigFile& file, const ProfileRef& target, std::string_view app_text) {
  auto app = resolve::app_id(app_text);
  if (!app) return std::unexpected(app.error());
  // Refuses a missing custom profile before any list is touched, which also makes the unchecked
  // lookup further down valid.
  if (const auto* custom_id = target.custom_id(); custom_id && find_custom(file, *custom_id) == nullptr) {
    return std::unexpected(UNKNOWN_PROFILE);
  }

  // Taking the app out first, also from `removed_apps`, is what lets it return to its native
  // profile without a trace. It also frees its place: a full target of 32 that already holds the
  // app drops to 31 and accepts it again.
  for (auto& [id, override_record] : file.profiles) {
    erase_value(override_record.added_apps, *app);
    erase_value(override_record.removed_apps, *app);
  }
  for (auto& custom : file.custom_profiles) erase_value(custom.apps, *app);

  // Looked up before the branches, because they move the id out of `app`.
  const auto owner = native_owner(*app);
  if (const auto* custom_id = target.custom_id()) {
    auto& apps = find_custom(file, *custom_id)->apps;
    if (apps.size() >= MAX_PROFILE_APPS) return std::unexpected(TOO_MANY_APPS);
    apps.push_back(std::move(*app));
  } else if (const ProfileId id = *target.builtin_id(); id == ProfileId::General) {
    // Only an application some profile lists natively needs taking away from
    // it; any other already falls to General.
    if (owner) file.profiles[*owner].removed_apps.push_back(std::move(*app));
  } else if (owner != id) {
    // Reached when the target does not list the app natively. The native owner gets no
    // `removed_apps` entry, as the addition here is enough to move the app.
    auto& added = file.profiles[id].added_apps;
    if (added.size() >= MAX_PROFILE_APPS) return std::unexpected(TOO_MANY_APPS);
    added.push_back(std::move(*app));
  }
  // The removals above may have emptied overrides of other profiles.
  drop_empty_overrides(file);
  return {};
}

std::expected<void, Message> set_pin_cycle(ConfigFile& file, const ProfileRef& profile, bool on) {
  if (const auto* custom_id = profile.custom_id()) {
    auto* custom = find_custom(file, *custom_id);
    if (custom == nullptr) return std::unexpected(UNKNOWN_PROFILE);
    custom->in_pin_cycle = on;
    return {};
  }
  const ProfileId id = *profile.builtin_id();
  // Compares the position of the id among the built-in profiles. The refusal does not depend on
  // `on`, so switching such a profile on is refused as well.
  if (static_cast<std::size_t>(id) < FIRST_OPTIONAL_PIN) {
    return std::unexpected("a built-in profile is always in the pin cycle");
  }
  // Storing false restores the default, so an override holding nothing else disappears in the next
  // step.
  file.profiles[id].in_pin_cycle = on;
  drop_empty_overrides(file);
  return {};
}

std::expected<void, Message> rename_profile(ConfigFile& file, const ProfileRef& profile, std::string_view name) {
  const auto* custom_id = profile.custom_id();
  if (custom_id == nullptr) return std::unexpected("a built-in profile keeps its name");
  // The name is judged before the profile is looked up, so a bad name is reported even when the
  // profile is missing.
  auto accepted = resolve::profile_name(name);
  if (!accepted) return std::unexpected(accepted.error());
  auto* custom = find_custom(file, *custom_id);
  if (custom == nullptr) return std::unexpected(UNKNOWN_PROFILE);
  custom->name = std::move(*accepted);
  return {};
}

std::string name_for_app(std::optional<std::string_view> display_name, std::string_view app) {
  // A display name larger than any text a user gives is passed over unread.
  const bool named = display_name && display_name->size() <= resolve::MAX_TEXT_BYTES;
  // A name made only of unusable words comes out empty and falls back to the app id like a missing
  // one.
  std::string name = named ? usable_words(*display_name, MAX_NAME_CHARACTERS) : std::string();
  if (name.empty()) {
    constexpr std::string_view EXE = ".exe";
    if (base::unicode::characters(app).size() > 3 && app.ends_with(EXE)) app.remove_suffix(EXE.size());
    name = usable_words(app, MAX_NAME_CHARACTERS);
  }
  return fit_name(std::move(name));
}

std::expected<std::string, Message> add_custom_profile(ConfigFile& file, std::string_view app_text,
                                                       const std::optional<std::string>& display_name,
                                                       ProfileOverride bindings) {
  if (file.custom_profiles.size() >= MAX_CUSTOM_PROFILES) return std::unexpected("at most 16 custom profiles");
  auto app = resolve::app_id(app_text);
  if (!app) return std::unexpected(app.error());

  std::string id;
  // Ends by the 16th try at the latest: at most 15 custom profiles exist here, so one of
  // `custom-1` to `custom-16` is free. With `custom-1` and `custom-3` taken it picks `custom-2`.
  for (std::size_t k = 1;; ++k) {
    id = std::string(CUSTOM_PREFIX) + std::to_string(k);
    if (find_custom(file, id) == nullptr) break;
  }
  // The made-up name passes the same rule as a typed one, so an app id that leaves no usable words
  // is refused here.
  auto name = resolve::profile_name(name_for_app(display_name, *app));
  if (!name) return std::unexpected(name.error());

  // The profile must be in the list before `assign_app` runs, since that looks it up by id. Its
  // app list starts empty so that the app is added once, after leaving the other lists.
  file.custom_profiles.push_back(CustomProfile{
      .id = id, .name = std::move(*name), .apps = {}, .in_pin_cycle = false, .bindings = std::move(bindings)});
  auto ref = ProfileRef::parse(id);
  auto assigned = assign_app(file, *ref, *app);
  if (!assigned) return std::unexpected(assigned.error());
  return id;
}

std::expected<void, Message> delete_profile(ConfigFile& file, std::string_view custom_id) {
  // The number of erased records doubles as the existence check.
  if (std::erase_if(file.custom_profiles, [&](const CustomProfile& p) { return p.id == custom_id; }) == 0) {
    return std::unexpected(UNKNOWN_PROFILE);
  }
  return {};
}

}  // namespace config::profiles
