/*
 * Checks the settings records at three levels: single slots, whole profiles and the record of a
 * real store. The slot cases call slot_dto directly. The profile cases resolve settings over the
 * macOS built-ins, or alter a built-in profile by hand, and look at labels, overridden flags and
 * the middle button's hold. The store case opens a damaged file, saves, reads the record and the
 * diagnostics, then resets, so its steps depend on their order.
 */
#include "ipc/dto/config_builders.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/resolve.hpp"
#include "config/store_test_fixture.hpp"
#include "desk/builtins.hpp"

namespace {

using config::schema::ActionSpec;
using desk::actions::Action;
using desk::actions::Slot;
using ipc::dto::PinHold;
using ipc::dto::SlotDto;

TEST(SlotDtoOf, DeviceLabelForBoundAndUnboundSlots) {
  // Expected records are filled by position in the field order of SlotDto: action, label, device
  // label, overridden. Reordering those fields means changing each case.
  const struct {
    std::string_view name;
    Slot slot;
    bool overridden;
    SlotDto expected;
  } cases[] = {
      {"bound with a label", Slot{.label = "Go", .action = Action::Next{}}, true,
       SlotDto{ActionSpec{ActionSpec::NextTrack{}}, "Go", "Go", true}},
      {"bound without a label", Slot{.label = std::nullopt, .action = Action::PlayPause{}}, false,
       SlotDto{ActionSpec{ActionSpec::PlayPause{}}, std::nullopt, "Play/Pause", false}},
      {"unbound keeps its label but shows nothing", Slot{.label = "Spare", .action = std::nullopt}, true,
       SlotDto{std::nullopt, "Spare", "", true}},
      {"unbound", Slot{}, false, SlotDto{std::nullopt, std::nullopt, "", false}},
      {"an action without a record form", Slot{.label = std::nullopt, .action = Action::Volume{}}, false,
       SlotDto{std::nullopt, std::nullopt, "Volume", false}},
  };
  for (const auto& c : cases) EXPECT_EQ(ipc::dto::slot_dto(c.slot, c.overridden), c.expected) << c.name;
}

// Parses the settings and resolves them over the macOS built-ins. The same file goes to resolve
// and to profile_dtos, because the bindings come from the resolved profiles and the flags from the
// file, and the two must describe the same settings.
std::vector<ipc::dto::ProfileConfigDto> profiles_of(const nlohmann::json& top, config::schema::ConfigFile& file) {
  auto read = config::schema::ConfigFile::from_json(top);
  EXPECT_TRUE(read.has_value());
  file = *read;
  auto resolved = config::resolve::resolve(desk::profile::builtins_for(desk::profile::HostOs::MacOs), file);
  EXPECT_TRUE(resolved.has_value());
  return ipc::dto::profile_dtos(resolved->profiles, file);
}

TEST(ProfileDtos, OverriddenFlagsFollowTheFilesOverrideOfABuiltInProfile) {
  config::schema::ConfigFile file;
  const auto records = profiles_of(nlohmann::json::parse(R"({"version":2,
      "profiles":{"browser":{"rotate":{"kind":"appVolume","app":"Spotify.exe"},
                             "heldRotate":{"kind":"shortcuts","cw":"Up","ccw":"Down","label":"Scroll"},
                             "hold":{"action":null},
                             "buttons":[{},{"press":{"action":{"kind":"micMute"}}},{"hold":{"action":{"kind":"nextTrack"}}}]}},
      "customProfiles":[{"id":"custom-7","name":"Mine","apps":["a.app"],"inPinCycle":true,
                         "bindings":{"press":{"action":{"kind":"micMute"},"label":"Mic"}}}]})"),
                                   file);
  // Fourteen built-in profiles and the one custom profile; the store test below has no custom
  // profile and expects fourteen.
  ASSERT_EQ(records.size(), 15u);

  // Profiles are picked by position here and below, so the indexes rest on the order of the
  // built-ins, with the custom profile after them.
  const auto& general = records[0];
  EXPECT_EQ(general.id, "general");
  EXPECT_FALSE(general.custom);
  EXPECT_EQ(general.rotate.device_label, "Volume");
  EXPECT_FALSE(general.rotate.overridden || general.press.overridden || general.held_rotate_overridden);
  EXPECT_EQ(general.held_rotate, std::nullopt);

  const auto& browser = records[1];
  // Converting to plain nlohmann::json sorts the keys, so the expected text is alphabetical
  // whatever order the spec writes. The file gave "Spotify.exe" and no label: the name is expected
  // in lower case, and the label as that name without its ending.
  EXPECT_EQ(nlohmann::json(browser.rotate.spec.to_json()).dump(),
            R"({"app":"spotify.exe","kind":"appVolume","label":"spotify"})");
  EXPECT_EQ(browser.rotate.device_label, "spotify");
  EXPECT_TRUE(browser.rotate.overridden);
  EXPECT_TRUE(browser.held_rotate.has_value());
  EXPECT_TRUE(browser.held_rotate_overridden);
  EXPECT_FALSE(browser.press.overridden);
  // An override with a null action still counts as set: the slot is flagged as changed and shows
  // nothing, which is how a user unbinds a built-in hold.
  EXPECT_TRUE(browser.hold.overridden);
  EXPECT_EQ(browser.hold.device_label, "");
  // The empty object in the file sets nothing for button 0; it holds the place so that the next
  // two entries reach buttons 1 and 2.
  EXPECT_FALSE(browser.buttons[0].press.overridden);
  EXPECT_TRUE(browser.buttons[1].press.overridden);
  EXPECT_EQ(browser.buttons[1].press.device_label, "Mic");
  EXPECT_EQ(browser.buttons[1].hold, ipc::dto::HoldDto{PinHold{}});
  EXPECT_TRUE(std::get<SlotDto>(browser.buttons[2].hold).overridden);
  // The file sets only the hold of this button, so its press keeps the built-in label.
  EXPECT_EQ(browser.buttons[2].press.device_label, "New tab");

  const auto& code = records[2];
  EXPECT_EQ(code.rotate.device_label, "Volume");
  const auto& premiere = records[9];
  EXPECT_EQ(premiere.rotate.device_label, "Frame");

  const auto& mine = records.back();
  EXPECT_EQ(mine.id, "custom-7");
  EXPECT_TRUE(mine.custom);
  EXPECT_TRUE(mine.in_pin_cycle);
  EXPECT_EQ(mine.apps, std::vector<std::string>{"a.app"});
  EXPECT_EQ(mine.press.device_label, "Mic");
  // The bindings of a custom profile are its own and not an override, so a bound press is still
  // not flagged.
  EXPECT_FALSE(mine.press.overridden);
}

TEST(ProfileDtos, TheMiddleHoldIsThePinWhateverTheProfileBinds) {
  auto profiles = desk::profile::builtins_for(desk::profile::HostOs::MacOs);
  // The hold is put straight into the profile, without going through resolve, so the test shows
  // that building the record is itself enough to replace it. The empty settings file below means
  // that no override plays a part.
  profiles[0].bindings.buttons[1].hold = Slot{.label = "x", .action = Action::Mute{}};
  const auto records = ipc::dto::profile_dtos(profiles, config::schema::ConfigFile{});
  EXPECT_EQ(records[0].buttons[1].hold, ipc::dto::HoldDto{PinHold{}});
  EXPECT_EQ(ipc::dto::to_json(records[0])["buttons"][1]["hold"], "pin");
}

class ConfigDtoOfStore : public config::testing::StoreFolder {};

TEST_F(ConfigDtoOfStore, VersionRevisionNoticeMacrosAndSections) {
  // The damaged file has to be in place before the store opens, since the notice tells what was
  // found at opening. The notice is still there after the save below.
  put("config.json", "damaged");
  auto store = open();
  config::schema::ConfigFile next;
  // The spaces around the name matter: a record that trimmed it would fail the comparison of
  // macros further down.
  next.macros.push_back({.id = "m",
                         .name = " Morning ",
                         .steps = {{config::schema::StepSpec::Action{{ActionSpec::PlayPause{}}}}}});
  next.display = {.default_view = config::schema::View::Clock,
                  .secondary_view = config::schema::SecondaryView::cycle(),
                  .brightness = 3};
  next.buddy = {.reactions = false, .intensity = config::schema::Intensity::Low};
  ASSERT_TRUE(store.save(next).has_value());

  const auto record = ipc::dto::config_dto(store);
  EXPECT_EQ(record.version, 2u);
  EXPECT_EQ(record.revision, 1u);
  EXPECT_EQ(record.notice, ipc::dto::ConfigNoticeDto::RecoveredCorrupt);
  EXPECT_EQ(record.profiles.size(), 14u);
  EXPECT_EQ(record.macros, next.macros);  // as stored, not as resolved
  EXPECT_EQ(record.display, ipc::dto::display_settings_dto(next.display));
  EXPECT_EQ(record.buddy, ipc::dto::buddy_settings_dto(next.buddy));

  // The same store state seen through the diagnostics: the notice appears as the status, and the
  // one saved macro as a count.
  const auto diagnostics = ipc::dto::config_diagnostics(store);
  EXPECT_EQ(diagnostics.status, ipc::dto::ConfigNoticeDto::RecoveredCorrupt);
  EXPECT_EQ(diagnostics.macros, 1u);

  // A reset clears the notice but does not start the revision over: it goes on from 1 to 2, so the
  // page can still tell that the settings changed.
  ASSERT_TRUE(store.reset().has_value());
  EXPECT_EQ(ipc::dto::config_dto(store).notice, std::nullopt);
  EXPECT_EQ(ipc::dto::config_dto(store).revision, 2u);
}

}  // namespace
