// Arbitrary bytes as a settings file, migrated as the store's opening does
// and resolved against the built-in profiles: nothing may crash, and a
// configuration that resolves must keep its promises: General first, every
// application in at most one profile, the limits held, every macro's record
// form canonical, and a custom profile made from General's complete override
// resolving to General's bindings.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "config/bindings.hpp"
#include "config/migrate.hpp"
#include "config/resolve.hpp"
#include "config/schema.hpp"
#include "config/settings_text.hpp"
#include "desk/builtins.hpp"

namespace {

using namespace config;

void require(bool condition) {
  if (!condition) __builtin_trap();
}

const std::vector<desk::profile::Profile>& builtins() {
  static const auto profiles = desk::profile::builtins_for(desk::profile::HostOs::MacOs);
  return profiles;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto value = schema::parse_settings_text(bytes);
  if (!value) return 0;

  // What the store's opening reads: a usable record is always of the current
  // version and passes the load-time checks.
  auto migrated = migrate::migrate(*value);
  if (migrated) require(migrated->file.version == schema::CURRENT_VERSION && migrated->file.check().has_value());

  auto file = schema::load_config_file(*value);
  if (!file) return 0;

  auto resolved = resolve::resolve(builtins(), *file);
  if (!resolved) {
    require(!resolved.error().empty());
    return 0;
  }
  require(resolved->profiles.size() == builtins().size() + file->custom_profiles.size());
  require(resolved->profiles.front().id == builtins().front().id);
  require(resolved->macros.size() <= 32 && file->custom_profiles.size() <= 16);

  std::set<std::string> seen;
  for (const auto& profile : resolved->profiles) {
    for (const auto& app : profile.apps) require(seen.insert(app).second);
    // The middle hold is the pin gesture: nothing can bind it.
    require(!profile.bindings.buttons[1].hold.action);
  }
  for (const auto& [id, macro] : resolved->macros) {
    require(macro && macro->id == id);
    const auto spec = resolve::macro_spec(*macro);
    auto again = resolve::canonical_macro(spec);
    require(again.has_value() && *again == spec);
  }

  // What the store does when it adds a custom profile.
  schema::ConfigFile with_copy;
  with_copy.macros = file->macros;
  with_copy.custom_profiles.push_back(schema::CustomProfile{
      .id = "custom-1",
      .name = "Copy",
      .apps = {},
      .in_pin_cycle = false,
      .bindings = resolve::full_override(resolved->profiles.front()),
  });
  auto copied = resolve::resolve(builtins(), with_copy);
  require(copied.has_value());
  require(copied->profiles.back().bindings == resolved->profiles.front().bindings);

  auto twice = resolve::resolve(builtins(), *file);
  require(twice.has_value() && *twice == *resolved);
  return 0;
}
