#pragma once

// The effective configuration from the settings file and the built-in
// profiles. The file stores only the user's differences (overrides of the
// built-in profiles, custom profiles, macros, display and mascot choices);
// resolving applies them and is also the validator of the settings: the store
// resolves before it opens or saves anything, and a settings change that
// breaks a rule is refused with the message of the first rule that fails.
// Resolution is pure: no clock, file or platform state.

#include <expected>
#include <vector>

#include "config/bindings.hpp"
#include "config/resolved_config.hpp"
#include "config/schema.hpp"
#include "config/text_rules.hpp"
#include "desk/profile.hpp"

namespace config::resolve {

// `builtins` (General first) is taken as the function's own copy and becomes
// the start of the profile list. No partial result on failure.
std::expected<ResolvedConfig, Message> resolve(std::vector<desk::profile::Profile> builtins,
                                               const schema::ConfigFile& file);

// Applies one override onto one profile: rotation, held rotation (shortcuts
// only), the eight slots in control order; then refuses a bound hold of the
// middle button, which belongs to profile pinning. May leave the profile
// partly changed on failure.
std::expected<void, Message> apply(desk::profile::Profile& profile,
                                   const schema::ProfileOverride& override_record,
                                   const MacroMap& macros);

// The whole effective binding set of a resolved profile as an override: its
// rotation, every slot but the middle button's hold, no held rotation (a
// profile made from it keeps General's), no applications, outside the pin
// cycle. New and reset custom profiles start from it.
schema::ProfileOverride full_override(const desk::profile::Profile& profile);

}  // namespace config::resolve
