// Core Foundation on the simulated Mac: object release, strings, the session
// dictionary's values, arrays, data, the main bundle and the run loop.

#include <chrono>
#include <cstring>
#include <limits>

#include "base/unicode.hpp"
#include "platform/hostsim/state.hpp"
#include "platform/macsys/core_foundation.hpp"
#include "platform/macsys/workspace.hpp"

namespace platform::hostsim::detail {
namespace {

// The match works one way. A source attached to the common modes also serves a run in the default
// mode, but one attached to the default mode does not serve a run in the common modes. Any other
// pair must be equal.
bool mode_matches(const std::string& attached, const std::string& running) {
  if (attached == running) return true;
  return attached == "kCFRunLoopCommonModes" && running == "kCFRunLoopDefaultMode";
}

// Each thread has its own pointer, filled by that thread's first call to CFRunLoopGetCurrent, so
// reading it needs no lock.
thread_local macsys::OpaqueCFRunLoop* t_run_loop = nullptr;

}  // namespace

// All loops share one condition variable, so every waiting loop wakes and looks at its own sources
// again. Change the state under the lock before calling this, or a loop may look too early and go
// back to waiting.
void wake_run_loops(State& s) { s.run_loop_wake.notify_all(); }

}  // namespace platform::hostsim::detail

namespace platform::macsys {

using hostsim::Call;
using hostsim::detail::as;
using hostsim::detail::lookup;
using hostsim::detail::state;

// Both constants are set by code that runs at program start, so static initialisers in other files
// cannot count on them being ready.
const CFStringRef kCFRunLoopDefaultMode = state().default_mode;
const CFStringRef kCFRunLoopCommonModes = state().common_modes;

void CFRelease(CFTypeRef object) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (Object* found = lookup(s, object, "CFRelease")) hostsim::detail::release(s, found);
}

CFTypeID CFGetTypeID(CFTypeRef object) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  Object* found = lookup(s, object, "CFGetTypeID");
  // Adding 1 keeps 0 free to mean that no live object was found. The type ID functions below use
  // the same formula and must change together with it, or type comparisons would fail.
  return found == nullptr ? 0 : static_cast<CFTypeID>(found->kind) + 1;
}

CFTypeID CFStringGetTypeID() { return static_cast<CFTypeID>(Kind::String) + 1; }
CFTypeID CFBooleanGetTypeID() { return static_cast<CFTypeID>(Kind::Boolean) + 1; }
CFTypeID CFNumberGetTypeID() { return static_cast<CFTypeID>(Kind::Number) + 1; }
CFTypeID CFDictionaryGetTypeID() { return static_cast<CFTypeID>(Kind::Dictionary) + 1; }

CFStringRef CFStringCreateWithCString(const char* text, CFStringEncoding encoding) {
  // Text that is not valid UTF-8 is refused here, although strings set up by a scenario may hold
  // such bytes. CFStringGetCString therefore has to check again.
  if (text == nullptr || encoding != kCFStringEncodingUTF8) return nullptr;
  if (!base::unicode::is_valid(text)) return nullptr;
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return hostsim::detail::make_string(s, text);
}

Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex buffer_size,
                           CFStringEncoding encoding) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto* found = as<OpaqueCFString>(s, string, Kind::String, "CFStringGetCString");
  if (found == nullptr || buffer == nullptr) return false;
  if (hostsim::detail::take_failure(s, Call::StringGetCString)) return false;
  // Strings the system holds are Unicode; bytes that are not valid UTF-8 stand
  // for text (such as lone surrogates) that has no UTF-8 form.
  if (encoding != kCFStringEncodingUTF8 || !base::unicode::is_valid(found->text)) return false;
  // One byte more is needed for the terminator: 255 bytes of text fit a buffer of 256, but 256
  // bytes do not. The negative test must come first, because the cast would turn a negative size
  // into a huge one. The buffer is not touched on failure.
  if (buffer_size < 0 || found->text.size() + 1 > static_cast<std::size_t>(buffer_size)) return false;
  std::memcpy(buffer, found->text.data(), found->text.size());
  buffer[found->text.size()] = '\0';
  return true;
}

// Compares keys by their text, so any string object with the same content finds the entry. The
// value returned still belongs to the dictionary: no reference is added and the caller must not
// release it. A missing key gives null.
CFTypeRef CFDictionaryGetValue(CFDictionaryRef dictionary, CFTypeRef key) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto* found = as<OpaqueCFDictionary>(s, dictionary, Kind::Dictionary, "CFDictionaryGetValue");
  auto* wanted = as<OpaqueCFString>(s, key, Kind::String, "CFDictionaryGetValue");
  if (found == nullptr || wanted == nullptr) return nullptr;
  for (const auto& [name, value] : found->entries) {
    if (name == wanted->text) return value;
  }
  return nullptr;
}

Boolean CFBooleanGetValue(CFBooleanRef boolean) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto* found = as<OpaqueCFBoolean>(s, boolean, Kind::Boolean, "CFBooleanGetValue");
  // False can mean a stored false or an object that is not a boolean, so callers who need to tell
  // them apart check the type ID first.
  return found != nullptr && found->value;
}

Boolean CFNumberGetValue(CFNumberRef number, std::int32_t type, void* value) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto* found = as<OpaqueCFNumber>(s, number, Kind::Number, "CFNumberGetValue");
  if (found == nullptr || value == nullptr) return false;
  if (type == kCFNumberSInt64Type) {
    std::memcpy(value, &found->value, sizeof(std::int64_t));
    return true;
  }
  if (type == kCFNumberSInt32Type) {
    // The narrowed number is written even when it does not fit, and the result then says false.
    // For 4294967303, which is 2^32 + 7, the caller gets 7 and false.
    const auto narrow = static_cast<std::int32_t>(found->value);
    std::memcpy(value, &narrow, sizeof narrow);
    return narrow == found->value;
  }
  // Any other number type fails and leaves the caller's memory as it was.
  return false;
}

CFIndex CFArrayGetCount(CFArrayRef array) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto* found = as<OpaqueCFArray>(s, array, Kind::Array, "CFArrayGetCount");
  // An object that is not a live array counts as empty, so a loop over it does nothing.
  return found == nullptr ? 0 : static_cast<CFIndex>(found->items.size());
}

CFTypeRef CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto* found = as<OpaqueCFArray>(s, array, Kind::Array, "CFArrayGetValueAtIndex");
  if (found == nullptr) return nullptr;
  // The sign is tested before the cast, which would turn -1 into a very large index. A bad index
  // is recorded as misuse and gives null.
  if (index < 0 || static_cast<std::size_t>(index) >= found->items.size()) {
    s.misuse.push_back("CFArrayGetValueAtIndex: index out of range");
    return nullptr;
  }
  return found->items[static_cast<std::size_t>(index)];
}

CFIndex CFDataGetLength(CFDataRef data) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto* found = as<OpaqueCFData>(s, data, Kind::Data, "CFDataGetLength");
  return found == nullptr ? 0 : static_cast<CFIndex>(found->bytes.size());
}

const std::uint8_t* CFDataGetBytePtr(CFDataRef data) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto* found = as<OpaqueCFData>(s, data, Kind::Data, "CFDataGetBytePtr");
  // Points into the object's own storage, not to a copy. The lock is gone once this returns, so
  // the caller must keep the data object alive while reading.
  return found == nullptr ? nullptr : found->bytes.data();
}

CFBundleRef CFBundleGetMainBundle() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.scenario.has_main_bundle ? s.bundle : nullptr;
}

CFStringRef CFBundleGetIdentifier(CFBundleRef bundle) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (as<OpaqueCFBundle>(s, bundle, Kind::Bundle, "CFBundleGetIdentifier") == nullptr) return nullptr;
  if (!s.scenario.bundle_identifier) return nullptr;
  // Made on first use and then kept, so repeated calls return the same pointer. While it is set, a
  // changed identifier in the scenario is not picked up; the field has to be cleared for that. The
  // object belongs to the simulated system, not to the caller.
  if (s.bundle_identifier == nullptr) {
    s.bundle_identifier = hostsim::detail::make_immortal<OpaqueCFString>(s);
    s.bundle_identifier->text = *s.scenario.bundle_identifier;
  }
  return s.bundle_identifier;
}

CFRunLoopRef CFRunLoopGetCurrent() {
  // A reference to the thread's pointer, so the assignment below fills it for later calls.
  auto& loop = hostsim::detail::t_run_loop;
  if (loop == nullptr) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // The loop outlives its thread: references to it may still be held.
    loop = hostsim::detail::make_immortal<OpaqueCFRunLoop>(s);
  }
  return loop;
}

void CFRunLoopAddSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFStringRef mode) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto* found_loop = as<OpaqueCFRunLoop>(s, loop, Kind::RunLoop, "CFRunLoopAddSource");
  auto* found_source = as<OpaqueCFRunLoopSource>(s, source, Kind::RunLoopSource, "CFRunLoopAddSource");
  auto* found_mode = as<OpaqueCFString>(s, mode, Kind::String, "CFRunLoopAddSource");
  if (found_loop == nullptr || found_source == nullptr || found_mode == nullptr) return;
  for (const auto& a : s.attachments) {
    // Attaching the same source to the same loop and mode twice has no further effect. The mode is
    // compared and stored as text, so two string objects with equal content count as one mode, and
    // a single removal undoes the attachment.
    if (a.loop == found_loop && a.source == found_source && a.mode == found_mode->text) return;
  }
  s.attachments.push_back({found_loop, found_source, found_mode->text});
  // A loop that is already waiting must look again, since the new source may have messages
  // pending.
  hostsim::detail::wake_run_loops(s);
}

void CFRunLoopRemoveSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFStringRef mode) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto* found_mode = as<OpaqueCFString>(s, mode, Kind::String, "CFRunLoopRemoveSource");
  if (found_mode == nullptr) return;
  // The loop and source are compared as plain pointers without a lookup, so one that is no longer
  // live matches nothing new and is not reported. Attachments in other modes stay.
  std::erase_if(s.attachments, [&](const hostsim::detail::Attachment& a) {
    return a.loop == loop && a.source == source && a.mode == found_mode->text;
  });
}

std::int32_t CFRunLoopRunInMode(CFStringRef mode, CFTimeInterval seconds,
                                Boolean return_after_source_handled) {
  // Fetched before the lock is taken, because CFRunLoopGetCurrent may lock the same mutex itself.
  OpaqueCFRunLoop* loop = CFRunLoopGetCurrent();
  auto& s = state();
  std::unique_lock lock(s.mutex);
  auto* found_mode = as<OpaqueCFString>(s, mode, Kind::String, "CFRunLoopRunInMode");
  if (found_mode == nullptr) return kCFRunLoopRunFinished;
  // Copied because the lock is let go during the run, when another thread could release the mode
  // string.
  const std::string running = found_mode->text;
  // This run, and only this one, is what a stop ends.
  loop->running = true;
  loop->stopped = false;
  // Clears the running mark on every return. It is declared after the lock and so destroyed before
  // it, which means the mark changes while the mutex is still held.
  struct EndOfRun {
    OpaqueCFRunLoop* loop;
    ~EndOfRun() { loop->running = false; }
  } end_of_run{loop};
  // A negative time counts as 0. Messages are looked for before any waiting, so a run of 0 seconds
  // still handles those already pending.
  const auto deadline =
      std::chrono::steady_clock::now() +
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(seconds < 0 ? 0 : seconds));

  bool handled = false;
  while (true) {
    // Each pass starts from scratch, because callbacks and other threads may have changed anything
    // while the lock was free. A stop is tested first, so it wins over messages still pending.
    if (loop->stopped) return kCFRunLoopRunStopped;
    bool has_source = false;
    OpaqueIONotificationPort* ready = nullptr;
    for (const auto& a : s.attachments) {
      if (a.loop != loop || !hostsim::detail::mode_matches(a.mode, running)) continue;
      has_source = true;
      if (a.source->port != nullptr && !a.source->port->pending.empty()) {
        ready = a.source->port;
        break;
      }
    }
    // With no source left there is nothing to wait for. The result tells whether a callback ran
    // earlier in this run, for instance one that removed the last source itself.
    if (!has_source) return handled ? kCFRunLoopRunHandledSource : kCFRunLoopRunFinished;
    if (ready != nullptr) {
      const PowerMessage message = ready->pending.front();
      // Taken off the queue before the callback, so a nested run inside it cannot deliver the same
      // message again. If the port has no live registration, the message is dropped.
      ready->pending.pop_front();
      const auto* registration = [&]() -> const hostsim::detail::PowerRegistration* {
        for (const auto& r : s.registrations) {
          if (r.port == ready && r.notifier_live) return &r;
        }
        return nullptr;
      }();
      if (registration != nullptr) {
        // These are copied while the lock is held, since the callback or another thread may remove
        // the registration once it is released.
        const auto callback = registration->callback;
        void* const refcon = registration->refcon;
        const io_service_t service = registration->root;
        // The callback may call functions in this file, which take the same mutex, so the lock
        // must not be held across it.
        lock.unlock();
        callback(refcon, service, message.type, reinterpret_cast<void*>(message.argument));
        lock.lock();
        handled = true;
        if (return_after_source_handled) return kCFRunLoopRunHandledSource;
      }
      continue;
    }
    // Waking early, even for no reason, leads just to another pass. The run times out only when
    // the wait says so and the deadline has really passed.
    if (s.run_loop_wake.wait_until(lock, deadline) == std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= deadline) {
      return kCFRunLoopRunTimedOut;
    }
  }
}

void CFRunLoopStop(CFRunLoopRef loop) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto* found_loop = as<OpaqueCFRunLoop>(s, loop, Kind::RunLoop, "CFRunLoopStop");
  // A stop sent to a loop that is not running is dropped and does not carry over to its next run.
  if (found_loop == nullptr || !found_loop->running) return;
  found_loop->stopped = true;
  hostsim::detail::wake_run_loops(s);
}

}  // namespace platform::macsys
