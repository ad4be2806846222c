/*
 * Samples the host's volume, media, load and microphones and passes changes on to the device.
 * sample marks media texts and control labels as due; send adds the microphone state, empties the
 * due slots and writes them to a connected session. The sent copies hold what was last marked, so
 * reset_sent has to clear them before a new session is shown everything.
 */
#include "runtime/desk_output.hpp"

#include <algorithm>
#include <utility>

namespace runtime::device_task {

using morvel_model::connection::ConnectionState;
using morvel_model::desk::MediaInfo;
using morvel_model::desk::MediaText;
using platform::MicMute;

// A muted device beside an unknown one gives unknown, and a muted one beside an unmutable but idle
// one gives true. An unmutable idle device alone gives false. Comparing with != false means that
// only a definite no rules out capturing.
std::optional<bool> mic_muted(const std::vector<platform::MicDevice>& devices) {
  if (devices.empty()) return std::nullopt;
  const bool live = std::ranges::any_of(devices, [](const platform::MicDevice& device) {
    return device.mute == MicMute::Live || (device.mute == MicMute::CannotMute && device.capturing != false);
  });
  if (live) return false;
  if (std::ranges::any_of(devices, [](const auto& device) { return device.mute == MicMute::Unknown; })) {
    return std::nullopt;
  }
  return std::ranges::any_of(devices, [](const auto& device) { return device.mute == MicMute::Muted; });
}

DeskOutput::DeskOutput(DeviceClock& clock, Recorder recorder, desk::DeskRuntime& desk,
                       const platform::OsServices& services, std::unique_ptr<platform::system::SystemProbe> probe,
                       const DisplayChoice& display)
    : clock_(clock),
      recorder_(recorder),
      desk_(desk),
      services_(services),
      display_(display),
      monitor_(std::move(probe)) {}

// mascot_sent_ needs no reset, because it carries the session it belongs to.
void DeskOutput::reset_sent() {
  media_sent_.reset();
  labels_sent_.reset();
  mic_sent_.reset();
  desk_.publisher.reset();
}

// A failed volume or mute read clears its field rather than leaving the old value in the status.
// media_ is likewise emptied before it is rebuilt.
void DeskOutput::sample_host() {
  auto& status = desk_.publisher.next();
  const auto volume = services_.volume->read();
  status.volume = volume ? std::optional<std::uint8_t>(*volume) : std::nullopt;
  const auto muted = services_.volume->read_mute();
  status.muted = muted ? std::optional<bool>(*muted) : std::nullopt;
  status.media = services_.media->status();
  const auto load = monitor_.sample();
  status.cpu = load.cpu;
  status.ram = load.ram;
  status.high_load = load.high;
  now_playing_ = services_.media->now_playing();
  media_.reset();
  if (now_playing_) media_ = MediaInfo{MediaText::from_text(now_playing_->title), MediaText::from_text(now_playing_->artist)};
  desk_.sample_mic();
}

void DeskOutput::sample() {
  const Instant now = clock_.now();
  // The first call samples at once. Counting the next period from now avoids a burst of samples
  // after a late turn.
  if (!next_sample_ || now >= *next_sample_) {
    next_sample_ = later(now, HOST_SAMPLE_PERIOD);
    sample_host();
  }
  while (auto change = services_.mic->try_recv_change()) desk_.mic_devices = std::move(change->devices);

  // The outer optional says whether anything was marked, the inner one whether something is
  // playing, so the end of playback is itself a change to send.
  if (!media_sent_ || *media_sent_ != media_) {
    media_due_ = media_;
    media_sent_ = media_;
  }
  const auto& labels = desk_.context.labels();
  if (!labels_sent_ || *labels_sent_ != labels) {
    labels_due_ = labels;
    labels_sent_ = labels;
  }
}

void DeskOutput::send(ConnectionUpkeep& upkeep, bool firmware_busy) {
  const morvel_model::desk::MicState mic{mic_muted(desk_.mic_devices), desk_.mic_in_use};
  if (!mic_sent_ || *mic_sent_ != mic) {
    mic_due_ = mic;
    mic_sent_ = mic;
  }
  const auto status = desk_.publisher.due(services_.local_time(), clock_.now());
  // Taken before the link check, so feedback from a disconnected spell does not pile up and appear
  // later.
  auto feedback = std::exchange(desk_.feedback, {});
  auto media = std::exchange(media_due_, std::nullopt);
  auto labels = std::exchange(labels_due_, std::nullopt);
  auto mic_due = std::exchange(mic_due_, std::nullopt);

  auto* link = upkeep.link();
  if (firmware_busy || !link || upkeep.manager().state() != ConnectionState::Connected) return;
  auto& session = upkeep.session();
  bool failed = false;
  // Failures are gathered so that recover runs once, after the link and session are no longer in
  // use here.
  const auto note = [&failed](const auto& sent) {
    if (!sent) failed = true;
  };
  if (status) note(session.send_status(*link, *status));
  for (const auto& entry : feedback) note(session.send_feedback(*link, entry.kind, entry.feedback));
  if (media) note(session.send_media_info(*link, *media));
  if (labels) note(session.send_control_labels(*link, *labels));
  if (mic_due) note(session.send_mic_state(*link, *mic_due));
  if (failed) upkeep.recover(device::fsm::ManagerEvent::IoError{});
}

void DeskOutput::send_mascot_settings(ConnectionUpkeep& upkeep, bool firmware_busy,
                                      const morvel_model::mascot::SelfPlay& play) {
  auto* link = upkeep.link();
  auto& session = upkeep.session();
  if (firmware_busy || !link || upkeep.manager().state() != ConnectionState::Connected || !session.established() ||
      !session.identity_resolves() || !session.negotiated().contains(morvel_model::capabilities::Capabilities::IDLE_LIFE_V1)) {
    return;
  }
  // The session id and generation are part of the comparison, so unchanged settings still go again
  // to a new session.
  const MascotSent settings{play.personality(), play.enabled(), display_.brightness, session.session_id(),
                            session.generation()};
  if (mascot_sent_ == settings) return;
  mascot_sent_ = settings;
  if (!session.send_buddy_settings(*link, settings.personality, settings.self_play, settings.brightness)) {
    upkeep.recover(device::fsm::ManagerEvent::IoError{});
  }
}

}  // namespace runtime::device_task
