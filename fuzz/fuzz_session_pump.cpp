// The session's receiving side over an in-memory link: cutting the byte
// stream into frames, sequence checks, dispatch of every message, the
// handshake's decisions, resets and reopened sessions, in whatever order the
// input asks for.
//
// The input is a list of steps, each led by one byte whose low three bits
// pick the step and whose upper bits size it:
//   0  raw bytes from the device (as they come, delimiters or not), then a pump
//   1  a sound frame (major, minor and sequence from the input) carrying the
//      next bytes as its payload, then a pump: random payloads reach the
//      message layer without having to guess a checksum
//   2  the device's answer to the Hello just sent (nonce right, or wrong when
//      the size bits say so) with capabilities and a frame major from the
//      input, then a pump
//   3  open a fresh session (a new Hello)
//   4  close with a reason from the input
//   5  reset
//   6  a ping noted and sent, and the clock moved on
//   7  drain the queues
// After every step the session must still hold together; any breach aborts.
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "device/fsm.hpp"
#include "device/session.hpp"
#include "morvel-protocol/codec.hpp"
#include "morvel-protocol/frame.hpp"
#include "support/memory_link.hpp"

namespace {

namespace msg = morvel_protocol::message;
using device::session::Capabilities;

class Input {
 public:
  explicit Input(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool empty() const { return at_ >= bytes_.size(); }
  std::uint8_t byte() { return empty() ? 0 : bytes_[at_++]; }
  std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | (byte() << 8)); }
  std::uint32_t u32() { return u16() | (static_cast<std::uint32_t>(u16()) << 16); }
  std::span<const std::uint8_t> take(std::size_t count) {
    const std::size_t n = std::min(count, bytes_.size() - std::min(at_, bytes_.size()));
    auto out = bytes_.subspan(at_, n);
    at_ += n;
    return out;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

// Nonces counting up from a value the input chose.
class CountingNonces final : public device::nonce::NonceSource {
 public:
  explicit CountingNonces(std::uint32_t first) : next_(first) {}
  std::expected<std::uint32_t, device::nonce::NonceError> next_nonce() override { return next_++; }

 private:
  std::uint32_t next_;
};

void require(bool holds) {
  if (!holds) std::abort();
}

// What the companion wrote must be whole frames it can read back itself.
void check_written(test_support::MemoryLink& link) {
  std::vector<std::uint8_t> piece;
  const std::uint16_t majors[] = {0};
  for (const std::uint8_t byte : link.written) {
    if (byte != 0) {
      piece.push_back(byte);
      continue;
    }
    morvel_protocol::frame::FrameScratch scratch{};
    require(morvel_protocol::codec::decode_message(piece, scratch, majors).has_value());
    piece.clear();
  }
  require(piece.empty());
  link.written.clear();
}

void check(const device::session::Session& session, test_support::MemoryLink& link) {
  check_written(link);
  require(session.input_events().size() <= device::session::INPUT_QUEUE_LIMIT);
  require(!(session.established() && session.hello_pending()));
  if (!session.established()) require(session.negotiated() == Capabilities());
  if (session.established()) require(session.generation() != 0);
}

void feed_frame(test_support::MemoryLink& link, std::uint16_t major, std::uint16_t minor, std::uint16_t sequence,
                std::span<const std::uint8_t> payload) {
  morvel_protocol::frame::WireBuffer wire{};
  auto size = morvel_protocol::frame::encode_frame({major, minor, sequence}, payload, wire);
  if (size) link.feed(std::span<const std::uint8_t>(wire.data(), *size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input input(std::span<const std::uint8_t>(data, size));
  test_support::MemoryLink link;
  device::fsm::ConnectionManager manager;
  device::session::Session session(std::make_unique<CountingNonces>(input.u32()));
  std::uint32_t now_ms = 1000;
  std::uint16_t device_sequence = 0;
  std::uint32_t last_hello_nonce = 0;

  const auto pump = [&] {
    session.set_clock(now_ms, base::clock::SteadyTime(std::chrono::milliseconds(now_ms)));
    (void)session.pump(link, manager, morvel_model::state::SendableState::Idle, std::nullopt);
  };
  const auto remember_hello = [&] {
    morvel_protocol::frame::FrameScratch scratch{};
    const std::uint16_t majors[] = {0};
    std::vector<std::uint8_t> piece;
    for (const std::uint8_t byte : link.written) {
      if (byte != 0) {
        piece.push_back(byte);
        continue;
      }
      if (auto decoded = morvel_protocol::codec::decode_message(piece, scratch, majors)) {
        if (const auto* hello = std::get_if<msg::Hello>(&decoded->message)) last_hello_nonce = hello->nonce;
      }
      piece.clear();
    }
  };

  for (int steps = 0; !input.empty() && steps < 256; ++steps) {
    const std::uint8_t lead = input.byte();
    const std::size_t amount = lead >> 3;
    switch (lead & 7) {
      case 0:
        link.feed(input.take(amount * 8 + 1));
        pump();
        break;
      case 1: {
        const std::uint16_t major = input.byte() & 1;
        const std::uint16_t minor = input.byte();
        const std::uint16_t sequence = (amount & 1) ? device_sequence++ : input.u16();
        feed_frame(link, major, minor, sequence, input.take(input.byte()));
        pump();
        break;
      }
      case 2: {
        msg::HelloAck ack;
        ack.capabilities = Capabilities(input.u32() & 0x3FFFF);
        ack.firmware = {input.byte(), input.byte(), input.byte()};
        ack.nonce = (amount & 1) ? last_hello_nonce ^ 0x5A5A5A5Au : last_hello_nonce;
        morvel_protocol::frame::WireBuffer wire{};
        const std::uint16_t major = (amount & 2) ? input.byte() & 3 : 0;
        if (auto sent = morvel_protocol::codec::encode_message(ack, major, input.byte(), device_sequence++, wire)) {
          link.feed(std::span<const std::uint8_t>(wire.data(), *sent));
        }
        pump();
        break;
      }
      case 3:
        (void)session.open(link, manager);
        remember_hello();
        break;
      case 4:
        (void)session.close(link, input.byte());
        break;
      case 5:
        session.reset();
        break;
      case 6:
        now_ms += 1 + amount * 97;
        session.note_ping(now_ms);
        (void)session.send(link, msg::Ping{now_ms});
        break;
      case 7:
        (void)session.take_input_events();
        (void)session.take_activities();
        break;
    }
    remember_hello();
    check(session, link);
  }
  return 0;
}
