/*
 * Turns shortcuts and media keys into events and posts them at the system's HID event tap. A
 * connection opens only for a trusted process and owns the event source used for ordinary keys.
 * Typing first finds the key code, from a fixed table or by searching the current layout, then
 * presses modifiers, clicks the key and releases the modifiers. Media keys take another way,
 * through system-defined events that do not use the source.
 */
#include "platform/key_events.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "platform/macsys/core_foundation.hpp"
#include "platform/macsys/workspace.hpp"

namespace platform::synth {

using namespace platform::macsys;
using shortcut::ShortcutKey;

namespace {

// Indexed by the F-key number less one, from F1 at 122 to F20 at 90. The codes follow no order, so
// they cannot be calculated.
constexpr std::array<CGKeyCode, 20> FUNCTION_KEYS = {122, 120, 99,  118, 96,  97,  98,  100, 101, 109,
                                                     103, 111, 105, 107, 113, 106, 64,  79,  80,  90};
// Key codes the layout is searched through for a character.
constexpr CGKeyCode LAYOUT_KEYS = 128;
constexpr std::int64_t KEY_DOWN = 0x0A00;
constexpr std::int64_t KEY_UP = 0x0B00;

std::int64_t media_key_code(MediaKey key) {
  switch (key) {
    case MediaKey::PlayPause: return 16;
    case MediaKey::NextTrack: return 17;
    case MediaKey::PreviousTrack: return 18;
  }
  return 16;
}

}  // namespace

std::optional<CGKeyCode> fixed_key_code(const ShortcutKey& key) {
  switch (key.kind) {
    case ShortcutKey::Kind::Char: return std::nullopt;
    case ShortcutKey::Kind::Function:
      // Keeps the index inside the table: 1 gives 122, 20 gives 90, and 0 or 21 gives none.
      if (key.number < 1 || key.number > FUNCTION_KEYS.size()) return std::nullopt;
      return FUNCTION_KEYS[key.number - 1];
    case ShortcutKey::Kind::Enter: return 36;
    case ShortcutKey::Kind::Tab: return 48;
    case ShortcutKey::Kind::Space: return 49;
    case ShortcutKey::Kind::Escape: return 53;
    case ShortcutKey::Kind::Backspace: return 51;
    case ShortcutKey::Kind::Delete: return 117;
    case ShortcutKey::Kind::Home: return 115;
    case ShortcutKey::Kind::End: return 119;
    case ShortcutKey::Kind::PageUp: return 116;
    case ShortcutKey::Kind::PageDown: return 121;
    case ShortcutKey::Kind::Up: return 126;
    case ShortcutKey::Kind::Down: return 125;
    case ShortcutKey::Kind::Left: return 123;
    case ShortcutKey::Kind::Right: return 124;
  }
  return std::nullopt;
}

// Play/pause is 16, or 0x10, so its press is 0x100A00 and its release 0x100B00.
std::int64_t media_key_data(MediaKey key, bool down) {
  return (media_key_code(key) << 16) | (down ? KEY_DOWN : KEY_UP);
}

std::expected<KeyConnection, ActionError> KeyConnection::open() {
  // Trust is checked before anything is created, so a missing permission is reported as such and
  // leaves nothing to release.
  if (!AXIsProcessTrusted()) return std::unexpected(ActionError::permission_required());
  CGEventSourceRef source = CGEventSourceCreate(kCGEventSourceStateHIDSystemState);
  if (source == nullptr) return std::unexpected(ActionError::failed("could not create a keyboard event source"));
  // The connection now owns the source. Moving it empties the old one, so the source is released
  // once.
  return KeyConnection(source);
}

KeyConnection::~KeyConnection() {
  if (source_ != nullptr) CFRelease(source_);
}

std::expected<void, std::string> KeyConnection::post_key(CGKeyCode key, bool down, CGEventFlags flags) {
  CGEventRef event = CGEventCreateKeyboardEvent(source_, key, down);
  if (event == nullptr) return std::unexpected(fmt::format("could not create the event of key {}", key));
  CGEventSetFlags(event, flags);
  CGEventPost(kCGHIDEventTap, event);
  CFRelease(event);
  return {};
}

std::expected<CGKeyCode, std::string> KeyConnection::key_code(const ShortcutKey& key) {
  if (const auto fixed = fixed_key_code(key)) return *fixed;
  if (key.kind != ShortcutKey::Kind::Char) return std::unexpected(shortcut::key_name(key) + " cannot be sent here");
  TISInputSourceRef layout = TISCopyCurrentKeyboardLayoutInputSource();
  if (layout == nullptr) return std::unexpected(std::string("no keyboard layout is active"));
  // Starts as the answer for a character no key types; the loop replaces it with a code or a
  // reading error.
  std::expected<CGKeyCode, std::string> found =
      std::unexpected(fmt::format("no key types \"{}\" in the current keyboard layout", key.character));
  for (CGKeyCode code = 0; code < LAYOUT_KEYS; ++code) {
    std::array<UniChar, 4> chars{};
    UniCharCount length = 0;
    const OSStatus status = UCKeyTranslate(layout, code, 0, chars.size(), &length, chars.data());
    if (status != noErr) {
      found = std::unexpected(os_status_text("reading the keyboard layout", status));
      // Leaves the loop instead of returning, because the copied layout must be released below on
      // every path.
      break;
    }
    // Exactly one unit must come out, so keys that yield nothing or several are passed over. The
    // cast through unsigned char stops sign extension: byte 0xE9 compares as 0x00E9, not 0xFFE9.
    if (length == 1 && chars[0] == static_cast<UniChar>(static_cast<unsigned char>(key.character))) {
      found = code;
      break;
    }
  }
  CFRelease(layout);
  return found;
}

std::expected<void, std::string> KeyConnection::type(const shortcut::Shortcut& shortcut) {
  // The key is resolved before any modifier goes down, so an unknown key fails without having
  // posted an event.
  const auto key = key_code(shortcut.key);
  if (!key) return std::unexpected(key.error());

  std::expected<void, std::string> answer;
  // Keeps the first failure: once the answer holds an error, later ones are dropped while the
  // releases go on.
  const auto note = [&answer](std::expected<void, std::string> step) {
    if (!step && answer) answer = std::move(step);
  };
  CGEventFlags held = 0;
  for (const auto& modifier : MODIFIERS) {
    if (!(shortcut.*modifier.flag)) continue;
    // A modifier's own press already carries its mask. Control with Shift sends 59 with Control,
    // then 56 with both; after the click, 56 goes up with Control alone and 59 with no flags.
    auto press = post_key(modifier.key, true, held | modifier.mask);
    if (!press) {
      note(std::move(press));
      break;
    }
    held |= modifier.mask;
  }
  if (answer) {
    auto down = post_key(*key, true, held);
    // The release is sent only if the press was posted; otherwise the press error is noted.
    note(down ? post_key(*key, false, held) : std::move(down));
  }
  // Release what was pressed, last first, whatever failed before.
  for (auto it = std::rbegin(MODIFIERS); it != std::rend(MODIFIERS); ++it) {
    if ((held & it->mask) == 0) continue;
    // Cleared before posting, so the event shows the modifiers still down after this release.
    held &= ~it->mask;
    note(post_key(it->key, false, held));
  }
  return answer;
}

std::expected<void, std::string> KeyConnection::click_media_key(MediaKey key) {
  // The event object is autoreleased; the main thread of a plain event loop has no pool of its own.
  AutoreleasePool pool;
  for (const bool down : {true, false}) {
    NSEventRef event = NSEvent_otherEventWithType(
        NSEventTypeSystemDefined, static_cast<std::uint64_t>(down ? KEY_DOWN : KEY_UP),
        static_cast<std::int16_t>(SYSTEM_DEFINED_SUBTYPE_AUX_KEY), media_key_data(key, down), -1);
    CGEventRef posted = event == nullptr ? nullptr : NSEvent_CGEvent(event);
    if (posted == nullptr) return std::unexpected(std::string("could not create a media key event"));
    // The posted event belongs to the NSEvent, which the pool frees, so it is not released here.
    CGEventPost(kCGHIDEventTap, posted);
  }
  return {};
}

}  // namespace platform::synth
