/*
 * Checks the expected services of each host, the shared slot they are published through, and the
 * catalog built from them. The slot tests cover the fallback before the first publish, the
 * detection of changes and use from two threads. The catalog tests swap single services for
 * failing ones and look at which entries follow.
 */
#include "desk/catalog.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <thread>
#include <vector>

namespace {

using desk::catalog::CatalogPair;
using desk::catalog::Services;
using desk::profile::HostOs;
using platform::ActionAvailability;

// Returns a reference into `pairs`, so the list must outlive the result. A missing id records a
// failure without ending the test; the static value then gives the caller something valid to refer
// to.
const ActionAvailability& availability_of(const std::vector<CatalogPair>& pairs, std::string_view id) {
  for (const auto& [entry, availability] : pairs) {
    if (entry.id == id) return availability;
  }
  ADD_FAILURE() << "no entry " << id;
  static const ActionAvailability none = ActionAvailability::unknown();
  return none;
}

TEST(ServicesExpected, EachPlatformHasItsExpectedServices) {
  const auto confirmed = ActionAvailability::available(0);
  const auto unverified = ActionAvailability::available(2);
  // The four values stand for volume, microphone, application volume and input, in that order.
  EXPECT_EQ(Services::expected(HostOs::Windows), (Services{confirmed, unverified, confirmed, confirmed}));
  EXPECT_EQ(Services::expected(HostOs::MacOs),
            (Services{confirmed, unverified,
                      ActionAvailability::unsupported("Per-app volume isn't available on macOS"), confirmed}));
  const auto planned = ActionAvailability::planned("macos");
  // 7 matches neither host named above, so this exercises the answer for any other system: all
  // four services are planned.
  EXPECT_EQ(Services::expected(static_cast<HostOs>(7)), (Services{planned, planned, planned, planned}));
}

TEST(ServicesSlot, CurrentFallsBackUntilPublishedAndPublishStoresOnlyChanges) {
  const auto slot = desk::catalog::new_services_slot();
  EXPECT_EQ(slot->name(), "services lock");
  EXPECT_EQ(Services::current(*slot, HostOs::MacOs), Services::expected(HostOs::MacOs));
  EXPECT_EQ(Services::current(*slot, HostOs::Windows), Services::expected(HostOs::Windows));

  Services published = Services::expected(HostOs::MacOs);
  published.mic = ActionAvailability::unavailable("No microphone");
  EXPECT_TRUE(Services::publish(*slot, published));
  // The same value again is no change, so publish reports false.
  EXPECT_FALSE(Services::publish(*slot, published));
  // Once published, the value holds whatever platform is asked for.
  EXPECT_EQ(Services::current(*slot, HostOs::Windows), published);

  struct Change {
    const char* what;
    ActionAvailability mic;
  };
  // Each row is compared with the one published before it, so the order matters. The second row
  // differs from the first only in its variant, and the last from the fourth only in its level, 1
  // against 0; a comparison that skipped either would miss the change.
  const Change changes[] = {
      {"other reason", ActionAvailability::unavailable("Muted by hardware")},
      {"other variant, same text", ActionAvailability::unsupported("Muted by hardware")},
      {"unknown", ActionAvailability::unknown()},
      {"available", ActionAvailability::available(0)},
      {"other level", ActionAvailability::available(1)},
  };
  for (const auto& change : changes) {
    published.mic = change.mic;
    EXPECT_TRUE(Services::publish(*slot, published)) << change.what;
    EXPECT_FALSE(Services::publish(*slot, published)) << change.what;
    EXPECT_EQ(Services::current(*slot, HostOs::MacOs), published) << change.what;
  }
}

// The two values differ only in volume. Since `a` is also the macOS fallback, a read before the
// first publish equals `a` too, and anything other than `a` or `b` would be a mix of both.
TEST(ServicesSlot, PublishAndReadFromTwoThreads) {
  const auto slot = desk::catalog::new_services_slot();
  Services a = Services::expected(HostOs::MacOs);
  Services b = a;
  b.volume = ActionAvailability::unavailable("No output device");
  std::thread writer([&] {
    // Even turns publish `b` and odd ones `a`, so every publish changes the stored value.
    for (int i = 0; i < 2000; ++i) Services::publish(*slot, i % 2 ? a : b);
  });
  for (int i = 0; i < 2000; ++i) {
    const Services seen = Services::current(*slot, HostOs::MacOs);
    EXPECT_TRUE(seen == a || seen == b);
  }
  // The writer holds references to locals of this test, so it has to finish before they go out of
  // scope.
  writer.join();
}

TEST(ActionCatalog, AvailableEntriesCarryTheirVerificationLevel) {
  const auto pairs = desk::catalog::catalog(HostOs::Windows, Services::expected(HostOs::Windows));
  // One level per entry in table order. Index 7 is micMute: it expects 0 although the expected
  // microphone service carries level 2, because the entry's own verification decides. Index 10 is
  // launch with 1, and index 11 is macro with 2.
  const std::uint8_t levels[] = {0, 0, 2, 2, 2, 2, 0, 0, 0, 2, 1, 2};
  ASSERT_EQ(pairs.size(), std::size(levels));
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    EXPECT_EQ(pairs[i].second, ActionAvailability::available(levels[i])) << pairs[i].first.id;
  }
}

TEST(ActionCatalog, AnUnavailableServiceMarksOnlyTheEntriesThatNeedIt) {
  struct Row {
    const char* what;
    // A pointer to member lets one loop break a different service for each row.
    ActionAvailability Services::*member;
    std::vector<std::string> affected;
  };
  const Row rows[] = {
      {"volume", &Services::volume, {"systemVolume", "systemMute"}},
      {"microphone", &Services::mic, {"micMute"}},
      // Media keys go through synthesized input, not through the now-playing service.
      {"input", &Services::input, {"knobShortcuts", "playPause", "previousTrack", "nextTrack", "shortcut"}},
      {"app volume", &Services::app_volume, {"appVolume", "appMute"}},
  };
  const auto reason = ActionAvailability::unavailable("Service stopped");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Services services = Services::expected(HostOs::Windows);
    // The services are built afresh for each row, so only this one is broken.
    services.*row.member = reason;
    const auto pairs = desk::catalog::catalog(HostOs::Windows, services);
    for (const auto& [entry, availability] : pairs) {
      const bool affected = std::ranges::find(row.affected, entry.id) != row.affected.end();
      if (affected) {
        // The entry must hand on the service's reason unchanged.
        EXPECT_EQ(availability, reason) << entry.id;
      } else {
        EXPECT_TRUE(availability.is_available()) << entry.id;
      }
    }
  }
}

TEST(ActionCatalog, LaunchAndMacroNeedNoServiceAndMacOsNeverHasAppVolume) {
  const auto unknown = ActionAvailability::unknown();
  // Application volume is the only service set as working, to show that the macOS rule overrides
  // even that.
  const Services nothing_works{unknown, unknown, ActionAvailability::available(0), unknown};
  const auto pairs = desk::catalog::catalog(HostOs::MacOs, nothing_works);
  EXPECT_EQ(availability_of(pairs, "launch"), ActionAvailability::available(1));
  EXPECT_EQ(availability_of(pairs, "macro"), ActionAvailability::available(2));
  EXPECT_EQ(availability_of(pairs, "playPause"), unknown);
  // Published as working, per-application volume still is not offered on macOS.
  EXPECT_EQ(availability_of(pairs, "appMute"),
            ActionAvailability::unsupported("Per-app volume isn't available on macOS"));

  // 9 is not macOS, so the macOS rule for application volume does not apply and appMute passes on
  // the planned state of its service. Launch needs no service and stays available.
  const auto elsewhere = desk::catalog::catalog(static_cast<HostOs>(9), Services::expected(static_cast<HostOs>(9)));
  EXPECT_EQ(availability_of(elsewhere, "appMute"), ActionAvailability::planned("macos"));
  EXPECT_EQ(availability_of(elsewhere, "micMute"), ActionAvailability::planned("macos"));
  EXPECT_EQ(availability_of(elsewhere, "launch"), ActionAvailability::available(1));
}

}  // namespace
