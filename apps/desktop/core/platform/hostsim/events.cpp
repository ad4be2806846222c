// Keyboard input on the simulated Mac: event sources and events, posting
// (recorded, and dropped for an untrusted process), media keys as
// system-defined events, the keyboard layout and accessibility trust.

#include <chrono>
#include <thread>

#include "platform/hostsim/state.hpp"
#include "platform/macsys/events.hpp"

namespace platform::hostsim::detail {

// Pairs a key code with the character it types when no modifier is held. A code that is not
// listed, such as 10 or 36, types nothing: UCKeyTranslate then succeeds with length 0. The list is
// searched from the front and the first match wins, so a code should appear once.
std::vector<std::pair<macsys::CGKeyCode, char16_t>> us_keyboard() {
  return {
      {0, u'a'},  {1, u's'},  {2, u'd'},  {3, u'f'},  {4, u'h'},  {5, u'g'},  {6, u'z'},  {7, u'x'},
      {8, u'c'},  {9, u'v'},  {11, u'b'}, {12, u'q'}, {13, u'w'}, {14, u'e'}, {15, u'r'}, {16, u'y'},
      {17, u't'}, {18, u'1'}, {19, u'2'}, {20, u'3'}, {21, u'4'}, {22, u'6'}, {23, u'5'}, {24, u'='},
      {25, u'9'}, {26, u'7'}, {27, u'-'}, {28, u'8'}, {29, u'0'}, {30, u']'}, {31, u'o'}, {32, u'u'},
      {33, u'['}, {34, u'i'}, {35, u'p'}, {37, u'l'}, {38, u'j'}, {39, u'\''}, {40, u'k'}, {41, u';'},
      {42, u'\\'}, {43, u','}, {44, u'/'}, {45, u'n'}, {46, u'm'}, {47, u'.'}, {50, u'`'},
  };
}

namespace {

// What a key types with Shift held on a US layout.
char16_t shifted(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - u'a' + u'A');
  // The two strings pair up by position, so they must keep the same length and order. For example
  // '/' is at index 19 of plain, and index 19 of shift is '?'.
  constexpr std::u16string_view plain = u"1234567890-=[]\\;',./`";
  constexpr std::u16string_view shift = u"!@#$%^&*()_+{}|:\"<>?~";
  const auto at = plain.find(c);
  // A character outside both the letters and the table, such as one from another layout, comes
  // back unchanged.
  return at == std::u16string_view::npos ? c : shift[at];
}

}  // namespace
}  // namespace platform::hostsim::detail

namespace platform::macsys {

using hostsim::Call;
using hostsim::PostedEvent;
using hostsim::detail::as;
using hostsim::detail::state;

CGEventSourceRef CGEventSourceCreate(std::int32_t) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // An injected failure is checked before the object is made, so a failed call leaves nothing to
  // release.
  if (hostsim::detail::take_failure(s, Call::EventSourceCreate)) return nullptr;
  return hostsim::detail::make<OpaqueCGEventSource>(s);
}

CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef source, CGKeyCode key, Boolean key_down) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // A null source is accepted. A source that is given must be a live event source, and a bad one
  // returns here without using up an injected failure.
  if (source != nullptr && as<OpaqueCGEventSource>(s, source, Kind::EventSource, "CGEventCreateKeyboardEvent") == nullptr) {
    return nullptr;
  }
  if (hostsim::detail::take_failure(s, Call::KeyboardEventCreate)) return nullptr;
  auto* event = hostsim::detail::make<OpaqueCGEvent>(s);
  event->event.kind = PostedEvent::Kind::Key;
  event->event.key = key;
  event->event.down = key_down;
  return event;
}

void CGEventSetFlags(CGEventRef event, CGEventFlags flags) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (auto* found = as<OpaqueCGEvent>(s, event, Kind::Event, "CGEventSetFlags")) found->event.flags = flags;
}

void CGEventPost(std::uint32_t tap, CGEventRef event) {
  auto& s = state();
  std::unique_lock lock(s.mutex);
  auto* found = as<OpaqueCGEvent>(s, event, Kind::Event, "CGEventPost");
  if (found == nullptr) return;
  // The record is a copy, so the caller may release the event or change its flags once it is
  // posted.
  PostedEvent posted = found->event;
  posted.tap = tap;
  // Trust is read at the moment of posting. Changing it later does not alter events already
  // recorded.
  posted.delivered = s.scenario.trusted;
  posted.thread = std::this_thread::get_id();
  s.events.push_back(posted);
  // Notifying before the wait lets a thread that watches for posts see this event while its poster
  // is still held. The poster waits on the same condition variable, so whoever clears
  // holding_posts must notify it too.
  s.posts_changed.notify_all();
  // A busy event service keeps the poster waiting; the wait lets the
  // simulation's lock go.
  s.posts_changed.wait(lock, [&] { return !s.holding_posts; });
}

// Builds two objects: a CGEvent with the data, and an NSEvent that points to it. Only the NSEvent
// goes to the autorelease pool, so the caller needs a pool and must not release the result. Any
// type but system-defined gives null, and the last argument is ignored.
NSEventRef NSEvent_otherEventWithType(std::uint32_t type, std::uint64_t modifier_flags, std::int16_t subtype,
                                      std::int64_t data1, std::int64_t) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (type != NSEventTypeSystemDefined) return nullptr;
  if (hostsim::detail::take_failure(s, Call::SystemDefinedEventCreate)) return nullptr;
  auto* cg = hostsim::detail::make<OpaqueCGEvent>(s);
  cg->event.kind = PostedEvent::Kind::SystemDefined;
  cg->event.flags = modifier_flags;
  cg->event.subtype = subtype;
  cg->event.data1 = data1;
  auto* event = hostsim::detail::make<OpaqueNSEvent>(s);
  event->cg = cg;
  hostsim::detail::autorelease(s, event);
  return event;
}

// Hands out the pointer the NSEvent already holds. No reference is added, so unlike a created
// event it is not the caller's to release.
CGEventRef NSEvent_CGEvent(NSEventRef event) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto* found = as<OpaqueNSEvent>(s, event, Kind::NSEvent, "NSEvent_CGEvent");
  return found == nullptr ? nullptr : found->cg;
}

TISInputSourceRef TISCopyCurrentKeyboardLayoutInputSource() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // The injected failure is tested first, so it is used up even when the scenario has no keyboard.
  if (hostsim::detail::take_failure(s, Call::KeyboardLayoutCopy) || s.scenario.keyboard.empty()) return nullptr;
  auto* layout = hostsim::detail::make<OpaqueTISInputSource>(s);
  layout->keys = s.scenario.keyboard;
  return layout;
}

// Looks the key up in the layout's own list and writes at most one character. Key 18 with Shift
// finds '1' and gives '!' with length 1; key 36 has no entry in the US table and gives noErr with
// length 0.
OSStatus UCKeyTranslate(TISInputSourceRef layout, CGKeyCode key, UInt32 modifier_key_state,
                        UniCharCount max_length, UniCharCount* length, UniChar* chars) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto* found = as<OpaqueTISInputSource>(s, layout, Kind::InputSource, "UCKeyTranslate");
  if (found == nullptr || length == nullptr) return -50;
  if (auto failure = hostsim::detail::take_failure(s, Call::KeyTranslate)) return failure->status;
  *length = 0;
  for (const auto& [code, c] : found->keys) {
    if (code != key) continue;
    // Room is checked only once a character is found, so a key that types nothing succeeds even
    // with a null buffer.
    if (max_length < 1 || chars == nullptr) return -50;
    chars[0] = (modifier_key_state & kUCKeyModifierShift) != 0 ? hostsim::detail::shifted(c) : c;
    *length = 1;
    break;
  }
  return noErr;
}

Boolean AXIsProcessTrusted() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // Runs before trust is read, so that any change it makes to the state already counts in this
  // answer.
  hostsim::detail::absorb_tool_effects(s);
  return s.scenario.trusted;
}

Boolean AXIsProcessTrustedWithOptions(const AXTrustOptions& options) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  hostsim::detail::absorb_tool_effects(s);
  // Kept from before the prompt, because the call reports the trust it found. With grant_on_prompt
  // set, this call returns false and the next one true.
  const bool trusted = s.scenario.trusted;
  if (!trusted && options.prompt) {
    ++s.prompts;
    // The user answers the prompt after the call has returned.
    if (s.scenario.grant_on_prompt) s.scenario.trusted = true;
  }
  return trusted;
}

}  // namespace platform::macsys
