/*
 * Exercises the simulated workspace through the same functions that production code would call.
 * The tests follow the running applications and the way from a bundle identifier through location,
 * path, icon and bitmaps to PNG bytes. They change the scenario or inject failures through sim()
 * and check what the next calls answer. Each test opens an autorelease pool first, because the
 * getters return autoreleased objects; strings made with a Create function are released by hand.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/hostsim/testing.hpp"
#include "platform/macsys/core_foundation.hpp"
#include "platform/macsys/workspace.hpp"

namespace {

using namespace platform::macsys;
using platform::hostsim::AppSpec;
using platform::hostsim::Call;
using platform::hostsim::InstalledApp;
using platform::hostsim::sim;

using HostSimWorkspace = platform::hostsim::SimulatedMacTest;

// Gives a missing text a visible form, since a std::string must not be built from a null pointer,
// and keeps it apart from an empty text.
std::string text_of(CFStringRef string) {
  const char* text = NSString_UTF8String(string);
  return text == nullptr ? "<none>" : text;
}

TEST_F(HostSimWorkspace, FinderIsInFrontOfTheStandardScenario) {
  AutoreleasePool pool;
  NSRunningApplicationRef front = NSWorkspace_frontmostApplication(NSWorkspace_sharedWorkspace());
  ASSERT_NE(front, nullptr);
  EXPECT_EQ(text_of(NSRunningApplication_bundleIdentifier(front)), "com.apple.finder");
  EXPECT_EQ(text_of(NSRunningApplication_localizedName(front)), "Finder");
  EXPECT_EQ(NSRunningApplication_activationPolicy(front), NSApplicationActivationPolicyRegular);

  // With no front application the workspace itself is still there, so null here comes from the
  // second call.
  sim().set_frontmost(std::nullopt);
  EXPECT_EQ(NSWorkspace_frontmostApplication(NSWorkspace_sharedWorkspace()), nullptr);
  // Injected last, because the single failure hits the next request for the shared workspace, and
  // the checks above need that call to succeed.
  sim().inject({.call = Call::SharedWorkspace, .object = {}, .selector = {}, .scope = {}, .status = -1, .size = {},
                .times = 1});
  EXPECT_EQ(NSWorkspace_sharedWorkspace(), nullptr);
}

TEST_F(HostSimWorkspace, RunningApplicationsKeepTheirOrderAndMissingTexts) {
  // The closing 2 is the index of the front application, counted from zero: the Music entry, as
  // the last check confirms. The list mixes a missing identifier and a missing name to show that
  // neither shifts its neighbours.
  sim().set_running_apps({{"com.spotify.client", "Spotify", NSApplicationActivationPolicyRegular},
                          {std::nullopt, "helper", NSApplicationActivationPolicyAccessory},
                          {"com.apple.Music", std::nullopt, NSApplicationActivationPolicyRegular}},
                         2);
  AutoreleasePool pool;
  CFArrayRef apps = NSWorkspace_runningApplications(NSWorkspace_sharedWorkspace());
  ASSERT_EQ(CFArrayGetCount(apps), 3);
  std::vector<std::string> seen;
  for (CFIndex i = 0; i < CFArrayGetCount(apps); ++i) {
    auto* app = static_cast<NSRunningApplicationRef>(const_cast<void*>(CFArrayGetValueAtIndex(apps, i)));
    seen.push_back(text_of(NSRunningApplication_bundleIdentifier(app)) + "/" +
                   text_of(NSRunningApplication_localizedName(app)) + "/" +
                   std::to_string(NSRunningApplication_activationPolicy(app)));
  }
  // The number at the end is the activation policy: 0 for Regular and 1 for Accessory.
  EXPECT_EQ(seen, (std::vector<std::string>{"com.spotify.client/Spotify/0", "<none>/helper/1", "com.apple.Music/<none>/0"}));
  EXPECT_EQ(text_of(NSRunningApplication_bundleIdentifier(NSWorkspace_frontmostApplication(NSWorkspace_sharedWorkspace()))),
            "com.apple.Music");
}

// Reads the width and height of a PNG file's header, checking its signature
// and that it ends with the closing chunk.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::uint8_t* bytes, CFIndex length) {
  const std::vector<std::uint8_t> png(bytes, bytes + length);
  const std::vector<std::uint8_t> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // 33 bytes are the 8 of the signature and the 25 of the header chunk: length 4, type 4, content
  // 13 and checksum 4. The check also keeps the reads below inside the data. A size of 0 by 0
  // stands for a file that fails a check.
  if (png.size() < 33 || !std::equal(signature.begin(), signature.end(), png.begin())) return {0, 0};
  // The closing chunk has no content, so the file ends with its type and a checksum of four bytes
  // each; the type starts 8 bytes before the end.
  if (std::string(png.end() - 8, png.end() - 4) != "IEND") return {0, 0};
  const auto be32 = [&](std::size_t at) {
    return (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) | (std::uint32_t{png[at + 2]} << 8) |
           png[at + 3];
  };
  // The width follows the signature, the chunk length and the chunk type, at 8 + 4 + 4 = 16, and
  // the height comes right after it. Both are stored highest byte first, so 64 is 00 00 00 40.
  return {be32(16), be32(20)};
}

TEST_F(HostSimWorkspace, AnInstalledApplicationsIconComesAsBitmapsAndPng) {
  AutoreleasePool pool;
  NSWorkspaceRef workspace = NSWorkspace_sharedWorkspace();
  // Written in capitals to show that the lookup ignores case.
  CFStringRef id = CFStringCreateWithCString("COM.APPLE.FINDER", kCFStringEncodingUTF8);
  CFURLRef url = NSWorkspace_URLForApplicationWithBundleIdentifier(workspace, id);
  CFRelease(id);
  ASSERT_NE(url, nullptr);
  CFStringRef path = NSURL_path(url);
  EXPECT_EQ(text_of(path), "/System/Library/CoreServices/Finder.app");
  CFDataRef tiff = NSImage_TIFFRepresentation(NSWorkspace_iconForFile(workspace, path));
  ASSERT_NE(tiff, nullptr);
  CFArrayRef reps = NSBitmapImageRep_imageRepsWithData(tiff);
  std::vector<CFIndex> widths;
  for (CFIndex i = 0; i < CFArrayGetCount(reps); ++i) {
    widths.push_back(NSBitmapImageRep_pixelsWide(
        static_cast<NSBitmapImageRepRef>(const_cast<void*>(CFArrayGetValueAtIndex(reps, i)))));
  }
  // The list includes 64, which the generic icon lacks, so it proves that the path led to Finder's
  // own entry. Index 2 below picks that width.
  EXPECT_EQ(widths, (std::vector<CFIndex>{16, 32, 64, 128, 256, 512}));
  auto* rep64 = static_cast<NSBitmapImageRepRef>(const_cast<void*>(CFArrayGetValueAtIndex(reps, 2)));
  CFDataRef png = NSBitmapImageRep_representationUsingType(rep64, NSBitmapImageFileTypePNG, nullptr);
  ASSERT_NE(png, nullptr);
  EXPECT_EQ(png_size(CFDataGetBytePtr(png), CFDataGetLength(png)), std::make_pair(64u, 64u));
  // A type other than PNG is refused even though the representation is good.
  EXPECT_EQ(NSBitmapImageRep_representationUsingType(rep64, 3, nullptr), nullptr);
}

TEST_F(HostSimWorkspace, MissingStepsOfTheIconRoadAnswerNothing) {
  // The application is installed but has no icon widths, so its location and image exist while the
  // bitmap step has nothing to give.
  sim().set_installed({{"com.example.blank", "/Applications/Blank.app", {}}});
  AutoreleasePool pool;
  NSWorkspaceRef workspace = NSWorkspace_sharedWorkspace();
  CFStringRef unknown = CFStringCreateWithCString("com.example.absent", kCFStringEncodingUTF8);
  EXPECT_EQ(NSWorkspace_URLForApplicationWithBundleIdentifier(workspace, unknown), nullptr);
  CFRelease(unknown);

  CFStringRef blank = CFStringCreateWithCString("/Applications/Blank.app", kCFStringEncodingUTF8);
  NSImageRef image = NSWorkspace_iconForFile(workspace, blank);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(NSImage_TIFFRepresentation(image), nullptr);  // an icon without a bitmap form
  // Any other file gets the generic icon.
  CFStringRef other = CFStringCreateWithCString("/tmp/nothing", kCFStringEncodingUTF8);
  CFDataRef generic = NSImage_TIFFRepresentation(NSWorkspace_iconForFile(workspace, other));
  ASSERT_NE(generic, nullptr);
  EXPECT_GT(CFArrayGetCount(NSBitmapImageRep_imageRepsWithData(generic)), 0);
  // The data and its representation are good here, so the null below can only come from the
  // injected failure.
  sim().inject({.call = Call::PngRepresentation, .object = {}, .selector = {}, .scope = {}, .status = -1, .size = {},
                .times = 1});
  auto* rep = static_cast<NSBitmapImageRepRef>(
      const_cast<void*>(CFArrayGetValueAtIndex(NSBitmapImageRep_imageRepsWithData(generic), 0)));
  EXPECT_EQ(NSBitmapImageRep_representationUsingType(rep, NSBitmapImageFileTypePNG, nullptr), nullptr);
  CFRelease(blank);
  CFRelease(other);
}

}  // namespace
