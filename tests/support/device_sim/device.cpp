/*
 * Plays the device's end of the protocol in memory, turning received bytes into reply bytes and
 * event lines that a test can read. Input is cut at zero bytes into pieces; each piece is decoded,
 * logged and answered according to its message type. Replies share one encoding step, which
 * numbers the frames and remembers the latest one. A Hello opens a session, and only a
 * HelloConfirm after it can release the product identity. Faults suppress or falsify answers,
 * while the log still records what arrived.
 */
#include "device_sim/device.hpp"

#include <fmt/format.h>

#include "morvel-protocol/codec.hpp"
#include "morvel-protocol/frame.hpp"

namespace device_sim {

namespace frame = morvel_protocol::frame;
namespace codec = morvel_protocol::codec;
using morvel_protocol::error::name;

// The names are looked up by variant index, so they must stand in the order of the message's
// alternatives. The assertion notices a missing name but not two that are swapped.
std::string variant_name(const message::Message& message) {
  static constexpr const char* NAMES[] = {
      "Hello",         "HelloAck",       "HelloConfirm",   "Goodbye",        "StateRequest",
      "StateReport",   "Ping",           "Pong",           "HealthReport",   "Diagnostic",
      "DeviceError",   "PlayMascotAction", "MascotActionApplied", "Input",     "Presentation",
      "DeskStatus",    "ActionFeedback", "MediaInfo",      "ControlLabels",  "RequestInternals",
      "Internals",     "MascotSettings", "MicState",       "ProductIdentity", "BuildInfo",
  };
  static_assert(std::size(NAMES) == message::MESSAGE_VARIANT_COUNT);
  return NAMES[message.index()];
}

std::uint32_t Device::uptime_ms() const {
  const auto up = std::chrono::steady_clock::now() - booted_;
  // The 32-bit result wraps to 0 after 2^32 ms, about 49.7 days.
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(up).count());
}

morvel_model::internals::DeviceInternals Device::internals() const {
  // A small board's figures, fixed so tests can look for them.
  morvel_model::internals::DeviceInternals report;
  report.ram_total_bytes = 327680;
  report.ram_free_bytes = 40960;
  report.fps = 30;
  report.uptime_ms = uptime_ms();
  return report;
}

// Settings, faults and last_frame_ survive, so repeat_last can still send a frame from before the
// reset. A half-received piece is dropped.
void Device::reboot() {
  piece_.clear();
  discarding_ = false;
  next_sequence_ = 0;
  session_.reset();
  identity_negotiated_ = false;
  identity_told_.reset();
  booted_ = std::chrono::steady_clock::now();
}

void Device::send_identity(Output& out) {
  // Both the confirm handler and report_identity come through here, so this check alone keeps the
  // identity to one report per negotiated session.
  if (!session_ || !identity_negotiated_ || !settings.identity || identity_told_) return;
  message::ProductIdentity identity;
  identity.session_id = *session_;
  identity.product = settings.identity->product;
  identity.board = settings.identity->board;
  identity.source = message::IdentitySource::Build;
  send(identity, out);
  identity_told_ = settings.identity;
}

// True does not promise that anything was sent: a silent device, or one whose session has not
// negotiated identities, returns true as well. Once an identity was told, nothing more is sent and
// the result only says whether the settings still match it.
bool Device::report_identity(Output& out) {
  if (faults.silent) return true;
  if (identity_told_) {
    return settings.identity && settings.identity->product == identity_told_->product &&
           settings.identity->board == identity_told_->board;
  }
  send_identity(out);
  return true;
}

// piece_ and discarding_ outlive the call, so a frame may arrive in parts: 05 06 in one call and
// 07 00 in the next give one piece of three bytes.
void Device::receive(std::span<const std::uint8_t> bytes, Output& out) {
  for (std::uint8_t byte : bytes) {
    if (byte != 0) {
      if (discarding_) continue;
      // Checked before the byte is added, so a piece of exactly MAX_WIRE_SIZE bytes is still
      // accepted. The next nonzero byte drops it, logs one overflow, and the rest is skipped up to
      // the next zero.
      if (piece_.size() >= frame::MAX_WIRE_SIZE) {
        piece_.clear();
        discarding_ = true;
        out.events.push_back("malformed Overflow");
        continue;
      }
      piece_.push_back(byte);
      continue;
    }
    // Zeros in a row make empty pieces, which are passed over without an event. The zero that ends
    // an overlong piece only ends the skipping.
    if (!discarding_ && !piece_.empty()) handle_piece(out);
    piece_.clear();
    discarding_ = false;
  }
}

void Device::handle_piece(Output& out) {
  frame::FrameScratch scratch{};
  // Only the device's own major is accepted, so changing settings.major is enough to make the two
  // sides incompatible.
  const std::uint16_t supported[] = {settings.major};
  auto decoded = codec::decode_message(piece_, scratch, supported);
  if (!decoded) {
    out.events.push_back(fmt::format("malformed {}", name(decoded.error())));
    // A device that cannot read the companion's protocol says so in its own:
    // a version diagnostic framed with its own major.
    if (decoded.error() == morvel_protocol::error::ProtocolError::UnsupportedMajor && !faults.silent) {
      send(message::Diagnostic{morvel_protocol::error::ErrorCategory::Version, 3}, out);
    }
    return;
  }
  handle(decoded->message, out);
}

// Each branch logs the message before it looks at the faults, so a test can see that a silent
// device did receive it.
void Device::handle(const message::Message& received, Output& out) {
  if (const auto* hello = std::get_if<message::Hello>(&received)) {
    out.events.push_back(fmt::format("hello nonce={} caps=0x{:x} version={}.{}.{}", hello->nonce,
                                     hello->capabilities.bits(), hello->major, hello->minor, hello->patch));
    if (faults.silent) return;
    // The session keeps the nonce as received, even when the answer below carries a wrong one. A
    // second Hello replaces the session and forgets what the earlier one negotiated.
    session_ = hello->nonce;
    identity_negotiated_ = false;
    identity_told_.reset();
    message::HelloAck ack;
    ack.capabilities = settings.capabilities;
    ack.device_id = settings.device_id;
    ack.firmware = settings.firmware;
    // XOR with a nonzero constant changes any nonce, so the answer cannot match by chance; nonce 0
    // is answered with 0x5A5A5A5A.
    ack.nonce = faults.wrong_nonce ? hello->nonce ^ 0x5A5A5A5Au : hello->nonce;
    send(ack, out);
  } else if (const auto* confirm = std::get_if<message::HelloConfirm>(&received)) {
    out.events.push_back(
        fmt::format("confirm minor={} caps=0x{:x}", confirm->minor, confirm->capabilities.bits()));
    // A confirm without a Hello before it is logged but opens nothing.
    if (faults.silent || !session_) return;
    identity_negotiated_ = confirm->capabilities.contains(message::Capabilities::PRODUCT_IDENTITY_V1);
    // Cleared so that a repeated confirm in the same session sends the identity again.
    identity_told_.reset();
    send_identity(out);
  } else if (const auto* ping = std::get_if<message::Ping>(&received)) {
    out.events.push_back(fmt::format("ping ms={}", ping->ms));
    if (faults.silent || !faults.pongs) return;
    send(message::Pong{ping->ms, uptime_ms()}, out);
  } else if (const auto* request = std::get_if<message::StateRequest>(&received)) {
    const auto state = static_cast<unsigned>(request->state);
    out.events.push_back(fmt::format("state-request state={}", state));
    if (faults.silent) return;
    // The device takes the requested state; its report counts from booting (0).
    message::StateReport report;
    // A requested state of 0 is therefore reported as 1.
    report.state = static_cast<morvel_model::state::CompanionState>(state + 1);
    send(report, out);
  } else if (std::holds_alternative<message::RequestInternals>(received)) {
    out.events.push_back("internals-request");
    if (faults.silent || !session_) return;
    send(message::Internals{*session_, internals()}, out);
  } else if (const auto* goodbye = std::get_if<message::Goodbye>(&received)) {
    out.events.push_back(fmt::format("goodbye reason={}", goodbye->reason));
    // Clearing the session is enough: identity and internals reports both require one, whatever
    // identity_negotiated_ still says.
    session_.reset();
  } else {
    out.events.push_back("message " + variant_name(received) + describe(received));
  }
}

namespace {

template <class T>
std::string optional_number(const std::optional<T>& value) {
  // Through the cast a bool prints as 1 or 0 and an enum as its number. The dash keeps a missing
  // value apart from a real 0.
  return value ? fmt::format("{}", static_cast<unsigned>(*value)) : std::string("-");
}

}  // namespace

// Texts begin with a blank because the caller appends them directly to the variant's name.
std::string describe(const message::Message& received) {
  if (const auto* feedback = std::get_if<message::ActionFeedback>(&received)) {
    return fmt::format(" kind={} result={}", static_cast<unsigned>(feedback->kind),
                       static_cast<unsigned>(feedback->feedback));
  }
  if (const auto* presentation = std::get_if<message::Presentation>(&received)) {
    std::string value = "-";
    // Joined as percent, source and limit flag, so 40 percent from source 1 below the limit reads
    // 40/1/0.
    if (presentation->value) {
      value = fmt::format("{}/{}/{}", presentation->value->percent, static_cast<unsigned>(presentation->value->source),
                          presentation->value->at_limit ? 1 : 0);
    }
    return fmt::format(" revision={} primary={} value={} duration={}", presentation->revision,
                       static_cast<unsigned>(presentation->primary), value, presentation->duration_ms);
  }
  if (const auto* status = std::get_if<message::DeskStatus>(&received)) {
    const auto& s = status->status;
    const std::string clock = s.clock ? fmt::format("{:02}:{:02}", s.clock->hour, s.clock->minute) : "-";
    return fmt::format(" mode={} clock={} volume={} muted={} media={} cpu={} ram={} high={}",
                       static_cast<unsigned>(s.mode), clock, optional_number(s.volume), optional_number(s.muted),
                       optional_number(s.media), optional_number(s.cpu), optional_number(s.ram), s.high_load ? 1 : 0);
  }
  if (const auto* media = std::get_if<message::MediaInfo>(&received)) {
    if (!media->info) return " none";
    return fmt::format(" title=\"{}\" artist=\"{}\"", media->info->title.text(), media->info->artist.text());
  }
  if (const auto* labels = std::get_if<message::ControlLabels>(&received)) {
    const auto& l = labels->labels;
    return fmt::format(" profile=\"{}\" turn=\"{}\" press=\"{}\" hold=\"{}\" b1=\"{}\" b2=\"{}\" b3=\"{}\" pinned={} mood={}",
                       l.profile.text(), l.knob_turn.text(), l.knob_press.text(), l.knob_hold.text(),
                       l.button1.text(), l.button2.text(), l.button3.text(), l.pinned ? 1 : 0,
                       static_cast<unsigned>(l.mood));
  }
  if (const auto* mic = std::get_if<message::MicState>(&received)) {
    return fmt::format(" muted={} in_use={}", optional_number(mic->state.muted), optional_number(mic->state.in_use));
  }
  if (const auto* settings = std::get_if<message::MascotSettings>(&received)) {
    return fmt::format(" personality={} self_play={} brightness={}", static_cast<unsigned>(settings->personality),
                       settings->self_play ? 1 : 0, settings->brightness);
  }
  if (const auto* play = std::get_if<message::PlayMascotAction>(&received)) {
    return fmt::format(" action={}", static_cast<unsigned>(play->action));
  }
  return {};
}

// An empty result means the message could not be encoded; the sequence number and last_frame_ then
// stay as they were. After 65535 the number wraps to 0.
std::vector<std::uint8_t> Device::encode(const message::Message& message) {
  frame::WireBuffer wire{};
  auto length = codec::encode_message(message, settings.major, settings.minor, next_sequence_, wire);
  if (!length) return {};
  ++next_sequence_;
  last_frame_.assign(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(*length));
  return last_frame_;
}

// Does not look at faults.silent; the handlers do that before they call, so a test can still send
// from a silent device.
void Device::send(const message::Message& message, Output& out) {
  auto bytes = encode(message);
  if (bytes.empty()) {
    out.events.push_back("unencodable " + variant_name(message));
    return;
  }
  out.bytes.insert(out.bytes.end(), bytes.begin(), bytes.end());
  out.events.push_back("sent " + variant_name(message));
}

void Device::send_corrupt(Output& out) {
  // Encode a sound frame, then flip a bit of its last stuffed byte (part of
  // the checksum) without making it 0x00, which would split the frame.
  auto bytes = encode(message::HealthReport{4096});
  // Also covers a failed encoding, whose empty result would make the index below wrap.
  if (bytes.size() < 2) return;
  auto& victim = bytes[bytes.size() - 2];
  // The final byte is the delimiter, so the one before it is changed. 0x02 becomes 0x03, but 0x01
  // would become 0x00 and is set to 0x03 instead. Only this copy is damaged; last_frame_ keeps the
  // sound bytes.
  victim = victim == 0x01 ? 0x03 : static_cast<std::uint8_t>(victim ^ 0x01);
  out.bytes.insert(out.bytes.end(), bytes.begin(), bytes.end());
  out.events.push_back("sent corrupt");
}

// Bypasses encode, so next_sequence_ does not move. Before the first encoded frame there is
// nothing to repeat, and no event is logged.
void Device::repeat_last(Output& out) {
  if (last_frame_.empty()) return;
  out.bytes.insert(out.bytes.end(), last_frame_.begin(), last_frame_.end());
  out.events.push_back("sent repeat");
}

}  // namespace device_sim
