// The desk status record, compared whole as the page receives it.

#include "ipc/dto/desk_status.hpp"

#include <gtest/gtest.h>

#include "support/every_field.hpp"
#include "support/fake_platform.hpp"

namespace {

using ipc::dto::desk_status_dto;
using ipc::dto::desk_status_inputs;
using ipc::dto::initial_desk_status;
using ipc::dto::to_json;

// Gives a desk runtime over the fake host for tests that set its fields by hand. The function
// handed to the worker for starting threads drops its task and returns no handle, so it starts no
// thread that could change the desk during a test.
desk::DeskRuntime desk_over(const test_support::FakeHost& host) {
  auto worker = desk::actions::ActionWorker::spawn(
      host.platform(), desk::actions::Timing::system(),
      [](std::move_only_function<void()>) -> std::optional<base::thread::JoinHandle> { return std::nullopt; });
  return desk::DeskRuntime(host.services(), std::move(worker), base::clock::system_steady());
}

TEST(DeskStatusRecord, BeforeTheFirstPublicationShowsTheGeneralProfile) {
  // A copy of the defaults, so that the view can be changed without touching the object defaults()
  // returned.
  auto config = std::make_shared<config::ResolvedConfig>(*config::ResolvedConfig::defaults());
  // Differs from the record's own default mode, so a view that was not carried over would show as
  // "buddy".
  config->default_view = config::schema::View::Clock;
  // The text is compared whole, so key order and nulls count too. The profile id is "general"
  // while the label is null, which shows that the two are filled separately.
  EXPECT_EQ(to_json(initial_desk_status(*config)).dump(),
            R"({"mode":"clock","volumePercent":null,"muted":null,"media":null,"cpuPercent":null,"ramPercent":null,)"
            R"("highLoad":false,"pressAction":"playPause","holdAction":"mute","doublePressAction":"nextView",)"
            R"("buttonActions":["previousTrack","playPause","nextTrack"],"buttonHoldActions":[null,null,null],)"
            R"("profileId":"general","profile":null,"pinned":false,"rotateLabel":"Volume",)"
            R"("buttonLabels":["Previous","Play/Pause","Next"],"mediaTitle":null,"mediaArtist":null,)"
            R"("lastAction":null,"mic":{"muted":"unknown","inUse":null,"live":false,"devices":[]},"recentApp":null})");
}

// Sets values on the desk by hand, then follows them through the inputs and the record to the
// JSON. Most differ from the record's defaults, so a field left out on the way shows up.
TEST(DeskStatusRecord, CarriesTheDeskAsItStands) {
  test_support::FakeHost host;
  auto desk = desk_over(host);
  // A reference, so the writes below land in the status that desk_status_inputs reads later.
  auto& status = desk.publisher.next();
  status.mode = morvel_model::desk::DeskMode::Media;
  status.volume = 35;
  status.muted = false;
  status.media = morvel_model::desk::MediaStatus::Playing;
  status.cpu = 91;
  status.ram = 48;
  status.high_load = true;
  // The 4 is a raw feedback code, expected back as the word "error".
  desk.last_action = desk::LastAction{desk::actions::ActionCode::Shortcut, 4, true};
  // The first device is muted and the second counts as open because it cannot be muted and is
  // capturing, so the sum is "partial". With in_use true below, live is true as well.
  desk.mic_devices = {platform::MicDevice{"Built-in", platform::MicMute::Muted, false},
                      platform::MicDevice{"Déjà Vu", platform::MicMute::CannotMute, true}};
  desk.mic_in_use = true;
  // The pin is also what the expected label "General" goes with; the unpinned record in the test
  // above has null there.
  desk.context.pin_step();  // pins the first profile of the pin cycle
  // This commit is where the recentApp entry expected below comes from.
  desk.context.commit(platform::Foreground::app("com.apple.safari", "Safari"));

  // The accented letters are expected in the JSON as they are, not as escapes.
  const auto record = desk_status_dto(desk_status_inputs(desk, platform::NowPlaying{"Naïma", "John Coltrane"}));
  EXPECT_EQ(to_json(record).dump(),
            R"({"mode":"media","volumePercent":35,"muted":false,"media":"playing","cpuPercent":91,"ramPercent":48,)"
            R"("highLoad":true,"pressAction":"playPause","holdAction":"mute","doublePressAction":"nextView",)"
            R"("buttonActions":["previousTrack","playPause","nextTrack"],"buttonHoldActions":[null,null,null],)"
            R"("profileId":"general","profile":"General","pinned":true,"rotateLabel":"Volume",)"
            R"("buttonLabels":["Previous","Play/Pause","Next"],"mediaTitle":"Naïma","mediaArtist":"John Coltrane",)"
            R"("lastAction":{"action":"shortcut","result":"error","permissionRequired":true},)"
            R"("mic":{"muted":"partial","inUse":true,"live":true,"devices":[{"name":"Built-in","state":"muted"},)"
            R"({"name":"Déjà Vu","state":"cannotMuteLive"}]},"recentApp":{"id":"com.apple.safari","name":"Safari"}})");

  // Nothing playing and no action yet: both stay null.
  desk.last_action.reset();
  // The same desk is read again after the reset, so the new record must not carry over the earlier
  // title or action.
  const auto quiet = desk_status_dto(desk_status_inputs(desk, std::nullopt));
  EXPECT_FALSE(quiet.media_title);
  EXPECT_FALSE(quiet.media_artist);
  EXPECT_FALSE(quiet.last_action);
}

TEST(DeskStatusRecord, TheRecentAppIsLeftOutWhenItsIdIsPastThePagesLimit) {
  // Each repetition is one character of four bytes, which makes a limit in characters tell apart
  // from a limit in bytes.
  const auto emoji = [](std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += "\xF0\x9F\x98\x80";
    return text;
  };
  struct Case {
    std::string id;
    bool shown;
  };
  // 128 emoji are 512 bytes and must pass, while 129 letters are only 129 bytes and must not. A
  // limit counted in bytes would refuse the first case.
  const Case cases[] = {{emoji(128), true}, {emoji(129), false}, {std::string(129, 'a'), false}};
  for (const auto& c : cases) {
    // A fresh host and desk for each case, so a recent application from an earlier case cannot
    // stand in for a refused one.
    test_support::FakeHost host;
    auto desk = desk_over(host);
    // The name is past its own limit in each case, yet only the id decides whether the application
    // appears.
    desk.context.commit(platform::Foreground::app(c.id, emoji(1100)));
    const auto record = desk_status_dto(desk_status_inputs(desk, std::nullopt));
    // Stops the test on a mismatch, because the name check below dereferences the optional.
    ASSERT_EQ(record.recent_app.has_value(), c.shown) << c.id.size() << " bytes";
    if (c.shown) {
      EXPECT_EQ(record.recent_app->name, emoji(1024)) << "the name is cut to 1,024 characters";
    }
  }
}

// The device thread builds the record again only when its inputs differ, so
// a change to any one of them, however deep, must make them differ.
TEST(DeskStatusInputs, DifferWhenAnyFieldChangesAlone) {
  using morvel_model::desk::DeskStatus;
  // Each optional holds a value and the lists are not empty, so there is something inside each
  // member to change.
  const ipc::dto::DeskStatusInputs base{
      .status = DeskStatus{.mode = morvel_model::desk::DeskMode::Media,
                           .clock = morvel_model::desk::ClockTime{12, 30, 5},
                           .volume = 35,
                           .muted = false,
                           .media = morvel_model::desk::MediaStatus::Playing,
                           .cpu = 91,
                           .ram = 48,
                           .high_load = true},
      .shown = desk::profile::ShownProfile{.profiles = std::make_shared<const std::vector<desk::profile::Profile>>(
                                               config::ResolvedConfig::defaults()->profiles),
                                           .index = 1,
                                           .pinned = true,
                                           .protected_host = true},
      .now_playing = platform::NowPlaying{"Naïma", "John Coltrane"},
      .last_action = desk::LastAction{desk::actions::ActionCode::Shortcut, 4, true},
      .mic_devices = {platform::MicDevice{"Built-in", platform::MicMute::Muted, false}},
      .mic_in_use = true,
      .recent_app = desk::profile::RecentApp{"com.apple.safari", "Safari"},
  };
  // The names stand in the order in which DeskStatusInputs declares its members.
  const std::string_view fields[] = {"status", "shown", "now_playing", "last_action",
                                     "mic_devices", "mic_in_use", "recent_app"};
  // The callback gets a field's name and the changed inputs, so a failure says which field the
  // comparison missed.
  test_support::every_field::each_changed(base, fields, [&](const std::string& field, const auto& changed) {
    // The defaulted comparison relies on each member's own operator==, so a nested type that
    // ignores one of its fields would fail here.
    EXPECT_FALSE(changed == base) << "the inputs stayed equal with " << field << " changed";
  });
}

}  // namespace
