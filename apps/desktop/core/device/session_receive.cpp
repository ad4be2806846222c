// The receiving half of the session: cutting the byte stream into frames,
// sequence checks, and what each message from the device does.

#include <limits>
#include <type_traits>

#include "device/connection.hpp"
#include "device/session.hpp"
#include "morvel-protocol/codec.hpp"
#include "morvel-protocol/handshake.hpp"

namespace device::session {

namespace msg = morvel_protocol::message;
using activity::ActivityDetail;
using activity::ActivityKind;
using morvel_protocol::error::ErrorCategory;
using morvel_protocol::error::ProtocolError;

namespace {

// Counting stops at the maximum, so a long run of faults cannot wrap round to a small number that
// looks healthy.
void bump(std::uint32_t& counter) {
  if (counter < std::numeric_limits<std::uint32_t>::max()) ++counter;
}

// Groups decoder errors for the activity log. The switch names its errors without a default, so a
// compiler can warn when a new one is added; the return after it covers a value outside the
// enumerators.
activity::MalformedCategory malformed_category(ProtocolError error) {
  switch (error) {
    case ProtocolError::CrcMismatch: return activity::MalformedCategory::Checksum;
    case ProtocolError::UnsupportedMajor: return activity::MalformedCategory::Version;
    case ProtocolError::PayloadTooLarge:
    case ProtocolError::Serialization: return activity::MalformedCategory::Payload;
    case ProtocolError::Overflow:
    case ProtocolError::BadCobs:
    case ProtocolError::TooShort:
    case ProtocolError::BadMagic:
    case ProtocolError::LengthMismatch: return activity::MalformedCategory::Framing;
  }
  return activity::MalformedCategory::Framing;
}

// Chosen by the code alone. The message's category plays no part here, but dispatch stores it in
// the entry's detail beside the code, so an unknown code such as 9 can still be read there.
ActivityKind diagnostic_kind(std::uint16_t code) {
  switch (code) {
    case 1: return ActivityKind::DeviceDiagnosticFraming;
    case 2: return ActivityKind::DeviceDiagnosticChecksum;
    case 3: return ActivityKind::DeviceDiagnosticVersion;
    case 4: return ActivityKind::DeviceDiagnosticPayload;
    case 5: return ActivityKind::DeviceSequenceGap;
    case 6: return ActivityKind::DeviceDisplayFault;
    case 7: return ActivityKind::DeviceLinkLost;
    default: return ActivityKind::DeviceDiagnosticUnknown;
  }
}

// Chosen by category, unlike diagnostic_kind; the code goes into the entry's detail.
ActivityKind device_error_kind(ErrorCategory category) {
  switch (category) {
    case ErrorCategory::Timeout: return ActivityKind::DeviceTimedOut;
    case ErrorCategory::Busy: return ActivityKind::DeviceBusy;
    default: return ActivityKind::DeviceError;
  }
}

}  // namespace

// What one pump call hands down to its handlers. It holds references to the caller's link and
// manager, so it must not outlive that call.
struct Session::PumpContext {
  transport::SerialLink& link;
  fsm::ConnectionManager& manager;
  SendableState requested;
  // Set when a message ends the pump at once (the device's goodbye).
  std::optional<SessionError> stop;
};

Result<void> Session::pump(transport::SerialLink& link, fsm::ConnectionManager& manager, SendableState desired,
                           std::optional<SendableState> host_override) {
  // A host override, where present, takes the place of the desired state for this whole pump: in
  // what is requested from the device and in how its state reports are judged.
  PumpContext pump{link, manager, host_override.value_or(desired), std::nullopt};
  std::array<std::uint8_t, READ_CHUNK> chunk;
  // The limit keeps a device that sends without pause from holding the caller here. Bytes not yet
  // read stay in the link for the next pump.
  for (int read = 0; read < READS_PER_PUMP; ++read) {
    auto count = link.read(chunk);
    if (!count) {
      reset();
      return std::unexpected(SessionError{SessionError::Io{std::move(count.error())}});
    }
    if (*count == 0) return {};
    // The count is capped at the chunk's size, so a link that reports more than it was given room
    // for cannot lead to a read past the array.
    for (std::size_t i = 0; i < std::min(*count, chunk.size()); ++i) {
      // An error ends the pump in the middle of the chunk. The bytes after it have already left
      // the link and are dropped with the local array.
      if (auto handled = receive_byte(pump, chunk[i]); !handled) return handled;
    }
  }
  return {};
}

Result<void> Session::receive_byte(PumpContext& pump, std::uint8_t byte) {
  if (byte != 0) {
    if (discarding_) return {};
    // Tested before the byte is stored, so a piece of exactly RECEIVE_LIMIT bytes is still
    // accepted and the next byte is what condemns it.
    if (receive_buffer_.size() >= RECEIVE_LIMIT) {
      // Longer than any frame: drop it and skip to the next delimiter.
      receive_buffer_.clear();
      discarding_ = true;
      return {};
    }
    receive_buffer_.push_back(byte);
    return {};
  }

  Result<void> handled;
  // A zero ends the piece. Its result is held back until the buffer and the discard flag are
  // cleared, so the next piece starts fresh even when this one failed. An empty buffer means two
  // delimiters in a row and is skipped.
  if (!discarding_ && !receive_buffer_.empty()) handled = handle_piece(pump);
  receive_buffer_.clear();
  discarding_ = false;
  return handled;
}

Result<void> Session::handle_piece(PumpContext& pump) {
  // The piece is copied once, so that handling it may reset the session (and
  // with it the receive buffer) safely.
  const std::vector<std::uint8_t> piece = receive_buffer_;
  morvel_protocol::frame::FrameScratch scratch;
  auto decoded = morvel_protocol::codec::decode_message(piece, scratch, config_.supported_majors);
  if (!decoded) {
    // Taken out before counting: a sound frame of another protocol version is no malformed frame
    // and leads to the incompatibility answer.
    if (decoded.error() == ProtocolError::UnsupportedMajor) return handle_unsupported_major(pump, piece);
    count_malformed(piece, decoded.error());
    return {};
  }
  // Reached by decoded messages alone, so a malformed frame does not move the sequence. If 4 was
  // the last and 5 arrives damaged, 6 is entered as a gap of 1.
  if (!check_sequence(decoded->header.sequence)) return {};
  return dispatch(pump, decoded->header, decoded->message);
}

Result<void> Session::handle_unsupported_major(PumpContext& pump, std::span<const std::uint8_t> piece) {
  morvel_protocol::frame::FrameScratch scratch;
  // The failed message decoding returned just an error, so the frame layer is run again to get at
  // the header with the sequence and the device's major version.
  auto frame = morvel_protocol::frame::decode_frame(piece, scratch);
  if (!frame) return {};
  // No duplicate or gap check: the device speaks another protocol.
  last_received_sequence_ = frame->header.sequence;
  return say_incompatible(pump.link, pump.manager, frame->header.major);
}

Result<void> Session::say_incompatible(transport::SerialLink& link, fsm::ConnectionManager& manager,
                                       std::uint16_t device_major) {
  // Only the first such frame of a connection is answered: once the manager
  // has taken the device as incompatible it refuses the event.
  if (!manager.apply(fsm::ManagerEvent::HandshakeIncompatible{device_major})) return {};
  // The reset comes before the entry and the goodbye, so both stand whatever it clears. A failed
  // send becomes the pump's error; otherwise the pump reads on.
  reset();
  queue(ActivityKind::IncompatibleFirmware);
  return send(link, msg::Goodbye{msg::GOODBYE_UNSUPPORTED_MAJOR});
}

void Session::count_malformed(std::span<const std::uint8_t> piece, ProtocolError error) {
  bump(malformed_frames_);
  ActivityDetail::MalformedFrame detail{.category = malformed_category(error)};
  morvel_protocol::frame::FrameScratch scratch;
  // A second decoding, at the frame level, tells a bad frame from a bad message. With a wrong
  // checksum it fails too, and length and sequence stay empty, since a damaged header's numbers
  // would mean nothing.
  if (auto frame = morvel_protocol::frame::decode_frame(piece, scratch)) {
    // The frame is sound and only its message is not: say which frame it was.
    detail.payload_len = frame->header.length;
    detail.sequence = frame->header.sequence;
  }
  queue(ActivityKind::ProtocolMalformedFrame, detail);
}

// Returns whether the frame should be handled, and does its bookkeeping on the way. With no
// earlier sequence, whatever number comes first is taken as the start.
bool Session::check_sequence(std::uint16_t sequence) {
  if (last_received_sequence_) {
    const std::uint16_t last = *last_received_sequence_;
    // Compared with the last number alone. In 5, 6, 5 the second 5 is no repeat but a step back:
    // it is entered as a gap of 0xFFFE and handled again.
    if (sequence == last) return false;  // a repeated frame is handled once
    // The sum is computed as int, so after 0xFFFF it is 65536; the cast brings it back to 0, and
    // the wrap is no gap.
    const auto expected = static_cast<std::uint16_t>(last + 1);
    if (sequence != expected) {
      bump(sequence_gaps_);
      queue(ActivityKind::ProtocolSequenceGap,
            ActivityDetail::SequenceGap{static_cast<std::uint16_t>(sequence - expected)});
    }
  }
  last_received_sequence_ = sequence;
  return true;
}

Result<void> Session::dispatch(PumpContext& pump, const morvel_protocol::frame::FrameHeader& header,
                               const msg::Message& message) {
  // The branch is picked at compile time for each message type. Branches that send or end the
  // session return a result, which travels back through receive_byte to the pump; the others fall
  // through to success.
  return std::visit(
      [&](const auto& m) -> Result<void> {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, msg::HelloAck>) {
          return on_hello_ack(pump, header, m);
        } else if constexpr (std::is_same_v<M, msg::Goodbye>) {
          // Session and manager are both brought back to disconnected before the error goes out,
          // so the caller finds them in agreement. The error is what stops the pump from reading
          // on.
          reset();
          pump.manager.apply(fsm::ManagerEvent::PortRemoved{});
          return std::unexpected(SessionError{SessionError::DeviceGoodbye{}});
        } else if constexpr (std::is_same_v<M, msg::StateReport>) {
          on_state_report(pump, m.state);
        } else if constexpr (std::is_same_v<M, msg::Pong>) {
          on_pong(m);
        } else if constexpr (std::is_same_v<M, msg::HealthReport>) {
          free_memory_ = m.free_bytes;
        } else if constexpr (std::is_same_v<M, msg::Diagnostic>) {
          queue(diagnostic_kind(m.code), ActivityDetail::Diagnostic{m.code, m.category});
        } else if constexpr (std::is_same_v<M, msg::DeviceError>) {
          bump(device_errors_);
          queue(device_error_kind(m.category), ActivityDetail::Diagnostic{m.code, m.category});
        } else if constexpr (std::is_same_v<M, msg::MascotActionApplied>) {
          last_mascot_report_ = MascotReport{m.seed, m.applied_at_ms, m.action, m.personality};
          queue(ActivityKind::SocialActionApplied, ActivityDetail::Mascot{.personality = m.personality,
                                                                          .action = m.action,
                                                                          .seed = m.seed,
                                                                          .applied_at_ms = m.applied_at_ms});
        } else if constexpr (std::is_same_v<M, msg::Input>) {
          on_input(m.event);
        } else if constexpr (std::is_same_v<M, msg::Internals>) {
          // The session id must match as well, so a report meant for another session is not taken
          // for this one's. A newer report replaces the older.
          if (capability_in_use(Capabilities::DEVICE_INTERNALS_V1) && m.session_id == session_id_) {
            internals_ = InternalsReport{m.internals, pump_started_};
          }
        } else if constexpr (std::is_same_v<M, msg::ProductIdentity>) {
          return on_product_identity(pump, m);
        } else if constexpr (std::is_same_v<M, msg::BuildInfo>) {
          // The first report of a session is kept and later ones are ignored, in contrast to the
          // internals above.
          if (established_ && negotiated_.contains(Capabilities::BUILD_INFO_V1) && m.session_id == session_id_ &&
              !build_info_) {
            build_info_ = m;
          }
        }
        // Everything else is the companion's own kind of message: ignored.
        return {};
      },
      message);
}

Result<void> Session::on_hello_ack(PumpContext& pump, const morvel_protocol::frame::FrameHeader& header,
                                   const msg::HelloAck& ack) {
  // Cleared once an ack is accepted, so a second ack cannot renegotiate a running session.
  if (!hello_pending_) return {};
  const auto decision =
      morvel_protocol::handshake::evaluate_hello_ack(offer_, ack, header.major, header.minor, config_.protocol.major,
                                                     config_.protocol.minor, config_.supported_majors);

  if (std::holds_alternative<morvel_protocol::handshake::NonceMismatch>(decision)) {
    // An answer to some other Hello: this handshake cannot complete.
    reset();
    pump.manager.apply(fsm::ManagerEvent::HandshakeTimeout{});
    queue(ActivityKind::HandshakeTimedOut);
    return {};
  }
  if (const auto* incompatible = std::get_if<morvel_protocol::handshake::Incompatible>(&decision)) {
    // Done here as well as in say_incompatible, which returns before its own reset if the manager
    // refuses the event. The decision is a local, so its device_major outlives the reset.
    reset();
    return say_incompatible(pump.link, pump.manager, incompatible->device_major);
  }

  const auto& accepted = std::get<morvel_protocol::handshake::Accepted>(decision);
  established_ = true;
  // Our own nonce becomes the session id, against which later identity, internals and build
  // reports are checked.
  session_id_ = offer_.nonce;
  hello_pending_ = false;
  const connection::ConnectedDevice device = connection::summarize(ack, header.major, header.minor);
  pump.manager.apply(fsm::ManagerEvent::HandshakeOk{device});
  negotiated_ = accepted.capabilities;
  queue(ActivityKind::HandshakeSucceeded);
  queue(ActivityKind::DeviceNegotiated, ActivityDetail::Negotiated{.firmware_version = device.firmware_version,
                                                                   .protocol_version = device.protocol_version,
                                                                   .device_id_hash_short = device.device_id_hash_short,
                                                                   .capabilities = negotiated_.bits()});

  // The confirmation goes out before a state request, so the device hears the agreed minor version
  // and capabilities first. If it cannot be sent, no state is requested.
  if (auto sent = send(pump.link, msg::HelloConfirm{accepted.minor, accepted.capabilities}); !sent) return sent;
  // When the state cannot be synced yet, the request is left to on_product_identity, which asks
  // again once the identity is in.
  if (can_sync_state()) return request_state(pump.link, pump.requested);
  return {};
}

Result<void> Session::on_product_identity(PumpContext& pump, const msg::ProductIdentity& report) {
  // Needs an established session, the negotiated capability and a matching session id. The last
  // test lets just the first report through, so a repeated one neither changes the identity nor
  // sends another state request.
  if (!established_ || !negotiated_.contains(Capabilities::PRODUCT_IDENTITY_V1) ||
      report.session_id != session_id_ || product_identity_) {
    return {};
  }
  // Stored one above the wire's value: 0 is the legacy identity, which no
  // device reports.
  product_identity_ = identity::DeviceIdentity{
      .hw_rev = report.hardware_revision,
      .product = report.product,
      .board = report.board,
      .source = static_cast<identity::IdentitySource>(static_cast<std::uint8_t>(report.source) + 1),
  };
  // The identity may be what the state sync was waiting for.
  if (can_sync_state()) return request_state(pump.link, pump.requested);
  return {};
}

void Session::on_state_report(const PumpContext& pump, morvel_model::state::CompanionState state) {
  // The stored state is empty until a report arrives, and an empty optional equals no state, so
  // the first report is entered. An entry marks a change in what the device reports, not in what
  // was requested.
  if (last_reported_state_ == state) return;
  last_reported_state_ = state;
  const bool as_requested = state == morvel_model::state::companion_state(pump.requested);
  queue(as_requested ? ActivityKind::StateSynchronized : ActivityKind::DeviceStateObserved,
        ActivityDetail::StateObserved{state});
}

void Session::on_pong(const msg::Pong& pong) {
  unanswered_pings_ = 0;
  // Unsigned subtraction stays right across the clock's wrap: 0x10 - 0xFFFFFFF0 is 0x20. An echo
  // slightly ahead of our clock gives a huge value, which fails the 500 ms test below.
  const std::uint32_t elapsed = now_ms_ - pong.echo_ms;
  if (ping_outstanding_ && *ping_outstanding_ == pong.echo_ms) {
    round_trip_ms_ = elapsed;
    // Cleared so that a second pong with the same echo cannot measure the round trip again.
    ping_outstanding_.reset();
  }
  last_pong_ = LastPong{pump_started_, pong.device_ms};
  // Only a quick answer says where the device's clock stands: half the round
  // trip is the guess for when the device read its clock.
  if (elapsed <= 500) clock_offset_ = pong.device_ms + elapsed / 2 - now_ms_;
}

void Session::on_input(const msg::InputEvent& event) {
  using Kind = morvel_model::input::InputSource::Kind;
  // Holds for input of every kind. Events refused here or by the flags below are not counted in
  // dropped_inputs_, which counts those pushed out of a full queue.
  if (!capability_in_use(Capabilities::PHYSICAL_INPUT_V1)) return;
  Capabilities needed;
  switch (event.source.kind) {
    case Kind::RotaryTurn: break;
    case Kind::KnobButton: needed = Capabilities::BUTTON_INPUT_V1; break;
    case Kind::Button: needed = Capabilities::CONTEXT_BUTTONS_V1; break;
    case Kind::HeldRotaryTurn: needed = Capabilities::BUTTON_INPUT_V1 | Capabilities::HELD_ROTATION_V1; break;
  }
  // Added to what the source already needs: a double press of the knob takes both the button flag
  // and this one.
  if (event.phase.kind == morvel_model::input::InputPhase::Kind::DoublePress) {
    needed = needed | Capabilities::DOUBLE_PRESS_V1;
  }
  if (!negotiated_.contains(needed)) return;
  // Room is made before the new event goes in, so the queue does not grow past its limit and the
  // newest input survives if nobody takes the events in time.
  if (input_events_.size() >= INPUT_QUEUE_LIMIT) {
    input_events_.pop_front();
    bump(dropped_inputs_);
  }
  input_events_.push_back(event);
}

}  // namespace device::session
