/*
 * Builds the default configuration and compares two configurations by content. Both treat the
 * value as immutable, so a handle can be shared freely once made.
 */
#include "config/resolved_config.hpp"

#include <algorithm>

#include "desk/builtins.hpp"

namespace config {

ResolvedConfigHandle ResolvedConfig::defaults() {
  return std::make_shared<const ResolvedConfig>(ResolvedConfig{
      .profiles = desk::profile::builtins_for(desk::profile::HostOs::MacOs),
      .macros = {},
      .reactions = true,
      .intensity = schema::Intensity::Normal,
      .default_view = schema::View::Buddy,
      .secondary_view = schema::SecondaryView::of(schema::View::System),
      .brightness = 5,
  });
}

bool ResolvedConfig::operator==(const ResolvedConfig& other) const {
  // The same handle, or null on both sides, is equal at once; null against a macro is unequal and
  // is not dereferenced. Ids are compared too, and maps of different sizes never match.
  const auto same_macro = [](const auto& a, const auto& b) {
    return a.first == b.first && (a.second == b.second || (a.second && b.second && *a.second == *b.second));
  };
  return profiles == other.profiles &&
         std::ranges::equal(macros, other.macros, same_macro) && reactions == other.reactions &&
         intensity == other.intensity && default_view == other.default_view &&
         secondary_view == other.secondary_view && brightness == other.brightness;
}

}  // namespace config
