/*
 * Keeps track of the foreground application and derives from it the active profile, the action
 * behind a gesture and the labels of the controls. Readings enter through observe(), which holds a
 * candidate until it has settled and then hands it to commit(), where the active profile changes.
 * A pin is kept apart from the active profile and wins over it wherever the current profile is
 * read. Both are indices into the profile list, so replacing the list means finding them again.
 */
#include "desk/context.hpp"

#include "base/fatal.hpp"
#include "base/overloaded.hpp"
#include "platform/text.hpp"

namespace desk::profile {
namespace {

using morvel_model::desk::ContextMood;
using morvel_model::desk::ControlLabels;
using morvel_model::desk::MediaText;
using platform::Foreground;

constexpr std::string_view EMPTY_PROFILES = "General is always there";
constexpr std::string_view PROTECTED_LABEL = "Protected";
constexpr std::string_view VOLUME_LABEL = "Volume";

// The button whose hold is the pin gesture (button 2).
constexpr std::uint8_t PIN_BUTTON = 1;

// Index 0 is the fallback throughout and current() reads the list without a bounds check, so an
// empty list must never be stored.
void require_profiles(const std::vector<Profile>& profiles) {
  if (profiles.empty()) base::fatal(EMPTY_PROFILES);
}

// Null means that the gesture has no slot. For buttons, `detail` is an index from zero: with three
// buttons, 3 gives null instead of reading past the end.
const actions::Slot* slot_for(const actions::Bindings& bindings, const input::AcceptedInput& input) {
  using input::InputKind;
  switch (input.kind) {
    case InputKind::KnobPress:
      return &bindings.press;
    case InputKind::KnobHold:
      return &bindings.hold;
    case InputKind::ButtonPress:
      return input.detail < bindings.buttons.size() ? &bindings.buttons[input.detail].press : nullptr;
    case InputKind::ButtonHold:
      return input.detail < bindings.buttons.size() ? &bindings.buttons[input.detail].hold : nullptr;
    case InputKind::RotationStart:
    case InputKind::HeldRotationStart:
    case InputKind::RotationStep:
    case InputKind::HeldRotationStep:
    case InputKind::RotationEnd:
    case InputKind::KnobDoublePress:
      return nullptr;
  }
  return nullptr;
}

}  // namespace

Context::Context(std::vector<Profile> profiles, OwnAppTest is_own_app)
    : is_own_app_(is_own_app) {
  require_profiles(profiles);
  profiles_ = std::make_shared<const std::vector<Profile>>(std::move(profiles));
}

const Profile& Context::current() const { return profiles()[pinned_.value_or(active_)]; }

std::optional<std::size_t> Context::find(const config::schema::ProfileRef& id) const {
  for (std::size_t i = 0; i < profiles().size(); ++i) {
    if (profiles()[i].id == id) return i;
  }
  return std::nullopt;
}

// The first profile in list order that names the application wins, ignoring the case of ASCII
// letters. An application that no profile lists gets index 0.
std::size_t Context::profile_for_app(std::string_view id) const {
  const std::string wanted = platform::text::ascii_lower(id);
  for (std::size_t i = 0; i < profiles().size(); ++i) {
    for (const auto& app : profiles()[i].apps) {
      if (platform::text::ascii_lower(app) == wanted) return i;
    }
  }
  return 0;
}

void Context::set_profiles(std::vector<Profile> profiles) {
  require_profiles(profiles);
  // The ids are read while the old list is still in place, because the stored indices mean nothing
  // in the new one.
  std::optional<config::schema::ProfileRef> pinned_id;
  if (pinned_) pinned_id = (*profiles_)[*pinned_].id;
  const config::schema::ProfileRef active_id = (*profiles_)[active_].id;

  profiles_ = std::make_shared<const std::vector<Profile>>(std::move(profiles));

  pinned_ = pinned_id ? find(*pinned_id) : std::nullopt;
  // A protected foreground has no application to match, so the profile active beneath it is looked
  // up by id, and the first one takes over if it is gone.
  switch (committed_.kind()) {
    case Foreground::Kind::App:
      active_ = profile_for_app(committed_.id());
      break;
    case Foreground::Kind::Protected:
      active_ = find(active_id).value_or(0);
      break;
    case Foreground::Kind::Unknown:
      active_ = 0;
      break;
  }
}

void Context::observe(const Foreground& foreground, Instant now) {
  if (foreground.kind() == Foreground::Kind::Protected && committed_.kind() != Foreground::Kind::Protected) {
    commit(foreground);
    return;
  }
  // Coming back to the committed foreground drops the candidate, so a short visit elsewhere leaves
  // no time behind to count later.
  if (foreground == committed_) {
    pending_.reset();
    return;
  }
  // Only one candidate is kept. Two applications taking turns every 200 ms restart the time at
  // each reading, and neither settles.
  if (!pending_ || pending_->first != foreground) {
    pending_.emplace(foreground, now);
    return;
  }
  // A clock read earlier than the candidate's first sighting proves nothing.
  if (now >= pending_->second && now - pending_->second >= SETTLE_TIME) commit(foreground);
}

void Context::commit(const Foreground& foreground) {
  switch (foreground.kind()) {
    case Foreground::Kind::App:
      active_ = profile_for_app(foreground.id());
      if (!is_own_app_(foreground.id())) recent_app_ = RecentApp{foreground.id(), foreground.name()};
      break;
    // The active profile stays, so the controls keep their bindings behind a protected screen.
    case Foreground::Kind::Protected:
      break;
    case Foreground::Kind::Unknown:
      active_ = 0;
      break;
  }
  // The assignment comes before the reset, so a reference into the pending candidate would still
  // be valid when it is read.
  committed_ = foreground;
  pending_.reset();
}

void Context::observe_before_action(const Foreground& foreground, Instant now) {
  observe(foreground, now);
  if (pending_ && pending_->first.kind() == Foreground::Kind::App) {
    // Copied, because commit() destroys the pending candidate.
    const Foreground candidate = pending_->first;
    commit(candidate);
  }
}

SlotVerdict Context::resolve(const input::AcceptedInput& input) const {
  // Tested before the slot and the protected state, so the pin gesture works over a binding and on
  // a protected screen.
  if (input.kind == input::InputKind::ButtonHold && input.detail == PIN_BUTTON) return SlotVerdict::Pin{};
  const actions::Slot* slot = slot_for(current().bindings, input);
  if (slot == nullptr || !slot->action) return SlotVerdict::Unbound{};
  if (is_protected() && !slot->action->runs_when_protected()) return SlotVerdict::Blocked{*slot->action};
  return SlotVerdict::Run{*slot->action};
}

ShownProfile Context::shown() const {
  return ShownProfile{profiles_, pinned_.value_or(active_), pinned_.has_value(), is_protected()};
}

const ControlLabels& Context::labels() const { return labels_(shown()); }

ControlLabels control_labels(const ShownProfile& shown) {
  const Profile& profile = shown.profile();
  const bool protected_host = shown.protected_host;

  // On a protected screen only the shortcut label is blanked; both volume labels stay.
  const std::string turn = std::visit(
      base::Overloaded{
          [](const RotateBinding::SystemVolume&) { return std::string(VOLUME_LABEL); },
          [&](const RotateBinding::Shortcuts& b) { return protected_host ? std::string() : b.label; },
          [](const RotateBinding::AppVolume& b) { return b.label; },
      },
      profile.rotate.value());

  const auto slot_label = [&](const actions::Slot& slot) -> std::string {
    if (!slot.action) return {};
    if (protected_host && !slot.action->runs_when_protected()) return {};
    // A label set on the slot replaces the action's own.
    return slot.label ? *slot.label : slot.action->label();
  };

  std::string profile_label;
  // Protection outranks the pin here: a pinned profile's name is hidden too, though `pinned` is
  // still reported below.
  if (protected_host) {
    profile_label = PROTECTED_LABEL;
  } else if (shown.pinned || shown.index != 0) {
    profile_label = profile.name;
  }

  const auto& buttons = profile.bindings.buttons;
  ControlLabels labels;
  labels.knob_turn = MediaText::from_text(turn);
  labels.knob_press = MediaText::from_text(slot_label(profile.bindings.press));
  labels.knob_hold = MediaText::from_text(slot_label(profile.bindings.hold));
  labels.button1 = MediaText::from_text(slot_label(buttons[0].press));
  labels.button2 = MediaText::from_text(slot_label(buttons[1].press));
  labels.button3 = MediaText::from_text(slot_label(buttons[2].press));
  labels.profile = MediaText::from_text(profile_label);
  labels.pinned = shown.pinned;
  labels.mood = protected_host ? ContextMood::Ordinary : profile.mood;
  return labels;
}

void Context::pin_step() {
  // The search doesn't wrap round. With the last profile pinned it starts past the end, finds
  // nothing and unpins; the next step then starts from index 0.
  for (std::size_t i = pinned_ ? *pinned_ + 1 : 0; i < profiles().size(); ++i) {
    if (profiles()[i].in_pin_cycle) {
      pinned_ = i;
      return;
    }
  }
  pinned_.reset();
}

void Context::pin(const std::optional<config::schema::ProfileRef>& id) {
  if (!id) {
    pinned_.reset();
    return;
  }
  if (const auto found = find(*id)) pinned_ = found;
}

}  // namespace desk::profile
