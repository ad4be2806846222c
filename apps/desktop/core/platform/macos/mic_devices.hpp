#pragma once

// What the microphone service reads of the input devices: which devices are
// microphones, their mute, their names, and which of them other programs are
// recording from. Plain calls into CoreAudio, made on the "morvel-mic" thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/macos/audio_properties.hpp"
#include "platform/services.hpp"

namespace platform::macos::mic {

using macsys::AudioObjectID;
using properties::object_ids;

// The system's list of devices, and an input device's mute: read here, and
// listened to by the service.
inline constexpr macsys::AudioObjectPropertyAddress DEVICE_LIST{
    macsys::kAudioHardwarePropertyDevices, macsys::kAudioObjectPropertyScopeGlobal,
    macsys::kAudioObjectPropertyElementMain};
inline constexpr macsys::AudioObjectPropertyAddress INPUT_MUTE{
    macsys::kAudioDevicePropertyMute, macsys::kAudioObjectPropertyScopeInput, macsys::kAudioObjectPropertyElementMain};

// The system's devices, in its order, that have input streams and are
// neither aggregate nor hidden. A failed listing or stream query is the
// error, with the operation's words and the status.
[[nodiscard]] std::expected<std::vector<AudioObjectID>, BackendError> input_devices();

// The device's input mute: CannotMute without a settable mute, Unknown when
// the settability or the value cannot be read.
MicMute mute_state(AudioObjectID device);
// Writes the mute where the device has a settable one (the write's outcome
// is not checked), then reads the state back as mute_state does.
MicMute write_mute(AudioObjectID device, bool muted);

// The device's name, or "Microphone <id>" when none can be read.
std::string device_name(AudioObjectID device);

struct CaptureScan {
  // Input devices other programs record from, aggregates after their active
  // sub-devices; repeats kept.
  std::vector<AudioObjectID> devices;
  // Some other program records input.
  bool any_input = false;
};
// Walks the system's process list; nothing when any read on the way fails.
std::optional<CaptureScan> capture_scan();

// For each device, whether another program records from it: from the
// capture scan, or when that fails from the device's running-somewhere flag
// (input-only devices only; devices that also play are unknown).
std::vector<std::optional<bool>> capturing_of(std::span<const AudioObjectID> devices);

// Whether the device has output streams; a failed query counts as yes, since
// its running flag then says nothing about input.
bool may_play(AudioObjectID device);
// The running-somewhere flag; nothing when it cannot be read.
std::optional<bool> running_somewhere(AudioObjectID device);

}  // namespace platform::macos::mic
