/*
 * Keeps the companion's side of a session with the device over a serial link. Opening clears what
 * the last session left, draws a fresh nonce and sends a Hello; the messages after it go out
 * through one send routine that numbers, encodes and writes them whole. Most senders first pass a
 * gate that needs an established session, an identity the catalog resolves and the negotiated
 * capability, and they return false when it is shut. A failed send resets the session, so the
 * caller has to open it again. Activities collect in a queue until the caller takes them.
 */
#include "device/session.hpp"

#include <limits>
#include <utility>

#include "morvel-protocol/codec.hpp"

namespace device::session {

namespace msg = morvel_protocol::message;
using activity::ActivityKind;

namespace {

constexpr std::uint32_t U32_MAX = std::numeric_limits<std::uint32_t>::max();

}  // namespace

Session::Session(std::unique_ptr<nonce::NonceSource> nonces, SessionConfig config, const catalog::Catalog& catalog)
    : config_(std::move(config)),
      nonces_(std::move(nonces)),
      catalog_(catalog),
      legacy_identity_(identity::DeviceIdentity::legacy(catalog)) {
  receive_buffer_.reserve(RECEIVE_LIMIT);
}

Result<void> Session::open(transport::SerialLink& link, fsm::ConnectionManager& manager) {
  // A manager that is not waiting for a port keeps its state; the session
  // starts anyway, and the handshake's own events decide.
  manager.apply(fsm::ManagerEvent::PortOpened{});

  // Generation 0 means "no session yet"; after the last value it starts over at 1.
  generation_ = generation_ == U32_MAX ? 1 : generation_ + 1;

  // The reset covers what ends with a session. The counters below are cleared only here, so they
  // can still be read after a close or a failed send.
  reset();
  last_received_sequence_.reset();
  malformed_frames_ = 0;
  sequence_gaps_ = 0;
  device_errors_ = 0;
  activities_.clear();

  auto nonce = nonces_->next_nonce();
  if (!nonce) {
    // Replaces the list, so this is the one activity reported for the attempt. No Hello is
    // pending, but the generation has already moved on.
    activities_.assign(1, {ActivityKind::SessionNonceUnavailable, std::nullopt});
    return std::unexpected(SessionError{SessionError::NonceUnavailable{std::move(nonce.error())}});
  }

  // Set before the send, because a failed send resets the session and thereby clears the flag
  // again. Set afterwards, it would need its own handling of that failure.
  hello_pending_ = true;
  offer_ = msg::Hello{.major = config_.companion.major,
                      .minor = config_.companion.minor,
                      .patch = config_.companion.patch,
                      .capabilities = config_.offered,
                      .nonce = *nonce};
  if (auto sent = send(link, offer_); !sent) return sent;

  // Queued only once the whole Hello is written; a failed send leaves no activities behind.
  queue(ActivityKind::ConnectionOpened);
  queue(ActivityKind::HandshakeStarted);
  return {};
}

// Returns success only when the link has taken the entire frame. Each failure resets the session
// before the error is returned, so callers must not count on negotiated state afterwards.
Result<void> Session::send(transport::SerialLink& link, const msg::Message& message) {
  morvel_protocol::frame::WireBuffer wire;
  auto encoded = morvel_protocol::codec::encode_message(message, config_.protocol.major, config_.protocol.minor,
                                                        next_sequence_, wire);
  if (!encoded) {
    reset();
    return std::unexpected(SessionError{SessionError::Encode{encoded.error()}});
  }
  // The number is used up once encoding succeeds, even if the write then fails. It runs on from
  // one session to the next, since neither open nor reset touches it.
  ++next_sequence_;

  std::span<const std::uint8_t> rest = std::span<const std::uint8_t>(wire).first(*encoded);
  while (!rest.empty()) {
    auto written = link.write(rest);
    if (!written) {
      reset();
      return std::unexpected(SessionError{SessionError::Io{std::move(written.error())}});
    }
    // A write that takes nothing without an error would keep this loop going forever, so it counts
    // as a failure.
    if (*written == 0) {
      reset();
      return std::unexpected(SessionError{SessionError::WriteZero{}});
    }
    // The min keeps subspan within its bounds should a link report more bytes than it was offered.
    rest = rest.subspan(std::min(*written, rest.size()));
  }
  return {};
}

// Before the session is established this writes nothing, resets nothing and reports success.
Result<void> Session::close(transport::SerialLink& link, std::uint8_t reason) {
  if (!established_) return {};
  // Starts out as success, so a reason that is held back still closes normally. Reason 4, for
  // example, is sent only if the device negotiated HOST_TAKEOVERS_V1 and its identity resolves;
  // reason 2 needs neither.
  Result<void> sent;
  // Take-over reasons mean something only to devices that announced them.
  const bool may_say = reason <= 2 || (identity_resolves() && negotiated_.contains(Capabilities::HOST_TAKEOVERS_V1));
  if (may_say) sent = send(link, msg::Goodbye{reason});
  // Must follow the send and the check above, since it wipes the negotiated capabilities and the
  // identity they rely on.
  reset();
  return sent;
}

// Leaves the generation, the session id, the sequence counter and the queued activities alone. The
// old session id does not get out through the gated senders, as established_ is now false.
void Session::reset() {
  established_ = false;
  hello_pending_ = false;
  negotiated_ = Capabilities();
  input_events_.clear();
  receive_buffer_.clear();
  discarding_ = false;
  last_reported_state_.reset();
  last_mascot_report_.reset();
  ping_outstanding_.reset();
  round_trip_ms_.reset();
  unanswered_pings_ = 0;
  clock_offset_.reset();
  free_memory_.reset();
  last_pong_.reset();
  internals_.reset();
  product_identity_.reset();
  build_info_.reset();
}

void Session::set_clock(std::uint32_t now_ms, base::clock::SteadyTime pump_started) {
  now_ms_ = now_ms;
  pump_started_ = pump_started;
}

void Session::note_ping(std::uint32_t ms) {
  // Stops at the maximum: wrapping to 0 would look as if every ping had been answered.
  if (unanswered_pings_ < U32_MAX) ++unanswered_pings_;
  ping_outstanding_ = ms;
}

std::optional<identity::DeviceIdentity> Session::catalog_identity() const {
  // Empty until the device's identity is known, which keeps the gate shut. A device without this
  // capability gets the legacy identity instead.
  if (negotiated_.contains(Capabilities::PRODUCT_IDENTITY_V1)) return product_identity_;
  return legacy_identity_;
}

bool Session::identity_resolves() const {
  const auto identity = catalog_identity();
  return identity && identity::resolves(catalog_, *identity);
}

bool Session::can_sync_state() const {
  // A device that negotiated nothing but its identity has no states to sync.
  return established_ && identity_resolves() && negotiated_ != Capabilities::PRODUCT_IDENTITY_V1;
}

bool Session::capability_in_use(Capabilities capability) const {
  return established_ && identity_resolves() && negotiated_.contains(capability);
}

// False means that the gate was shut and nothing was written, true that the message went out
// whole, and an error that the send failed and the session was reset.
Result<bool> Session::send_gated(transport::SerialLink& link, Capabilities capability, const msg::Message& message) {
  if (!capability_in_use(capability)) return false;
  if (auto sent = send(link, message); !sent) return std::unexpected(std::move(sent.error()));
  return true;
}

// Not gated, so the caller decides whether the device can be asked.
Result<void> Session::request_state(transport::SerialLink& link, SendableState requested) {
  return send(link, msg::StateRequest{.state = requested, .extra = std::nullopt});
}

Result<bool> Session::send_status(transport::SerialLink& link, const morvel_model::desk::DeskStatus& status) {
  return send_gated(link, Capabilities::DESK_STATUS_V1, msg::DeskStatus{session_id_, status});
}

Result<bool> Session::send_feedback(transport::SerialLink& link, morvel_model::desk::ActionKind kind,
                                    morvel_model::desk::FeedbackKind feedback) {
  using morvel_model::desk::FeedbackKind;
  // Devices that cannot show a quiet result show it as unknown.
  if (feedback == FeedbackKind::Quiet && !negotiated_.contains(Capabilities::QUIET_ACK_V1)) {
    feedback = FeedbackKind::Unverified;
  }
  return send_gated(link, Capabilities::ACTION_FEEDBACK_V1, msg::ActionFeedback{session_id_, kind, feedback});
}

Result<bool> Session::send_mic_state(transport::SerialLink& link, const morvel_model::desk::MicState& state) {
  return send_gated(link, Capabilities::MIC_STATE_V1, msg::MicState{session_id_, state});
}

Result<bool> Session::send_media_info(transport::SerialLink& link,
                                      const std::optional<morvel_model::desk::MediaInfo>& info) {
  return send_gated(link, Capabilities::MEDIA_INFO_V1, msg::MediaInfo{session_id_, info});
}

Result<bool> Session::request_internals(transport::SerialLink& link) {
  return send_gated(link, Capabilities::DEVICE_INTERNALS_V1, msg::RequestInternals{session_id_});
}

Result<bool> Session::play_mascot_action(transport::SerialLink& link, const fsm::ConnectionManager& manager,
                                         morvel_model::mascot::MascotAction action,
                                         morvel_model::mascot::MascotPersonality personality, std::uint32_t seed) {
  // The manager must also report Connected; an open gate alone is not enough.
  if (manager.state() != morvel_model::connection::ConnectionState::Connected) return false;
  return send_gated(link, Capabilities::MASCOT_INTERACTION, msg::PlayMascotAction{action, personality, seed});
}

Result<bool> Session::send_buddy_settings(transport::SerialLink& link,
                                          morvel_model::mascot::MascotPersonality personality, bool enabled,
                                          std::uint8_t brightness) {
  return send_gated(link, Capabilities::IDLE_LIFE_V1,
                    msg::MascotSettings{session_id_, personality, enabled, brightness});
}

Result<bool> Session::send_control_labels(transport::SerialLink& link,
                                          const morvel_model::desk::ControlLabels& labels) {
  return send_gated(link, Capabilities::CONTROL_LABELS_V1, msg::ControlLabels{session_id_, labels});
}

Result<bool> Session::send_presentations(transport::SerialLink& link, std::span<const msg::Presentation> presentations) {
  // Checked once for the whole batch, so an empty batch returns true without writing. If a send
  // fails midway, the earlier presentations have already gone out.
  if (!capability_in_use(Capabilities::PRESENTATION_V1)) return false;
  for (const msg::Presentation& presentation : presentations) {
    if (auto sent = send(link, presentation); !sent) return std::unexpected(std::move(sent.error()));
  }
  return true;
}

std::vector<msg::InputEvent> Session::take_input_events() {
  std::vector<msg::InputEvent> taken(input_events_.begin(), input_events_.end());
  input_events_.clear();
  return taken;
}

// Leaves the queue empty, so each activity is handed out once. Activities survive a reset, but the
// next open discards those not yet taken.
std::vector<activity::SessionActivity> Session::take_activities() { return std::exchange(activities_, {}); }

void Session::queue(ActivityKind kind, std::optional<activity::ActivityDetail> detail) {
  activities_.push_back({kind, std::move(detail)});
}

}  // namespace device::session
