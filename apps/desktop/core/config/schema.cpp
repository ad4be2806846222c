/*
 * Converts the settings file between JSON and ConfigFile, and checks the few rules that need no
 * profile data. Reading goes through one table of fields per struct: the reader calls back with a
 * field's position in its table, and the callback stores the item in the matching member, so the
 * first error ends the read. Writing goes the other way with ordered_json, which keeps the order
 * in which keys are added. load_config_file is the way in for a stored file, as it also settles
 * the onboarding state; check is a separate step after reading.
 */
#include "config/schema.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace config::schema {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using reader::Field;
using reader::store;
using reader::StructShape;

// The double-press view's words: "cycle", then the views in index order.
constexpr std::array<std::string_view, 6> SECONDARY_WORDS = {"cycle", "buddy", "clock",
                                                             "volume", "media", "system"};

// The position in this table is the number the switch in read_display receives, so reordering
// entries means changing the cases too. The other field tables are tied to their readers in the
// same way.
constexpr Field DISPLAY_FIELDS[] = {
    {"defaultView", true}, {"secondaryView", true}, {"brightness", false}};
constexpr StructShape DISPLAY_SHAPE{"DisplaySettings", DISPLAY_FIELDS};

constexpr Field BUDDY_FIELDS[] = {{"reactions", true}, {"intensity", true}};
constexpr StructShape BUDDY_SHAPE{"BuddySettings", BUDDY_FIELDS};

constexpr Field ONBOARDING_FIELDS[] = {{"completed", false}, {"accessibilityAsked", false}};
constexpr StructShape ONBOARDING_SHAPE{"OnboardingState", ONBOARDING_FIELDS};

constexpr Field SNOOZE_FIELDS[] = {{"version", true}, {"at", true}};
constexpr StructShape SNOOZE_SHAPE{"UpdateSnooze", SNOOZE_FIELDS};

constexpr Field UPDATES_FIELDS[] = {
    {"autoCheck", false}, {"skippedVersion", false}, {"snoozed", false}};
constexpr StructShape UPDATES_SHAPE{"UpdateSettings", UPDATES_FIELDS};

// Positions match the cases in ConfigFile::from_json. Sections marked false may be missing from
// the file, and the member then keeps its default.
constexpr Field FILE_FIELDS[] = {
    {"version", true},  {"profiles", false}, {"customProfiles", false}, {"macros", false},
    {"display", false}, {"buddy", false},    {"onboarding", false},     {"updates", false},
};
// The top level is always an object.
constexpr StructShape FILE_SHAPE{"ConfigFile", FILE_FIELDS, false};

// The index of the word is cast straight to the enum, so `words` must list the names in the order
// of the enumerator values. The target is left alone on failure.
template <class Enum, std::size_t N>
std::expected<void, ReadError> store_enum(const json& item,
                                          const std::array<std::string_view, N>& words,
                                          Enum& target) {
  auto index = reader::read_variant(item, words);
  if (!index) return std::unexpected(std::move(index.error()));
  target = static_cast<Enum>(*index);
  return {};
}

// The largest value of the target type is handed to the reader as the limit, which is what makes
// the narrowing cast below lossless; for an 8-bit target that is 255. The caller has to keep
// type_name in step with Number, as nothing derives it.
template <class Number>
std::expected<void, ReadError> store_unsigned(const json& item, std::string_view type_name,
                                              Number& target) {
  auto number = reader::read_unsigned(item, std::numeric_limits<Number>::max(), type_name);
  if (!number) return std::unexpected(std::move(number.error()));
  target = static_cast<Number>(*number);
  return {};
}

std::expected<DisplaySettings, ReadError> read_display(const json& value) {
  DisplaySettings out;
  auto read = reader::read_struct(value, DISPLAY_SHAPE, [&](std::size_t field, const json& item) {
    switch (field) {
      case 0: return store_enum(item, VIEW_WORDS, out.default_view);
      case 1: {
        auto index = reader::read_variant(item, SECONDARY_WORDS);
        // The result type is spelled out here and below because a lambda without a declared return
        // type needs the same type from all its returns.
        if (!index) return std::expected<void, ReadError>(std::unexpected(std::move(index.error())));
        // "cycle" takes index 0 in SECONDARY_WORDS, so the views are shifted by one: "clock" is
        // found at index 2 and becomes the view with value 1.
        out.secondary_view = *index == 0 ? SecondaryView::cycle()
                                         : SecondaryView::of(static_cast<View>(*index - 1));
        return std::expected<void, ReadError>();
      }
      // Accepts whatever fits in 8 bits; the range 1 to 5 is enforced later by check().
      default: return store_unsigned(item, "u8", out.brightness);
    }
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return out;
}

std::expected<BuddySettings, ReadError> read_buddy(const json& value) {
  BuddySettings out;
  auto read = reader::read_struct(value, BUDDY_SHAPE, [&](std::size_t field, const json& item) {
    if (field == 0) return store(reader::read_flag(item), out.reactions);
    return store_enum(item, INTENSITY_WORDS, out.intensity);
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return out;
}

std::expected<OnboardingState, ReadError> read_onboarding(const json& value) {
  OnboardingState out;
  auto read = reader::read_struct(value, ONBOARDING_SHAPE, [&](std::size_t field, const json& item) {
    // Both branches are members of the same type, so the conditional yields the member itself and
    // store writes into it.
    return store(reader::read_flag(item), field == 0 ? out.completed : out.accessibility_asked);
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return out;
}

std::expected<UpdateSnooze, ReadError> read_snooze(const json& value) {
  UpdateSnooze out;
  auto read = reader::read_struct(value, SNOOZE_SHAPE, [&](std::size_t field, const json& item) {
    if (field == 0) return store(reader::read_text(item), out.version);
    return store_unsigned(item, "u64", out.at);
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return out;
}

std::expected<UpdateSettings, ReadError> read_updates(const json& value) {
  UpdateSettings out;
  auto read = reader::read_struct(value, UPDATES_SHAPE, [&](std::size_t field, const json& item) {
    switch (field) {
      case 0: return store(reader::read_flag(item), out.auto_check);
      case 1: return store(reader::read_optional_text(item), out.skipped_version);
      default:
        // updates_json writes null when nothing is snoozed, so null has to be readable and leaves
        // the member empty.
        if (item.is_null()) return std::expected<void, ReadError>();
        return store(read_snooze(item), out.snoozed);
    }
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return out;
}

// One unknown profile name or one bad override refuses the whole section. Plain json iterates its
// keys in sorted order, so with several faults the first by name is reported, not the first in the
// file.
std::expected<std::map<ProfileId, ProfileOverride>, ReadError> read_profiles(const json& value) {
  if (!value.is_object()) return std::unexpected(reader::invalid_type(value, "a map"));
  std::map<ProfileId, ProfileOverride> out;
  for (auto it = value.begin(); it != value.end(); ++it) {
    auto id = profile_id_from_word(it.key());
    if (!id) return std::unexpected(reader::unknown_variant(it.key(), PROFILE_ID_WORDS));
    auto override_record = ProfileOverride::from_json(*it);
    if (!override_record) return std::unexpected(std::move(override_record.error()));
    out.emplace(*id, std::move(*override_record));
  }
  return out;
}

ordered_json display_json(const DisplaySettings& display) {
  ordered_json out = ordered_json::object();
  out["defaultView"] = word(display.default_view);
  out["secondaryView"] = display.secondary_view.word();
  out["brightness"] = display.brightness;
  return out;
}

ordered_json updates_json(const UpdateSettings& updates) {
  ordered_json out = ordered_json::object();
  out["autoCheck"] = updates.auto_check;
  // Both branches are wrapped in ordered_json because the conditional needs one common type. The
  // key is written as null rather than left out, which read_optional_text takes back as no
  // version.
  out["skippedVersion"] = updates.skipped_version ? ordered_json(*updates.skipped_version)
                                                  : ordered_json(nullptr);
  if (updates.snoozed) {
    ordered_json snooze = ordered_json::object();
    snooze["version"] = updates.snoozed->version;
    snooze["at"] = updates.snoozed->at;
    out["snoozed"] = std::move(snooze);
  } else {
    out["snoozed"] = nullptr;
  }
  return out;
}

}  // namespace

// The enum value is used as an index without a bounds check, so it must be one of the declared
// views.
std::string_view word(View view) { return VIEW_WORDS[static_cast<std::size_t>(view)]; }

std::string_view word(Intensity intensity) {
  return INTENSITY_WORDS[static_cast<std::size_t>(intensity)];
}

// A code past the last view stands for cycling, which has no single view to return.
std::optional<View> SecondaryView::view() const {
  if (code_ < VIEW_WORDS.size()) return static_cast<View>(code_);
  return std::nullopt;
}

std::string_view SecondaryView::word() const {
  auto shown = view();
  return shown ? schema::word(*shown) : SECONDARY_WORDS[0];
}

// Checks shape and types only. A version number or brightness that is out of range still parses
// and is left for check().
std::expected<ConfigFile, ReadError> ConfigFile::from_json(const json& value) {
  ConfigFile out;
  auto read = reader::read_struct(value, FILE_SHAPE, [&](std::size_t field, const json& item) {
    switch (field) {
      case 0: return store_unsigned(item, "u32", out.version);
      case 1: return store(read_profiles(item), out.profiles);
      case 2: return store(reader::read_list<CustomProfile>(item, &CustomProfile::from_json),
                           out.custom_profiles);
      case 3: return store(read_macros(item), out.macros);
      case 4: return store(read_display(item), out.display);
      case 5: return store(read_buddy(item), out.buddy);
      case 6: return store(read_onboarding(item), out.onboarding);
      default: return store(read_updates(item), out.updates);
    }
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return out;
}

// Writes each section even when it holds defaults, so a saved file has all eight top-level keys.
// Overrides come out in the order of the profile map, whatever order they were read in.
ordered_json ConfigFile::to_json() const {
  ordered_json out = ordered_json::object();
  out["version"] = version;
  ordered_json overrides = ordered_json::object();
  for (const auto& [id, profile] : profiles) overrides[std::string(word(id))] = profile.to_json();
  out["profiles"] = std::move(overrides);
  ordered_json customs = ordered_json::array();
  for (const auto& profile : custom_profiles) customs.push_back(profile.to_json());
  out["customProfiles"] = std::move(customs);
  out["macros"] = macros_json(macros);
  out["display"] = display_json(display);
  ordered_json buddy_json = ordered_json::object();
  buddy_json["reactions"] = buddy.reactions;
  buddy_json["intensity"] = word(buddy.intensity);
  out["buddy"] = std::move(buddy_json);
  ordered_json onboarding_json = ordered_json::object();
  onboarding_json["completed"] = onboarding.completed;
  onboarding_json["accessibilityAsked"] = onboarding.accessibility_asked;
  out["onboarding"] = std::move(onboarding_json);
  out["updates"] = updates_json(updates);
  return out;
}

namespace {

// A missing slot and a slot whose action is null both bind nothing, so neither counts as using the
// macro.
bool slot_runs_macro(const std::optional<SlotSpec>& slot, std::string_view macro_id) {
  if (!slot || !slot->action) return false;
  const auto* macro = std::get_if<ActionSpec::Macro>(&slot->action->value);
  return macro != nullptr && macro->id == macro_id;
}

bool binds_macro(const ProfileOverride& bindings, std::string_view macro_id) {
  if (slot_runs_macro(bindings.press, macro_id) || slot_runs_macro(bindings.hold, macro_id)) return true;
  return std::ranges::any_of(bindings.buttons, [&](const ButtonOverride& button) {
    return slot_runs_macro(button.press, macro_id) || slot_runs_macro(button.hold, macro_id);
  });
}

}  // namespace

// Looks at overrides of built-in profiles and at custom profiles, and does not ask whether the
// macro exists: a slot naming an unsaved id still gives true.
bool ConfigFile::macro_bound(std::string_view macro_id) const {
  for (const auto& [id, override_record] : profiles) {
    if (binds_macro(override_record, macro_id)) return true;
  }
  return std::ranges::any_of(custom_profiles,
                             [&](const CustomProfile& custom) { return binds_macro(custom.bindings, macro_id); });
}

// Stops at the first failure in the order version, brightness, views. The messages are string
// literals, so the returned views stay valid.
std::expected<void, std::string_view> ConfigFile::check() const {
  if (version != CURRENT_VERSION) return std::unexpected("unsupported config version");
  if (display.brightness < 1 || display.brightness > 5) {
    return std::unexpected("unknown brightness step");
  }
  // A default of clock with clock on double press is refused, while cycling differs from every
  // single view and passes with any default.
  if (display.secondary_view == SecondaryView::of(display.default_view)) {
    return std::unexpected("the double-press view must differ from the default view");
  }
  return {};
}

// Has to look at the raw JSON, because once parsed a missing section cannot be told from one
// holding the default values.
bool onboarding_key_present(const json& top) {
  return top.is_object() && top.contains("onboarding");
}

std::expected<ConfigFile, ReadError> load_config_file(const json& top) {
  auto file = ConfigFile::from_json(top);
  // A file without the section counts as having finished onboarding, which from_json alone would
  // not record. to_json writes the section, so after a save the stored value decides. Testing
  // `file` first keeps a failed read from being dereferenced.
  if (file && !onboarding_key_present(top)) file->onboarding.completed = true;
  return file;
}

}  // namespace config::schema
