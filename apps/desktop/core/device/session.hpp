#pragma once

// The companion's end of one conversation with the device over a byte link:
// the opening exchange, numbered frames, the received byte stream cut into
// frames, the device's reports, capability checks on device input, and the
// counters and heartbeat figures the diagnostics show.
//
// The session owns no thread, port or clock. The device thread keeps one for
// its whole life, hands it the open link and the connection state machine on
// every call, tells it the time before each pump, and drains the input events
// and activity entries it queues. The session never logs: what it has to say
// goes into those entries and its counters.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "activity/log.hpp"
#include "catalog/catalog.hpp"
#include "device/fsm.hpp"
#include "device/nonce.hpp"
#include "device/transport.hpp"
#include "device/identity.hpp"
#include "morvel-model/capabilities.hpp"
#include "morvel-model/desk.hpp"
#include "morvel-model/internals.hpp"
#include "morvel-model/mascot.hpp"
#include "morvel-model/state.hpp"
#include "morvel-model/version.hpp"
#include "morvel-protocol/error.hpp"
#include "morvel-protocol/frame.hpp"
#include "morvel-protocol/message.hpp"
#include "base/clock.hpp"

namespace device::session {

using morvel_model::capabilities::Capabilities;
using morvel_model::state::SendableState;

// The longest stuffed frame with its delimiter: more bytes without a 0x00 can
// only be noise, and are skipped up to the next delimiter.
inline constexpr std::size_t RECEIVE_LIMIT = morvel_protocol::frame::MAX_WIRE_SIZE;
inline constexpr std::size_t READ_CHUNK = 256;
// One pump reads at most this many chunks, so a chatty device cannot hold the
// device thread; the rest waits in the link for the next turn.
inline constexpr int READS_PER_PUMP = 16;
// Input events waiting for the device thread. It drains them every turn; the
// bound is the guard for when it does not, so that a device sending input can
// never grow the queue without end: the oldest event is dropped and counted.
inline constexpr std::size_t INPUT_QUEUE_LIMIT = 256;

struct CompanionVersion {
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  std::uint16_t patch = 0;
};

struct SessionConfig {
  std::vector<std::uint16_t> supported_majors{0};
  // Stamped on every frame sent, whatever minor was negotiated.
  morvel_model::version::ProtocolVersion protocol = morvel_model::version::COMPANION_PROTOCOL;
  Capabilities offered = Capabilities::all();
  CompanionVersion companion{0, 3, 1};
  // Unanswered pings the device thread tolerates before it gives up.
  std::uint32_t heartbeat_limit = 3;
};

struct SessionError {
  struct Io {
    transport::LinkError error;
  };
  struct DeviceGoodbye {};
  struct WriteZero {};  // the link accepted no bytes
  struct Encode {
    morvel_protocol::error::ProtocolError error;
  };
  struct NonceUnavailable {
    nonce::NonceError error;
  };

  std::variant<Io, DeviceGoodbye, WriteZero, Encode, NonceUnavailable> value;

  template <class Kind>
  bool is() const {
    return std::holds_alternative<Kind>(value);
  }
};

template <class T>
using Result = std::expected<T, SessionError>;

struct MascotReport {
  std::uint32_t seed = 0;
  std::uint32_t applied_at_ms = 0;  // device milliseconds
  morvel_model::mascot::MascotAction action = morvel_model::mascot::MascotAction::Greet;
  morvel_model::mascot::MascotPersonality personality = morvel_model::mascot::MascotPersonality::Cozy;

  bool operator==(const MascotReport&) const = default;
};

// The device's build information, as its message carried it.
using BuildInfo = morvel_protocol::message::BuildInfo;

struct LastPong {
  base::clock::SteadyTime at;
  std::uint32_t device_ms = 0;  // the device's uptime
};

struct InternalsReport {
  morvel_model::internals::DeviceInternals internals;
  base::clock::SteadyTime received_at;  // start of the pump that received it
};

class Session {
 public:
  explicit Session(std::unique_ptr<nonce::NonceSource> nonces, SessionConfig config = {},
                   const catalog::Catalog& catalog = catalog::Catalog::embedded());

  // Starts a session on a freshly opened port: a new generation, fresh
  // counters and sequence checks, and a Hello with a new nonce.
  Result<void> open(transport::SerialLink& link, fsm::ConnectionManager& manager);

  // Reads what the device sent and handles every complete frame. The state
  // asked for in state requests is the host override when there is one, else
  // the desired state.
  Result<void> pump(transport::SerialLink& link, fsm::ConnectionManager& manager, SendableState desired,
                    std::optional<SendableState> host_override);

  // Numbers, encodes and writes one message. Any failure resets the session.
  Result<void> send(transport::SerialLink& link, const morvel_protocol::message::Message& message);

  // Says goodbye (when the reason may be sent to this device) and resets.
  // Does nothing while no session is established.
  Result<void> close(transport::SerialLink& link, std::uint8_t reason);

  // Forgets the conversation but keeps the counters, the generation, the
  // sequence numbers and the pending activity entries. Every failure does
  // this; the device thread also does it when it drops the link on a time-out,
  // so that a session given up on never looks established.
  void reset();

  // The device thread's clock for the next pump: its milliseconds (Pong
  // figures use them) and the instant the pump starts.
  void set_clock(std::uint32_t now_ms, base::clock::SteadyTime pump_started);

  // The device thread sends a Ping carrying `ms`: one more unanswered ping.
  void note_ping(std::uint32_t ms);

  bool can_sync_state() const;

  // The identity the capability gates look at: the reported one when the
  // device negotiated product identities (none until it arrives), else the
  // legacy identity of the session's catalog.
  std::optional<identity::DeviceIdentity> catalog_identity() const;
  bool identity_resolves() const;

  // Gated senders: true when sent, false when the gate (established session,
  // an identity the catalog knows, the capability) kept the message back.
  Result<bool> send_status(transport::SerialLink& link, const morvel_model::desk::DeskStatus& status);
  Result<bool> send_feedback(transport::SerialLink& link, morvel_model::desk::ActionKind kind,
                             morvel_model::desk::FeedbackKind feedback);
  Result<bool> send_mic_state(transport::SerialLink& link, const morvel_model::desk::MicState& state);
  Result<bool> send_media_info(transport::SerialLink& link, const std::optional<morvel_model::desk::MediaInfo>& info);
  Result<bool> request_internals(transport::SerialLink& link);
  Result<bool> play_mascot_action(transport::SerialLink& link, const fsm::ConnectionManager& manager,
                                  morvel_model::mascot::MascotAction action,
                                  morvel_model::mascot::MascotPersonality personality, std::uint32_t seed);
  Result<bool> send_buddy_settings(transport::SerialLink& link, morvel_model::mascot::MascotPersonality personality,
                                   bool enabled, std::uint8_t brightness);
  Result<bool> send_control_labels(transport::SerialLink& link, const morvel_model::desk::ControlLabels& labels);
  // One message per presentation, in order; the first failed send ends the list.
  Result<bool> send_presentations(transport::SerialLink& link,
                                  std::span<const morvel_protocol::message::Presentation> presentations);

  // Drains the queues.
  std::vector<morvel_protocol::message::InputEvent> take_input_events();
  std::vector<activity::SessionActivity> take_activities();

  const SessionConfig& config() const { return config_; }
  bool established() const { return established_; }
  bool hello_pending() const { return hello_pending_; }
  std::uint32_t session_id() const { return session_id_; }
  Capabilities negotiated() const { return negotiated_; }
  std::uint32_t generation() const { return generation_; }
  std::uint16_t next_sequence() const { return next_sequence_; }
  std::optional<std::uint16_t> last_received_sequence() const { return last_received_sequence_; }

  std::optional<std::uint32_t> ping_outstanding() const { return ping_outstanding_; }
  std::uint32_t unanswered_pings() const { return unanswered_pings_; }
  std::uint32_t heartbeat_limit() const { return config_.heartbeat_limit; }
  std::uint32_t now_ms() const { return now_ms_; }
  std::optional<std::uint32_t> round_trip_ms() const { return round_trip_ms_; }
  // Device milliseconds minus companion milliseconds, in wrapping arithmetic.
  std::optional<std::uint32_t> clock_offset() const { return clock_offset_; }
  const std::optional<LastPong>& last_pong() const { return last_pong_; }

  std::optional<morvel_model::state::CompanionState> last_reported_state() const { return last_reported_state_; }
  std::optional<std::uint32_t> free_memory() const { return free_memory_; }
  const std::optional<MascotReport>& last_mascot_report() const { return last_mascot_report_; }
  const std::optional<InternalsReport>& internals() const { return internals_; }
  const std::optional<identity::DeviceIdentity>& product_identity() const { return product_identity_; }
  const std::optional<BuildInfo>& build_info() const { return build_info_; }

  std::uint32_t malformed_frames() const { return malformed_frames_; }
  std::uint32_t sequence_gaps() const { return sequence_gaps_; }
  std::uint32_t device_errors() const { return device_errors_; }
  // Input events dropped from a full queue, saturating.
  std::uint32_t dropped_inputs() const { return dropped_inputs_; }

  const std::deque<morvel_protocol::message::InputEvent>& input_events() const { return input_events_; }
  const std::vector<activity::SessionActivity>& activities() const { return activities_; }

 private:
  struct PumpContext;
  // Lets tests put the session into states that take billions of steps to
  // reach (a generation or counter at its limit).
  friend struct SessionTestPeer;

  // Whether a capability is in use with this device: the session is
  // established, the catalog knows the device and the capability was
  // negotiated. Gates every capability-bound send and what the device sends
  // under a capability (input, internals).
  bool capability_in_use(Capabilities capability) const;
  Result<bool> send_gated(transport::SerialLink& link, Capabilities capability,
                          const morvel_protocol::message::Message& message);
  Result<void> request_state(transport::SerialLink& link, SendableState requested);

  // Pumping (session_receive.cpp).
  Result<void> receive_byte(PumpContext& pump, std::uint8_t byte);
  Result<void> handle_piece(PumpContext& pump);
  Result<void> handle_unsupported_major(PumpContext& pump, std::span<const std::uint8_t> piece);
  void count_malformed(std::span<const std::uint8_t> piece, morvel_protocol::error::ProtocolError error);
  bool check_sequence(std::uint16_t sequence);
  Result<void> dispatch(PumpContext& pump, const morvel_protocol::frame::FrameHeader& header,
                        const morvel_protocol::message::Message& message);
  Result<void> on_hello_ack(PumpContext& pump, const morvel_protocol::frame::FrameHeader& header,
                            const morvel_protocol::message::HelloAck& ack);
  Result<void> on_product_identity(PumpContext& pump, const morvel_protocol::message::ProductIdentity& report);
  void on_state_report(const PumpContext& pump, morvel_model::state::CompanionState state);
  void on_pong(const morvel_protocol::message::Pong& pong);
  void on_input(const morvel_protocol::message::InputEvent& event);
  Result<void> say_incompatible(transport::SerialLink& link, fsm::ConnectionManager& manager,
                                std::uint16_t device_major);

  void queue(activity::ActivityKind kind, std::optional<activity::ActivityDetail> detail = std::nullopt);

  // Configuration.
  SessionConfig config_;
  std::unique_ptr<nonce::NonceSource> nonces_;
  const catalog::Catalog& catalog_;
  // What a device that reports no identity is taken for, in this catalog.
  identity::DeviceIdentity legacy_identity_;

  // Link state.
  std::vector<std::uint8_t> receive_buffer_;
  bool discarding_ = false;
  std::uint16_t next_sequence_ = 0;
  std::optional<std::uint16_t> last_received_sequence_;

  // Handshake.
  bool hello_pending_ = false;
  morvel_protocol::message::Hello offer_;
  bool established_ = false;
  std::uint32_t session_id_ = 0;
  Capabilities negotiated_;
  std::uint32_t generation_ = 0;

  // Heartbeat.
  std::optional<std::uint32_t> ping_outstanding_;
  std::uint32_t unanswered_pings_ = 0;
  std::uint32_t now_ms_ = 0;
  base::clock::SteadyTime pump_started_{};
  std::optional<std::uint32_t> round_trip_ms_;
  std::optional<std::uint32_t> clock_offset_;
  std::optional<LastPong> last_pong_;

  // Device reports.
  std::optional<morvel_model::state::CompanionState> last_reported_state_;
  std::optional<std::uint32_t> free_memory_;
  std::optional<MascotReport> last_mascot_report_;
  std::optional<InternalsReport> internals_;
  std::optional<identity::DeviceIdentity> product_identity_;
  std::optional<BuildInfo> build_info_;

  // Counters, saturating.
  std::uint32_t malformed_frames_ = 0;
  std::uint32_t sequence_gaps_ = 0;
  std::uint32_t device_errors_ = 0;
  std::uint32_t dropped_inputs_ = 0;

  // Queues.
  std::deque<morvel_protocol::message::InputEvent> input_events_;
  std::vector<activity::SessionActivity> activities_;
};

}  // namespace device::session
