// What the device is shown of the host: every session gets the desk status,
// media information, control labels, microphone state and mascot settings
// its capabilities allow, soon after its handshake and once; later frames
// follow the host's changes.

#include <algorithm>
#include <chrono>
#include <string>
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

  // After the handshake, one of each allowed frame; none of the others. The
  // desk status comes again once a second of the thread's clock at most: one
  // for each second and one for each end of the wait.
  void expect_session_frames(const std::vector<std::string>& allowed) {
    ASSERT_TRUE(sim_->wait_for("event confirm", PATIENCE)) << "no handshake";
    const auto confirmed = clock_.now();
    ASSERT_TRUE(eventually(
        [&] { return std::ranges::all_of(allowed, [&](const std::string& kind) { return !frames(kind).empty(); }); },
        PATIENCE))
        << "not every allowed frame came";
    // The host is looked at again a sample period on: once a turn after that
    // is over, a frame that should come once has had its chance to come
    // again, and one that should not come every chance.
    clock_.advance(runtime::device_task::HOST_SAMPLE_PERIOD);
    await_device_turn();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(clock_.now() - confirmed).count();
    for (const auto& kind : SESSION_FRAMES) {
      const bool wanted = std::find(allowed.begin(), allowed.end(), kind) != allowed.end();
      const auto got = frames(kind).size();
      if (!wanted) {
        EXPECT_EQ(got, 0U) << kind;
      } else if (kind == "DeskStatus") {
        EXPECT_GE(got, 1U) << kind;
        EXPECT_LE(got, static_cast<std::size_t>(seconds) + 2) << kind << " in " << seconds << " s";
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
  const auto changes = count(ActivityKind::ConnectionStateChanged);
  send("unplug");
  ASSERT_TRUE(eventually([&] { return count(ActivityKind::ConnectionStateChanged) > changes; }, PATIENCE))
      << "the unplug went unseen";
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
  ASSERT_TRUE(eventually([&] { return services_->with_locked([](const auto& s) { return s.has_value(); }); }, PATIENCE));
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
  ASSERT_TRUE(sim_->wait_for("event message MediaInfo none", PATIENCE));
  host_.media->with([](auto& s) {
    s.status = morvel_model::desk::MediaStatus::Playing;
    s.now_playing = platform::NowPlaying{"Blue in Green", "Miles Davis"};
  });
  const auto media = sim_->wait_for("event message MediaInfo", PATIENCE);
  ASSERT_TRUE(media);
  EXPECT_EQ(*media, "event message MediaInfo title=\"Blue in Green\" artist=\"Miles Davis\"");
  // The page's record follows too, and is announced.
  EXPECT_TRUE(eventually(
      [&] {
        return desk_status_->with_locked([](const ipc::dto::DeskStatusDto& d) { return d.media_title; }) ==
               std::optional<std::string>("Blue in Green");
      },
      PATIENCE));
  // The record is published before it is announced: the event may come a
  // moment after the record is seen.
  EXPECT_TRUE(eventually(
      [&] {
        const auto announced = shell_->events_named("desk://status");
        return !announced.empty() && announced.back().payload["mediaArtist"] == "Miles Davis";
      },
      PATIENCE));
  EXPECT_TRUE(sim_->wait_for("event message DeskStatus mode=0 clock=- volume=50 muted=0 media=0", PATIENCE));

  host_.mic->with([](auto& s) {
    s.devices = {platform::MicDevice{"Built-in", platform::MicMute::Muted, false},
                 platform::MicDevice{"Headset", platform::MicMute::Unknown, std::nullopt}};
    s.in_use = true;
  });
  EXPECT_TRUE(sim_->wait_for("event message MicState muted=- in_use=1", PATIENCE));

  // An external volume change is shown at once.
  host_.volume->with([](auto& s) {
    s.percent = 30;
    s.changes.push_back(platform::VolumeChange{30, false, platform::VolumeOrigin::External});
  });
  const auto shown = sim_->wait_for("event message Presentation", PATIENCE);
  ASSERT_TRUE(shown);
  EXPECT_NE(shown->find("value=30/1/0"), std::string::npos) << *shown;
  EXPECT_TRUE(sim_->wait_for("event message DeskStatus mode=0 clock=- volume=30", PATIENCE));
}

}  // namespace

namespace {

// A device with older firmware than the build carries is offered the update:
// the entry that says so comes before the offer itself.
TEST_F(DeskStatusRoad, OlderFirmwareIsOffered) {
  send("firmware 0.1.0");
  start();
  // Offers wait five seconds into a connection.
  ASSERT_TRUE(eventually([&] { return !shell_->events_named("firmware://offer").empty(); }, PATIENCE));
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
  ASSERT_TRUE(eventually([&] { return snapshot().connection == ConnectionState::Connected; }, PATIENCE));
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
  EXPECT_TRUE(eventually([&] { return snapshot().last_pong_at.has_value(); }, PATIENCE)) << "refreshed once a second";

  const auto generation = seen.generation;
  send("unplug");
  ASSERT_TRUE(eventually([&] { return snapshot().connection != ConnectionState::Connected; }, PATIENCE));
  EXPECT_FALSE(snapshot().firmware_version);
  send("replug");
  ASSERT_TRUE(eventually([&] { return snapshot().connection == ConnectionState::Connected; }, PATIENCE));
  EXPECT_EQ(snapshot().reconnects, 1U);
  EXPECT_GT(snapshot().generation, generation);
}

}  // namespace
