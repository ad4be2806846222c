#pragma once

// Used on the device thread ("morvel-device") only; it takes no locks.
//
// What the device is shown of the host: the host is sampled once a second
// (volume, mute, media, microphones), the media texts, control labels and
// microphone state are looked at every turn, and each goes to the device
// when it changed since it was last sent in this session; the desk status
// goes when it changed or a second has passed. The mascot settings go once a
// session and again when they change; a device that does not play by itself
// is played to by the companion's self-play.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "activity/log.hpp"
#include "desk/runtime.hpp"
#include "morvel-model/desk.hpp"
#include "morvel-model/mascot.hpp"
#include "morvel-model/self_play.hpp"
#include "platform/services.hpp"
#include "platform/system.hpp"
#include "runtime/connection_upkeep.hpp"
#include "runtime/desk_input.hpp"
#include "runtime/device_activity.hpp"
#include "runtime/device_clock.hpp"

namespace runtime::device_task {

inline constexpr std::chrono::milliseconds HOST_SAMPLE_PERIOD{1000};

// The microphones as the device shows them: unknown without any; live when
// one is live, or cannot be muted and may be capturing; else unknown when
// one's state is unknown; else muted when one is muted.
std::optional<bool> mic_muted(const std::vector<platform::MicDevice>& devices);

// The mascot settings last sent, with the session they went to.
struct MascotSent {
  morvel_model::mascot::MascotPersonality personality = morvel_model::mascot::MascotPersonality::Cozy;
  bool self_play = false;
  std::uint8_t brightness = 0;
  std::uint32_t session_id = 0;
  std::uint32_t generation = 0;

  bool operator==(const MascotSent&) const = default;
};

class DeskOutput {
 public:
  // Everything referenced must outlive this object. The host load is
  // sampled through `probe`.
  DeskOutput(DeviceClock& clock, Recorder recorder, desk::DeskRuntime& desk, const platform::OsServices& services,
             std::unique_ptr<platform::system::SystemProbe> probe, const DisplayChoice& display);

  // Host sampling when due, the microphone notices, and the media texts,
  // labels and microphone state marked for sending when they changed.
  void sample();

  // The desk status when due, the waiting feedback, and whatever is marked,
  // to a connected device; a failed send gives up the link once. Without a
  // connected device the feedback is dropped.
  void send(ConnectionUpkeep& upkeep, bool firmware_busy);

  // The mascot settings, when they changed or were never sent in this
  // session, to a device that plays by itself.
  void send_mascot_settings(ConnectionUpkeep& upkeep, bool firmware_busy, const morvel_model::mascot::SelfPlay& play);

  // A new session is shown everything again.
  void reset_sent();
  // The control labels go again at the next turn, changed or not.
  void resend_labels() { labels_sent_.reset(); }

  // The latest now-playing record, and whether anything is known.
  const std::optional<platform::NowPlaying>& now_playing() const { return now_playing_; }

 private:
  void sample_host();

  DeviceClock& clock_;
  Recorder recorder_;
  desk::DeskRuntime& desk_;
  const platform::OsServices& services_;
  const DisplayChoice& display_;

  platform::system::SystemMonitor monitor_;
  std::optional<Instant> next_sample_;
  std::optional<platform::NowPlaying> now_playing_;
  // The device's form of it, made when it is sampled.
  std::optional<morvel_model::desk::MediaInfo> media_;

  // Last sent in this session; none: not sent yet.
  std::optional<std::optional<morvel_model::desk::MediaInfo>> media_sent_;
  std::optional<morvel_model::desk::ControlLabels> labels_sent_;
  std::optional<morvel_model::desk::MicState> mic_sent_;
  std::optional<MascotSent> mascot_sent_;

  // Marked this turn.
  std::optional<std::optional<morvel_model::desk::MediaInfo>> media_due_;
  std::optional<morvel_model::desk::ControlLabels> labels_due_;
  std::optional<morvel_model::desk::MicState> mic_due_;
};

}  // namespace runtime::device_task
