/*
 * Turns settings records into the values the desk runs, and those values back into records. Each
 * resolver visits the variant inside a record, passes its texts through the shared rules for apps,
 * labels, shortcuts and launch targets, and stops at the first one that fails, handing back its
 * message. Macros have to be resolved before the slots that name them, because a macro action is
 * looked up in a MacroMap the caller supplies. Nothing is stored here between calls; what outlives
 * a call is the returned value, including the macro handle that actions share.
 */
#include "config/bindings.hpp"

#include <chrono>
#include <memory>
#include <utility>
#include <variant>

#include "base/overloaded.hpp"
#include "platform/launch_target.hpp"
#include "platform/shortcut.hpp"

namespace config::resolve {

namespace {

using desk::actions::Action;
using desk::actions::Macro;
using desk::actions::Step;
using desk::profile::RotateBinding;
using schema::ActionSpec;
using schema::MacroSpec;
using schema::RotateSpec;
using schema::SlotSpec;
using schema::StepSpec;

// The refusal texts in resolve_macro spell these limits out as digits, so a changed limit needs
// its message changed too.
constexpr std::size_t MAX_MACRO_ID_BYTES = 64;
constexpr std::size_t MAX_MACRO_STEPS = 8;
constexpr std::uint16_t MIN_DELAY_MS = 50;
constexpr std::uint16_t MAX_DELAY_MS = 2000;

// Replaces whatever the parser reports with one fixed text, so "ctrl+" and an empty string are
// refused in the same words.
std::expected<platform::shortcut::Shortcut, Message> shortcut(const std::string& text) {
  auto parsed = platform::shortcut::Shortcut::from_str(text);
  if (!parsed) return std::unexpected("not a valid shortcut");
  return *parsed;
}

// Works on bytes, not characters: capitals, spaces and the bytes of non-ASCII characters fall
// outside the ranges. "Greet" is refused and not folded to lower case, so an accepted id is kept
// exactly as written.
bool valid_macro_id(std::string_view id) {
  if (id.empty() || id.size() > MAX_MACRO_ID_BYTES) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// The visitor has a handler for each alternative and no catch-all, so a new kind of action spec
// fails to compile until it is handled here. The lambdas name Result as their return type because
// std::visit needs one common type, which the bare actions and std::unexpected would not give.
std::expected<Action, Message> resolve_action(const ActionSpec& spec, const MacroMap& macros) {
  using Result = std::expected<Action, Message>;
  return std::visit(
      base::Overloaded{
          [](const ActionSpec::PlayPause&) -> Result { return Action::PlayPause{}; },
          [](const ActionSpec::PreviousTrack&) -> Result { return Action::Previous{}; },
          [](const ActionSpec::NextTrack&) -> Result { return Action::Next{}; },
          [](const ActionSpec::SystemMute&) -> Result { return Action::Mute{}; },
          [](const ActionSpec::MicMute&) -> Result { return Action::MicMute{}; },
          [](const ActionSpec::AppMute& a) -> Result {
            // The action holds the normalised id, not the record's text: " Com.Spotify.Client " is
            // kept as "com.spotify.client".
            auto id = app_id(a.app);
            if (!id) return std::unexpected(id.error());
            return Action::AppMute{std::move(*id)};
          },
          [](const ActionSpec::Shortcut& s) -> Result {
            auto keys = shortcut(s.keys);
            if (!keys) return std::unexpected(keys.error());
            return Action::Shortcut{*keys};
          },
          [](const ActionSpec::Launch& l) -> Result {
            // An empty target is refused like any other: the record names
            // no application.
            auto target = platform::launch::validate_target(l.target);
            if (!target) return std::unexpected("not a valid application");
            return Action::Launch{std::move(*target)};
          },
          [&macros](const ActionSpec::Macro& m) -> Result {
            const auto found = macros.find(m.id);
            // The id has to match a key exactly. A missing key and an empty result from shared end
            // in the same refusal.
            auto action = found == macros.end() ? std::nullopt : Action::Macro::shared(found->second);
            if (!action) return std::unexpected("unknown macro");
            return std::move(*action);
          },
      },
      spec.value);
}

std::expected<desk::actions::Slot, Message> slot(const SlotSpec& spec, const MacroMap& macros) {
  // Leaving here means the label is not even checked, so an unbound slot is accepted whatever its
  // label holds.
  if (!spec.action) return desk::actions::Slot{};
  auto action = resolve_action(*spec.action, macros);
  if (!action) return std::unexpected(action.error());
  // Stays empty when the record has no label. That keeps a missing label, which is accepted, apart
  // from an empty one, which is refused.
  std::optional<std::string> shown;
  if (spec.label) {
    auto checked = label(*spec.label);
    if (!checked) return std::unexpected(checked.error());
    shown = std::move(*checked);
  }
  return desk::actions::Slot{.label = std::move(shown), .action = std::move(*action)};
}

// The order of the checks decides which message a record with several faults gets: label, cw, ccw
// for shortcuts, and app before label for an application volume.
std::expected<RotateBinding, Message> rotate(const RotateSpec& spec) {
  using Result = std::expected<RotateBinding, Message>;
  return std::visit(
      base::Overloaded{
          [](const RotateSpec::SystemVolume&) -> Result { return RotateBinding::SystemVolume{}; },
          [](const RotateSpec::Shortcuts& s) -> Result {
            auto shown = label(s.label);
            if (!shown) return std::unexpected(shown.error());
            auto cw = shortcut(s.cw);
            if (!cw) return std::unexpected(cw.error());
            auto ccw = shortcut(s.ccw);
            if (!ccw) return std::unexpected(ccw.error());
            return RotateBinding::Shortcuts{.cw = *cw, .ccw = *ccw, .label = std::move(*shown)};
          },
          [](const RotateSpec::AppVolume& a) -> Result {
            auto id = app_id(a.app);
            if (!id) return std::unexpected(id.error());
            std::string shown;
            if (a.label) {
              auto checked = label(*a.label);
              if (!checked) return std::unexpected(checked.error());
              shown = std::move(*checked);
            } else {
              // Derived from the normalised id: "Spotify.EXE" becomes "spotify.exe" and then
              // "spotify". It has to run before the return below moves id away.
              shown = default_app_label(*id);
            }
            return RotateBinding::AppVolume{.app = std::move(*id), .label = std::move(shown)};
          },
      },
      spec.value);
}

// Judges the id, the number of steps, each step in turn, the presence of an action and last the
// name. Steps gathered before a failure go away with the local vector, so no partial macro gets
// out.
std::expected<ResolvedMacro, Message> resolve_macro(const MacroSpec& spec) {
  if (!valid_macro_id(spec.id)) return std::unexpected("a macro id is 1 to 64 of a-z, 0-9, - and _");
  if (spec.steps.size() > MAX_MACRO_STEPS) return std::unexpected("a macro has at most 8 steps");
  // Only fills the parameter of resolve_action: macro steps are turned away before that call, so
  // nothing is ever looked up in it.
  const MacroMap no_macros;
  std::vector<Step> steps;
  bool any_action = false;
  for (const StepSpec& step : spec.steps) {
    if (const auto* delay = std::get_if<StepSpec::Delay>(&step.value)) {
      // Both ends are allowed: 50 and 2000 pass, 49 and 2001 do not.
      if (delay->ms < MIN_DELAY_MS || delay->ms > MAX_DELAY_MS) {
        return std::unexpected("a delay is 50 to 2000 ms");
      }
      steps.push_back(Step::delay(std::chrono::milliseconds(delay->ms)));
      continue;
    }
    // std::get throws if the step holds something else, so a third kind of step would need its own
    // branch above.
    const ActionSpec& action = std::get<StepSpec::Action>(step.value).action;
    // Has to come before resolve_action, which would answer "unknown macro" from the empty map and
    // hide the real rule.
    if (std::holds_alternative<ActionSpec::Macro>(action.value)) {
      return std::unexpected("a macro cannot contain a macro");
    }
    auto resolved = resolve_action(action, no_macros);
    if (!resolved) return std::unexpected(resolved.error());
    steps.push_back(Step::action(std::move(*resolved)));
    any_action = true;
  }
  // Catches an empty list as well as one made of delays alone.
  if (!any_action) return std::unexpected("a macro needs at least one action step");
  auto name = label(spec.name);
  if (!name) return std::unexpected(name.error());
  // The id goes into both the result and the macro, so the key a caller files it under can agree
  // with the id action_spec later reads from the macro.
  return ResolvedMacro{
      .id = spec.id,
      .macro = std::make_shared<const Macro>(
          Macro{.id = spec.id, .name = std::move(*name), .steps = std::move(steps)}),
  };
}

// A macro action is written as its id alone, so resolving that record again needs a map that still
// holds the macro. The other kinds carry all they need in the record.
std::optional<ActionSpec> action_spec(const Action& action) {
  using Result = std::optional<ActionSpec>;
  return std::visit(
      base::Overloaded{
          [](const Action::PlayPause&) -> Result { return ActionSpec{ActionSpec::PlayPause{}}; },
          [](const Action::Previous&) -> Result { return ActionSpec{ActionSpec::PreviousTrack{}}; },
          [](const Action::Next&) -> Result { return ActionSpec{ActionSpec::NextTrack{}}; },
          [](const Action::Mute&) -> Result { return ActionSpec{ActionSpec::SystemMute{}}; },
          [](const Action::MicMute&) -> Result { return ActionSpec{ActionSpec::MicMute{}}; },
          [](const Action::Shortcut& s) -> Result {
            return ActionSpec{ActionSpec::Shortcut{s.shortcut.to_string()}};
          },
          [](const Action::Launch& l) -> Result { return ActionSpec{ActionSpec::Launch{l.target}}; },
          [](const Action::AppMute& a) -> Result { return ActionSpec{ActionSpec::AppMute{a.app}}; },
          [](const Action::AppVolumeStep&) -> Result { return std::nullopt; },
          [](const Action::Volume&) -> Result { return std::nullopt; },
          [](const Action::Macro& m) -> Result { return ActionSpec{ActionSpec::Macro{m.macro().id}}; },
      },
      action.value());
}

RotateSpec rotate_spec(const RotateBinding& binding) {
  return std::visit(base::Overloaded{
                        [](const RotateBinding::SystemVolume&) {
                          return RotateSpec{RotateSpec::SystemVolume{}};
                        },
                        [](const RotateBinding::Shortcuts& s) {
                          return RotateSpec{RotateSpec::Shortcuts{
                              .cw = s.cw.to_string(), .ccw = s.ccw.to_string(), .label = s.label}};
                        },
                        [](const RotateBinding::AppVolume& a) {
                          return RotateSpec{RotateSpec::AppVolume{.app = a.app, .label = a.label}};
                        },
                    },
                    binding.value());
}

// Leaves out action steps without a record form, so the record can be shorter than the macro. A
// macro from resolve_macro loses none, since resolve_action never makes such an action.
MacroSpec macro_spec(const Macro& macro) {
  MacroSpec spec{.id = macro.id, .name = macro.name, .steps = {}};
  for (const Step& step : macro.steps) {
    if (const auto delay = step.as_delay()) {
      // Built in place: g++ 12 misreads moves of this variant at -O2.
      spec.steps.emplace_back().value.emplace<StepSpec::Delay>(desk::actions::delay_to_ms(*delay));
    } else if (auto action = action_spec(*step.as_action())) {
      // The step is appended only once a record exists; appending first would leave a default step
      // behind for a skipped action.
      spec.steps.emplace_back().value.emplace<StepSpec::Action>(std::move(*action));
    }
  }
  return spec;
}

std::expected<SlotSpec, Message> canonical_slot(const SlotSpec& spec, const MacroMap& macros) {
  auto resolved = slot(spec, macros);
  if (!resolved) return std::unexpected(resolved.error());
  // Keeps the line below from reading an action that is not there.
  if (!resolved->action) return SlotSpec{};
  return SlotSpec{.action = action_spec(*resolved->action), .label = std::move(resolved->label)};
}

std::expected<RotateSpec, Message> canonical_rotate(const RotateSpec& spec) {
  auto resolved = rotate(spec);
  if (!resolved) return std::unexpected(resolved.error());
  return rotate_spec(*resolved);
}

// The record is copied out of the resolved macro, whose handle is then dropped; nothing is added
// to a macro map here.
std::expected<MacroSpec, Message> canonical_macro(const MacroSpec& spec) {
  auto resolved = resolve_macro(spec);
  if (!resolved) return std::unexpected(resolved.error());
  return macro_spec(*resolved->macro);
}

}  // namespace config::resolve
