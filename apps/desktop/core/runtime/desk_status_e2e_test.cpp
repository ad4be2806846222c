// What the device is shown of the host: every session gets the desk status,
// media information, control labels, microphone state and mascot settings
// its capabilities allow, soon after its handshake and once; later frames
// follow the host's changes.

#include <string>
#include <thread>
#include <vector>

#include "runtime/desk_road_fixture.hpp"

namespace {

using namespace desk_road_test;

const std::vector<std::string> SESSION_FRAMES = {"DeskStatus", "MediaInfo", "ControlLabels", "MicState",
                                                 "MascotSettings"};

class DeskStatusRoad : public DeskRoad {
 protected:
  // Every frame of this kind the device received so far.
  std::vector<std::string> frames(const std::string& kind) {
    for (auto& line : sim_->take_unread()) log_lines_.push_back(std::move(line));
    std::vector<std::string> out;
    for (const auto& line : log_lines_) {
      if (line.starts_with("event message " + kind + " ") || line == "event message " + kind) out.push_back(line);
    }
    return out;
  }

  void forget_frames() {
    (void)sim_->take_unread();
    log_lines_.clear();
  }

  // Within two seconds of the handshake, one of each allowed frame; none
  // of the others. The desk status comes again once a second at most.
  void expect_session_frames(const std::vector<std::string>& allowed) {
    ASSERT_TRUE(sim_->wait_for("event confirm", 5s)) << "no handshake";
    std::this_thread::sleep_for(2s);
    for (const auto& kind : SESSION_FRAMES) {
      const bool wanted = std::find(allowed.begin(), allowed.end(), kind) != allowed.end();
      const auto got = frames(kind).size();
      if (!wanted) {
        EXPECT_EQ(got, 0U) << kind;
      } else if (kind == "DeskStatus") {
        EXPECT_GE(got, 1U) << kind;
        EXPECT_LE(got, 3U) << kind;
      } else {
        EXPECT_EQ(got, 1U) << kind;
      }
    }
  }

  std::vector<std::string> log_lines_;
};

TEST_F(DeskStatusRoad, EverySessionGetsWhatItsCapabilitiesAllowOnce) {
  host_.mic->with([](auto& s) { s.devices = {platform::MicDevice{"Built-in", platform::MicMute::Live, false}}; });
  start();
  expect_session_frames(SESSION_FRAMES);
  const auto labels = frames("ControlLabels");
  ASSERT_EQ(labels.size(), 1U);
  EXPECT_EQ(labels[0],
            "event message ControlLabels profile=\"\" turn=\"Volume\" press=\"Play/Pause\" hold=\"Mute\" "
            "b1=\"Previous\" b2=\"Play/Pause\" b3=\"Next\" pinned=0 mood=0");
  EXPECT_EQ(frames("MicState"), std::vector<std::string>{"event message MicState muted=0 in_use=-"});
  EXPECT_EQ(frames("MediaInfo"), std::vector<std::string>{"event message MediaInfo none"});
  EXPECT_EQ(frames("MascotSettings"),
            std::vector<std::string>{"event message MascotSettings personality=0 self_play=1 brightness=5"});
  const auto status = frames("DeskStatus");
  EXPECT_NE(status[0].find("mode=0 "), std::string::npos) << status[0];
  EXPECT_NE(status[0].find("volume=50 muted=0"), std::string::npos) << status[0];

  // A reconnection is a new session: everything again.
  forget_frames();
  send("unplug");
  std::this_thread::sleep_for(200ms);
  send("replug");
  expect_session_frames(SESSION_FRAMES);

  // So is a reboot.
  forget_frames();
  send("reboot");
  expect_session_frames(SESSION_FRAMES);
}

TEST_F(DeskStatusRoad, HostServicesArePublishedForTheActionCatalog) {
  host_.mic->with([](auto& s) { s.availability = platform::ActionAvailability::unavailable("no microphone"); });
  start();
  ASSERT_TRUE(eventually([&] { return services_->with_locked([](const auto& s) { return s.has_value(); }); }, 2s));
  const auto published = services_->with_locked([](const auto& s) { return *s; });
  EXPECT_TRUE(published.volume.is_available());
  EXPECT_EQ(published.input, platform::ActionAvailability::available(platform::ActionAvailability::UNVERIFIED));
  EXPECT_EQ(published.mic, platform::ActionAvailability::unavailable("no microphone"));
}

TEST_F(DeskStatusRoad, FramesTheDeviceDoesNotOfferAreNeverSent) {
  using morvel_model::capabilities::Capabilities;
  const auto all = Capabilities::all().bits();
  const auto without = all & ~(Capabilities::MEDIA_INFO_V1.bits() | Capabilities::MIC_STATE_V1.bits() |
                               Capabilities::IDLE_LIFE_V1.bits());
  char caps[16];
  std::snprintf(caps, sizeof caps, "%x", without);
  send(std::string("caps ") + caps);
  start();
  expect_session_frames({"DeskStatus", "ControlLabels"});
}

TEST_F(DeskStatusRoad, FramesFollowTheHost) {
  start();
  ASSERT_TRUE(sim_->wait_for("event message MediaInfo none", 5s));
  host_.media->with([](auto& s) {
    s.status = morvel_model::desk::MediaStatus::Playing;
    s.now_playing = platform::NowPlaying{"Blue in Green", "Miles Davis"};
  });
  const auto media = sim_->wait_for("event message MediaInfo", 2s);
  ASSERT_TRUE(media);
  EXPECT_EQ(*media, "event message MediaInfo title=\"Blue in Green\" artist=\"Miles Davis\"");
  // The page's record follows too, and is announced.
  EXPECT_TRUE(eventually(
      [&] {
        return desk_status_->with_locked([](const ipc::dto::DeskStatusDto& d) { return d.media_title; }) ==
               std::optional<std::string>("Blue in Green");
      },
      1s));
  // The record is published before it is announced: the event may come a
  // moment after the record is seen.
  EXPECT_TRUE(eventually(
      [&] {
        const auto announced = shell_->events_named("desk://status");
        return !announced.empty() && announced.back().payload["mediaArtist"] == "Miles Davis";
      },
      1s));
  EXPECT_TRUE(sim_->wait_for("event message DeskStatus mode=0 clock=- volume=50 muted=0 media=0", 2s));

  host_.mic->with([](auto& s) {
    s.devices = {platform::MicDevice{"Built-in", platform::MicMute::Muted, false},
                 platform::MicDevice{"Headset", platform::MicMute::Unknown, std::nullopt}};
    s.in_use = true;
  });
  EXPECT_TRUE(sim_->wait_for("event message MicState muted=- in_use=1", 2s));

  // An external volume change is shown at once.
  host_.volume->with([](auto& s) {
    s.percent = 30;
    s.changes.push_back(platform::VolumeChange{30, false, platform::VolumeOrigin::External});
  });
  const auto shown = sim_->wait_for("event message Presentation", 1s);
  ASSERT_TRUE(shown);
  EXPECT_NE(shown->find("value=30/1/0"), std::string::npos) << *shown;
  EXPECT_TRUE(sim_->wait_for("event message DeskStatus mode=0 clock=- volume=30", 1s));
}

}  // namespace

namespace {

// A device with older firmware than the build carries is offered the update:
// the entry that says so comes before the offer itself.
TEST_F(DeskStatusRoad, OlderFirmwareIsOffered) {
  send("firmware 0.1.0");
  start();
  // Offers wait five seconds into a connection.
  ASSERT_TRUE(eventually([&] { return !shell_->events_named("firmware://offer").empty(); }, 8s));
  const auto offer = shell_->events_named("firmware://offer").front().payload;
  EXPECT_EQ(offer["kind"], "offerOptional") << offer.dump();
  EXPECT_EQ(count(ActivityKind::FirmwareOfferShown), 1U);

  std::vector<std::string> order;
  for (const auto& event : shell_->events()) {
    if (event.name == "firmware://offer") order.push_back(event.name);
    if (event.name == "activity-log://event" && event.payload["type"] == "firmwareOfferShown") {
      order.push_back("firmwareOfferShown");
    }
  }
  ASSERT_GE(order.size(), 2U);
  EXPECT_EQ(order[0], "firmwareOfferShown");
  EXPECT_EQ(order[1], "firmware://offer");
  EXPECT_EQ(offers_->with_locked([](const firmware_offer::OfferTracker& t) { return firmware_offer::kind_word(t.decision()); }),
            "offerOptional");
}

}  // namespace

namespace {

// The diagnostics follow the connection: its state and generation, the
// host services, and how often the device came back.
TEST_F(DeskStatusRoad, DiagnosticsFollowTheConnection) {
  using ipc::dto::DiagnosticsSnapshot;
  const auto snapshot = [&] { return diagnostics_->with_locked([](const DiagnosticsSnapshot& d) { return d; }); };
  connect();
  ASSERT_TRUE(eventually([&] { return snapshot().connection == ConnectionState::Connected; }, 1s));
  auto seen = snapshot();
  EXPECT_TRUE(seen.connected_since.has_value());
  EXPECT_EQ(seen.reconnects, 0U);
  EXPECT_EQ(seen.firmware_version, std::optional<std::string>("0.3.0"));
  EXPECT_EQ(seen.negotiated_minor, std::optional<std::uint16_t>(3));
  EXPECT_EQ(seen.system_volume, ipc::dto::ServiceAvailabilityDto::Available);
  EXPECT_EQ(seen.focus, ipc::dto::FocusDto::Detecting);
  EXPECT_EQ(seen.media, ipc::dto::MediaObservationDto::NotObservable);
  // The general profile binds nothing that types keys.
  EXPECT_EQ(seen.input_permission, ipc::dto::InputPermissionDto::NotNeeded);
  EXPECT_TRUE(eventually([&] { return snapshot().last_pong_at.has_value(); }, 2s)) << "refreshed once a second";

  const auto generation = seen.generation;
  send("unplug");
  ASSERT_TRUE(eventually([&] { return snapshot().connection != ConnectionState::Connected; }, 2s));
  EXPECT_FALSE(snapshot().firmware_version);
  send("replug");
  ASSERT_TRUE(eventually([&] { return snapshot().connection == ConnectionState::Connected; }, 5s));
  EXPECT_EQ(snapshot().reconnects, 1U);
  EXPECT_GT(snapshot().generation, generation);
}

}  // namespace
