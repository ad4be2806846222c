#pragma once

// The desk's host actions as the engine holds them: the eleven kinds of
// `Action`, the macros they can run, and the slots that bind them to the knob
// and the buttons. The records are plain values, built once per configuration
// and copied into snapshots; macros are immutable and shared.
//
// Three numberings of "an action" run side by side and are kept apart by type:
// - `Action::Kind`: the position of the kind in `Action`'s variant (0 play/pause
//   to 10 macro); the profile rules and the action execution index by it;
// - `ActionCode`: the action code of the web records, the worker's results and
//   the catalog (0 "volume" to 10 "macro"), with its word;
// - `morvel_model::desk::ActionKind`: the kind the device is told in action
//   feedback (7 kinds; several actions share one).

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "morvel-model/desk.hpp"
#include "platform/shortcut.hpp"

namespace desk::actions {

struct Macro;
using MacroHandle = std::shared_ptr<const Macro>;

// The action code and its word, in code order.
enum class ActionCode : std::uint8_t {
  Volume = 0,
  PlayPause = 1,
  Mute = 2,
  MicMute = 3,
  Shortcut = 4,
  Launch = 5,
  PreviousTrack = 6,
  NextTrack = 7,
  AppVolume = 8,
  AppMute = 9,
  Macro = 10,
};

inline constexpr std::array<std::string_view, 11> ACTION_WORDS{
    "volume", "playPause", "mute",      "micMute", "shortcut", "launch",
    "previousTrack", "nextTrack", "appVolume", "appMute", "macro"};

std::string_view word(ActionCode code);

// The word of a raw action code, or nothing for a number past the last code.
constexpr std::optional<std::string_view> action_word(std::uint8_t code) {
  if (code >= ACTION_WORDS.size()) return std::nullopt;
  return ACTION_WORDS[code];
}

// The device's feedback kind for an action known only by its code (the
// application-volume gestures report that way).
morvel_model::desk::ActionKind feedback_kind(ActionCode code);

class Action {
 public:
  // The kind index: the position of the alternative in `Value`.
  enum class Kind : std::uint8_t {
    PlayPause = 0,
    Previous = 1,
    Next = 2,
    Mute = 3,
    MicMute = 4,
    Shortcut = 5,
    Launch = 6,
    AppMute = 7,
    AppVolumeStep = 8,
    Volume = 9,
    Macro = 10,
  };
  static constexpr std::size_t KIND_COUNT = 11;

  struct PlayPause {
    bool operator==(const PlayPause&) const = default;
  };
  struct Previous {
    bool operator==(const Previous&) const = default;
  };
  struct Next {
    bool operator==(const Next&) const = default;
  };
  // Toggles the system output mute.
  struct Mute {
    bool operator==(const Mute&) const = default;
  };
  // Toggles the microphone mute.
  struct MicMute {
    bool operator==(const MicMute&) const = default;
  };
  struct Shortcut {
    platform::shortcut::Shortcut shortcut;
    bool operator==(const Shortcut&) const = default;
  };
  // Launches an application; the target as resolution validated it.
  struct Launch {
    std::string target;
    bool operator==(const Launch&) const = default;
  };
  // Toggles one application's mute.
  struct AppMute {
    std::string app;
    bool operator==(const AppMute&) const = default;
  };
  // One detent of an application-volume knob binding; never read from the
  // settings file.
  struct AppVolumeStep {
    std::string app;
    bool down = false;
    bool operator==(const AppVolumeStep&) const = default;
  };
  // A whole volume knob binding when a test runs it: the system output
  // without an application.
  struct Volume {
    std::optional<std::string> app;
    bool operator==(const Volume&) const = default;
  };
  // Runs a macro's steps. Made only from a macro, so the handle is never
  // empty.
  class Macro {
   public:
    // A macro of its own.
    explicit Macro(actions::Macro macro);
    // A macro that other actions run too; nothing for an empty handle.
    static std::optional<Macro> shared(MacroHandle macro);

    const actions::Macro& macro() const;
    const MacroHandle& handle() const { return macro_; }
    // Equal macros by content, so that two resolutions of the same settings
    // compare equal.
    bool operator==(const Macro& other) const;

   private:
    explicit Macro(MacroHandle macro, bool /*checked*/) : macro_(std::move(macro)) {}
    MacroHandle macro_;
  };

  using Value = std::variant<PlayPause, Previous, Next, Mute, MicMute, Shortcut, Launch, AppMute,
                             AppVolumeStep, Volume, Macro>;

  Action(PlayPause v) : value_(v) {}
  Action(Previous v) : value_(v) {}
  Action(Next v) : value_(v) {}
  Action(Mute v) : value_(v) {}
  Action(MicMute v) : value_(v) {}
  Action(Shortcut v) : value_(std::move(v)) {}
  Action(Launch v) : value_(std::move(v)) {}
  Action(AppMute v) : value_(std::move(v)) {}
  Action(AppVolumeStep v) : value_(std::move(v)) {}
  Action(Volume v) : value_(std::move(v)) {}
  Action(Macro v) : value_(std::move(v)) {}

  const Value& value() const { return value_; }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value_);
  }

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  ActionCode code() const;
  std::string_view word() const { return actions::word(code()); }
  // A macro reports the kind of the first action step it reaches.
  morvel_model::desk::ActionKind feedback_kind() const;

  // The text shown beside a control bound to this action when its slot has no
  // label of its own.
  std::string label() const;

  // Whether running it synthesizes keyboard shortcuts, which needs the
  // accessibility permission.
  bool needs_key_events() const;

  // Whether it may run while the host is protected (the screen is locked or a
  // password prompt is in front); blocked actions also hide their labels.
  bool runs_when_protected() const;

  bool operator==(const Action&) const = default;

 private:
  Value value_;
};

// Bit n set: kind index n runs while the host is protected. Shortcuts,
// launches and macros could type into or start things on a locked screen.
inline constexpr std::uint16_t PROTECTED_ALLOWED_MASK = 0x39F;

constexpr bool runs_when_protected(Action::Kind kind) {
  return (PROTECTED_ALLOWED_MASK >> static_cast<unsigned>(kind)) & 1u;
}

using Delay = std::chrono::nanoseconds;

// A delay as whole milliseconds, the way the settings file writes it:
// saturated at 65535, a negative delay as 0.
std::uint16_t delay_to_ms(Delay delay);

// One step of a macro: an action or a pause.
class Step {
 public:
  static Step action(Action action) { return Step(std::move(action)); }
  static Step delay(Delay delay) { return Step(delay); }

  const Action* as_action() const { return std::get_if<Action>(&value_); }
  std::optional<Delay> as_delay() const {
    if (auto* d = std::get_if<Delay>(&value_)) return *d;
    return std::nullopt;
  }

  bool operator==(const Step&) const = default;

 private:
  explicit Step(Action action) : value_(std::move(action)) {}
  explicit Step(Delay delay) : value_(delay) {}
  std::variant<Action, Delay> value_;
};

// A named sequence of 1 to 8 steps with at least one action step and no
// nested macro (resolution enforces this). Immutable once built and shared by
// every action that runs it.
struct Macro {
  std::string id;
  // Already normalised as a label; it is the macro's label.
  std::string name;
  std::vector<Step> steps;

  bool operator==(const Macro&) const = default;
};

// One bindable control slot. Without an action the slot is unbound and its
// label is never shown.
struct Slot {
  std::optional<std::string> label = std::nullopt;
  std::optional<Action> action = std::nullopt;

  bool operator==(const Slot&) const = default;
};

struct ButtonSlots {
  Slot press = {};
  Slot hold = {};

  bool operator==(const ButtonSlots&) const = default;
};

inline constexpr std::size_t BUTTON_COUNT = 3;

struct Bindings {
  Slot press;  // knob press
  Slot hold;   // knob hold
  // Buttons 1 to 3 in device order. The hold of button 2 is the profile pin
  // gesture and is never looked up as a binding.
  std::array<ButtonSlots, BUTTON_COUNT> buttons;

  // Knob press play/pause, knob hold mute, buttons previous, play/pause and
  // next on press, no holds, no labels.
  static Bindings defaults();

  // Whether any bound slot's action needs key events.
  bool needs_key_events() const;

  bool operator==(const Bindings&) const = default;
};

// The answer of one action job to a command waiting for it.
struct Outcome {
  // The action failed because the system refused a permission it needs.
  bool permission_required = false;
  // A `morvel_model::desk::FeedbackKind` number: 0 processing, 1 state
  // confirmed, 2 execution confirmed, 3 unverified, 4 error, 5 quiet.
  std::uint8_t result = 0;

  bool operator==(const Outcome&) const = default;
};

}  // namespace desk::actions
