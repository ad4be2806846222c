/*
 * Controls the volume and mute of the default output device from a single thread and reports
 * changes to them. Callers' requests and CoreAudio's callbacks both become commands in one queue;
 * callbacks find that queue through a token, not a pointer. The thread body serves the commands
 * one at a time on an Audio object that lives on its stack, so the binding, the last write and the
 * last reported state need no lock. Requests are answered through the reply they carry, while
 * changes leave through a separate channel.
 */
#include "platform/macos/audio.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "base/overloaded.hpp"
#include "platform/macos/audio_properties.hpp"

namespace platform::macos::audio {
namespace {

using namespace platform::macsys;
using base::clock::SteadyClock;
using base::clock::SteadyTime;

// The same address serves for reading the default device and for adding and removing its listener;
// a removal must name the address used when adding.
constexpr AudioObjectPropertyAddress DEFAULT_OUTPUT{kAudioHardwarePropertyDefaultOutputDevice,
                                                    kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
constexpr AudioObjectPropertyAddress MAIN_VOLUME{kAudioHardwareServiceDeviceProperty_VirtualMainVolume,
                                                 kAudioObjectPropertyScopeOutput, kAudioObjectPropertyElementMain};
// Listened on every channel: some devices change a channel without the main volume.
constexpr AudioObjectPropertyAddress CHANNEL_VOLUME{kAudioDevicePropertyVolumeScalar, kAudioObjectPropertyScopeOutput,
                                                    kAudioObjectPropertyElementWildcard};
constexpr AudioObjectPropertyAddress MUTE{kAudioDevicePropertyMute, kAudioObjectPropertyScopeOutput,
                                          kAudioObjectPropertyElementMain};
// Both adding and removing walk this table, so an address added here is also cleaned up.
constexpr AudioObjectPropertyAddress DEVICE_LISTENED[] = {MAIN_VOLUME, CHANNEL_VOLUME, MUTE};

constexpr std::string_view NO_SOFTWARE_VOLUME = "the default output device has no software volume control";
constexpr std::string_view NO_OUTPUT_DEVICE = "no default output device";

// The state owned by the audio thread: the bound device, the last write and
// the last state reported.
class Audio {
 public:
  Audio(base::channel::Sender<VolumeChange> changes, std::uintptr_t token, const SteadyClock& clock)
      : changes_(std::move(changes)), token_(token), clock_(clock) {}

  // Binds the default output device (again): moves the device listeners to
  // it and reports its state as OutputChanged when the volume can be read.
  void rebind() {
    // The old device's id is held only in binding_, so its listeners have to go before the next
    // line overwrites it.
    if (binding_) remove_device_listeners(*binding_);
    binding_ = default_output();
    // A write to the previous device must not make a change on the new one look like an echo, and
    // clearing the reported state lets equal values on the new device be reported again.
    last_write_.reset();
    reported_.reset();
    if (!binding_) return;
    const AudioObjectID device = *binding_;
    // Listening starts before the first read: a change in between raises a notification, which
    // property_changed() drops if the read already saw it. The other order could miss it.
    for (const auto& address : DEVICE_LISTENED) {
      (void)AudioObjectAddPropertyListener(device, &address, on_device_property, client_data_of(token_));
    }
    const auto volume = properties::read_f32(device, MAIN_VOLUME);
    // The device stays bound with nothing reported, so the next notification that can read the
    // volume reports the state.
    if (!volume) return;
    report({percent_from_scalar(*volume), optional_mute(device), VolumeOrigin::OutputChanged});
  }

  // Turns the binding into the availability shown to users. A missing device gets its own wording
  // here, which differs from the message of the error that calls return.
  ServiceStatus status() const {
    if (binding_) return {};
    switch (binding_.error().kind()) {
      case BackendError::Kind::NoOutputDevice: return std::unexpected(std::string(NO_OUTPUT_DEVICE));
      case BackendError::Kind::Unconfirmed:
      case BackendError::Kind::Failed: return std::unexpected(binding_.error().message());
    }
    return std::unexpected(binding_.error().message());
  }

  // Asks the device each time instead of using the last reported state, which may lag behind a
  // queued notification.
  std::expected<std::uint8_t, BackendError> read_volume() const {
    if (!binding_) return std::unexpected(binding_.error());
    const auto volume = properties::read_f32(*binding_, MAIN_VOLUME);
    if (!volume) return std::unexpected(BackendError::failed(os_status_text("reading volume", volume.error())));
    return percent_from_scalar(*volume);
  }

  // Writes, then answers what the device really holds. A device may round to its own steps: 40 is
  // written as 0.4, and if the device keeps 0.375 the answer is 38.
  std::expected<std::uint8_t, BackendError> set_volume(std::uint8_t percent) {
    if (!binding_) return std::unexpected(binding_.error());
    const float scalar = static_cast<float>(std::min<std::uint8_t>(percent, 100)) / 100.0f;
    const OSStatus status = properties::write_f32(*binding_, MAIN_VOLUME, scalar);
    if (status != noErr) return std::unexpected(BackendError::failed(os_status_text("setting volume", status)));
    const auto volume = properties::read_f32(*binding_, MAIN_VOLUME);
    // The write was accepted but its effect is unknown, so neither success nor failure is claimed
    // and no last write is recorded.
    if (!volume) return std::unexpected(BackendError::unconfirmed());
    const std::uint8_t read_back = percent_from_scalar(*volume);
    // The value read back is stored, not the one requested, because the notification will also
    // show the device's rounded value. The echo window starts here, after the read-back.
    last_write_ = LastWrite{LastWrite::Kind::Volume, read_back, clock_.now()};
    return read_back;
  }

  std::expected<bool, BackendError> read_mute() const {
    if (!binding_) return std::unexpected(binding_.error());
    const auto muted = read_muted(*binding_);
    if (!muted) return std::unexpected(BackendError::failed(os_status_text("reading mute", muted.error())));
    return *muted;
  }

  // Follows set_volume(): write, read back, and record the write only once it is confirmed.
  std::expected<bool, BackendError> set_mute(bool muted) {
    if (!binding_) return std::unexpected(binding_.error());
    const OSStatus status = properties::write_u32(*binding_, MUTE, muted ? 1 : 0);
    if (status != noErr) return std::unexpected(BackendError::failed(os_status_text("setting mute", status)));
    const auto read_back = read_muted(*binding_);
    if (!read_back) return std::unexpected(BackendError::unconfirmed());
    last_write_ = LastWrite{LastWrite::Kind::Mute, static_cast<std::uint8_t>(*read_back ? 1 : 0), clock_.now()};
    return *read_back;
  }

  // A notification of the bound device: reports the state read unless it
  // repeats the last one reported.
  void property_changed() {
    // A notification queued before the device was lost may be served after the binding is gone.
    if (!binding_) return;
    const auto volume_scalar = properties::read_f32(*binding_, MAIN_VOLUME);
    // The next notification reads again.
    if (!volume_scalar) return;
    const std::uint8_t volume = percent_from_scalar(*volume_scalar);
    const std::optional<bool> muted = optional_mute(*binding_);
    // One change can notify several addresses, and the first notification served already reads the
    // new state; the rest end here. An absent mute differs from false, so losing or regaining the
    // mute counts as a change.
    if (reported_ && reported_->volume == volume && reported_->muted == muted) return;
    report({volume, muted, origin_of(volume, muted)});
  }

  // Leaves nothing registered with the system.
  void end() {
    if (binding_) remove_device_listeners(*binding_);
    (void)AudioObjectRemovePropertyListener(kAudioObjectSystemObject, &DEFAULT_OUTPUT, on_default_output,
                                            client_data_of(token_));
  }

 private:
  // There is one slot for both kinds, so a mute write replaces the record of a volume write and
  // the reverse.
  struct LastWrite {
    enum class Kind { Volume, Mute };
    Kind kind;
    // As read back: a percent, or 1 (muted) and 0.
    std::uint8_t value;
    SteadyTime at;
  };

  // Any nonzero value counts as muted.
  static std::expected<bool, OSStatus> read_muted(AudioObjectID device) {
    const auto value = properties::read_u32(device, MUTE);
    if (!value) return std::unexpected(value.error());
    return *value != 0;
  }

  // A failed read leaves the mute absent.
  static std::optional<bool> optional_mute(AudioObjectID device) {
    const auto muted = read_muted(device);
    return muted ? std::optional(*muted) : std::nullopt;
  }

  // Finds a device this service can control, or the reason there is none. The result becomes
  // binding_, so its error is what later calls return.
  static std::expected<AudioObjectID, BackendError> default_output() {
    const auto id = properties::read_u32(kAudioObjectSystemObject, DEFAULT_OUTPUT);
    if (!id) return std::unexpected(BackendError::failed(os_status_text("reading the default output device", id.error())));
    // The system answers with the unknown object, not with a failed status, when there is no
    // default output.
    if (*id == kAudioObjectUnknown) return std::unexpected(BackendError::no_output_device());
    const auto can_set = properties::settable(*id, MAIN_VOLUME);
    // A missing volume, a read-only one and a failed settable query all end in the same error,
    // since none of them lets the service set the volume.
    if (!properties::has(*id, MAIN_VOLUME) || !can_set || !*can_set) {
      return std::unexpected(BackendError::failed(NO_SOFTWARE_VOLUME));
    }
    return *id;
  }

  void remove_device_listeners(AudioObjectID device) {
    for (const auto& address : DEVICE_LISTENED) {
      (void)AudioObjectRemovePropertyListener(device, &address, on_device_property, client_data_of(token_));
    }
  }

  // OwnWrite when the reading is what this service wrote no more than the
  // echo window ago and the other value has not moved; else External. The
  // last write stays, so every notification of one write is judged by it.
  VolumeOrigin origin_of(std::uint8_t volume, std::optional<bool> muted) const {
    // No write has been confirmed since the last rebind, so the change cannot be an echo.
    if (!last_write_) return VolumeOrigin::External;
    if (!within_echo_window(last_write_->at, clock_.now())) return VolumeOrigin::External;
    switch (last_write_->kind) {
      case LastWrite::Kind::Volume: {
        // reported_ still holds the state before this reading, because report() runs after the
        // origin is decided. With 50 unmuted reported and 40 written, a reading of 40 unmuted is
        // the echo, but 40 muted means someone else changed the mute.
        const bool mute_unchanged = !reported_ || reported_->muted == muted;
        return volume == last_write_->value && mute_unchanged ? VolumeOrigin::OwnWrite : VolumeOrigin::External;
      }
      case LastWrite::Kind::Mute: {
        const bool volume_unchanged = !reported_ || reported_->volume == volume;
        // An unreadable mute cannot confirm a mute write, so it counts as External.
        const bool mute_written = muted && *muted == (last_write_->value != 0);
        return mute_written && volume_unchanged ? VolumeOrigin::OwnWrite : VolumeOrigin::External;
      }
    }
    return VolumeOrigin::External;
  }

  // Remembers the state even if nobody receives the notice, so that repeats are still recognised.
  void report(const VolumeChange& change) {
    reported_ = Reported{change.volume, change.muted};
    // Nobody polling any more is no reason to stop.
    (void)changes_.send(change);
  }

  // The origin is left out because repeats are judged by the values alone.
  struct Reported {
    std::uint8_t volume;
    std::optional<bool> muted;
  };

  base::channel::Sender<VolumeChange> changes_;
  // Holds the bound device or the reason there is none. Starting as an error makes the first
  // rebind() skip the removal of listeners.
  std::expected<AudioObjectID, BackendError> binding_ = std::unexpected(BackendError::no_output_device());
  std::optional<LastWrite> last_write_;
  std::uintptr_t token_;
  // Emptied by every rebind.
  std::optional<Reported> reported_;
  // Refers to the clock owned by audio_thread(), which must outlive this object.
  const SteadyClock& clock_;
};


}  // namespace

std::uint8_t percent_from_scalar(float scalar) {
  // Checked first because clamp passes a NaN through, and converting that to an integer is
  // undefined. Other values, infinities included, end within 0 to 100: 0.125 becomes 12.5 and
  // rounds to 13.
  if (std::isnan(scalar)) return 0;
  return static_cast<std::uint8_t>(std::round(std::clamp(scalar, 0.0f, 1.0f) * 100.0f));
}

void audio_thread(ServiceStart<Command, VolumeChange> start, std::shared_ptr<const SteadyClock> clock) {
  // Comes before the first listener is added, so that delivery does not depend on a run loop of
  // this program.
  properties::notify_on_own_thread();

  Audio audio(std::move(start.changes), start.token, *clock);
  (void)AudioObjectAddPropertyListener(kAudioObjectSystemObject, &DEFAULT_OUTPUT, on_default_output,
                                       client_data_of(start.token));
  // The default-output listener is already registered, so a switch of device after this read
  // raises a notice of its own.
  audio.rebind();
  // Published before the start signal below, so that whoever waits for that signal finds the
  // availability settled.
  start.status->publish(audio.status());
  (void)std::move(start.started).send({});

  serve<Shutdown>(start, base::Overloaded{
      [&](ReadVolume& c) { answer(c.reply, audio.read_volume()); },
      [&](SetVolume& c) { answer(c.reply, audio.set_volume(c.percent)); },
      [&](ReadMute& c) { answer(c.reply, audio.read_mute()); },
      [&](SetMute& c) { answer(c.reply, audio.set_mute(c.muted)); },
      [&](PropertyChanged&) { audio.property_changed(); },
      // Every notice rebinds, also to the same device: its state is reported afresh.
      [&](DefaultOutputChanged&) {
        // The order matters: status() describes the binding that rebind() has just made.
        audio.rebind();
        start.status->publish(audio.status());
      },
      [](Shutdown&) {},  // ends the loop before it is handed over
  });
  // Runs after the loop has ended, while audio and its token still exist.
  audio.end();
}

// Called on a system thread, so it only posts and leaves the rebinding to the audio thread. The
// client data is a token, not an address, so a late call after the service has gone dereferences
// nothing.
OSStatus on_default_output(AudioObjectID, UInt32, const AudioObjectPropertyAddress*, void* client_data) {
  post(token_of(client_data), DefaultOutputChanged{});
  return noErr;
}

// The command names neither device nor value. The audio thread reads the current state when it
// serves the command, so a notification left over from an earlier device merely rereads the bound
// one.
OSStatus on_device_property(AudioObjectID, UInt32, const AudioObjectPropertyAddress*, void* client_data) {
  post(token_of(client_data), PropertyChanged{});
  return noErr;
}

void post(std::uintptr_t token, Command command) { LISTENERS.post(token, std::move(command)); }

// The clock moves from the lambda into audio_thread(), whose parameter keeps it alive as long as
// the Audio object that refers to it; moving out of a capture is why the lambda is mutable.
MacVolumeBackend::MacVolumeBackend(std::shared_ptr<const SteadyClock> clock)
    : service_("morvel-audio", LISTENERS, NEXT_TOKEN,
               [clock = or_system_clock(std::move(clock))](ServiceStart<Command, VolumeChange> start) mutable {
                 audio_thread(std::move(start), std::move(clock));
               }) {}

ActionAvailability MacVolumeBackend::availability() const { return service_.availability(); }

std::expected<std::uint8_t, BackendError> MacVolumeBackend::read() const {
  // The builder receives the sending end of the reply and wraps it in the command; the audio
  // thread answers through it.
  return service_.request<std::uint8_t>([](auto reply) { return Command{ReadVolume{std::move(reply)}}; });
}

std::expected<std::uint8_t, BackendError> MacVolumeBackend::set(std::uint8_t percent) const {
  return service_.request<std::uint8_t>([&](auto reply) { return Command{SetVolume{percent, std::move(reply)}}; });
}

std::expected<bool, BackendError> MacVolumeBackend::read_mute() const {
  return service_.request<bool>([](auto reply) { return Command{ReadMute{std::move(reply)}}; });
}

std::expected<bool, BackendError> MacVolumeBackend::set_mute(bool muted) const {
  return service_.request<bool>([&](auto reply) { return Command{SetMute{muted, std::move(reply)}}; });
}

// Takes a notice that report() has sent, without adding a command to the audio thread's queue.
std::optional<VolumeChange> MacVolumeBackend::try_recv_change() const { return service_.try_recv_change(); }

}  // namespace platform::macos::audio
