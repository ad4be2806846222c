#include "device_sim/device.hpp"

#include <fmt/format.h>

#include "morvel-protocol/codec.hpp"
#include "morvel-protocol/frame.hpp"

namespace device_sim {

namespace frame = morvel_protocol::frame;
namespace codec = morvel_protocol::codec;
using morvel_protocol::error::name;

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
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(up).count());
}

void Device::reboot() {
  piece_.clear();
  discarding_ = false;
  next_sequence_ = 0;
  session_.reset();
  booted_ = std::chrono::steady_clock::now();
}

void Device::receive(std::span<const std::uint8_t> bytes, Output& out) {
  for (std::uint8_t byte : bytes) {
    if (byte != 0) {
      if (discarding_) continue;
      if (piece_.size() >= frame::MAX_WIRE_SIZE) {
        piece_.clear();
        discarding_ = true;
        out.events.push_back("malformed Overflow");
        continue;
      }
      piece_.push_back(byte);
      continue;
    }
    if (!discarding_ && !piece_.empty()) handle_piece(out);
    piece_.clear();
    discarding_ = false;
  }
}

void Device::handle_piece(Output& out) {
  frame::FrameScratch scratch{};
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

void Device::handle(const message::Message& received, Output& out) {
  if (const auto* hello = std::get_if<message::Hello>(&received)) {
    out.events.push_back(fmt::format("hello nonce={} caps=0x{:x} version={}.{}.{}", hello->nonce,
                                     hello->capabilities.bits(), hello->major, hello->minor, hello->patch));
    if (faults.silent) return;
    session_ = hello->nonce;
    message::HelloAck ack;
    ack.capabilities = settings.capabilities;
    ack.device_id = settings.device_id;
    ack.firmware = settings.firmware;
    ack.nonce = faults.wrong_nonce ? hello->nonce ^ 0x5A5A5A5Au : hello->nonce;
    send(ack, out);
  } else if (const auto* confirm = std::get_if<message::HelloConfirm>(&received)) {
    out.events.push_back(
        fmt::format("confirm minor={} caps=0x{:x}", confirm->minor, confirm->capabilities.bits()));
    if (faults.silent || !session_ || !settings.identity) return;
    if (!confirm->capabilities.contains(message::Capabilities::PRODUCT_IDENTITY_V1)) return;
    message::ProductIdentity identity;
    identity.session_id = *session_;
    identity.product = settings.identity->product;
    identity.board = settings.identity->board;
    identity.source = message::IdentitySource::Build;
    send(identity, out);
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
    report.state = static_cast<morvel_model::state::CompanionState>(state + 1);
    send(report, out);
  } else if (const auto* goodbye = std::get_if<message::Goodbye>(&received)) {
    out.events.push_back(fmt::format("goodbye reason={}", goodbye->reason));
    session_.reset();
  } else {
    out.events.push_back("message " + variant_name(received));
  }
}

std::vector<std::uint8_t> Device::encode(const message::Message& message) {
  frame::WireBuffer wire{};
  auto length = codec::encode_message(message, settings.major, settings.minor, next_sequence_, wire);
  if (!length) return {};
  ++next_sequence_;
  last_frame_.assign(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(*length));
  return last_frame_;
}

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
  if (bytes.size() < 2) return;
  auto& victim = bytes[bytes.size() - 2];
  victim = victim == 0x01 ? 0x03 : static_cast<std::uint8_t>(victim ^ 0x01);
  out.bytes.insert(out.bytes.end(), bytes.begin(), bytes.end());
  out.events.push_back("sent corrupt");
}

void Device::repeat_last(Output& out) {
  if (last_frame_.empty()) return;
  out.bytes.insert(out.bytes.end(), last_frame_.begin(), last_frame_.end());
  out.events.push_back("sent repeat");
}

}  // namespace device_sim
