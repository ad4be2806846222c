#pragma once

// What a control of the device does, as JSON records: one host action, a knob
// rotation, one macro step and a named macro. They are read without judging
// their content (whether a shortcut parses or a macro exists is decided when
// the settings are resolved); a shortcut is kept as its text.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/command_args.hpp"
#include "config/reader.hpp"

namespace config::schema {

using reader::ReadError;

struct ActionSpec {
  struct PlayPause {
    bool operator==(const PlayPause&) const = default;
  };
  struct PreviousTrack {
    bool operator==(const PreviousTrack&) const = default;
  };
  struct NextTrack {
    bool operator==(const NextTrack&) const = default;
  };
  struct SystemMute {
    bool operator==(const SystemMute&) const = default;
  };
  struct MicMute {
    bool operator==(const MicMute&) const = default;
  };
  struct AppMute {
    std::string app;
    bool operator==(const AppMute&) const = default;
  };
  struct Shortcut {
    std::string keys;
    bool operator==(const Shortcut&) const = default;
  };
  struct Launch {
    std::string target;
    bool operator==(const Launch&) const = default;
  };
  struct Macro {
    std::string id;
    bool operator==(const Macro&) const = default;
  };
  using Value = std::variant<PlayPause, PreviousTrack, NextTrack, SystemMute, MicMute, AppMute,
                             Shortcut, Launch, Macro>;

  Value value;

  bool operator==(const ActionSpec&) const = default;

  // The "kind" word of the variant.
  std::string_view kind() const;

  static std::expected<ActionSpec, ReadError> from_json(const nlohmann::json& value);
  // The record under `key` in a call's arguments (test_action's "action").
  static std::expected<ActionSpec, std::string> from_command(std::string_view command,
                                                             std::string_view key,
                                                             const nlohmann::json& args);
  static std::expected<ActionSpec, std::string> from_command(std::string_view command,
                                                             std::string_view key, BytesPayload);
  nlohmann::ordered_json to_json() const;
};

struct RotateSpec {
  struct SystemVolume {
    bool operator==(const SystemVolume&) const = default;
  };
  struct Shortcuts {
    std::string cw;
    std::string ccw;
    std::string label;  // required; an empty text is a label like any other
    bool operator==(const Shortcuts&) const = default;
  };
  struct AppVolume {
    std::string app;
    std::optional<std::string> label;  // none is not the same as an empty text
    bool operator==(const AppVolume&) const = default;
  };
  using Value = std::variant<SystemVolume, Shortcuts, AppVolume>;

  Value value;

  bool operator==(const RotateSpec&) const = default;

  std::string_view kind() const;

  static std::expected<RotateSpec, ReadError> from_json(const nlohmann::json& value);
  // The record under `key` (test_rotate's "rotate").
  static std::expected<RotateSpec, std::string> from_command(std::string_view command,
                                                             std::string_view key,
                                                             const nlohmann::json& args);
  static std::expected<RotateSpec, std::string> from_command(std::string_view command,
                                                             std::string_view key, BytesPayload);
  // An argument that may be absent or null, which both mean no rotation
  // (the "rotate" of set_rotate and set_held_rotate).
  static std::expected<std::optional<RotateSpec>, std::string> optional_from_command(
      std::string_view command, std::string_view key, const nlohmann::json& args);
  nlohmann::ordered_json to_json() const;
};

struct StepSpec {
  struct Action {
    ActionSpec action;
    bool operator==(const Action&) const = default;
  };
  struct Delay {
    std::uint16_t ms = 0;
    bool operator==(const Delay&) const = default;
  };
  using Value = std::variant<Action, Delay>;

  Value value;

  bool operator==(const StepSpec&) const = default;

  std::string_view kind() const;

  static std::expected<StepSpec, ReadError> from_json(const nlohmann::json& value);
  nlohmann::ordered_json to_json() const;
};

struct MacroSpec {
  std::string id;
  std::string name;
  std::vector<StepSpec> steps;

  bool operator==(const MacroSpec&) const = default;

  static std::expected<MacroSpec, ReadError> from_json(const nlohmann::json& value);
  // The record under `key` (save_macro's "spec").
  static std::expected<MacroSpec, std::string> from_command(std::string_view command,
                                                            std::string_view key,
                                                            const nlohmann::json& args);
  static std::expected<MacroSpec, std::string> from_command(std::string_view command,
                                                            std::string_view key, BytesPayload);
  nlohmann::ordered_json to_json() const;
};

// The "macros" list of the settings file: an array read element by element.
std::expected<std::vector<MacroSpec>, ReadError> read_macros(const nlohmann::json& value);
nlohmann::ordered_json macros_json(const std::vector<MacroSpec>& macros);

}  // namespace config::schema
