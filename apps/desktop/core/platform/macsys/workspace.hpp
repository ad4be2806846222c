#pragma once

// The shared workspace: running applications, the frontmost one, where an
// application lives and its icon with its bitmap representations; plus the
// screen-lock entry of the login session's dictionary.
//
// Objects handed out by the workspace calls are autoreleased: they live until
// the innermost autorelease pool of the calling thread is popped. A thread
// without a pool keeps them forever, so every caller opens its own.

#include "platform/macsys/types.hpp"

namespace platform::macsys {

struct OpaqueNSWorkspace;
struct OpaqueNSRunningApplication;
struct OpaqueNSImage;
struct OpaqueNSBitmapImageRep;
using NSWorkspaceRef = OpaqueNSWorkspace*;
using NSRunningApplicationRef = OpaqueNSRunningApplication*;
using NSImageRef = OpaqueNSImage*;
using NSBitmapImageRepRef = OpaqueNSBitmapImageRep*;

void* objc_autoreleasePoolPush();
void objc_autoreleasePoolPop(void* pool);

// One autorelease scope for the lifetime of the value.
class AutoreleasePool {
 public:
  AutoreleasePool() : pool_(objc_autoreleasePoolPush()) {}
  ~AutoreleasePool() { objc_autoreleasePoolPop(pool_); }
  AutoreleasePool(const AutoreleasePool&) = delete;
  AutoreleasePool& operator=(const AutoreleasePool&) = delete;

 private:
  void* pool_;
};

enum : std::int64_t {
  NSApplicationActivationPolicyRegular = 0,
  NSApplicationActivationPolicyAccessory = 1,
  NSApplicationActivationPolicyProhibited = 2,
};

inline constexpr UInt32 NSBitmapImageFileTypePNG = 4;

// Not owned; null when there is no workspace.
NSWorkspaceRef NSWorkspace_sharedWorkspace();
NSRunningApplicationRef NSWorkspace_frontmostApplication(NSWorkspaceRef workspace);
// An array of NSRunningApplicationRef in the workspace's order.
CFArrayRef NSWorkspace_runningApplications(NSWorkspaceRef workspace);
CFStringRef NSRunningApplication_bundleIdentifier(NSRunningApplicationRef app);
CFStringRef NSRunningApplication_localizedName(NSRunningApplicationRef app);
std::int64_t NSRunningApplication_activationPolicy(NSRunningApplicationRef app);
// The UTF-8 form of a string, as stored; lives as long as the string. Null for null.
const char* NSString_UTF8String(CFStringRef string);

CFURLRef NSWorkspace_URLForApplicationWithBundleIdentifier(NSWorkspaceRef workspace,
                                                           CFStringRef bundle_identifier);
CFStringRef NSURL_path(CFURLRef url);
NSImageRef NSWorkspace_iconForFile(NSWorkspaceRef workspace, CFStringRef path);
CFDataRef NSImage_TIFFRepresentation(NSImageRef image);
// An array of NSBitmapImageRepRef; empty when the data holds no image.
CFArrayRef NSBitmapImageRep_imageRepsWithData(CFDataRef data);
CFIndex NSBitmapImageRep_pixelsWide(NSBitmapImageRepRef rep);
CFDataRef NSBitmapImageRep_representationUsingType(NSBitmapImageRepRef rep, UInt32 file_type,
                                                   CFDictionaryRef properties);

// The current login session's dictionary; owned, null without a session.
CFDictionaryRef CGSessionCopyCurrentDictionary();
inline constexpr const char* kCGSSessionScreenIsLockedKey = "CGSSessionScreenIsLocked";

}  // namespace platform::macsys
