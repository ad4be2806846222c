/*
 * Wraps CoreAudio's property calls so that callers get a typed value or a status instead of
 * handling sizes and buffers. Single values share one checked four-byte read, and lists of ids
 * build on the size query. Nothing is cached: each function goes to the system anew and keeps no
 * state.
 */
#include "platform/macos/audio_properties.hpp"

#include <algorithm>
#include <cstring>

namespace platform::macos::properties {

namespace {

// A wrong size with a successful status is returned as an error holding status 0, so callers must
// test the expected itself, not compare its error with 0.
template <class T>
std::expected<T, OSStatus> read_four_bytes(AudioObjectID object, const AudioObjectPropertyAddress& address) {
  static_assert(sizeof(T) == 4);
  T value{};
  // Goes in as the room available and comes back as the bytes written.
  macsys::UInt32 size = sizeof value;
  const OSStatus status = macsys::AudioObjectGetPropertyData(object, &address, &size, &value);
  if (status != macsys::noErr || size != sizeof value) return std::unexpected(status);
  return value;
}

}  // namespace

std::expected<std::uint32_t, OSStatus> read_u32(AudioObjectID object, const AudioObjectPropertyAddress& address) {
  return read_four_bytes<std::uint32_t>(object, address);
}

std::expected<float, OSStatus> read_f32(AudioObjectID object, const AudioObjectPropertyAddress& address) {
  return read_four_bytes<float>(object, address);
}

// Returns the write's own status; whether the device kept the value takes a separate read.
OSStatus write_u32(AudioObjectID object, const AudioObjectPropertyAddress& address, std::uint32_t value) {
  return macsys::AudioObjectSetPropertyData(object, &address, sizeof value, &value);
}

OSStatus write_f32(AudioObjectID object, const AudioObjectPropertyAddress& address, float value) {
  return macsys::AudioObjectSetPropertyData(object, &address, sizeof value, &value);
}

bool has(AudioObjectID object, const AudioObjectPropertyAddress& address) {
  return macsys::AudioObjectHasProperty(object, &address);
}

std::expected<bool, OSStatus> settable(AudioObjectID object, const AudioObjectPropertyAddress& address) {
  // CoreAudio answers in its own Boolean type, converted to bool on return.
  macsys::Boolean answer = false;
  const OSStatus status = macsys::AudioObjectIsPropertySettable(object, &address, &answer);
  if (status != macsys::noErr) return std::unexpected(status);
  return answer;
}

std::expected<std::uint32_t, OSStatus> data_size(AudioObjectID object, const AudioObjectPropertyAddress& address) {
  macsys::UInt32 size = 0;
  const OSStatus status = macsys::AudioObjectGetPropertyDataSize(object, &address, &size);
  if (status != macsys::noErr) return std::unexpected(status);
  return size;
}

std::expected<std::vector<AudioObjectID>, OSStatus> object_ids(AudioObjectID object,
                                                               const AudioObjectPropertyAddress& address) {
  auto size = data_size(object, address);
  if (!size) return std::unexpected(size.error());
  // Rounds down to whole ids: a size of 10 bytes gives 2 ids.
  std::vector<AudioObjectID> ids(*size / sizeof(AudioObjectID));
  // Computed from the vector, not from the size reported, so the call is never offered more room
  // than was allocated: 8 bytes in that example.
  macsys::UInt32 room = static_cast<macsys::UInt32>(ids.size() * sizeof(AudioObjectID));
  const OSStatus status = macsys::AudioObjectGetPropertyData(object, &address, &room, ids.data());
  if (status != macsys::noErr) return std::unexpected(status);
  // A list that shrank between the two calls comes back shorter; never trust
  // a returned size beyond the room given.
  ids.resize(std::min<std::size_t>(ids.size(), room / sizeof(AudioObjectID)));
  return ids;
}

void notify_on_own_thread() {
  constexpr AudioObjectPropertyAddress run_loop{macsys::kAudioHardwarePropertyRunLoop,
                                                macsys::kAudioObjectPropertyScopeGlobal,
                                                macsys::kAudioObjectPropertyElementMain};
  // The property's value is itself a pointer, so the call gets the address of a null pointer and
  // the size of a pointer.
  const void* none = nullptr;
  (void)macsys::AudioObjectSetPropertyData(macsys::kAudioObjectSystemObject, &run_loop, sizeof none, &none);
}

}  // namespace platform::macos::properties
