#pragma once

// The Core Foundation subset the services use: releasing objects, strings,
// the session dictionary's values, the main bundle and the run loop.

#include "platform/macsys/types.hpp"

namespace platform::macsys {

inline constexpr CFStringEncoding kCFStringEncodingUTF8 = 0x08000100;

enum : std::int32_t {
  kCFNumberSInt32Type = 3,
  kCFNumberSInt64Type = 4,
};

// Ownership: functions named Create or Copy hand the caller a reference it
// releases; Get functions hand out references owned elsewhere.
void CFRelease(CFTypeRef object);

CFTypeID CFGetTypeID(CFTypeRef object);
CFTypeID CFStringGetTypeID();
CFTypeID CFBooleanGetTypeID();
CFTypeID CFNumberGetTypeID();
CFTypeID CFDictionaryGetTypeID();

// Owned; null when the bytes are not valid in the encoding.
CFStringRef CFStringCreateWithCString(const char* text, CFStringEncoding encoding);
// Writes the text and a terminating NUL into buffer; false when the text does
// not fit in buffer_size bytes with its NUL or cannot be converted.
Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex buffer_size,
                           CFStringEncoding encoding);

// Not owned; null when the key is absent.
CFTypeRef CFDictionaryGetValue(CFDictionaryRef dictionary, CFTypeRef key);
Boolean CFBooleanGetValue(CFBooleanRef boolean);
// Converts into *value of the given number type; false when it does not fit exactly.
Boolean CFNumberGetValue(CFNumberRef number, std::int32_t type, void* value);

// Arrays hand out their elements without ownership.
CFIndex CFArrayGetCount(CFArrayRef array);
CFTypeRef CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index);

CFIndex CFDataGetLength(CFDataRef data);
const std::uint8_t* CFDataGetBytePtr(CFDataRef data);

// Not owned; null without a main bundle or without an identifier.
CFBundleRef CFBundleGetMainBundle();
CFStringRef CFBundleGetIdentifier(CFBundleRef bundle);

// Run loop: one per thread, made on first use. Modes are strings; the common
// modes include the default mode.
extern const CFStringRef kCFRunLoopDefaultMode;
extern const CFStringRef kCFRunLoopCommonModes;

enum : std::int32_t {
  kCFRunLoopRunFinished = 1,
  kCFRunLoopRunStopped = 2,
  kCFRunLoopRunTimedOut = 3,
  kCFRunLoopRunHandledSource = 4,
};

CFRunLoopRef CFRunLoopGetCurrent();
void CFRunLoopAddSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFStringRef mode);
void CFRunLoopRemoveSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFStringRef mode);
// Runs the current thread's loop in mode for at most seconds, handling the
// sources' work on this thread. Without a source in that mode it returns
// kCFRunLoopRunFinished at once.
std::int32_t CFRunLoopRunInMode(CFStringRef mode, CFTimeInterval seconds,
                                Boolean return_after_source_handled);
// Ends the loop's run under way, which returns kCFRunLoopRunStopped; any
// thread. A loop that is not running is not affected, nor is its next run.
void CFRunLoopStop(CFRunLoopRef loop);

}  // namespace platform::macsys
