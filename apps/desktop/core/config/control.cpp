/*
 * Turns a control's token into a kind and button index by searching one table, then uses that pair
 * to pick which slot of an override to write.
 */
#include "config/control.hpp"

#include <utility>

namespace config::resolve {

namespace {

struct Token {
  std::string_view text;
  Control::Kind kind;
  // Counted from 0, so "button3Hold" carries 2 and set writes buttons[2].hold.
  std::uint8_t button;
};

constexpr Token TOKENS[] = {
    {"press", Control::Kind::KnobPress, 0},
    {"hold", Control::Kind::KnobHold, 0},
    {"button1Press", Control::Kind::ButtonPress, 0},
    {"button2Press", Control::Kind::ButtonPress, 1},
    {"button3Press", Control::Kind::ButtonPress, 2},
    {"button1Hold", Control::Kind::ButtonHold, 0},
    {"button3Hold", Control::Kind::ButtonHold, 2},
};

}  // namespace

std::expected<Control, std::string_view> Control::from_token(std::string_view token) {
  for (const auto& entry : TOKENS) {
    if (entry.text == token) return Control(entry.kind, entry.button);
  }
  // Left out of the table on purpose, so that this token gets its own reason instead of "unknown
  // control". Both errors are string literals, so the returned view stays valid.
  if (token == "button2Hold") {
    return std::unexpected("the middle button's Hold is reserved for profile pin");
  }
  return std::unexpected("unknown control");
}

void Control::set(schema::ProfileOverride& target, std::optional<schema::SlotSpec> slot) const {
  switch (kind_) {
    case Kind::KnobPress: target.press = std::move(slot); break;
    case Kind::KnobHold: target.hold = std::move(slot); break;
    case Kind::ButtonPress: target.buttons[button_].press = std::move(slot); break;
    case Kind::ButtonHold: target.buttons[button_].hold = std::move(slot); break;
  }
}

}  // namespace config::resolve
