#pragma once

// Synthesized keyboard input: key events posted through an event source,
// media keys as system-defined events, the current keyboard layout (to find
// the key that types a character) and the accessibility trust that decides
// whether posted events reach anything.

#include "platform/macsys/types.hpp"

namespace platform::macsys {

struct OpaqueCGEventSource;
struct OpaqueCGEvent;
struct OpaqueNSEvent;
struct OpaqueTISInputSource;
using CGEventSourceRef = OpaqueCGEventSource*;
using CGEventRef = OpaqueCGEvent*;
using NSEventRef = OpaqueNSEvent*;
using TISInputSourceRef = OpaqueTISInputSource*;

using CGKeyCode = std::uint16_t;
using CGEventFlags = std::uint64_t;
using UniChar = char16_t;
using UniCharCount = std::uint64_t;

enum : std::int32_t {
  kCGEventSourceStatePrivate = -1,
  kCGEventSourceStateCombinedSessionState = 0,
  kCGEventSourceStateHIDSystemState = 1,
};

enum : std::uint32_t {
  kCGHIDEventTap = 0,
  kCGSessionEventTap = 1,
};

inline constexpr CGEventFlags kCGEventFlagMaskShift = 0x00020000;
inline constexpr CGEventFlags kCGEventFlagMaskControl = 0x00040000;
inline constexpr CGEventFlags kCGEventFlagMaskAlternate = 0x00080000;
inline constexpr CGEventFlags kCGEventFlagMaskCommand = 0x00100000;

inline constexpr std::uint32_t NSEventTypeSystemDefined = 14;

// Owned; null when no source can be made.
CGEventSourceRef CGEventSourceCreate(std::int32_t state);
// Owned; null when the event cannot be made.
CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef source, CGKeyCode key, Boolean key_down);
void CGEventSetFlags(CGEventRef event, CGEventFlags flags);
// Posting never reports failure; events of an untrusted process are dropped.
void CGEventPost(std::uint32_t tap, CGEventRef event);

// Autoreleased; null when the event cannot be made.
NSEventRef NSEvent_otherEventWithType(std::uint32_t type, std::uint64_t modifier_flags,
                                      std::int16_t subtype, std::int64_t data1, std::int64_t data2);
// Not owned: lives as long as the NSEvent.
CGEventRef NSEvent_CGEvent(NSEventRef event);

// Owned; null when there is no current layout.
TISInputSourceRef TISCopyCurrentKeyboardLayoutInputSource();
inline constexpr UInt32 kUCKeyModifierShift = 0x02;
// The characters the key types in the layout with the given modifier state
// (no dead-key state). *length 0: the key types nothing.
OSStatus UCKeyTranslate(TISInputSourceRef layout, CGKeyCode key, UInt32 modifier_key_state,
                        UniCharCount max_length, UniCharCount* length, UniChar* chars);

// Accessibility trust of this process. The options variant may show the
// system's prompt asking the user to grant it.
struct AXTrustOptions {
  bool prompt = false;
};
Boolean AXIsProcessTrusted();
Boolean AXIsProcessTrustedWithOptions(const AXTrustOptions& options);

}  // namespace platform::macsys
