#include "config/resolved_config.hpp"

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

}  // namespace config
