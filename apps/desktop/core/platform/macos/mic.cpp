#include "platform/macos/mic.hpp"

#include <algorithm>
#include <string>

#include "base/overloaded.hpp"
#include "platform/macos/audio_properties.hpp"
#include "platform/macos/mic_devices.hpp"

namespace platform::macos::mic {
namespace {

using namespace platform::macsys;
using base::clock::SteadyClock;
using base::clock::SteadyTime;

bool contains(const std::vector<AudioObjectID>& ids, AudioObjectID id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Ready when the listing worked and found at least one input device.
template <class List>
ServiceStatus status_of(const std::expected<List, BackendError>& listed) {
  if (listed && !listed->empty()) return {};
  return std::unexpected(std::string(UNAVAILABLE));
}

// The state owned by the mic thread.
class Mic {
 public:
  Mic(base::channel::Sender<MicChange> changes, std::uintptr_t token, const SteadyClock& clock)
      : changes_(std::move(changes)), token_(token), clock_(clock) {}

  // The input devices now, with a mute listener on each; a microphone that
  // arrived since the last rescan is muted while the last request was to mute.
  std::expected<std::vector<AudioObjectID>, BackendError> rescan() {
    if (!devices_listener_) {
      // Not registered: tried again at the next rescan.
      devices_listener_ = AudioObjectAddPropertyListener(kAudioObjectSystemObject, &DEVICE_LIST, on_devices,
                                                         client_data_of(token_)) == noErr;
    }
    auto kept = input_devices();
    if (!kept) return kept;
    reconcile_listeners(*kept);
    for (const AudioObjectID device : *kept) {
      if (mute_intent_ && !contains(known_, device)) {
        (void)write_mute(device, true);
        last_write_ = clock_.now();
      }
    }
    known_ = *kept;
    return kept;
  }

  DeviceList devices() {
    const auto ids = rescan();
    if (!ids) return std::unexpected(ids.error());
    std::vector<MicMute> mutes;
    for (const AudioObjectID device : *ids) mutes.push_back(mute_state(device));
    return listing(*ids, mutes);
  }

  DeviceList set_mute(bool muted) {
    const auto ids = rescan();
    if (!ids) return std::unexpected(ids.error());
    if (ids->empty()) return std::unexpected(BackendError::no_output_device());
    mute_intent_ = muted;
    // Every device is written, whatever becomes of the others.
    std::vector<MicMute> states;
    for (const AudioObjectID device : *ids) states.push_back(write_mute(device, muted));
    auto list = listing(*ids, states);
    last_write_ = clock_.now();
    snapshot_ = list;
    return list;
  }

  std::optional<bool> in_use() {
    const auto ids = rescan();
    if (!ids) return std::nullopt;
    if (const auto scan = capture_scan()) return scan->any_input;
    // Without the process list: a device that only records and is running
    // somewhere is being recorded from.
    bool examined = false;
    for (const AudioObjectID device : *ids) {
      if (may_play(device)) continue;
      examined = true;
      const auto running = running_somewhere(device);
      if (!running) return std::nullopt;
      if (*running) return true;
    }
    return examined ? std::optional(false) : std::nullopt;
  }

  // A notification: reports the list when it differs from the last one
  // published or returned. Answers the status to publish.
  ServiceStatus changed(bool device_list_changed) {
    const auto listed = devices();
    std::vector<MicDevice> list =
        listed ? *listed : std::vector{MicDevice{std::string(UNVERIFIED), MicMute::Unknown, std::nullopt}};
    if (!snapshot_ || *snapshot_ != list) {
      const MicOrigin origin = device_list_changed ? MicOrigin::DevicesChanged
                               : last_write_ && within_echo_window(*last_write_, clock_.now())
                                   ? MicOrigin::OwnWrite
                                   : MicOrigin::External;
      // Nobody polling any more is no reason to stop.
      (void)changes_.send(MicChange{list, origin});
    }
    snapshot_ = std::move(list);
    return status_of(listed);
  }

  // Leaves nothing registered with the system.
  void end() {
    for (const AudioObjectID device : listened_) {
      (void)AudioObjectRemovePropertyListener(device, &INPUT_MUTE, on_device_property, client_data_of(token_));
    }
    listened_.clear();
    if (devices_listener_) {
      (void)AudioObjectRemovePropertyListener(kAudioObjectSystemObject, &DEVICE_LIST, on_devices,
                                              client_data_of(token_));
    }
  }

 private:
  // A mute listener on exactly the current input devices. A registration
  // that fails is tried again at the next rescan.
  void reconcile_listeners(const std::vector<AudioObjectID>& kept) {
    std::erase_if(listened_, [&](AudioObjectID device) {
      if (contains(kept, device)) return false;
      (void)AudioObjectRemovePropertyListener(device, &INPUT_MUTE, on_device_property, client_data_of(token_));
      return true;
    });
    for (const AudioObjectID device : kept) {
      if (contains(listened_, device)) continue;
      if (AudioObjectAddPropertyListener(device, &INPUT_MUTE, on_device_property, client_data_of(token_)) == noErr) {
        listened_.push_back(device);
      }
    }
  }

  static std::vector<MicDevice> listing(const std::vector<AudioObjectID>& ids, const std::vector<MicMute>& mutes) {
    const auto capturing = capturing_of(ids);
    std::vector<MicDevice> list;
    for (std::size_t i = 0; i < ids.size(); ++i) list.push_back({device_name(ids[i]), mutes[i], capturing[i]});
    return list;
  }

  base::channel::Sender<MicChange> changes_;
  std::vector<AudioObjectID> listened_;
  std::vector<AudioObjectID> known_;
  std::optional<std::vector<MicDevice>> snapshot_;
  std::optional<SteadyTime> last_write_;
  std::uintptr_t token_;
  bool devices_listener_ = false;
  // The last mute asked for with a microphone present.
  bool mute_intent_ = false;
  const SteadyClock& clock_;
};


}  // namespace

void mic_thread(ServiceStart<Command, MicChange> start, std::shared_ptr<const SteadyClock> clock) {
  properties::notify_on_own_thread();
  Mic mic(std::move(start.changes), start.token, *clock);
  start.status->publish(status_of(mic.rescan()));
  (void)std::move(start.started).send({});

  serve<Shutdown>(start, base::Overloaded{
      [&](Devices& c) {
        auto listed = mic.devices();
        start.status->publish(status_of(listed));
        answer(c.reply, std::move(listed));
      },
      [&](SetMute& c) { answer(c.reply, mic.set_mute(c.muted)); },
      [&](InUse& c) { answer(c.reply, mic.in_use()); },
      [&](MuteChanged&) { start.status->publish(mic.changed(false)); },
      [&](DevicesChanged&) { start.status->publish(mic.changed(true)); },
      [](Shutdown&) {},  // ends the loop before it is handed over
  });
  mic.end();
}

OSStatus on_devices(AudioObjectID, UInt32, const AudioObjectPropertyAddress*, void* client_data) {
  post(token_of(client_data), DevicesChanged{});
  return noErr;
}

OSStatus on_device_property(AudioObjectID, UInt32, const AudioObjectPropertyAddress*, void* client_data) {
  post(token_of(client_data), MuteChanged{});
  return noErr;
}

void post(std::uintptr_t token, Command command) { LISTENERS.post(token, std::move(command)); }

MacMicBackend::MacMicBackend(std::shared_ptr<const SteadyClock> clock)
    : service_("morvel-mic", LISTENERS, NEXT_TOKEN,
               [clock = or_system_clock(std::move(clock))](ServiceStart<Command, MicChange> start) mutable {
                 mic_thread(std::move(start), std::move(clock));
               }) {}

ActionAvailability MacMicBackend::availability() const { return service_.availability(); }

DeviceList MacMicBackend::devices() const {
  return service_.request<std::vector<MicDevice>>([](auto reply) { return Command{Devices{std::move(reply)}}; });
}

DeviceList MacMicBackend::set_mute(bool muted) const {
  return service_.request<std::vector<MicDevice>>(
      [&](auto reply) { return Command{SetMute{muted, std::move(reply)}}; });
}

std::optional<bool> MacMicBackend::in_use() const {
  auto answer = service_.call<std::optional<bool>>([](auto reply) { return Command{InUse{std::move(reply)}}; });
  return answer ? *answer : std::nullopt;
}

std::optional<MicChange> MacMicBackend::try_recv_change() const { return service_.try_recv_change(); }

}  // namespace platform::macos::mic
