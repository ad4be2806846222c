// The records the device thread keeps for the page and the device (the desk
// status, the connection status, the control labels) are built again only
// when something they are made of changed. Each input, changed alone, must
// still reach its record.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/shortcut.hpp"
#include "runtime/fake_host_task_fixture.hpp"

namespace {

using namespace device_task_test;
using config::schema::ProfileId;
using config::schema::ProfileRef;
using ipc::dto::DeskStatusDto;
using ipc::dto::HostStateDto;
using platform::host_events::HostSignalKind;

// One input of the desk status, changed by itself.
struct DeskInputCase {
  const char* name;
  // The host before the device thread starts.
  std::function<void(test_support::FakeHost&)> before;
  // Acts after the connection is up, either on the fake host, where the thread has to notice the
  // change itself, or through the command channel.
  std::function<void(test_support::FakeHost&, base::channel::Sender<runtime::state::DeviceCommand>&)> change;
  // Must be false for the settled record and true once the change has arrived; a condition that
  // already holds at the start fails the test before anything is changed.
  std::function<bool(const DeskStatusDto&)> reached;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages in
// place of the raw bytes of the struct.
void PrintTo(const DeskInputCase& c, std::ostream* out) { *out << c.name; }

// Stands in for an absent preparation: calling an empty std::function would throw.
void nothing(test_support::FakeHost&) {}

const DeskInputCase DESK_INPUTS[] = {
    {"Volume", nothing, [](auto& host, auto&) { host.volume->with([](auto& s) { s.percent = 73; }); },
     [](const DeskStatusDto& r) { return r.volume_percent == 73; }},
    {"Mute", nothing, [](auto& host, auto&) { host.volume->with([](auto& s) { s.muted = true; }); },
     [](const DeskStatusDto& r) { return r.muted == true; }},
    {"NowPlaying", nothing,
     [](auto& host, auto&) {
       host.media->with([](auto& s) { s.now_playing = platform::NowPlaying{"Blue in Green", "Miles Davis"}; });
     },
     [](const DeskStatusDto& r) { return r.media_title == "Blue in Green"; }},
    // A shortcut is refused at once on a protected screen: the last action
    // changes in the turn that takes it, and nothing else does.
    {"LastAction",
     [](test_support::FakeHost& host) { host.foreground->set(platform::Foreground::protected_state()); },
     [](auto&, auto& commands) {
       auto paste = platform::shortcut::Shortcut::from_str("Meta+V");
       ASSERT_TRUE(paste.has_value());
       // The outcome end goes away unread with this lambda; the case judges the action by the
       // record alone.
       auto [reply, outcome] = desk::actions::outcome_queue();
       ASSERT_TRUE(commands
                       .send(runtime::state::DeviceCommand{runtime::state::DeviceCommand::TestAction{
                           desk::actions::Action::Shortcut{*paste}, std::move(reply)}})
                       .has_value());
     },
     [](const DeskStatusDto& r) {
       // The optional is tested first because the condition also runs on records made before any
       // action.
       return r.last_action && r.last_action->action == desk::actions::ActionCode::Shortcut;
     }},
    {"Microphones", nothing,
     [](auto& host, auto&) {
       host.mic->with([](auto& s) { s.devices = {platform::MicDevice{"USB Mic", platform::MicMute::Muted, false}}; });
     },
     [](const DeskStatusDto& r) { return r.mic.devices.size() == 1 && r.mic.devices[0].name == "USB Mic"; }},
    {"MicrophoneInUse", nothing, [](auto& host, auto&) { host.mic->with([](auto& s) { s.in_use = true; }); },
     [](const DeskStatusDto& r) { return r.mic.in_use == true; }},
    // An application no profile names: the shown profile stays the same.
    {"RecentApp", nothing,
     [](auto& host, auto&) { host.foreground->set(platform::Foreground::app("com.example.notes", "Notes")); },
     [](const DeskStatusDto& r) { return r.recent_app && r.recent_app->id == "com.example.notes"; }},
    {"DisplayMode", nothing,
     [](auto&, auto& commands) {
       ASSERT_TRUE(commands
                       .send(runtime::state::DeviceCommand{runtime::state::DeviceCommand::SetDisplayMode{
                           static_cast<std::uint8_t>(config::schema::View::Clock)}})
                       .has_value());
     },
     [](const DeskStatusDto& r) { return r.mode == morvel_model::desk::DeskMode::Clock; }},
};

class DeskStatusInputTest : public FakeHostTaskTest, public ::testing::WithParamInterface<DeskInputCase> {};

// The first wait is meant to run out: it gives the record time to settle and proves that the
// condition does not hold yet. Only then is the one input changed, so whatever makes the condition
// true afterwards came from that input.
TEST_P(DeskStatusInputTest, ReachesTheRecordByItself) {
  const DeskInputCase& c = GetParam();
  c.before(host);
  connect();
  // The host has been sampled and the record has settled.
  ASSERT_FALSE(run_until([&] { return c.reached(desk_record()); }, 2s));
  // Counted after settling, so the events of connecting can't pass for the one the change must
  // cause.
  const auto published = shell->events_named("desk://status").size();

  c.change(host, *commands_);
  EXPECT_TRUE(run_until([&] { return c.reached(desk_record()); }, 2s)) << ipc::dto::to_json(desk_record()).dump();
  // A record that is right in memory is not enough: a new event must have gone out, and the latest
  // one must carry the same content as the record.
  EXPECT_GT(shell->events_named("desk://status").size(), published);
  EXPECT_EQ(ipc::dto::to_json(desk_record()), shell->events_named("desk://status").back().payload);
}

// The case name becomes part of the test name, so it has to be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(EachInput, DeskStatusInputTest, ::testing::ValuesIn(DESK_INPUTS),
                         [](const auto& info) { return std::string(info.param.name); });

using PublishedRecords = FakeHostTaskTest;

// Host signals must show in the connection status even when there is no session to carry them, so
// the port is unplugged before set-up and its open count is checked at the end.
TEST_F(PublishedRecords, TheHostsStateReachesTheConnectionStatusWithoutADevice) {
  port.unplug();
  ASSERT_TRUE(task().set_up());
  for (int i = 0; i < 3; ++i) turn();
  ASSERT_EQ(connection_record().host, HostStateDto::Active);

  struct Step {
    HostSignalKind signal;
    HostStateDto host;
  };
  // Neighbouring steps expect different states, starting from Active, so a record left over from
  // the step before fails at every step.
  const Step steps[] = {{HostSignalKind::Locked, HostStateDto::Locked},
                        {HostSignalKind::Unlocked, HostStateDto::Active},
                        {HostSignalKind::Suspending, HostStateDto::Sleeping},
                        {HostSignalKind::Resumed, HostStateDto::Active}};
  for (const Step& step : steps) {
    SCOPED_TRACE(static_cast<int>(step.signal));
    // No acknowledgement is asked for, and the single turn that follows must both take the signal
    // and publish its effect.
    ASSERT_TRUE(signals_->send(HostSignal{std::nullopt, step.signal}).has_value());
    turn();
    EXPECT_EQ(connection_record().host, step.host);
    EXPECT_EQ(shell->events_named("connection://status").back().payload, ipc::dto::to_json(connection_record()));
  }
  EXPECT_EQ(port.opens(), 0);
}

// No neutral application comes between the steps, so each switch replaces one profile's labels
// directly with another's.
TEST_F(PublishedRecords, SwitchingStraightFromOneApplicationToAnotherShowsTheSecondOnesLabels) {
  // Names come from the configuration in use, so a renamed built-in profile doesn't break the
  // test; an id that is not found gives an empty name.
  const auto name_of = [&](ProfileId id) {
    for (const auto& profile : config->profiles) {
      if (profile.id == ProfileRef::builtin(id)) return profile.name;
    }
    return std::string();
  };
  // The closing quote makes the whole name count, not just its beginning.
  const auto labels_for = [&](ProfileId id) {
    return "message ControlLabels profile=\"" + name_of(id) + "\"";
  };
  connect();

  struct Step {
    platform::Foreground app;
    ProfileId profile;
    const char* id;
  };
  const Step steps[] = {
      {platform::Foreground::app("com.apple.safari", "Safari"), ProfileId::Browser, "browser"},
      {platform::Foreground::app("com.microsoft.vscode", "Code"), ProfileId::Code, "code"},
      {platform::Foreground::app("com.spotify.client", "Spotify"), ProfileId::Media, "media"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.id);
    // Only lines after this point are searched, so labels sent at connection or in an earlier step
    // can't satisfy this one.
    const auto from = port.events().size();
    host.foreground->set(step.app);
    EXPECT_TRUE(run_until([&] { return !device_lines(from, labels_for(step.profile)).empty(); }, 2s))
        << testing::PrintToString(device_lines(from, "message ControlLabels"));
    // Checked without a further wait: once the device has the labels, the desk's own copy and the
    // page's record must already name the same profile.
    EXPECT_EQ(task().desk().context.labels().profile.text(), name_of(step.profile));
    EXPECT_EQ(desk_record().profile_id, step.id);
    EXPECT_EQ(desk_record().profile, name_of(step.profile));
  }
}

}  // namespace
