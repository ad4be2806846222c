// The serial link against the device simulator running as its own process:
// the path it prints opens, a Hello written on the link is answered, and an
// unplug or a replug behind a stable path is seen as a USB device's would be.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <string>

#include "device/serial.hpp"
#include "morvel-protocol/codec.hpp"
#include "morvel-protocol/frame.hpp"
#include "support/device_sim_client.hpp"

namespace {

using device::serial::SerialPortLink;
using device::transport::LinkErrorKind;
using test_support::DeviceSim;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace message = morvel_protocol::message;
namespace frame = morvel_protocol::frame;
namespace codec = morvel_protocol::codec;

std::vector<std::uint8_t> encode(const message::Message& m, std::uint16_t sequence) {
  std::array<std::uint8_t, codec::MAX_PAYLOAD> payload{};
  auto size = codec::encode_payload(m, payload);
  EXPECT_TRUE(size);
  frame::WireBuffer wire{};
  auto length = frame::encode_frame({0, 3, sequence}, std::span(payload).first(*size), wire);
  EXPECT_TRUE(length);
  return {wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(*length)};
}

void write_all(SerialPortLink& link, const std::vector<std::uint8_t>& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    auto put = link.write(std::span(bytes).subspan(sent));
    ASSERT_TRUE(put) << put.error().text;
    sent += *put;
  }
}

// The next whole frame from the link, decoded.
std::optional<std::pair<frame::FrameHeader, message::Message>> next_message(SerialPortLink& link) {
  std::vector<std::uint8_t> piece;
  const auto deadline = Clock::now() + 3s;
  while (Clock::now() < deadline) {
    if (!link.wait(50ms)) return std::nullopt;
    std::uint8_t byte = 0;
    while (true) {
      auto got = link.read(std::span(&byte, 1));
      if (!got || *got == 0) break;
      if (byte != 0) {
        piece.push_back(byte);
        continue;
      }
      if (piece.empty()) continue;
      frame::FrameScratch scratch{};
      auto decoded = frame::decode_frame(piece, scratch);
      if (!decoded) return std::nullopt;
      auto m = codec::decode_payload(decoded->payload);
      if (!m) return std::nullopt;
      return std::pair{decoded->header, *m};
    }
  }
  return std::nullopt;
}

message::Hello hello(std::uint32_t nonce) {
  message::Hello h;
  h.major = 0;
  h.minor = 3;
  h.patch = 1;
  h.capabilities = message::Capabilities::all();
  h.nonce = nonce;
  return h;
}

void handshake(SerialPortLink& link, DeviceSim& sim, std::uint32_t nonce) {
  write_all(link, encode(hello(nonce), 0));
  auto answer = next_message(link);
  ASSERT_TRUE(answer) << "no answer to Hello";
  const auto* ack = std::get_if<message::HelloAck>(&answer->second);
  ASSERT_NE(ack, nullptr);
  EXPECT_EQ(ack->nonce, nonce);
  EXPECT_EQ(answer->first.major, 0);
  EXPECT_TRUE(sim.wait_for("event hello nonce=" + std::to_string(nonce), 2s));
}

TEST(SerialLinkWithSimulator, HandshakeThenUnplugIsSeenWithinOneWait) {
  auto sim = DeviceSim::start();
  ASSERT_TRUE(sim) << sim.error();
  auto link = SerialPortLink::open(sim->path());
  ASSERT_TRUE(link) << link.error().text;
  handshake(*link, *sim, 0x12345678);

  ASSERT_TRUE(sim->command("unplug"));
  const auto start = Clock::now();
  auto waited = link->wait(5s);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().kind, LinkErrorKind::HungUp);
  EXPECT_LT(Clock::now() - start, 1s);
  EXPECT_FALSE(SerialPortLink::open(sim->path())) << "an unplugged port is gone";
}

TEST(SerialLinkWithSimulator, AReplugComesBackAtTheSamePath) {
  const std::string link_path = testing::TempDir() + "morvel-sim-" + std::to_string(::getpid());
  auto sim = DeviceSim::start({"--link", link_path});
  ASSERT_TRUE(sim) << sim.error();
  ASSERT_EQ(sim->path(), link_path);

  auto link = SerialPortLink::open(link_path);
  ASSERT_TRUE(link) << link.error().text;
  handshake(*link, *sim, 1);

  ASSERT_TRUE(sim->command("reboot"));
  auto waited = link->wait(5s);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().kind, LinkErrorKind::HungUp);

  auto again = SerialPortLink::open(link_path);
  ASSERT_TRUE(again) << again.error().text;
  handshake(*again, *sim, 2);

  // A device that answers with another nonce, or not at all.
  ASSERT_TRUE(sim->command("nonce wrong"));
  write_all(*again, encode(hello(3), 1));
  auto answer = next_message(*again);
  ASSERT_TRUE(answer);
  EXPECT_NE(std::get<message::HelloAck>(answer->second).nonce, 3u);

  ASSERT_TRUE(sim->command("silent on"));
  write_all(*again, encode(hello(4), 2));
  EXPECT_TRUE(sim->wait_for("event hello nonce=4", 2s));
  EXPECT_TRUE(again->wait(100ms));
  EXPECT_EQ(again->pending(), 0u);

  sim->stop();
  EXPECT_NE(::access(link_path.c_str(), F_OK), 0) << "the link goes with the simulator";
}

}  // namespace
