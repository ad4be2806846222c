/*
 * Runs the listing of running applications and the icon lookup against a simulated macOS
 * workspace. Each test fills the simulator with applications or bitmap widths, calls the functions
 * and compares the answers. Failures are injected with a count of one, so they are used up by the
 * next matching system call and later calls succeed again. Icons are judged by the width in their
 * PNG header, not by their pixels.
 */
#include "platform/macos/apps.hpp"

#include <gtest/gtest.h>

#include <png.h>

#include "platform/apps.hpp"
#include "platform/hostsim/testing.hpp"

namespace {

using platform::apps::RunningApp;
using platform::hostsim::AppSpec;
using platform::hostsim::Call;
using platform::hostsim::Failure;
using platform::hostsim::sim;
using namespace platform::macsys;

using MacApps = platform::hostsim::SimulatedMacTest;

// The entries cover the filters one by one: wrong activation policy, this program's own names, a
// missing id and the login window. "com.example.tests" shows that a display name equal to this
// program's does not exclude an application, whereas an id equal to it does.
TEST_F(MacApps, RegularApplicationsOnlyAndNeverThisProgram) {
  sim().set_running_apps({{"com.spotify.client", "Spotify", NSApplicationActivationPolicyRegular},
                          {"com.apple.dock", "Dock", NSApplicationActivationPolicyAccessory},
                          {"com.example.daemon", "daemon", NSApplicationActivationPolicyProhibited},
                          {"ID.Harvelt.Morvel", "Morvel", NSApplicationActivationPolicyRegular},
                          {"com.example.tests", "morvel_core_tests", NSApplicationActivationPolicyRegular},
                          {"morvel_core_tests", "Us", NSApplicationActivationPolicyRegular},
                          {std::nullopt, "No id", NSApplicationActivationPolicyRegular},
                          {"com.apple.loginwindow", "loginwindow", NSApplicationActivationPolicyRegular},
                          {"com.apple.Music", std::nullopt, NSApplicationActivationPolicyRegular},
                          {"com.spotify.client", "Spotify", NSApplicationActivationPolicyRegular},
                          {"com.apple.finder", "finder", NSApplicationActivationPolicyRegular}},
                         0);
  // Ids come back in lower case, and a missing name is filled with the id as the system spelled
  // it, hence "com.apple.music" beside "com.apple.Music". Order and duplicates are kept at this
  // level.
  EXPECT_EQ(platform::macos::apps::running_apps(),
            (std::vector<RunningApp>{{"com.spotify.client", "Spotify"},
                                     {"com.example.tests", "morvel_core_tests"},
                                     {"com.apple.music", "com.apple.Music"},
                                     {"com.spotify.client", "Spotify"},
                                     {"com.apple.finder", "finder"}}));
  // The listing for the pickers: sorted by name, the second Spotify dropped.
  EXPECT_EQ(platform::apps::running_apps(),
            (std::vector<RunningApp>{{"com.apple.music", "com.apple.Music"},
                                     {"com.apple.finder", "finder"},
                                     {"com.example.tests", "morvel_core_tests"},
                                     {"com.spotify.client", "Spotify"}}));
  // An unreachable workspace gives an empty list, not an error.
  sim().inject({.call = Call::SharedWorkspace, .object = {}, .selector = {}, .scope = {}, .status = -1, .size = {},
                .times = 1});
  EXPECT_TRUE(platform::apps::running_apps().empty());
}

// Reads just the header. libpng needs the version set before the call, and the width stays valid
// after png_image_free, which releases libpng's internal state. An absent or unreadable PNG gives
// nullopt, which equals no expected width.
std::optional<std::uint32_t> png_width(const std::optional<std::vector<std::uint8_t>>& png) {
  if (!png) return std::nullopt;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, png->data(), png->size()) == 0) return std::nullopt;
  png_image_free(&image);
  return image.width;
}

TEST_F(MacApps, TheIconIsTheNarrowestBitmapAtLeast64WideElseTheWidest) {
  struct Case {
    std::vector<long> widths;
    std::uint32_t chosen;
  };
  // The order of widths must not matter: in {128, 256, 80} the last entry wins with 80, and in
  // {32, 16, 8} none reaches 64, so the widest, 32, is taken.
  const Case cases[] = {
      {{16, 32, 64, 128, 256, 512}, 64},
      {{512, 256, 128}, 128},
      {{128, 256, 80}, 80},
      {{16, 32}, 32},
      {{32, 16, 8}, 32},
      {{32, 16, 100, 64}, 64},
      {{64, 64}, 64},
      {{48}, 48},
  };
  for (const auto& c : cases) {
    sim().set_installed({{"com.example.app", "/Applications/App.app", c.widths}});
    EXPECT_EQ(png_width(platform::macos::apps::icon_png("com.example.app")), c.chosen)
        << ::testing::PrintToString(c.widths);
  }
}

TEST_F(MacApps, AnyMissingStepGivesNoIcon) {
  // One usable application, one whose icon has no bitmaps, and one whose bitmap is 0 wide.
  sim().set_installed({{"com.example.app", "/Applications/App.app", {64}},
                       {"com.example.blank", "/Applications/Blank.app", {}},
                       {"com.example.zero", "/Applications/Zero.app", {0}}});
  EXPECT_TRUE(platform::macos::apps::icon_png("com.example.app").has_value());
  EXPECT_FALSE(platform::macos::apps::icon_png("com.example.absent").has_value());
  EXPECT_FALSE(platform::macos::apps::icon_png("com.example.blank").has_value());
  // An empty PNG is no icon.
  EXPECT_FALSE(platform::macos::apps::icon_png("com.example.zero").has_value());
  // The 17 bytes are the 15 of an installed id, a NUL and an "x". Cutting the id at the NUL would
  // wrongly find that application.
  EXPECT_FALSE(platform::macos::apps::icon_png(std::string("com.example.app\0x", 17)).has_value());
  // The byte FF never occurs in valid UTF-8.
  EXPECT_FALSE(platform::macos::apps::icon_png("com.example.\xFF").has_value());
  for (Call call : {Call::SharedWorkspace, Call::UrlForApplication, Call::IconForFile, Call::TiffRepresentation,
                    Call::PngRepresentation}) {
    sim().inject(Failure{.call = call, .object = {}, .selector = {}, .scope = {}, .status = -1, .size = {},
                         .times = 1});
    EXPECT_FALSE(platform::macos::apps::icon_png("com.example.app").has_value()) << static_cast<int>(call);
  }
  // The earlier failures leave nothing behind: the same lookup works again.
  EXPECT_TRUE(platform::macos::apps::icon_png("com.example.app").has_value());
}

}  // namespace
