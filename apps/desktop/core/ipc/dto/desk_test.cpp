/*
 * Feeds hand-made values to the record builders and JSON writers and checks what comes out. The
 * microphone summary is checked as a table of cases, and the rest mainly as whole JSON texts, so
 * that key order, nulls and escaping count as well. The tests share no state and can run in any
 * order.
 */
#include "ipc/dto/desk.hpp"

#include <gtest/gtest.h>

#include "ipc/dto/common.hpp"

namespace {

using desk::actions::ActionCode;
using ipc::dto::MicDeviceStateDto;
using ipc::dto::MicMutedDto;
using platform::MicDevice;
using platform::MicMute;

// Covers how muted, live, unknown and unmutable devices combine, and how in_use then decides live.
TEST(MicDto, TheMicrophonesSummedUp) {
  struct Case {
    const char* name;
    std::vector<MicDevice> devices;
    std::optional<bool> in_use;
    MicMutedDto muted;
    bool live;
  };
  // The last value of each sample is the device's own capturing state, which changes the summary
  // only for devices that cannot be muted.
  const MicDevice muted{"Built-in", MicMute::Muted, false};
  const MicDevice live{"USB", MicMute::Live, true};
  const MicDevice unknown{"Bluetooth", MicMute::Unknown, std::nullopt};
  // The three unmutable samples differ only in capturing: idle sets no flag, while busy and
  // unknown both count as open.
  const MicDevice fixed_idle{"Line in", MicMute::CannotMute, false};
  const MicDevice fixed_busy{"Line in", MicMute::CannotMute, true};
  const MicDevice fixed_unknown{"Line in", MicMute::CannotMute, std::nullopt};
  // Two rows hold the same devices in opposite order, since the summary must not depend on order.
  // In the last row the unknown use counts as open, so the sum is Partial, but in_use is false and
  // live stays false. With no devices, live is false even though in_use is true.
  const Case cases[] = {
      {"none", {}, true, MicMutedDto::Unknown, false},
      {"all muted", {muted, muted}, true, MicMutedDto::Yes, false},
      {"one live", {live}, true, MicMutedDto::No, true},
      {"one live, not in use", {live}, false, MicMutedDto::No, false},
      {"one live, use unknown", {live}, std::nullopt, MicMutedDto::No, false},
      {"muted and live, in use", {muted, live}, true, MicMutedDto::Partial, true},
      {"live and muted, in use", {live, muted}, true, MicMutedDto::Partial, true},
      {"muted and unknown", {muted, unknown}, true, MicMutedDto::Unknown, false},
      {"live beats unknown", {unknown, live}, true, MicMutedDto::No, true},
      {"only unmutable idle ones", {fixed_idle, fixed_idle}, true, MicMutedDto::No, true},
      {"muted and unmutable idle", {muted, fixed_idle}, true, MicMutedDto::Yes, false},
      {"muted and unmutable in use", {muted, fixed_busy}, true, MicMutedDto::Partial, true},
      {"muted and unmutable of unknown use", {muted, fixed_unknown}, false, MicMutedDto::Partial, false},
  };
  // The row's name is added to each check, as the loop would otherwise not tell which case failed.
  for (const auto& c : cases) {
    auto record = ipc::dto::mic_dto(c.devices, c.in_use);
    EXPECT_EQ(record.muted, c.muted) << c.name;
    EXPECT_EQ(record.live, c.live) << c.name;
    EXPECT_EQ(record.in_use, c.in_use) << c.name;
    // Only the count is checked here; the state words have their own test below.
    EXPECT_EQ(record.devices.size(), c.devices.size()) << c.name;
  }
}

// Has one device for each of the six state words, so a table out of step with its enum shows up.
TEST(MicDto, EachDeviceWithItsStateWord) {
  // The muted, live and unknown devices carry differing capturing values, which must not affect
  // their words. The quotation marks in one name test the escaping.
  std::vector<MicDevice> devices{{"Built-in", MicMute::Muted, false},
                                 {"USB", MicMute::Live, std::nullopt},
                                 {"Bluetooth", MicMute::Unknown, true},
                                 {"Line \"A\"", MicMute::CannotMute, false},
                                 {"Line B", MicMute::CannotMute, true},
                                 {"Line C", MicMute::CannotMute, std::nullopt}};
  // Muted and live devices together give "partial", which the unknown one does not change. Unset
  // use becomes null and keeps live false.
  EXPECT_EQ(ipc::dto::to_json(ipc::dto::mic_dto(devices, std::nullopt)).dump(),
            R"({"muted":"partial","inUse":null,"live":false,"devices":[{"name":"Built-in","state":"muted"},)"
            R"({"name":"USB","state":"live"},{"name":"Bluetooth","state":"unknown"},)"
            R"({"name":"Line \"A\"","state":"cannotMuteIdle"},{"name":"Line B","state":"cannotMuteLive"},)"
            R"({"name":"Line C","state":"cannotMuteUnknown"}]})");
}

TEST(DeskActionDto, TheRecordedActionAndHowItEnded) {
  // High byte 0x0A is "macro" and low byte 4 is "error".
  EXPECT_EQ(ipc::dto::to_json(*ipc::dto::last_action_dto(0x0A04, false)).dump(),
            R"({"action":"macro","result":"error","permissionRequired":false})");
  // High byte 4 is "shortcut"; low byte 5 lies past "error" and so reads as "unverified".
  EXPECT_EQ(ipc::dto::to_json(*ipc::dto::last_action_dto(0x0405, true)).dump(),
            R"({"action":"shortcut","result":"unverified","permissionRequired":true})");
  EXPECT_EQ(ipc::dto::last_action_dto(0x0B00, false), std::nullopt) << "no action has code 11";

  // The index is the feedback code. The last two entries, for 5 and 6, lie past the enum and are
  // expected to fall back.
  const char* results[] = {"processing", "stateConfirmed", "executionConfirmed", "unverified", "error",
                           "unverified", "unverified"};
  for (std::uint8_t code = 0; code < std::size(results); ++code) {
    // Takes the route of an action test, where code and result arrive separately, not packed into
    // one number. The false is the permission flag.
    auto record = ipc::dto::desk_action_dto(ActionCode::AppVolume, desk::actions::Outcome{false, code});
    EXPECT_EQ(ipc::dto::to_json(record).dump(), std::string(R"({"action":"appVolume","result":")") + results[code] +
                                                    R"(","permissionRequired":false})");
  }
}

// Writes one record with nearly everything filled and one left nearly at its defaults, so each
// optional field is seen both with a value and as null, except the hold action.
TEST(DeskStatusDto, TheWholeRecordWithDeviceTextsAsCharacters) {
  // 0xE9 is a single byte for é; text() is expected to turn it into the two UTF-8 bytes C3 A9.
  const std::array<std::uint8_t, 4> cafe{'C', 'a', 'f', 0xE9};
  // A processor load of 0 is a held value and must be written as 0, not null. The unbound middle
  // button must keep its place as null, and its empty label must stay an empty string. The last
  // action 0x0102 splits into code 1, "playPause", and result 2, "executionConfirmed".
  ipc::dto::DeskStatusDto record{
      .mode = morvel_model::desk::DeskMode::Media,
      .volume_percent = 100,
      .muted = false,
      .media = morvel_model::desk::MediaStatus::Paused,
      .cpu_percent = 0,
      .ram_percent = 99,
      .high_load = true,
      .press_action = ActionCode::PlayPause,
      .hold_action = std::nullopt,
      .button_actions = {ActionCode::PreviousTrack, std::nullopt, ActionCode::Macro},
      .button_hold_actions = {std::nullopt, std::nullopt, ActionCode::AppMute},
      .profile_id = "custom-12",
      .profile = ipc::dto::text(cafe),
      .pinned = true,
      .rotate_label = "Volume",
      .button_labels = {"Prev", "", ipc::dto::text(cafe)},
      .media_title = "Caf\u00e9 del Mar",
      .media_artist = "Various",
      .last_action = ipc::dto::last_action_dto(0x0102, false),
      .mic = ipc::dto::mic_dto(std::vector<MicDevice>{{"Built-in", MicMute::Muted, false}}, false),
      .recent_app = ipc::dto::RunningAppDto{"com.apple.music", "Music"},
  };
  // Ordinary strings and not raw ones, because the \xC3\xA9 escapes would not be read in a raw
  // string.
  EXPECT_EQ(ipc::dto::to_json(record).dump(),
            "{\"mode\":\"media\",\"volumePercent\":100,\"muted\":false,\"media\":\"paused\",\"cpuPercent\":0,"
            "\"ramPercent\":99,\"highLoad\":true,\"pressAction\":\"playPause\",\"holdAction\":null,"
            "\"doublePressAction\":\"nextView\",\"buttonActions\":[\"previousTrack\",null,\"macro\"],"
            "\"buttonHoldActions\":[null,null,\"appMute\"],\"profileId\":\"custom-12\",\"profile\":\"Caf\xC3\xA9\","
            "\"pinned\":true,\"rotateLabel\":\"Volume\",\"buttonLabels\":[\"Prev\",\"\",\"Caf\xC3\xA9\"],"
            "\"mediaTitle\":\"Caf\xC3\xA9 del Mar\",\"mediaArtist\":\"Various\",\"lastAction\":{\"action\":"
            "\"playPause\",\"result\":\"executionConfirmed\",\"permissionRequired\":false},\"mic\":{\"muted\":"
            "\"yes\",\"inUse\":false,\"live\":false,\"devices\":[{\"name\":\"Built-in\",\"state\":\"muted\"}]},"
            "\"recentApp\":{\"id\":\"com.apple.music\",\"name\":\"Music\"}}");

  // Leaves the optional fields unset, so the defaults of the record decide most of the text below.
  ipc::dto::DeskStatusDto empty;
  empty.profile_id = "general";
  empty.button_labels = {"", "", ""};
  EXPECT_EQ(ipc::dto::to_json(empty).dump(),
            R"({"mode":"buddy","volumePercent":null,"muted":null,"media":null,"cpuPercent":null,"ramPercent":null,)"
            R"("highLoad":false,"pressAction":null,"holdAction":null,"doublePressAction":"nextView",)"
            R"("buttonActions":[null,null,null],"buttonHoldActions":[null,null,null],"profileId":"general",)"
            R"("profile":null,"pinned":false,"rotateLabel":"","buttonLabels":["","",""],"mediaTitle":null,)"
            R"("mediaArtist":null,"lastAction":null,"mic":{"muted":"unknown","inUse":null,"live":false,)"
            R"("devices":[]},"recentApp":null})");
}

// Equality has to reach into nested records, since the result can change while the action stays
// the same.
TEST(DeskStatusDto, ANewResultOfTheSameActionMakesTheRecordDifferent) {
  ipc::dto::DeskStatusDto processing;
  // Both numbers carry action code 2; only the low byte moves, from 0 for processing to 2 for
  // execution confirmed.
  processing.last_action = ipc::dto::last_action_dto(0x0200, false);
  auto confirmed = processing;
  confirmed.last_action = ipc::dto::last_action_dto(0x0202, false);
  EXPECT_NE(processing, confirmed);
  auto same = processing;
  EXPECT_EQ(processing, same);
  // A change inside the microphone list, two levels down, must count as well.
  same.mic.devices.push_back({"USB", MicDeviceStateDto::Live});
  EXPECT_NE(processing, same);
}

TEST(RunningAppDto, TheListKeepsItsOrder) {
  std::vector<ipc::dto::RunningAppDto> apps{{"com.apple.finder", "Finder"}, {"com.apple.safari", "Safari"}};
  EXPECT_EQ(ipc::dto::to_json(apps).dump(),
            R"([{"id":"com.apple.finder","name":"Finder"},{"id":"com.apple.safari","name":"Safari"}])");
  // A JSON value that was never made an array would be written as null, so the empty list is
  // checked on its own.
  EXPECT_EQ(ipc::dto::to_json(std::vector<ipc::dto::RunningAppDto>{}).dump(), "[]");
}

}  // namespace
