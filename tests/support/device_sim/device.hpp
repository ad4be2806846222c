#pragma once

// The device's side of the protocol, as the simulator plays it: it cuts the
// companion's byte stream into frames, answers the handshake, pings, state
// requests and internals requests with the project's own codec, and sends what
// the test asks for. It knows nothing of ports or processes: bytes in, bytes
// and event lines out.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "morvel-protocol/message.hpp"

namespace device_sim {

namespace message = morvel_protocol::message;

struct Identity {
  std::uint16_t product = 0;
  std::uint16_t board = 0;
};

// What the device is. The frame header carries `major` and `minor`: a major the
// companion does not speak makes an incompatible device.
struct Settings {
  message::Capabilities capabilities = message::Capabilities::all();
  message::DeviceId device_id{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  message::FirmwareVersion firmware{0, 3, 0};
  std::uint16_t major = 0;
  std::uint16_t minor = 3;
  // Reported after the handshake when the companion negotiated it; none is a
  // device from before product identities.
  std::optional<Identity> identity;
};

// The ways a device can misbehave while its port stays open.
struct Faults {
  bool silent = false;       // reads everything, answers nothing
  bool wrong_nonce = false;  // answers Hello with a nonce that is not the one sent
  bool pongs = true;         // false: pings go unanswered
};

struct Output {
  std::vector<std::uint8_t> bytes;   // to write to the companion
  std::vector<std::string> events;   // lines for the test
};

class Device {
 public:
  Settings settings;
  Faults faults;

  // Bytes from the companion.
  void receive(std::span<const std::uint8_t> bytes, Output& out);
  // Frames and sends one message with the device's header and next sequence.
  void send(const message::Message& message, Output& out);
  // A frame whose checksum is wrong, as line noise would leave it.
  void send_corrupt(Output& out);
  // The last frame sent, sent again unchanged (same sequence number).
  void repeat_last(Output& out);
  // The next frame's sequence number jumps ahead, as if frames were lost.
  void skip_sequence(std::uint16_t count) { next_sequence_ = static_cast<std::uint16_t>(next_sequence_ + count); }
  // Starts over as after a reset: no session, sequence 0, uptime 0.
  void reboot();

  // The identity in the settings, told to the companion in session now if it
  // has not been told one yet (it keeps the first it hears per session).
  // False when this session already reported a different one: only a reset
  // makes that one heard.
  bool report_identity(Output& out);

  // The nonce of the Hello the device answered last (the session id), if any.
  std::optional<std::uint32_t> session_id() const { return session_; }
  std::uint32_t uptime_ms() const;
  // The report it answers an internals request with.
  morvel_model::internals::DeviceInternals internals() const;

 private:
  void handle_piece(Output& out);
  void send_identity(Output& out);
  void handle(const message::Message& message, Output& out);
  std::vector<std::uint8_t> encode(const message::Message& message);

  std::vector<std::uint8_t> piece_;
  bool discarding_ = false;
  std::uint16_t next_sequence_ = 0;
  std::vector<std::uint8_t> last_frame_;
  std::optional<std::uint32_t> session_;
  // This session negotiated product identities, and what it was told.
  bool identity_negotiated_ = false;
  std::optional<Identity> identity_told_;
  std::chrono::steady_clock::time_point booted_ = std::chrono::steady_clock::now();
};

// The variant's name ("HelloAck"), for event lines.
std::string variant_name(const message::Message& message);
// What a desk message carries, for event lines (" kind=1 result=2"); empty for
// the others.
std::string describe(const message::Message& message);

}  // namespace device_sim
