// The workspace on the simulated Mac: running applications, the frontmost
// one, application locations and icons, and the login session's dictionary.

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/hostsim/state.hpp"
#include "platform/macsys/workspace.hpp"
#include "platform/png.hpp"

namespace platform::hostsim::detail {
namespace {

// Prefix of the private format that NSImage_TIFFRepresentation writes and
// NSBitmapImageRep_imageRepsWithData reads: these 12 bytes, then four bytes per width, lowest byte
// first. The five generic widths therefore make 12 + 5 * 4 = 32 bytes.
constexpr std::string_view TIFF_MAGIC = "hostsim-tiff";
const std::vector<long> GENERIC_ICON = {16, 32, 128, 256, 512};

// The object gets its own copy of the spec, so a later change of the scenario does not alter an
// application already handed out. Nothing is autoreleased here; the caller does that or puts the
// object in an array.
macsys::OpaqueNSRunningApplication* make_app(State& s, const AppSpec& spec) {
  auto* app = make<macsys::OpaqueNSRunningApplication>(s);
  app->app = spec;
  return app;
}

}  // namespace

// Folds only A to Z and compares other bytes exactly, so the result does not depend on the locale.
// Texts of different length are unequal. "COM.APPLE.FINDER" matches "com.apple.finder".
bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// Draws a square with four bytes per pixel, so width 64 takes 64 * 64 * 4 = 16384 bytes before
// encoding. Green grows with x and blue with y, from 0 up to 63 * 255 / 64 = 251 at that width.
// The answer is empty when the encoder gives nothing.
std::vector<std::uint8_t> png_square(long width) {
  const auto w = static_cast<std::uint32_t>(width);
  // A plain colour per width tells the representations apart.
  std::vector<std::uint8_t> pixels;
  pixels.reserve(std::size_t{w} * w * 4);
  for (std::uint32_t y = 0; y < w; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      pixels.insert(pixels.end(), {static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(x * 255 / w),
                                   static_cast<std::uint8_t>(y * 255 / w), 255});
    }
  }
  auto png = platform::png::encode_rgba(w, w, pixels);
  return png ? std::move(*png) : std::vector<std::uint8_t>{};
}

}  // namespace platform::hostsim::detail

namespace platform::macsys {

using hostsim::Call;
using hostsim::detail::as;
using hostsim::detail::autorelease;
using hostsim::detail::make;
using hostsim::detail::state;

NSWorkspaceRef NSWorkspace_sharedWorkspace() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // The injected failure is asked for only when the scenario has a workspace, because the test
  // stops at the first true part. The same order matters in the functions below: bad arguments are
  // turned away before a failure is looked up.
  if (!s.scenario.has_workspace || hostsim::detail::take_failure(s, Call::SharedWorkspace)) return nullptr;
  // The shared object belongs to the state and is handed out without autorelease, unlike the
  // objects made per call below.
  return s.workspace;
}

NSRunningApplicationRef NSWorkspace_frontmostApplication(NSWorkspaceRef workspace) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (as<OpaqueNSWorkspace>(s, workspace, Kind::Workspace, "frontmostApplication") == nullptr) return nullptr;
  // Child processes may have launched applications since the last look, so their effects are taken
  // in before the scenario is read. This runs under the state's lock, as it changes the running
  // list and the front index.
  hostsim::detail::absorb_tool_effects(s);
  const auto& front = s.scenario.frontmost;
  // The front application is an index into the running list, which may be unset or past the end.
  // With three applications, index 3 answers null instead of reading outside the list.
  if (!front || *front >= s.scenario.running_apps.size()) return nullptr;
  auto* app = hostsim::detail::make_app(s, s.scenario.running_apps[*front]);
  // The caller does not own the answer: it needs an autorelease pool around the call and must not
  // release the object itself.
  autorelease(s, app);
  return app;
}

CFArrayRef NSWorkspace_runningApplications(NSWorkspaceRef workspace) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (as<OpaqueNSWorkspace>(s, workspace, Kind::Workspace, "runningApplications") == nullptr) return nullptr;
  hostsim::detail::absorb_tool_effects(s);
  auto* array = make<OpaqueCFArray>(s);
  // Items keep the scenario's order. Only the array is autoreleased below; the applications are
  // reached through it.
  for (const auto& spec : s.scenario.running_apps) array->items.push_back(hostsim::detail::make_app(s, spec)->handle);
  autorelease(s, array);
  return array;
}

CFStringRef NSRunningApplication_bundleIdentifier(NSRunningApplicationRef app) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto* found = as<OpaqueNSRunningApplication>(s, app, Kind::RunningApp, "bundleIdentifier");
  // A missing identifier answers null, which callers can tell from an empty text.
  if (found == nullptr || !found->app.bundle_id) return nullptr;
  auto* string = hostsim::detail::make_string(s, *found->app.bundle_id);
  autorelease(s, string);
  return string;
}

CFStringRef NSRunningApplication_localizedName(NSRunningApplicationRef app) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto* found = as<OpaqueNSRunningApplication>(s, app, Kind::RunningApp, "localizedName");
  if (found == nullptr || !found->app.name) return nullptr;
  auto* string = hostsim::detail::make_string(s, *found->app.name);
  autorelease(s, string);
  return string;
}

std::int64_t NSRunningApplication_activationPolicy(NSRunningApplicationRef app) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto* found = as<OpaqueNSRunningApplication>(s, app, Kind::RunningApp, "activationPolicy");
  // An object that is no running application counts as Prohibited. Zero would not do as the
  // fallback, since it is the value of the Regular policy.
  return found == nullptr ? NSApplicationActivationPolicyProhibited : found->app.activation_policy;
}

const char* NSString_UTF8String(CFStringRef string) {
  // Null is answered before the object check and the lock, so the result of a getter that found no
  // text can be passed straight in.
  if (string == nullptr) return nullptr;
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto* found = as<OpaqueCFString>(s, string, Kind::String, "UTF8String");
  // The pointer leads into the string object's own text and is borrowed: copy it before the object
  // is released or its pool ends.
  return found == nullptr ? nullptr : found->text.c_str();
}

CFURLRef NSWorkspace_URLForApplicationWithBundleIdentifier(NSWorkspaceRef workspace, CFStringRef bundle_identifier) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (as<OpaqueNSWorkspace>(s, workspace, Kind::Workspace, "URLForApplication") == nullptr) return nullptr;
  auto* id = as<OpaqueCFString>(s, bundle_identifier, Kind::String, "URLForApplication");
  if (id == nullptr || hostsim::detail::take_failure(s, Call::UrlForApplication)) return nullptr;
  for (const auto& installed : s.scenario.installed) {
    // The first installed entry whose identifier matches wins, whatever the case of its letters.
    if (!hostsim::detail::same_ignoring_ascii_case(installed.bundle_id, id->text)) continue;
    auto* url = make<OpaqueCFURL>(s);
    url->path = installed.path;
    autorelease(s, url);
    return url;
  }
  return nullptr;
}

CFStringRef NSURL_path(CFURLRef url) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto* found = as<OpaqueCFURL>(s, url, Kind::Url, "NSURL_path");
  if (found == nullptr) return nullptr;
  auto* string = hostsim::detail::make_string(s, found->path);
  autorelease(s, string);
  return string;
}

NSImageRef NSWorkspace_iconForFile(NSWorkspaceRef workspace, CFStringRef path) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (as<OpaqueNSWorkspace>(s, workspace, Kind::Workspace, "iconForFile") == nullptr) return nullptr;
  auto* file = as<OpaqueCFString>(s, path, Kind::String, "iconForFile");
  if (file == nullptr || hostsim::detail::take_failure(s, Call::IconForFile)) return nullptr;
  auto* image = make<OpaqueNSImage>(s);
  // Any path has an icon; a file that is no known application gets the generic one.
  image->widths = hostsim::detail::GENERIC_ICON;
  for (const auto& installed : s.scenario.installed) {
    if (installed.path == file->text) image->widths = installed.icon_widths;
  }
  autorelease(s, image);
  return image;
}

CFDataRef NSImage_TIFFRepresentation(NSImageRef image) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto* found = as<OpaqueNSImage>(s, image, Kind::Image, "TIFFRepresentation");
  if (found == nullptr || found->widths.empty() || hostsim::detail::take_failure(s, Call::TiffRepresentation)) {
    return nullptr;
  }
  auto* data = make<OpaqueCFData>(s);
  data->bytes.assign(hostsim::detail::TIFF_MAGIC.begin(), hostsim::detail::TIFF_MAGIC.end());
  for (long width : found->widths) {
    const auto w = static_cast<std::uint32_t>(width);
    // Writes the width lowest byte first: 512 is 0x200 and becomes 00 02 00 00.
    for (int shift = 0; shift < 32; shift += 8) data->bytes.push_back(static_cast<std::uint8_t>(w >> shift));
  }
  autorelease(s, data);
  return data;
}

CFArrayRef NSBitmapImageRep_imageRepsWithData(CFDataRef data) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto* found = as<OpaqueCFData>(s, data, Kind::Data, "imageRepsWithData");
  if (found == nullptr) return nullptr;
  auto* array = make<OpaqueCFArray>(s);
  const auto& bytes = found->bytes;
  const auto magic = hostsim::detail::TIFF_MAGIC;
  // Data without the prefix gives an empty array, while null is kept for an argument that is no
  // data object.
  if (bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin())) {
    // Reads one width per four bytes and leaves a shorter rest at the end unread. The bytes 00 02
    // 00 00 give 2 << 8 = 512 again.
    for (std::size_t at = magic.size(); at + 4 <= bytes.size(); at += 4) {
      std::uint32_t w = 0;
      for (int k = 0; k < 4; ++k) w |= static_cast<std::uint32_t>(bytes[at + static_cast<std::size_t>(k)]) << (8 * k);
      auto* rep = make<OpaqueNSBitmapImageRep>(s);
      rep->width = w;
      array->items.push_back(rep->handle);
    }
  }
  autorelease(s, array);
  return array;
}

CFIndex NSBitmapImageRep_pixelsWide(NSBitmapImageRepRef rep) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto* found = as<OpaqueNSBitmapImageRep>(s, rep, Kind::BitmapRep, "pixelsWide");
  return found == nullptr ? 0 : found->width;
}

CFDataRef NSBitmapImageRep_representationUsingType(NSBitmapImageRepRef rep, UInt32 file_type, CFDictionaryRef) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto* found = as<OpaqueNSBitmapImageRep>(s, rep, Kind::BitmapRep, "representationUsingType");
  // The type is checked before the injected failure is asked for, so a request for another format
  // does not use up a failure meant for PNG. The properties dictionary is ignored.
  if (found == nullptr || file_type != NSBitmapImageFileTypePNG) return nullptr;
  if (hostsim::detail::take_failure(s, Call::PngRepresentation)) return nullptr;
  auto* data = make<OpaqueCFData>(s);
  // The picture is drawn only now, from the width alone; the representation carries no pixels.
  data->bytes = hostsim::detail::png_square(found->width);
  autorelease(s, data);
  return data;
}

// Follows the Copy rule of Core Foundation: the dictionary is not autoreleased, so the caller must
// release it.
CFDictionaryRef CGSessionCopyCurrentDictionary() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.scenario.has_session || hostsim::detail::take_failure(s, Call::SessionCopyDictionary)) return nullptr;
  auto* dictionary = make<OpaqueCFDictionary>(s);
  dictionary->entries.emplace_back("kCGSSessionOnConsoleKey", s.true_value->handle);
  dictionary->entries.emplace_back("kCGSSessionUserNameKey", hostsim::detail::make_string(s, "morvel")->handle);
  // The lock entry can be a boolean, a number or a text, so that readers can be tried with values
  // of an unexpected type. When it holds none of these, the key is left out altogether.
  const auto& entry = s.scenario.screen_locked;
  if (const bool* flag = std::get_if<bool>(&entry)) {
    dictionary->entries.emplace_back(kCGSSessionScreenIsLockedKey,
                                     (*flag ? s.true_value : s.false_value)->handle);
  } else if (const auto* number = std::get_if<std::int64_t>(&entry)) {
    auto* value = make<OpaqueCFNumber>(s);
    value->value = *number;
    dictionary->entries.emplace_back(kCGSSessionScreenIsLockedKey, value->handle);
  } else if (const auto* text = std::get_if<std::string>(&entry)) {
    dictionary->entries.emplace_back(kCGSSessionScreenIsLockedKey, hostsim::detail::make_string(s, *text)->handle);
  }
  return dictionary;
}

}  // namespace platform::macsys
