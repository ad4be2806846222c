#pragma once

// The effective configuration the program works from: every desk profile with
// its bindings, the macros by id, and the display and mascot values. Made once
// per resolution of the settings (or as the default), never changed
// afterwards, and shared by handle: the device thread and the command handlers
// read it without a lock, and holders of an old handle keep a consistent view
// until they let it go.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/schema.hpp"
#include "desk/actions.hpp"
#include "desk/profile.hpp"

namespace config {

struct ResolvedConfig;
using ResolvedConfigHandle = std::shared_ptr<const ResolvedConfig>;

// Macros by id, ordered byte-wise; a binding that runs a macro shares its handle.
using MacroMap = std::map<std::string, desk::actions::MacroHandle>;

struct ResolvedConfig {
  // The built-in profiles in built-in order with the user's overrides, then
  // the custom profiles in file order. Never empty; General comes first.
  std::vector<desk::profile::Profile> profiles;
  MacroMap macros;
  // Copied from the settings as they are; the store checks their ranges.
  bool reactions = true;
  schema::Intensity intensity = schema::Intensity::Normal;
  schema::View default_view = schema::View::Buddy;
  schema::SecondaryView secondary_view = schema::SecondaryView::of(schema::View::System);
  std::uint8_t brightness = 5;

  // What stands in while there are no settings: the built-in macOS profiles,
  // no macros, reactions on at normal intensity, the buddy view with the
  // system view on double press, brightness 5. A new handle on every call.
  static ResolvedConfigHandle defaults();

  // Equal content, macros compared by what they hold rather than by handle,
  // so two resolutions of the same settings compare equal.
  bool operator==(const ResolvedConfig& other) const;
};

}  // namespace config
