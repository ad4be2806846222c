#pragma once

// Posting keyboard and media-key events through the system's event service.
// A connection is made per job on the main thread and released with it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "platform/errors.hpp"
#include "platform/macsys/events.hpp"
#include "platform/services.hpp"
#include "platform/shortcut.hpp"

namespace platform::synth {

// The macOS virtual key code of a non-character key (Enter 36 … F1 to F20);
// none for a character, which depends on the keyboard layout, and for an
// F-key number outside 1 to 20.
std::optional<macsys::CGKeyCode> fixed_key_code(const shortcut::ShortcutKey& key);

// The modifier keys in pressing order: Control 59, Option 58, Shift 56, Command 55.
struct Modifier {
  bool shortcut::Shortcut::*flag;
  macsys::CGKeyCode key;
  macsys::CGEventFlags mask;
};
inline constexpr Modifier MODIFIERS[] = {
    {&shortcut::Shortcut::ctrl, 59, macsys::kCGEventFlagMaskControl},
    {&shortcut::Shortcut::alt, 58, macsys::kCGEventFlagMaskAlternate},
    {&shortcut::Shortcut::shift, 56, macsys::kCGEventFlagMaskShift},
    {&shortcut::Shortcut::meta, 55, macsys::kCGEventFlagMaskCommand},
};

// Media keys as system-defined events: the key's code (play/pause 16, next
// 17, previous 18) shifted left 16 bits, with 0x0A00 for down and 0x0B00 for up.
inline constexpr std::uint32_t SYSTEM_DEFINED_SUBTYPE_AUX_KEY = 8;
std::int64_t media_key_data(MediaKey key, bool down);

class KeyConnection {
 public:
  // Checks the accessibility trust without asking the user: PermissionRequired
  // when it is missing; Failed when no event source can be made.
  [[nodiscard]] static std::expected<KeyConnection, ActionError> open();

  KeyConnection(KeyConnection&& other) noexcept : source_(std::exchange(other.source_, nullptr)) {}
  KeyConnection& operator=(KeyConnection&&) = delete;
  KeyConnection(const KeyConnection&) = delete;
  KeyConnection& operator=(const KeyConnection&) = delete;
  ~KeyConnection();

  // Presses the modifiers that are set (Control, Option, Shift, Command), clicks
  // the key and releases the modifiers in reverse order. A modifier that cannot
  // be pressed stops the pressing and skips the key; the pressed ones are still
  // released. The first failure is the answer.
  [[nodiscard]] std::expected<void, std::string> type(const shortcut::Shortcut& shortcut);

  // One click (down, up) of a media key.
  [[nodiscard]] std::expected<void, std::string> click_media_key(MediaKey key);

 private:
  explicit KeyConnection(macsys::CGEventSourceRef source) : source_(source) {}
  [[nodiscard]] std::expected<void, std::string> post_key(macsys::CGKeyCode key, bool down,
                                                          macsys::CGEventFlags flags);
  [[nodiscard]] std::expected<macsys::CGKeyCode, std::string> key_code(const shortcut::ShortcutKey& key);

  macsys::CGEventSourceRef source_;
};

}  // namespace platform::synth
