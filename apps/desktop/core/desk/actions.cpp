/*
 * Answers questions about an action and the slots that hold it. Its code, feedback kind and label
 * come from visiting the variant with one lambda for each alternative and no catch-all, so a new
 * alternative does not compile until these visits handle it. For a macro, the feedback kind and
 * the need for key events are found by going through its steps, recursing into nested macros.
 * Bindings asks its slots, which ask their actions.
 */
#include "desk/actions.hpp"

#include <algorithm>
#include <limits>
#include <type_traits>

#include "base/overloaded.hpp"
#include "base/unicode.hpp"

namespace desk::actions {

using morvel_model::desk::ActionKind;

namespace {

template <class T, std::size_t I>
constexpr bool at_kind_index = std::is_same_v<std::variant_alternative_t<I, Action::Value>, T>;

// The kind index is the variant position; keep the two lists in step.
static_assert(std::variant_size_v<Action::Value> == Action::KIND_COUNT);
// Action::kind() casts the variant index straight to Kind, so a swapped pair would take each
// other's kind. It would also be tested against the wrong bit of PROTECTED_ALLOWED_MASK, where
// bits 5, 6 and 10 are clear.
static_assert(at_kind_index<Action::PlayPause, static_cast<std::size_t>(Action::Kind::PlayPause)>);
static_assert(at_kind_index<Action::Previous, static_cast<std::size_t>(Action::Kind::Previous)>);
static_assert(at_kind_index<Action::Next, static_cast<std::size_t>(Action::Kind::Next)>);
static_assert(at_kind_index<Action::Mute, static_cast<std::size_t>(Action::Kind::Mute)>);
static_assert(at_kind_index<Action::MicMute, static_cast<std::size_t>(Action::Kind::MicMute)>);
static_assert(at_kind_index<Action::Shortcut, static_cast<std::size_t>(Action::Kind::Shortcut)>);
static_assert(at_kind_index<Action::Launch, static_cast<std::size_t>(Action::Kind::Launch)>);
static_assert(at_kind_index<Action::AppMute, static_cast<std::size_t>(Action::Kind::AppMute)>);
static_assert(at_kind_index<Action::AppVolumeStep, static_cast<std::size_t>(Action::Kind::AppVolumeStep)>);
static_assert(at_kind_index<Action::Volume, static_cast<std::size_t>(Action::Kind::Volume)>);
static_assert(at_kind_index<Action::Macro, static_cast<std::size_t>(Action::Kind::Macro)>);

// The last component of a slash-separated path, skipping empty and "."
// components; nothing when the path has none or ends in "..".
std::optional<std::string_view> file_name(std::string_view path) {
  std::optional<std::string_view> last;
  std::size_t start = 0;
  // The bound includes path.size(), so a trailing slash yields one last empty component, which is
  // skipped. "/Applications/Safari.app/" splits into empty, Applications, Safari.app and empty,
  // and Safari.app is kept.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(start, end - start);
    if (!component.empty() && component != ".") last = component;
    start = end + 1;
  }
  // Only a final ".." leaves no name: "a/.." has none, while "a/../b" gives b.
  if (last && *last == "..") return std::nullopt;
  return last;
}

// A file name without its final extension; a name whose only dot is its
// first character is kept whole (".profile").
std::string_view file_stem(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::string launch_label(std::string_view target) {
  const auto name = file_name(target);
  if (!name) return std::string(target);
  return base::unicode::to_valid(file_stem(*name));
}

}  // namespace

std::string_view word(ActionCode code) { return ACTION_WORDS[static_cast<std::size_t>(code)]; }

// A macro known only by its code has no steps to look into, so it reports Shortcut here, while
// Action::feedback_kind() gives Mute for a macro that starts with a mute.
ActionKind feedback_kind(ActionCode code) {
  switch (code) {
    case ActionCode::Volume:
    case ActionCode::AppVolume: return ActionKind::Volume;
    case ActionCode::PlayPause: return ActionKind::PlayPause;
    case ActionCode::Mute:
    case ActionCode::MicMute:
    case ActionCode::AppMute: return ActionKind::Mute;
    case ActionCode::Shortcut:
    case ActionCode::Macro: return ActionKind::Shortcut;
    case ActionCode::Launch: return ActionKind::Launch;
    case ActionCode::PreviousTrack: return ActionKind::PreviousTrack;
    case ActionCode::NextTrack: return ActionKind::NextTrack;
  }
  return ActionKind::Shortcut;
}

Action::Macro::Macro(actions::Macro macro) : macro_(std::make_shared<const actions::Macro>(std::move(macro))) {}

// The empty handle is turned away before the unchecked constructor runs, so macro() can
// dereference without a test.
std::optional<Action::Macro> Action::Macro::shared(MacroHandle macro) {
  if (!macro) return std::nullopt;
  return Macro(std::move(macro), true);
}

const actions::Macro& Action::Macro::macro() const { return *macro_; }

// Comparing handles first settles actions that share a macro without walking its steps; otherwise
// id, name and steps are compared.
bool Action::Macro::operator==(const Macro& other) const {
  return macro_ == other.macro_ || *macro_ == *other.macro_;
}

// Kinds and codes are not one to one: a Volume with an app and an AppVolumeStep both give
// AppVolume, and only a Volume without an app gives Volume.
ActionCode Action::code() const {
  return std::visit(base::Overloaded{
                        [](const PlayPause&) { return ActionCode::PlayPause; },
                        [](const Previous&) { return ActionCode::PreviousTrack; },
                        [](const Next&) { return ActionCode::NextTrack; },
                        [](const Mute&) { return ActionCode::Mute; },
                        [](const MicMute&) { return ActionCode::MicMute; },
                        [](const Shortcut&) { return ActionCode::Shortcut; },
                        [](const Launch&) { return ActionCode::Launch; },
                        [](const AppMute&) { return ActionCode::AppMute; },
                        [](const AppVolumeStep&) { return ActionCode::AppVolume; },
                        [](const Volume& v) { return v.app ? ActionCode::AppVolume : ActionCode::Volume; },
                        [](const Macro&) { return ActionCode::Macro; },
                    },
                    value_);
}

ActionKind Action::feedback_kind() const {
  return std::visit(base::Overloaded{
                        [](const PlayPause&) { return ActionKind::PlayPause; },
                        [](const Previous&) { return ActionKind::PreviousTrack; },
                        [](const Next&) { return ActionKind::NextTrack; },
                        [](const Mute&) { return ActionKind::Mute; },
                        [](const MicMute&) { return ActionKind::Mute; },
                        [](const Shortcut&) { return ActionKind::Shortcut; },
                        [](const Launch&) { return ActionKind::Launch; },
                        [](const AppMute&) { return ActionKind::Mute; },
                        [](const AppVolumeStep&) { return ActionKind::Volume; },
                        [](const Volume&) { return ActionKind::Volume; },
                        [](const Macro& m) {
                          // The device shows a macro as the first thing it does;
                          // a nested macro is entered, delays are skipped.
                          for (const Step& step : m.macro().steps) {
                            // The first action step decides alone. A delay, an app mute and a
                            // launch give Mute; a nested macro without an action gives Shortcut,
                            // and later steps are not tried.
                            if (const Action* action = step.as_action()) return action->feedback_kind();
                          }
                          return ActionKind::Shortcut;
                        },
                    },
                    value_);
}

// The lambdas that return literals state std::string as their result because std::visit needs the
// same return type from each.
std::string Action::label() const {
  return std::visit(base::Overloaded{
                        [](const PlayPause&) -> std::string { return "Play/Pause"; },
                        [](const Previous&) -> std::string { return "Previous"; },
                        [](const Next&) -> std::string { return "Next"; },
                        [](const Mute&) -> std::string { return "Mute"; },
                        [](const MicMute&) -> std::string { return "Mic"; },
                        [](const Shortcut& s) { return s.shortcut.to_string(); },
                        [](const Launch& l) { return launch_label(l.target); },
                        [](const AppMute&) -> std::string { return "Mute"; },
                        [](const AppVolumeStep&) -> std::string { return "Volume"; },
                        [](const Volume&) -> std::string { return "Volume"; },
                        [](const Macro& m) { return m.macro().name; },
                    },
                    value_);
}

bool Action::needs_key_events() const {
  if (get_if<Shortcut>()) return true;
  if (const auto* m = get_if<Macro>()) {
    // A delay step has a null action and is passed over; a macro without steps gives false.
    return std::ranges::any_of(m->macro().steps, [](const Step& step) {
      const Action* action = step.as_action();
      return action && action->needs_key_events();
    });
  }
  return false;
}

// The call is qualified because the plain name would find this member, which takes no argument.
// For Launch, index 6, 0x39F shifted right by 6 is 14, whose lowest bit is 0, so it is blocked.
bool Action::runs_when_protected() const { return actions::runs_when_protected(kind()); }

std::uint16_t delay_to_ms(Delay delay) {
  // The cast truncates toward zero, so 1.9 ms becomes 1.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(delay).count();
  // Clamped while still 64 bits wide: 70000 narrowed first would wrap to 4464 instead of
  // saturating at 65535.
  return static_cast<std::uint16_t>(std::clamp<std::int64_t>(ms, 0, std::numeric_limits<std::uint16_t>::max()));
}

Bindings Bindings::defaults() {
  Bindings bindings;
  bindings.press.action = Action::PlayPause{};
  bindings.hold.action = Action::Mute{};
  bindings.buttons[0].press.action = Action::Previous{};
  bindings.buttons[1].press.action = Action::PlayPause{};
  bindings.buttons[2].press.action = Action::Next{};
  return bindings;
}

// An unbound slot needs nothing and is tested before its action is dereferenced. The defaults give
// false, as none of them is a shortcut or a macro.
bool Bindings::needs_key_events() const {
  const auto needs = [](const Slot& slot) { return slot.action && slot.action->needs_key_events(); };
  if (needs(press) || needs(hold)) return true;
  return std::ranges::any_of(buttons, [&](const ButtonSlots& b) { return needs(b.press) || needs(b.hold); });
}

}  // namespace desk::actions
