/*
 * Turns CoreAudio properties, read by object id, into a list of microphones, their mute, their
 * names and whether others record from them. Nothing is kept between calls, so an answer holds for
 * the moment it was read. For mute and recording, a failed read is told apart from a plain no: it
 * ends as Unknown or an empty optional. The recording question walks the process list once per
 * batch of devices, with per-device flags as the second choice.
 */
#include "platform/macos/mic_devices.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>

#include "base/unicode.hpp"
#include "platform/macsys/core_foundation.hpp"

namespace platform::macos::mic {
namespace {

using namespace platform::macsys;

constexpr AudioObjectPropertyAddress global(AudioObjectPropertySelector selector,
                                            AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal) {
  return {selector, scope, kAudioObjectPropertyElementMain};
}

constexpr AudioObjectPropertyAddress INPUT_STREAMS = global(kAudioDevicePropertyStreams, kAudioObjectPropertyScopeInput);
constexpr AudioObjectPropertyAddress OUTPUT_STREAMS =
    global(kAudioDevicePropertyStreams, kAudioObjectPropertyScopeOutput);
constexpr AudioObjectPropertyAddress TRANSPORT = global(kAudioDevicePropertyTransportType);
constexpr AudioObjectPropertyAddress HIDDEN = global(kAudioDevicePropertyIsHidden);
constexpr AudioObjectPropertyAddress NAME = global(kAudioObjectPropertyName);
constexpr AudioObjectPropertyAddress RUNNING_SOMEWHERE = global(kAudioDevicePropertyDeviceIsRunningSomewhere);
constexpr AudioObjectPropertyAddress SUB_DEVICES = global(kAudioAggregateDevicePropertyActiveSubDeviceList);
constexpr AudioObjectPropertyAddress PROCESSES = global(kAudioHardwarePropertyProcessObjectList);
constexpr AudioObjectPropertyAddress PROCESS_PID = global(kAudioProcessPropertyPID);
constexpr AudioObjectPropertyAddress PROCESS_RUNNING_INPUT = global(kAudioProcessPropertyIsRunningInput);
constexpr AudioObjectPropertyAddress PROCESS_INPUT_DEVICES =
    global(kAudioProcessPropertyDevices, kAudioObjectPropertyScopeInput);

// Room for a device name with its terminating zero.
constexpr std::size_t NAME_ROOM = 256;

// False means another value or a failed read alike, so this fits only where not knowing may count
// as no.
bool reads_as(AudioObjectID device, const AudioObjectPropertyAddress& address, std::uint32_t wanted) {
  const auto value = properties::read_u32(device, address);
  return value && *value == wanted;
}

}  // namespace

std::expected<std::vector<AudioObjectID>, BackendError> input_devices() {
  const auto all = object_ids(kAudioObjectSystemObject, DEVICE_LIST);
  if (!all) return std::unexpected(BackendError::failed(os_status_text("listing audio devices", all.error())));
  std::vector<AudioObjectID> kept;
  for (const AudioObjectID device : *all) {
    // The size of the stream list is enough: zero bytes is a device without input. The query comes
    // before that filter, so a speaker whose streams cannot be queried fails the whole listing
    // too.
    const auto input_size = properties::data_size(device, INPUT_STREAMS);
    if (!input_size) {
      return std::unexpected(BackendError::failed(os_status_text("querying audio device", input_size.error())));
    }
    if (*input_size == 0) continue;
    // A flag that cannot be read keeps the device.
    if (reads_as(device, TRANSPORT, kAudioDeviceTransportTypeAggregate) || reads_as(device, HIDDEN, 1)) continue;
    kept.push_back(device);
  }
  return kept;
}

MicMute mute_state(AudioObjectID device) {
  // Without the property there is nothing to read, hence CannotMute; past this line a failed call
  // gives Unknown.
  if (!properties::has(device, INPUT_MUTE)) return MicMute::CannotMute;
  const auto settable = properties::settable(device, INPUT_MUTE);
  if (!settable) return MicMute::Unknown;
  if (!*settable) return MicMute::CannotMute;
  const auto value = properties::read_u32(device, INPUT_MUTE);
  if (!value) return MicMute::Unknown;
  return *value != 0 ? MicMute::Muted : MicMute::Live;
}

MicMute write_mute(AudioObjectID device, bool muted) {
  if (properties::has(device, INPUT_MUTE)) {
    // Settability that cannot be read counts as no here, so nothing is written.
    const auto settable = properties::settable(device, INPUT_MUTE);
    // What the device holds afterwards is what counts, and it is read next.
    if (settable && *settable) (void)properties::write_u32(device, INPUT_MUTE, muted ? 1 : 0);
  }
  return mute_state(device);
}

std::string device_name(AudioObjectID device) {
  const std::string fallback = "Microphone " + std::to_string(device);
  CFStringRef name = nullptr;
  // In and out: the call is told the room for one pointer and puts back the bytes it wrote. A size
  // of 4 where a pointer takes 8 would leave half a pointer, hence the size check below.
  UInt32 size = sizeof name;
  const OSStatus status = AudioObjectGetPropertyData(device, &NAME, &size, &name);
  // Ours to release whenever the call handed one over.
  if (status != noErr || size != sizeof name || name == nullptr) {
    if (status == noErr && name != nullptr) CFRelease(name);
    return fallback;
  }
  std::array<char, NAME_ROOM> buffer{};
  // The room includes the terminating zero, so 255 bytes of UTF-8 fit and 256 do not. Bytes count,
  // not letters: 128 two-byte letters already give the fallback.
  const bool converted = CFStringGetCString(name, buffer.data(), static_cast<CFIndex>(buffer.size()),
                                            kCFStringEncodingUTF8);
  // Released before the outcome is looked at, which covers both returns below; the buffer holds
  // its own copy.
  CFRelease(name);
  if (!converted || buffer[0] == '\0') return fallback;
  return base::unicode::to_valid(buffer.data());
}

std::optional<CaptureScan> capture_scan() {
  // One unreadable step gives up the whole scan, since a partial list would make a recorded device
  // look idle.
  const auto processes = object_ids(kAudioObjectSystemObject, PROCESSES);
  if (!processes) return std::nullopt;
  const auto own_pid = static_cast<std::uint32_t>(getpid());
  CaptureScan scan;
  for (const AudioObjectID process : *processes) {
    const auto pid = properties::read_u32(process, PROCESS_PID);
    if (!pid) return std::nullopt;
    // Skipped before its other properties are read, so a failure there does not end the scan.
    if (*pid == own_pid) continue;
    const auto running = properties::read_u32(process, PROCESS_RUNNING_INPUT);
    if (!running) return std::nullopt;
    if (*running == 0) continue;
    // Set before the device list is read, so a program recording with an empty list still counts.
    scan.any_input = true;
    const auto devices = object_ids(process, PROCESS_INPUT_DEVICES);
    if (!devices) return std::nullopt;
    for (const AudioObjectID device : *devices) {
      const auto transport = properties::read_u32(device, TRANSPORT);
      if (!transport) return std::nullopt;
      if (*transport == kAudioDeviceTransportTypeAggregate) {
        // Recording through an aggregate records from its members.
        const auto members = object_ids(device, SUB_DEVICES);
        if (!members) return std::nullopt;
        // input_devices leaves aggregates out, so the member ids are what its callers can match.
        // Aggregate 70 with member 50 adds 50, then 70.
        scan.devices.insert(scan.devices.end(), members->begin(), members->end());
      }
      scan.devices.push_back(device);
    }
  }
  return scan;
}

bool may_play(AudioObjectID device) {
  const auto size = properties::data_size(device, OUTPUT_STREAMS);
  return !size || *size > 0;
}

std::optional<bool> running_somewhere(AudioObjectID device) {
  const auto value = properties::read_u32(device, RUNNING_SOMEWHERE);
  if (!value) return std::nullopt;
  return *value != 0;
}

std::vector<std::optional<bool>> capturing_of(std::span<const AudioObjectID> devices) {
  std::vector<std::optional<bool>> flags;
  flags.reserve(devices.size());
  // The flags come out in the order of the devices, one for one.
  const auto scan = capture_scan();
  for (const AudioObjectID device : devices) {
    if (scan) {
      flags.emplace_back(std::find(scan->devices.begin(), scan->devices.end(), device) != scan->devices.end());
    } else if (may_play(device)) {
      // Running could as well be playing.
      flags.emplace_back(std::nullopt);
    } else {
      flags.push_back(running_somewhere(device));
    }
  }
  return flags;
}

}  // namespace platform::macos::mic
