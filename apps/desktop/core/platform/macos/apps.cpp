/*
 * Lists the running applications and fetches an application's icon as PNG bytes through AppKit and
 * Core Foundation calls. Both functions open an AutoreleasePool before they ask for the workspace
 * and copy their results into standard containers before it closes, so callers never hold a system
 * object. An icon passes from bundle id to application path, image, TIFF data and bitmap
 * representations, of which one is encoded as PNG. A step that yields nothing ends in an empty
 * answer, not an error.
 */
#include "platform/macos/apps.hpp"

#include <string>

#include "platform/foreground.hpp"
#include "platform/macos/strings.hpp"
#include "platform/macsys/core_foundation.hpp"
#include "platform/macsys/workspace.hpp"

namespace platform::macos::apps {

using namespace platform::macsys;

namespace {

constexpr CFIndex PREFERRED_ICON_WIDTH = 64;

// Starting from the first, a later representation replaces the chosen one
// when it is nearer 64 pixels from above, or wider while the chosen one is
// below 64.
NSBitmapImageRepRef choose_representation(CFArrayRef reps) {
  const CFIndex count = CFArrayGetCount(reps);
  auto rep_at = [&](CFIndex i) {
    return static_cast<NSBitmapImageRepRef>(const_cast<void*>(CFArrayGetValueAtIndex(reps, i)));
  };
  // Needs at least one entry, which icon_in_pool checks before it calls.
  NSBitmapImageRepRef chosen = rep_at(0);
  CFIndex chosen_width = NSBitmapImageRep_pixelsWide(chosen);
  for (CFIndex i = 1; i < count; ++i) {
    NSBitmapImageRepRef rep = rep_at(i);
    const CFIndex width = NSBitmapImageRep_pixelsWide(rep);
    // Widths 32, 128, 64, 256 choose 32, then 128 as wider, then 64 as nearer from above, and stay
    // there. Equal widths keep the earlier one.
    const bool better = chosen_width >= PREFERRED_ICON_WIDTH
                            ? width >= PREFERRED_ICON_WIDTH && width < chosen_width
                            : width > chosen_width;
    if (better) {
      chosen = rep;
      chosen_width = width;
    }
  }
  return chosen;
}

// Expects the caller to hold a pool: the objects met on the way are not released here.
std::optional<std::vector<std::uint8_t>> icon_in_pool(NSWorkspaceRef workspace, CFStringRef id) {
  CFURLRef url = NSWorkspace_URLForApplicationWithBundleIdentifier(workspace, id);
  if (url == nullptr) return std::nullopt;
  CFStringRef path = NSURL_path(url);
  if (path == nullptr) return std::nullopt;
  NSImageRef icon = NSWorkspace_iconForFile(workspace, path);
  if (icon == nullptr) return std::nullopt;
  CFDataRef tiff = NSImage_TIFFRepresentation(icon);
  if (tiff == nullptr) return std::nullopt;
  CFArrayRef reps = NSBitmapImageRep_imageRepsWithData(tiff);
  if (reps == nullptr || CFArrayGetCount(reps) < 1) return std::nullopt;
  CFDataRef png = NSBitmapImageRep_representationUsingType(choose_representation(reps), NSBitmapImageFileTypePNG,
                                                           nullptr);
  if (png == nullptr) return std::nullopt;
  const CFIndex length = CFDataGetLength(png);
  const std::uint8_t* bytes = CFDataGetBytePtr(png);
  if (length <= 0 || bytes == nullptr) return std::nullopt;
  // Copied because the bytes belong to `png`, which may go when the caller's pool closes.
  return std::vector<std::uint8_t>(bytes, bytes + length);
}

}  // namespace

std::vector<platform::apps::RunningApp> running_apps() {
  std::vector<platform::apps::RunningApp> listed;
  AutoreleasePool pool;
  NSWorkspaceRef workspace = NSWorkspace_sharedWorkspace();
  if (workspace == nullptr) return listed;
  CFArrayRef running = NSWorkspace_runningApplications(workspace);
  if (running == nullptr) return listed;
  const CFIndex count = CFArrayGetCount(running);
  for (CFIndex i = 0; i < count; ++i) {
    auto* app = static_cast<NSRunningApplicationRef>(const_cast<void*>(CFArrayGetValueAtIndex(running, i)));
    // Regular applications are those that appear in the Dock; background agents and accessory
    // programs are skipped.
    if (NSRunningApplication_activationPolicy(app) != NSApplicationActivationPolicyRegular) continue;
    const auto id = utf8_text(NSRunningApplication_bundleIdentifier(app));
    const auto name = utf8_text(NSRunningApplication_localizedName(app));
    const Foreground classified = platform::foreground::classify_mac(id, name, false);
    // What classify_mac does not class as an App is dropped, as is what is_own_app claims, so the
    // list can be shorter than the system's.
    if (classified.kind() != Foreground::Kind::App || platform::foreground::is_own_app(classified.id())) continue;
    listed.push_back({classified.id(), classified.name()});
  }
  return listed;
}

std::optional<std::vector<std::uint8_t>> icon_png(std::string_view bundle_id) {
  // The C string made below would end at the NUL, so "a\0b" would silently look up "a".
  if (bundle_id.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string c_id(bundle_id);
  AutoreleasePool pool;
  NSWorkspaceRef workspace = NSWorkspace_sharedWorkspace();
  if (workspace == nullptr) return std::nullopt;
  CFStringRef id = CFStringCreateWithCString(c_id.c_str(), kCFStringEncodingUTF8);
  if (id == nullptr) return std::nullopt;
  auto icon = icon_in_pool(workspace, id);
  // The string came from a Create call, so this function owns it; releasing it here covers every
  // early return of icon_in_pool.
  CFRelease(id);
  return icon;
}

}  // namespace platform::macos::apps
