#pragma once

// Microphone mute across every input device of the computer.
//
// MacMicBackend is the macOS MicBackend. All CoreAudio work happens on its
// thread "morvel-mic", reached like the volume service's: a command channel,
// a reply channel per call. It mutes and unmutes every input device at once,
// lists each with its mute and whether another program records from it, and
// turns notifications into MicChange notices when microphones come and go or
// are muted elsewhere. It remembers the last mute asked for: while that was
// to mute, a microphone attached later is muted as soon as it is seen.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "base/channel.hpp"
#include "base/clock.hpp"
#include "platform/macos/listeners.hpp"
#include "platform/macos/service_thread.hpp"
#include "platform/macsys/core_audio.hpp"
#include "platform/services.hpp"

namespace platform::macos::mic {

template <class T>
using Reply = base::channel::ReplySender<T>;
using DeviceList = std::expected<std::vector<MicDevice>, BackendError>;

// Requests to the mic thread.
struct Devices {
  Reply<DeviceList> reply;
};
struct SetMute {
  bool muted;
  Reply<DeviceList> reply;
};
struct InUse {
  Reply<std::optional<bool>> reply;
};
// Posted by a device's mute listener.
struct MuteChanged {};
// Posted by the device-list listener.
struct DevicesChanged {};
// Sent when the service is dropped.
struct Shutdown {};

using Command = std::variant<Devices, SetMute, InUse, MuteChanged, DevicesChanged, Shutdown>;

// Tokens of the microphone services; the first is 1.
inline std::atomic<std::uintptr_t> NEXT_TOKEN{1};
// Every live microphone service's token with its command sender; never destroyed.
inline ListenerRegistry<Command>& LISTENERS = *new ListenerRegistry<Command>("morvel-mic listeners lock");


inline constexpr std::string_view UNAVAILABLE = "microphone unavailable";
// Stands for the whole list when a notification finds the devices unreadable.
inline constexpr std::string_view UNVERIFIED = "Unverified microphone coverage";

class MacMicBackend final : public MicBackend {
 public:
  // Starts "morvel-mic" and returns once it has listed the input devices.
  // `clock` times the echo window; absent: the system's steady clock.
  explicit MacMicBackend(std::shared_ptr<const base::clock::SteadyClock> clock = nullptr);
  // Stops the thread, which removes its listeners and its token.
  ~MacMicBackend() override = default;

  ActionAvailability availability() const override;
  std::expected<std::vector<MicDevice>, BackendError> devices() const override;
  std::expected<std::vector<MicDevice>, BackendError> set_mute(bool muted) const override;
  // Unknown also when the thread is gone.
  std::optional<bool> in_use() const override;
  std::optional<MicChange> try_recv_change() const override;

 private:
  ServiceThread<Command, MicChange, Shutdown> service_;
};

// The thread body.
void mic_thread(ServiceStart<Command, MicChange> start, std::shared_ptr<const base::clock::SteadyClock> clock);

// Listener callbacks: post the matching command to the service of the token
// in client_data; both answer 0.
macsys::OSStatus on_devices(macsys::AudioObjectID object, macsys::UInt32 address_count,
                            const macsys::AudioObjectPropertyAddress* addresses, void* client_data);
macsys::OSStatus on_device_property(macsys::AudioObjectID object, macsys::UInt32 address_count,
                                    const macsys::AudioObjectPropertyAddress* addresses, void* client_data);

// Delivers a callback's command to the service registered under token.
void post(std::uintptr_t token, Command command);

}  // namespace platform::macos::mic
