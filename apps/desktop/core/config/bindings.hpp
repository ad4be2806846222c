#pragma once

// Single bindings between their settings records and the desk's own values,
// both ways. Resolving turns a record into the value the desk runs and
// refuses anything that breaks a rule; the record form turns a value back
// into a record for the page and the file; the canonical form of a record is
// its resolution turned back, which is what the commands store, so the file
// always holds normalised records.

#include <expected>
#include <optional>
#include <string>

#include "config/action_records.hpp"
#include "config/profile_records.hpp"
#include "config/resolved_config.hpp"
#include "config/text_rules.hpp"
#include "desk/actions.hpp"
#include "desk/profile.hpp"

namespace config::resolve {

// A macro by its id, as resolved from its record.
struct ResolvedMacro {
  std::string id;
  desk::actions::MacroHandle macro;
};

// A macro action shares the handle of the macro in `macros` with that id.
std::expected<desk::actions::Action, Message> resolve_action(const schema::ActionSpec& spec,
                                                             const MacroMap& macros);
// A record without an action is an unbound slot; its label is dropped. The
// action is judged before the label.
std::expected<desk::actions::Slot, Message> slot(const schema::SlotSpec& spec, const MacroMap& macros);
std::expected<desk::profile::RotateBinding, Message> rotate(const schema::RotateSpec& spec);
// 1 to 8 steps with at least one action, delays of 50 to 2000 ms, no macro
// inside a macro.
std::expected<ResolvedMacro, Message> resolve_macro(const schema::MacroSpec& spec);

// Nothing for the actions no record names (volume and application-volume
// steps, which only knob turns and tests make).
std::optional<schema::ActionSpec> action_spec(const desk::actions::Action& action);
// An application-volume rotation always carries its label.
schema::RotateSpec rotate_spec(const desk::profile::RotateBinding& binding);
schema::MacroSpec macro_spec(const desk::actions::Macro& macro);

std::expected<schema::SlotSpec, Message> canonical_slot(const schema::SlotSpec& spec,
                                                        const MacroMap& macros);
std::expected<schema::RotateSpec, Message> canonical_rotate(const schema::RotateSpec& spec);
std::expected<schema::MacroSpec, Message> canonical_macro(const schema::MacroSpec& spec);

}  // namespace config::resolve
