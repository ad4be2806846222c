/*
 * Reads the login session's lock entry first, then the shared workspace's frontmost application,
 * and hands both results to classify_mac, which decides the answer. Nothing is cached, so each
 * call is a fresh reading.
 */
#include "platform/macos/foreground.hpp"

#include <cstdint>

#include "platform/foreground.hpp"
#include "platform/macos/strings.hpp"
#include "platform/macsys/core_foundation.hpp"
#include "platform/macsys/workspace.hpp"

namespace platform::macos::foreground {

using namespace platform::macsys;

bool screen_locked() {
  CFDictionaryRef session = CGSessionCopyCurrentDictionary();
  if (session == nullptr) return false;
  bool locked = false;
  if (CFStringRef key = CFStringCreateWithCString(kCGSSessionScreenIsLockedKey, kCFStringEncodingUTF8)) {
    // The value is borrowed from the dictionary, so it must be read before session is released;
    // only key and session are owned here.
    if (CFTypeRef value = CFDictionaryGetValue(session, key)) {
      const CFTypeID type = CFGetTypeID(value);
      if (type == CFBooleanGetTypeID()) {
        locked = CFBooleanGetValue(static_cast<CFBooleanRef>(value));
      } else if (type == CFNumberGetTypeID()) {
        std::int64_t number = 0;
        locked = CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt64Type, &number) && number != 0;
      }
    }
    CFRelease(key);
  }
  CFRelease(session);
  return locked;
}

Foreground MacForeground::foreground() const {
  const bool locked = screen_locked();
  // Both stay empty without a workspace or a frontmost application. They are declared outside the
  // pool because these copies are used after it has drained.
  std::optional<std::string> id;
  std::optional<std::string> name;
  {
    // The workspace's objects go with this scope, also on threads without a run loop.
    AutoreleasePool pool;
    if (NSWorkspaceRef workspace = NSWorkspace_sharedWorkspace()) {
      if (NSRunningApplicationRef app = NSWorkspace_frontmostApplication(workspace)) {
        id = utf8_text(NSRunningApplication_bundleIdentifier(app));
        name = utf8_text(NSRunningApplication_localizedName(app));
      }
    }
  }
  return platform::foreground::classify_mac(id, name, locked);
}

}  // namespace platform::macos::foreground
