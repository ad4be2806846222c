/*
 * Defines the records that make up a payload and the variant that gathers them, so that picking an
 * alternative also picks the index sent first. Apart from Goodbye, which has its own write and
 * read, the message records expose fields(), a tuple of references taken through auto&: const for
 * a const object, assignable otherwise, so one list can serve both directions. Reading returns
 * nothing; success is reported through the Reader.
 */
#pragma once

// The 25 messages exchanged with the device. Each alternative of `Message`
// sits at its wire index (the byte that opens every payload), and each lists
// its fields in wire order. The firmware shares this catalogue, so every
// message encodes and decodes in both directions, including those only the
// device sends.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <variant>

#include "morvel-model/capabilities.hpp"
#include "morvel-model/desk.hpp"
#include "morvel-model/input.hpp"
#include "morvel-model/internals.hpp"
#include "morvel-model/mascot.hpp"
#include "morvel-model/presentation.hpp"
#include "morvel-model/state.hpp"
#include "morvel-model/wire.hpp"
#include "morvel-protocol/error.hpp"

namespace morvel_protocol::message {

using morvel_model::capabilities::Capabilities;
using DeviceId = std::array<std::uint8_t, 16>;

// The device's firmware version, as its handshake answer reports it.
struct FirmwareVersion {
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  std::uint16_t patch = 0;

  bool operator==(const FirmwareVersion&) const = default;
  // The order of the tie is the order of the bytes, so moving a member here changes the protocol.
  // Version 1.2.300 goes out as 01 02 AC 02.
  static auto fields(auto& self) { return std::tie(self.major, self.minor, self.patch); }
};

// "FirmwareVersion { major: 1, minor: 2, patch: 3 }", for log lines.
std::string debug_string(const FirmwareVersion& version);

// Where the device took its product identity from.
enum class IdentitySource : std::uint8_t {
  Build = 0,
  Chip = 1,
};

// The argument only selects the overload and its value is not used. The count has to grow with the
// enumerators: 2 covers Build and Chip, and a payload carrying source 2 fails to decode.
constexpr std::uint32_t variant_count(IdentitySource) { return 2; }

// Reasons of a Goodbye (an enumeration of five on the wire). Reasons 3 and 4
// are host take-overs; 2 and 3 are defined for the device's sake.
inline constexpr std::uint8_t GOODBYE_UNSUPPORTED_MAJOR = 0;
inline constexpr std::uint8_t GOODBYE_SHUTTING_DOWN = 1;
inline constexpr std::uint8_t GOODBYE_FIRMWARE_FLASH = 4;
// One past the highest reason, used as the bound in both directions. Reasons 2 and 3 have no
// constant here but lie below it, so they still encode and decode.
inline constexpr std::uint8_t GOODBYE_REASON_COUNT = 5;

// One input event from the device.
struct InputEvent {
  std::uint32_t session_id = 0;
  std::uint16_t gesture_id = 0;
  // Source and phase vary in length, so what follows has no fixed offset: a button at 2 takes the
  // two bytes 02 02, a held rotary turn the single byte 03.
  morvel_model::input::InputSource source;
  morvel_model::input::InputPhase phase;
  std::uint32_t device_ms = 0;

  bool operator==(const InputEvent&) const = default;
  static auto fields(auto& self) {
    return std::tie(self.session_id, self.gesture_id, self.source, self.phase, self.device_ms);
  }
};

// A transient presentation on the device's screen.
struct Presentation {
  std::uint32_t reserved = 0;  // the companion always sends 0
  std::uint32_t revision = 0;
  morvel_model::presentation::PrimaryState primary = morvel_model::presentation::PrimaryState::Normal;
  // Absent is the single byte 00; present is 01 followed by the display's own fields. After a
  // failed write it is absent, and duration_ms follows directly.
  std::optional<morvel_model::presentation::ValueDisplay> value;
  std::uint16_t duration_ms = 0;

  bool operator==(const Presentation&) const = default;
  static auto fields(auto& self) {
    return std::tie(self.reserved, self.revision, self.primary, self.value, self.duration_ms);
  }
};

// 0: opens every session with the companion's own version and its offer.
struct Hello {
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  std::uint16_t patch = 0;
  Capabilities capabilities;
  // Has to be kept until the answer arrives: evaluate_hello_ack compares it with the echoed nonce,
  // and of the other fields here it reads only the capabilities.
  std::uint32_t nonce = 0;

  bool operator==(const Hello&) const = default;
  static auto fields(auto& self) {
    return std::tie(self.major, self.minor, self.patch, self.capabilities, self.nonce);
  }
};

// 1: the device's answer, echoing the nonce.
struct HelloAck {
  Capabilities capabilities;
  // The braces zero the array; without them a default-built HelloAck would hold indeterminate
  // bytes. On the wire it is sixteen raw bytes with no length in front.
  DeviceId device_id{};
  FirmwareVersion firmware;
  std::uint32_t nonce = 0;

  bool operator==(const HelloAck&) const = default;
  static auto fields(auto& self) { return std::tie(self.capabilities, self.device_id, self.firmware, self.nonce); }
};

// 2
struct HelloConfirm {
  std::uint16_t minor = 0;
  // Decoding does not mask these bits: 0x80000 arrives as sent, although the offer in the tests
  // stops at 0x3FFFF.
  Capabilities capabilities;

  bool operator==(const HelloConfirm&) const = default;
  static auto fields(auto& self) { return std::tie(self.minor, self.capabilities); }
};

// 3: either side ends the session. `reason` is below GOODBYE_REASON_COUNT.
struct Goodbye {
  // A plain byte can hold 5 to 255 as well, so the range is enforced by this type's own write and
  // read, which is why it has no fields().
  std::uint8_t reason = 0;

  bool operator==(const Goodbye&) const = default;
};

// 4: `extra` is always sent absent by the companion.
struct StateRequest {
  // Takes fewer values than the state in StateReport: 4 is refused here, while a report may carry
  // 5.
  morvel_model::state::SendableState state = morvel_model::state::SendableState::Idle;
  // Present and absent differ on the wire even for small values: absent is 00, while 200 is 01 C8
  // 01.
  std::optional<std::uint32_t> extra;

  bool operator==(const StateRequest&) const = default;
  static auto fields(auto& self) { return std::tie(self.state, self.extra); }
};

// 5: `extra` is not used by the companion.
struct StateReport {
  morvel_model::state::CompanionState state = morvel_model::state::CompanionState::Booting;
  // Not optional, unlike the one in StateRequest, so it has no presence byte and a zero still
  // takes one byte.
  std::uint32_t extra = 0;

  bool operator==(const StateReport&) const = default;
  static auto fields(auto& self) { return std::tie(self.state, self.extra); }
};

// 6
struct Ping {
  // A 32-bit count of milliseconds wraps after about 49.7 days, so the time between two readings
  // holds only in unsigned 32-bit arithmetic.
  std::uint32_t ms = 0;  // the companion's milliseconds

  bool operator==(const Ping&) const = default;
  static auto fields(auto& self) { return std::tie(self.ms); }
};

// 7
struct Pong {
  std::uint32_t echo_ms = 0;    // the Ping's milliseconds
  std::uint32_t device_ms = 0;  // the device's uptime

  bool operator==(const Pong&) const = default;
  // Both are u32, so swapping them would still decode without an error and only exchange their
  // meanings.
  static auto fields(auto& self) { return std::tie(self.echo_ms, self.device_ms); }
};

// 8
struct HealthReport {
  std::uint32_t free_bytes = 0;

  bool operator==(const HealthReport&) const = default;
  static auto fields(auto& self) { return std::tie(self.free_bytes); }
};

// 9
struct Diagnostic {
  error::ErrorCategory category = error::ErrorCategory::Io;
  std::uint16_t code = 0;

  bool operator==(const Diagnostic&) const = default;
  static auto fields(auto& self) { return std::tie(self.category, self.code); }
};

// 10
struct DeviceError {
  error::ErrorCategory category = error::ErrorCategory::Io;
  std::uint16_t code = 0;

  bool operator==(const DeviceError&) const = default;
  // The layout equals Diagnostic's; the opening index, 9 or 10, is all that tells the two apart in
  // a payload.
  static auto fields(auto& self) { return std::tie(self.category, self.code); }
};

// 11
struct PlayMascotAction {
  morvel_model::mascot::MascotAction action = morvel_model::mascot::MascotAction::Greet;
  morvel_model::mascot::MascotPersonality personality = morvel_model::mascot::MascotPersonality::Cozy;
  std::uint32_t seed = 0;

  bool operator==(const PlayMascotAction&) const = default;
  static auto fields(auto& self) { return std::tie(self.action, self.personality, self.seed); }
};

// 12
struct MascotActionApplied {
  morvel_model::mascot::MascotAction action = morvel_model::mascot::MascotAction::Greet;
  morvel_model::mascot::MascotPersonality personality = morvel_model::mascot::MascotPersonality::Cozy;
  std::uint32_t seed = 0;
  std::uint32_t applied_at_ms = 0;  // device milliseconds

  bool operator==(const MascotActionApplied&) const = default;
  // The first three repeat PlayMascotAction's fields in the same order, with the time added at the
  // end.
  static auto fields(auto& self) { return std::tie(self.action, self.personality, self.seed, self.applied_at_ms); }
};

// 13
struct Input {
  InputEvent event;

  bool operator==(const Input&) const = default;
  // The nested record adds no bytes of its own: the event's session_id comes right after the
  // index.
  static auto fields(auto& self) { return std::tie(self.event); }
};

// 14 is the Presentation record itself.

// 15
struct DeskStatus {
  // From this message to number 24, each one carries session_id first, right after its index.
  std::uint32_t session_id = 0;
  // Spelled with its full namespace because a bare DeskStatus inside this struct would name the
  // message itself.
  morvel_model::desk::DeskStatus status;

  bool operator==(const DeskStatus&) const = default;
  static auto fields(auto& self) { return std::tie(self.session_id, self.status); }
};

// 16
struct ActionFeedback {
  std::uint32_t session_id = 0;
  morvel_model::desk::ActionKind kind = morvel_model::desk::ActionKind::Volume;
  morvel_model::desk::FeedbackKind feedback = morvel_model::desk::FeedbackKind::Processing;

  bool operator==(const ActionFeedback&) const = default;
  static auto fields(auto& self) { return std::tie(self.session_id, self.kind, self.feedback); }
};

// 17: absent media information clears the device's media view.
struct MediaInfo {
  std::uint32_t session_id = 0;
  // Absent is not the same as empty: absent costs one byte, while two empty texts are still sent
  // in full as 66 bytes after the presence byte.
  std::optional<morvel_model::desk::MediaInfo> info;

  bool operator==(const MediaInfo&) const = default;
  static auto fields(auto& self) { return std::tie(self.session_id, self.info); }
};

// 18
struct ControlLabels {
  std::uint32_t session_id = 0;
  // The bulk of the largest payload: seven texts of 33 bytes, then one byte each for pinned and
  // mood, 233 in all.
  morvel_model::desk::ControlLabels labels;

  bool operator==(const ControlLabels&) const = default;
  static auto fields(auto& self) { return std::tie(self.session_id, self.labels); }
};

// 19
struct RequestInternals {
  std::uint32_t session_id = 0;

  bool operator==(const RequestInternals&) const = default;
  static auto fields(auto& self) { return std::tie(self.session_id); }
};

// 20
struct Internals {
  std::uint32_t session_id = 0;
  morvel_model::internals::DeviceInternals internals;

  bool operator==(const Internals&) const = default;
  static auto fields(auto& self) { return std::tie(self.session_id, self.internals); }
};

// 21
struct MascotSettings {
  std::uint32_t session_id = 0;
  morvel_model::mascot::MascotPersonality personality = morvel_model::mascot::MascotPersonality::Cozy;
  bool self_play = false;
  // The default is 1 and not 0, so a default-built message is already within the range.
  std::uint8_t brightness = 1;  // 1 to 5

  bool operator==(const MascotSettings&) const = default;
  static auto fields(auto& self) {
    return std::tie(self.session_id, self.personality, self.self_play, self.brightness);
  }
};

// 22
struct MicState {
  std::uint32_t session_id = 0;
  morvel_model::desk::MicState state;

  bool operator==(const MicState&) const = default;
  static auto fields(auto& self) { return std::tie(self.session_id, self.state); }
};

// 23
struct ProductIdentity {
  std::uint32_t session_id = 0;
  std::uint16_t product = 0;
  std::uint16_t board = 0;
  // Being optional keeps an unknown revision apart from revision 0. It also moves source: revision
  // 3 takes two bytes, 01 03, an absent one only 00.
  std::optional<std::uint8_t> hardware_revision;
  IdentitySource source = IdentitySource::Build;

  bool operator==(const ProductIdentity&) const = default;
  static auto fields(auto& self) {
    return std::tie(self.session_id, self.product, self.board, self.hardware_revision, self.source);
  }
};

// 24
struct BuildInfo {
  std::uint32_t session_id = 0;
  // All six bytes follow the presence byte or none do; a payload that ends after three of them is
  // refused.
  std::optional<std::array<std::uint8_t, 6>> source_id;
  bool dirty = false;

  bool operator==(const BuildInfo&) const = default;
  static auto fields(auto& self) { return std::tie(self.session_id, self.source_id, self.dirty); }
};

using Message = std::variant<Hello, HelloAck, HelloConfirm, Goodbye, StateRequest, StateReport, Ping, Pong,
                             HealthReport, Diagnostic, DeviceError, PlayMascotAction, MascotActionApplied, Input,
                             Presentation, DeskStatus, ActionFeedback, MediaInfo, ControlLabels, RequestInternals,
                             Internals, MascotSettings, MicState, ProductIdentity, BuildInfo>;

// Bounds the index on reading and sizes the dispatch in read_variant, so an accepted index has an
// alternative to build.
inline constexpr std::uint32_t MESSAGE_VARIANT_COUNT = 25;
// This catches a changed number of alternatives but not a changed order. Inserting one in the
// middle would renumber those after it; appending keeps the existing indices.
static_assert(std::variant_size_v<Message> == MESSAGE_VARIANT_COUNT);

void write(morvel_model::wire::Writer& w, const Goodbye& goodbye);
void read(morvel_model::wire::Reader& r, Goodbye& goodbye);
void write(morvel_model::wire::Writer& w, const Message& message);
// Check r.ok() before using message. A bad index leaves it untouched, but a failure in a later
// field leaves the new alternative in place, perhaps partly filled.
void read(morvel_model::wire::Reader& r, Message& message);

}  // namespace morvel_protocol::message
