#pragma once

// A desk profile: the bindings of the knob and the buttons for a set of
// applications, with what turning the knob does.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "config/profile_id.hpp"
#include "desk/actions.hpp"
#include "desk/host_os.hpp"
#include "morvel-model/desk.hpp"
#include "platform/shortcut.hpp"

namespace desk::profile {

// What one detent of the knob does.
class RotateBinding {
 public:
  // Steps the system output volume.
  struct SystemVolume {
    bool operator==(const SystemVolume&) const = default;
  };
  // Sends `cw` for a clockwise detent and `ccw` for a counter-clockwise one.
  struct Shortcuts {
    platform::shortcut::Shortcut cw;
    platform::shortcut::Shortcut ccw;
    std::string label;
    bool operator==(const Shortcuts&) const = default;
  };
  // Steps one application's volume.
  struct AppVolume {
    std::string app;
    std::string label;
    bool operator==(const AppVolume&) const = default;
  };

  using Value = std::variant<SystemVolume, Shortcuts, AppVolume>;

  RotateBinding(SystemVolume v) : value_(v) {}
  RotateBinding(Shortcuts v) : value_(std::move(v)) {}
  RotateBinding(AppVolume v) : value_(std::move(v)) {}

  const Value& value() const { return value_; }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value_);
  }

  bool operator==(const RotateBinding&) const = default;

 private:
  Value value_;
};

struct Profile {
  config::schema::ProfileRef id;
  std::string name;
  // Bundle identifiers or executable names that select the profile, compared
  // ASCII case-insensitively.
  std::vector<std::string> apps;
  actions::Bindings bindings;
  RotateBinding rotate;
  // The knob turned while held; only shortcuts are accepted here.
  std::optional<RotateBinding> held_rotate;
  // Whether the pin gesture steps through this profile.
  bool in_pin_cycle = true;
  // Sent with the control labels while the profile is active.
  morvel_model::desk::ContextMood mood = morvel_model::desk::ContextMood::Ordinary;

  bool operator==(const Profile&) const = default;
};

}  // namespace desk::profile
