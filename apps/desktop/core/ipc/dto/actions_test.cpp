/*
 * Checks the web records of the action catalog and the words shown for buttons. The catalog tests
 * run the real catalog for macOS through action_catalog and to_json, first comparing the entire
 * text and then varying one service to see how its availability is worded. The last test edits the
 * default bindings and reads the press and hold words separately.
 */
#include "ipc/dto/actions.hpp"

#include <gtest/gtest.h>

#include <string>

#include "desk/services.hpp"

namespace {

using desk::actions::Action;
using desk::actions::Bindings;
using desk::catalog::Services;
using desk::profile::HostOs;
using platform::ActionAvailability;

// Runs the full path from catalog to text with the system fixed to macOS, so the services are the
// one thing a caller varies.
std::string catalog_json(const Services& services) {
  return ipc::dto::to_json(ipc::dto::action_catalog(desk::catalog::catalog(HostOs::MacOs, services))).dump();
}

TEST(ActionCatalogDto, MacOsBeforeAnyPublishIsWrittenWhole) {
  // A new slot that nothing has published to, so the services read from it below are the ones
  // assumed at the start.
  const auto slot = desk::catalog::new_services_slot();
  // Twelve entries, three for rotating and then nine discrete ones. An exact text also pins the
  // order of entries and keys, and that a missing reason is written as null. The two entries that
  // depend on per-app volume, appVolume and appMute, are the unsupported ones.
  const std::string expected =
      R"([{"id":"systemVolume","slot":"rotate","scope":"system","verification":"confirmed","params":"none",)"
      R"("availability":"available","reason":null,"runsWhenProtected":true},)"
      R"({"id":"appVolume","slot":"rotate","scope":"app","verification":"confirmed","params":"app",)"
      R"("availability":"unsupported","reason":"Per-app volume isn't available on macOS","runsWhenProtected":true},)"
      R"({"id":"knobShortcuts","slot":"rotate","scope":"keyboard","verification":"unverified",)"
      R"("params":"shortcutPair","availability":"available","reason":null,"runsWhenProtected":false},)"
      R"({"id":"playPause","slot":"discrete","scope":"media","verification":"unverified","params":"none",)"
      R"("availability":"available","reason":null,"runsWhenProtected":true},)"
      R"({"id":"previousTrack","slot":"discrete","scope":"media","verification":"unverified","params":"none",)"
      R"("availability":"available","reason":null,"runsWhenProtected":true},)"
      R"({"id":"nextTrack","slot":"discrete","scope":"media","verification":"unverified","params":"none",)"
      R"("availability":"available","reason":null,"runsWhenProtected":true},)"
      R"({"id":"systemMute","slot":"discrete","scope":"system","verification":"confirmed","params":"none",)"
      R"("availability":"available","reason":null,"runsWhenProtected":true},)"
      R"({"id":"micMute","slot":"discrete","scope":"system","verification":"confirmed","params":"none",)"
      R"("availability":"available","reason":null,"runsWhenProtected":true},)"
      R"({"id":"appMute","slot":"discrete","scope":"app","verification":"confirmed","params":"app",)"
      R"("availability":"unsupported","reason":"Per-app volume isn't available on macOS","runsWhenProtected":true},)"
      R"({"id":"shortcut","slot":"discrete","scope":"keyboard","verification":"unverified","params":"shortcut",)"
      R"("availability":"available","reason":null,"runsWhenProtected":false},)"
      R"({"id":"launch","slot":"discrete","scope":"launch","verification":"started","params":"target",)"
      R"("availability":"available","reason":null,"runsWhenProtected":false},)"
      R"({"id":"macro","slot":"discrete","scope":"macro","verification":"leastOfSteps","params":"macro",)"
      R"("availability":"available","reason":null,"runsWhenProtected":false}])";
  EXPECT_EQ(catalog_json(Services::current(*slot, HostOs::MacOs)), expected);
}

TEST(ActionCatalogDto, EachKindOfUnavailabilityHasItsWordAndReason) {
  struct Row {
    const char* what;
    ActionAvailability input;
    const char* availability;
    const char* reason;  // nullptr: null
  };
  // The planned and unsupported rows expect the same word, and so do the last two, so the reason
  // column is what separates them. Planned builds its sentence from the given name, \"macos\"
  // becoming \"Not available on macos yet\"; unknown takes no text and gets a general sentence.
  const Row rows[] = {
      {"available", ActionAvailability::available(ActionAvailability::UNVERIFIED), "available", nullptr},
      {"planned", ActionAvailability::planned("macos"), "unsupported", "Not available on macos yet"},
      {"unsupported", ActionAvailability::unsupported("No keyboard here"), "unsupported", "No keyboard here"},
      {"unavailable", ActionAvailability::unavailable("Input is paused"), "unavailable", "Input is paused"},
      {"unknown", ActionAvailability::unknown(), "unavailable", "Not available right now"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Built anew for each row, with just the input service replaced, so no row sees the
    // availability set by the one before.
    Services services = Services::expected(HostOs::MacOs);
    services.input = row.input;
    const auto records = ipc::dto::action_catalog(desk::catalog::catalog(HostOs::MacOs, services));
    // Stops the test before records[3] could read past the end of a shorter list.
    ASSERT_EQ(records.size(), 12u);
    const auto& play_pause = records[3];
    // Makes sure the fourth record is still the one meant; in a reordered catalog the checks below
    // would otherwise judge another action.
    ASSERT_EQ(play_pause.id, "playPause");
    EXPECT_EQ(play_pause.availability, row.availability);
    EXPECT_EQ(ipc::dto::to_json(play_pause)["reason"],
              row.reason ? nlohmann::ordered_json(row.reason) : nlohmann::ordered_json(nullptr));
  }
}

// The same Volume action has two words: \"appVolume\" when it names an app and \"volume\" when it
// doesn't. The third button's press is left alone, so its expected word comes from the defaults.
TEST(ButtonTokens, PressAndHoldSlotsGiveTheirActionWords) {
  Bindings bindings = Bindings::defaults();
  bindings.buttons[0].press.action = Action::Volume{"com.spotify.client"};
  // Replaces the whole slot with an empty one, whatever the defaults had bound there.
  bindings.buttons[1].press = {};
  bindings.buttons[2].hold.action = Action::Volume{std::nullopt};
  // A label must not change the word: the hold slot is still expected to give \"volume\", not
  // \"Loud\".
  bindings.buttons[2].hold.label = "Loud";

  using Words = std::array<std::optional<std::string>, 3>;
  // Arrays of different sizes can't be compared, so this stops compiling if the number of buttons
  // is no longer three.
  EXPECT_EQ(ipc::dto::button_tokens(bindings), (Words{"appVolume", std::nullopt, "nextTrack"}));
  EXPECT_EQ(ipc::dto::button_hold_tokens(bindings), (Words{std::nullopt, std::nullopt, "volume"}));
}

}  // namespace
