#pragma once

// The bindable slots of a profile, named by the tokens the web interface sends.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "config/profile_records.hpp"

namespace config::resolve {

// Only from_token makes one, so a button index is always 0 to 2.
class Control {
 public:
  enum class Kind : std::uint8_t { KnobPress, KnobHold, ButtonPress, ButtonHold };

  Kind kind() const { return kind_; }
  // 0 to 2; only the two button kinds use it.
  std::uint8_t button() const { return button_; }

  bool operator==(const Control&) const = default;

  // "press", "hold", "button1Press" ... "button3Hold", compared byte for byte.
  // The middle button's hold stays with profile pinning and cannot be bound.
  static std::expected<Control, std::string_view> from_token(std::string_view token);

  // Stores the slot in the override's place for this control, replacing what
  // was there; no slot removes the entry so the built-in binding applies again.
  void set(schema::ProfileOverride& target, std::optional<schema::SlotSpec> slot) const;

 private:
  constexpr Control(Kind kind, std::uint8_t button) : kind_(kind), button_(button) {}

  Kind kind_;
  std::uint8_t button_;
};

}  // namespace config::resolve
