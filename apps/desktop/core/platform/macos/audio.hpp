#pragma once

// The system output volume and output mute of the default output device.
//
// MacVolumeBackend is the macOS VolumeBackend. All CoreAudio work happens on
// its thread "morvel-audio", which owns the bound device and its property
// listeners; calls from any thread are forwarded there and wait for the
// answer. Changes made elsewhere (other programs, the keyboard, the menu bar)
// arrive as property notifications and leave as VolumeChange notices, each
// marked as the echo of this service's own write (seen no more than 250 ms
// after it), a change made elsewhere, or a new default output device.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <variant>

#include "base/channel.hpp"
#include "base/clock.hpp"
#include "platform/macos/listeners.hpp"
#include "platform/macos/service_thread.hpp"
#include "platform/macsys/core_audio.hpp"
#include "platform/services.hpp"

namespace platform::macos::audio {

template <class T>
using Reply = base::channel::ReplySender<T>;

// Requests to the audio thread.
struct ReadVolume {
  Reply<std::expected<std::uint8_t, BackendError>> reply;
};
struct SetVolume {
  std::uint8_t percent;
  Reply<std::expected<std::uint8_t, BackendError>> reply;
};
struct ReadMute {
  Reply<std::expected<bool, BackendError>> reply;
};
struct SetMute {
  bool muted;
  Reply<std::expected<bool, BackendError>> reply;
};
// Posted by the device's property listener.
struct PropertyChanged {};
// Posted by the default-output listener.
struct DefaultOutputChanged {};
// Sent when the service is dropped.
struct Shutdown {};

using Command =
    std::variant<ReadVolume, SetVolume, ReadMute, SetMute, PropertyChanged, DefaultOutputChanged, Shutdown>;

// Tokens of the volume services; the first is 1.
inline std::atomic<std::uintptr_t> NEXT_TOKEN{1};
// Every live volume service's token with its command sender. Never destroyed,
// so a notification that arrives while the process exits finds it intact.
inline ListenerRegistry<Command>& LISTENERS = *new ListenerRegistry<Command>("morvel-audio listeners lock");


// The percent shown for a volume scalar: clamped to 0..1, times 100, rounded
// to the nearest integer with halves away from zero; not a number reads as 0.
std::uint8_t percent_from_scalar(float scalar);

class MacVolumeBackend final : public VolumeBackend {
 public:
  // Starts "morvel-audio" and returns once it has bound the default output
  // device (or found why it cannot). `clock` times the echo window; absent:
  // the system's steady clock.
  explicit MacVolumeBackend(std::shared_ptr<const base::clock::SteadyClock> clock = nullptr);
  // Stops the thread, which removes its listeners and its token.
  ~MacVolumeBackend() override = default;

  ActionAvailability availability() const override;
  std::expected<std::uint8_t, BackendError> read() const override;
  std::expected<std::uint8_t, BackendError> set(std::uint8_t percent) const override;
  std::expected<bool, BackendError> read_mute() const override;
  std::expected<bool, BackendError> set_mute(bool muted) const override;
  std::optional<VolumeChange> try_recv_change() const override;

 private:
  ServiceThread<Command, VolumeChange, Shutdown> service_;
};

// The thread body.
void audio_thread(ServiceStart<Command, VolumeChange> start,
                  std::shared_ptr<const base::clock::SteadyClock> clock);

// Listener callbacks: post the matching command to the service of the token
// in client_data; both answer 0.
macsys::OSStatus on_default_output(macsys::AudioObjectID object, macsys::UInt32 address_count,
                                   const macsys::AudioObjectPropertyAddress* addresses, void* client_data);
macsys::OSStatus on_device_property(macsys::AudioObjectID object, macsys::UInt32 address_count,
                                    const macsys::AudioObjectPropertyAddress* addresses, void* client_data);

// Delivers a callback's command to the service registered under token.
void post(std::uintptr_t token, Command command);

}  // namespace platform::macos::audio
