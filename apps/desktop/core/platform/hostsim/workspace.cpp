// The workspace on the simulated Mac: running applications, the frontmost
// one, application locations and icons, and the login session's dictionary.

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/hostsim/state.hpp"
#include "platform/macsys/workspace.hpp"

namespace platform::hostsim::detail {
namespace {

constexpr std::string_view TIFF_MAGIC = "hostsim-tiff";
const std::vector<long> GENERIC_ICON = {16, 32, 128, 256, 512};

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

macsys::OpaqueNSRunningApplication* make_app(State& s, const AppSpec& spec) {
  auto* app = make<macsys::OpaqueNSRunningApplication>(s);
  app->app = spec;
  return app;
}

std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void chunk(std::vector<std::uint8_t>& png, const char* type, const std::vector<std::uint8_t>& body) {
  put32(png, static_cast<std::uint32_t>(body.size()));
  std::vector<std::uint8_t> typed(type, type + 4);
  typed.insert(typed.end(), body.begin(), body.end());
  png.insert(png.end(), typed.begin(), typed.end());
  put32(png, crc32(typed.data(), typed.size()));
}

}  // namespace

std::vector<std::uint8_t> png_square(long width) {
  const auto w = static_cast<std::uint32_t>(width);
  // Rows of RGB pixels, each led by filter byte 0; a plain colour per width
  // tells the representations apart.
  std::vector<std::uint8_t> raw;
  raw.reserve(static_cast<std::size_t>(w) * (3 * w + 1));
  for (std::uint32_t y = 0; y < w; ++y) {
    raw.push_back(0);
    for (std::uint32_t x = 0; x < w; ++x) {
      raw.push_back(static_cast<std::uint8_t>(w));
      raw.push_back(static_cast<std::uint8_t>(x * 255 / (w == 0 ? 1 : w)));
      raw.push_back(static_cast<std::uint8_t>(y * 255 / (w == 0 ? 1 : w)));
    }
  }
  // zlib stream of stored (uncompressed) blocks.
  std::vector<std::uint8_t> z = {0x78, 0x01};
  std::size_t at = 0;
  do {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
    z.push_back(at + n == raw.size() ? 1 : 0);
    z.push_back(static_cast<std::uint8_t>(n));
    z.push_back(static_cast<std::uint8_t>(n >> 8));
    z.push_back(static_cast<std::uint8_t>(~n));
    z.push_back(static_cast<std::uint8_t>(~n >> 8));
    z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(at), raw.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  } while (at < raw.size());
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  put32(z, (b << 16) | a);

  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> header;
  put32(header, w);
  put32(header, w);
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, no interlace
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", z);
  chunk(png, "IEND", {});
  return png;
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
  if (!s.scenario.has_workspace || hostsim::detail::take_failure(s, Call::SharedWorkspace)) return nullptr;
  return s.workspace;
}

NSRunningApplicationRef NSWorkspace_frontmostApplication(NSWorkspaceRef workspace) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (as<OpaqueNSWorkspace>(s, workspace, Kind::Workspace, "frontmostApplication") == nullptr) return nullptr;
  const auto& front = s.scenario.frontmost;
  if (!front || *front >= s.scenario.running_apps.size()) return nullptr;
  auto* app = hostsim::detail::make_app(s, s.scenario.running_apps[*front]);
  autorelease(s, app);
  return app;
}

CFArrayRef NSWorkspace_runningApplications(NSWorkspaceRef workspace) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (as<OpaqueNSWorkspace>(s, workspace, Kind::Workspace, "runningApplications") == nullptr) return nullptr;
  auto* array = make<OpaqueCFArray>(s);
  for (const auto& spec : s.scenario.running_apps) array->items.push_back(hostsim::detail::make_app(s, spec)->handle);
  autorelease(s, array);
  return array;
}

CFStringRef NSRunningApplication_bundleIdentifier(NSRunningApplicationRef app) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto* found = as<OpaqueNSRunningApplication>(s, app, Kind::RunningApp, "bundleIdentifier");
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
  return found == nullptr ? NSApplicationActivationPolicyProhibited : found->app.activation_policy;
}

const char* NSString_UTF8String(CFStringRef string) {
  if (string == nullptr) return nullptr;
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto* found = as<OpaqueCFString>(s, string, Kind::String, "UTF8String");
  return found == nullptr ? nullptr : found->text.c_str();
}

CFURLRef NSWorkspace_URLForApplicationWithBundleIdentifier(NSWorkspaceRef workspace, CFStringRef bundle_identifier) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (as<OpaqueNSWorkspace>(s, workspace, Kind::Workspace, "URLForApplication") == nullptr) return nullptr;
  auto* id = as<OpaqueCFString>(s, bundle_identifier, Kind::String, "URLForApplication");
  if (id == nullptr || hostsim::detail::take_failure(s, Call::UrlForApplication)) return nullptr;
  for (const auto& installed : s.scenario.installed) {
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
  if (bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin())) {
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
  if (found == nullptr || file_type != NSBitmapImageFileTypePNG) return nullptr;
  if (hostsim::detail::take_failure(s, Call::PngRepresentation)) return nullptr;
  auto* data = make<OpaqueCFData>(s);
  data->bytes = hostsim::detail::png_square(found->width);
  autorelease(s, data);
  return data;
}

CFDictionaryRef CGSessionCopyCurrentDictionary() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.scenario.has_session || hostsim::detail::take_failure(s, Call::SessionCopyDictionary)) return nullptr;
  auto* dictionary = make<OpaqueCFDictionary>(s);
  dictionary->entries.emplace_back("kCGSSessionOnConsoleKey", s.true_value->handle);
  dictionary->entries.emplace_back("kCGSSessionUserNameKey", hostsim::detail::make_string(s, "morvel")->handle);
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
