#pragma once

// Reading and writing CoreAudio properties the way both audio services do:
// four-byte values through a four-byte buffer (a read counts as failed when
// the status is not 0 or the size returned is not 4), lists of object ids
// through a size query followed by a read, and listener client data.

#include <cstdint>
#include <expected>
#include <vector>

#include "platform/macsys/core_audio.hpp"

namespace platform::macos::properties {

using macsys::AudioObjectID;
using macsys::AudioObjectPropertyAddress;
using macsys::OSStatus;

// The status of a failed read; 0 when the call succeeded but returned a size
// other than four bytes.
[[nodiscard]] std::expected<std::uint32_t, OSStatus> read_u32(AudioObjectID object,
                                                              const AudioObjectPropertyAddress& address);
[[nodiscard]] std::expected<float, OSStatus> read_f32(AudioObjectID object,
                                                      const AudioObjectPropertyAddress& address);

[[nodiscard]] OSStatus write_u32(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                 std::uint32_t value);
[[nodiscard]] OSStatus write_f32(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                 float value);

bool has(AudioObjectID object, const AudioObjectPropertyAddress& address);
// Whether the property can be written; the status when the query fails.
[[nodiscard]] std::expected<bool, OSStatus> settable(AudioObjectID object,
                                                     const AudioObjectPropertyAddress& address);

// The size of a property's data in bytes.
[[nodiscard]] std::expected<std::uint32_t, OSStatus> data_size(AudioObjectID object,
                                                               const AudioObjectPropertyAddress& address);

// A list of object ids: the size query, then a read into a buffer of that many
// bytes rounded down to whole ids; the ids actually returned are kept.
[[nodiscard]] std::expected<std::vector<AudioObjectID>, OSStatus> object_ids(
    AudioObjectID object, const AudioObjectPropertyAddress& address);

// Writes the system's notification run loop as null, so that listeners are
// called on a notification thread of the system's own; the outcome is not
// checked (a failure leaves the system's default).
void notify_on_own_thread();

}  // namespace platform::macos::properties
