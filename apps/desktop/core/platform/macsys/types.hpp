#pragma once

// Our own declarations of the operating-system calls the macOS services make,
// written from what those services need, not from any vendor header. On this
// machine the simulated Mac (platform/hostsim) implements them.
//
// Names follow the system's own spelling (AudioObjectGetPropertyData,
// kAudioObjectSystemObject, CFRelease) rather than this program's style, so
// that the services in platform/macos read as the Mac code they stand for.

#include <cstddef>
#include <cstdint>

namespace platform::macsys {

using OSStatus = std::int32_t;
using Boolean = bool;
using UInt32 = std::uint32_t;
using SInt64 = std::int64_t;
using CFIndex = std::int64_t;
using CFTypeID = std::uint64_t;
using CFStringEncoding = std::uint32_t;
using CFTimeInterval = double;

inline constexpr OSStatus noErr = 0;

// A four-character code as the system writes it ('dOut', 'glob').
constexpr UInt32 four_cc(const char (&code)[5]) {
  return (static_cast<UInt32>(static_cast<unsigned char>(code[0])) << 24) |
         (static_cast<UInt32>(static_cast<unsigned char>(code[1])) << 16) |
         (static_cast<UInt32>(static_cast<unsigned char>(code[2])) << 8) |
         static_cast<UInt32>(static_cast<unsigned char>(code[3]));
}

// Core Foundation objects. Every reference converts to CFTypeRef; which of them
// the caller owns (and must CFRelease) is said at each call.
using CFTypeRef = const void*;
struct OpaqueCFString;
struct OpaqueCFDictionary;
struct OpaqueCFBoolean;
struct OpaqueCFNumber;
struct OpaqueCFArray;
struct OpaqueCFData;
struct OpaqueCFURL;
struct OpaqueCFRunLoop;
struct OpaqueCFRunLoopSource;
struct OpaqueCFBundle;
using CFStringRef = const OpaqueCFString*;
using CFDictionaryRef = const OpaqueCFDictionary*;
using CFBooleanRef = const OpaqueCFBoolean*;
using CFNumberRef = const OpaqueCFNumber*;
using CFArrayRef = const OpaqueCFArray*;
using CFDataRef = const OpaqueCFData*;
using CFURLRef = const OpaqueCFURL*;
using CFRunLoopRef = OpaqueCFRunLoop*;
using CFRunLoopSourceRef = OpaqueCFRunLoopSource*;
using CFBundleRef = OpaqueCFBundle*;

}  // namespace platform::macsys
