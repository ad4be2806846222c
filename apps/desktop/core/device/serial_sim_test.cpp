// The serial link against the device simulator running as its own process:
// the path it prints opens, a Hello written on the link is answered, an
// unplug or a replug behind a stable path is seen as a USB device's would be,
// and a flash resets the device only after it has read what came before.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "device/serial.hpp"
#include "morvel-protocol/codec.hpp"
#include "morvel-protocol/frame.hpp"
#include "support/device_sim_client.hpp"
#include "support/patience.hpp"

namespace {

using device::serial::SerialPortLink;
using device::transport::LinkErrorKind;
using test_support::DeviceSim;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace message = morvel_protocol::message;
namespace frame = morvel_protocol::frame;
namespace codec = morvel_protocol::codec;

using test_support::PATIENCE;

// Frames one message as protocol version 0.3 under the given sequence number. The encoder fills a
// fixed-size buffer and reports how much of it was used, and just that front part is returned. If
// encoding fails, the failure is recorded and the result is empty.
std::vector<std::uint8_t> encode(const message::Message& m, std::uint16_t sequence) {
  frame::WireBuffer wire{};
  auto length = codec::encode_message(m, 0, 3, sequence, wire);
  EXPECT_TRUE(length);
  return {wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(length.value_or(0))};
}

// One write may take fewer bytes than it is offered, so the rest is offered again until nothing is
// left. A failed ASSERT here leaves this helper alone; the calling test runs on with the failure
// recorded.
void write_all(SerialPortLink& link, const std::vector<std::uint8_t>& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    auto put = link.write(std::span(bytes).subspan(sent));
    ASSERT_TRUE(put) << put.error().text;
    sent += *put;
  }
}

// The next non-empty piece between delimiters from the link, or none in time.
std::optional<std::vector<std::uint8_t>> next_piece(SerialPortLink& link,
                                                    std::chrono::milliseconds timeout = PATIENCE) {
  std::vector<std::uint8_t> piece;
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    // A silent wait succeeds, so the 20 ms slices are what bring the loop back to its deadline. An
    // error, such as a hang-up, ends the search at once.
    if (!link.wait(20ms)) return std::nullopt;
    std::uint8_t byte = 0;
    while (true) {
      // One byte at a time, so that whatever follows the delimiter stays in the link for the next
      // call. A larger read would swallow the start of the next piece.
      auto got = link.read(std::span(&byte, 1));
      if (!got || *got == 0) break;
      // Zero is the delimiter. Zeros before the first data byte are skipped: 41 42 00 00 43 FF 00
      // gives 41 42, then 43 FF on the next call, and no empty piece between them.
      if (byte != 0) {
        piece.push_back(byte);
      } else if (!piece.empty()) {
        return piece;
      }
    }
  }
  return std::nullopt;
}

std::expected<codec::DecodedMessage, morvel_protocol::error::ProtocolError> decode(
    const std::vector<std::uint8_t>& piece, std::uint16_t major = 0) {
  // Static, so the buffer outlives the call, but all calls share it: finish with one decoded
  // message before decoding the next piece.
  static frame::FrameScratch scratch{};
  const std::uint16_t majors[] = {major};
  return codec::decode_message(piece, scratch, majors);
}

// The next whole frame from the link, decoded.
std::optional<codec::DecodedMessage> next_message(SerialPortLink& link) {
  // Silence, a hang-up and a frame that does not decode all come back as none. Tests that must
  // tell these apart use next_piece and decode themselves.
  auto piece = next_piece(link);
  if (!piece) return std::nullopt;
  auto decoded = decode(*piece);
  if (!decoded) return std::nullopt;
  return *decoded;
}

// The nonce ties the answer to this Hello, and the simulator goes on to use it as the session id
// in its input events.
message::Hello hello(std::uint32_t nonce) {
  message::Hello h;
  h.major = 0;
  h.minor = 3;
  h.patch = 1;
  h.capabilities = message::Capabilities::all();
  h.nonce = nonce;
  return h;
}

// Checks the exchange from both ends: the answer on the wire carries the nonce, and the simulator
// reports having read the same one. The Hello takes sequence 0, so the tests number their own
// frames from 1.
void handshake(SerialPortLink& link, DeviceSim& sim, std::uint32_t nonce) {
  write_all(link, encode(hello(nonce), 0));
  auto answer = next_message(link);
  ASSERT_TRUE(answer) << "no answer to Hello";
  const auto* ack = std::get_if<message::HelloAck>(&answer->message);
  ASSERT_NE(ack, nullptr);
  EXPECT_EQ(ack->nonce, nonce);
  EXPECT_EQ(answer->header.major, 0);
  EXPECT_TRUE(sim.wait_for("event hello nonce=" + std::to_string(nonce), PATIENCE));
}

TEST(SerialLinkWithSimulator, HandshakeThenUnplugIsSeenWithinOneWait) {
  auto sim = DeviceSim::start();
  ASSERT_TRUE(sim) << sim.error();
  auto link = SerialPortLink::open(sim->path());
  ASSERT_TRUE(link) << link.error().text;
  handshake(*link, *sim, 0x12345678);

  ASSERT_TRUE(sim->command("unplug"));
  const auto start = Clock::now();
  // A wait that merely ran out would succeed, so the error shows that the hang-up was noticed; the
  // elapsed time shows that it was noticed before the limit.
  auto waited = link->wait(PATIENCE);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().kind, LinkErrorKind::HungUp);
  EXPECT_LT(Clock::now() - start, PATIENCE) << "ended by its time, not the hang-up";
  EXPECT_FALSE(SerialPortLink::open(sim->path())) << "an unplugged port is gone";
}

TEST(SerialLinkWithSimulator, AReplugComesBackAtTheSamePath) {
  // The process id keeps test processes running at the same time from sharing one path.
  const std::string link_path = testing::TempDir() + "morvel-sim-" + std::to_string(::getpid());
  auto sim = DeviceSim::start({"--link", link_path});
  ASSERT_TRUE(sim) << sim.error();
  ASSERT_EQ(sim->path(), link_path);

  auto link = SerialPortLink::open(link_path);
  ASSERT_TRUE(link) << link.error().text;
  handshake(*link, *sim, 1);

  ASSERT_TRUE(sim->command("reboot"));
  auto waited = link->wait(PATIENCE);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().kind, LinkErrorKind::HungUp);

  // The old link stays hung up even though its path works again, so the device is reached through
  // a new link and a new handshake.
  auto again = SerialPortLink::open(link_path);
  ASSERT_TRUE(again) << again.error().text;
  handshake(*again, *sim, 2);

  // A device that answers with another nonce, or not at all.
  ASSERT_TRUE(sim->command("nonce wrong"));
  write_all(*again, encode(hello(3), 1));
  auto answer = next_message(*again);
  ASSERT_TRUE(answer);
  EXPECT_NE(std::get<message::HelloAck>(answer->message).nonce, 3u);

  ASSERT_TRUE(sim->command("silent on"));
  write_all(*again, encode(hello(4), 2));
  // The event proves that the Hello was read. Without it, the quiet checked next could just mean
  // that the simulator had not got that far.
  EXPECT_TRUE(sim->wait_for("event hello nonce=4", PATIENCE));
  EXPECT_TRUE(again->wait(100ms));
  EXPECT_EQ(again->pending(), 0u);

  sim->stop();
  EXPECT_NE(::access(link_path.c_str(), F_OK), 0) << "the link goes with the simulator";
}

TEST(SerialLinkWithSimulator, FaultSwitchesShowOnTheWire) {
  auto sim = DeviceSim::start();
  ASSERT_TRUE(sim) << sim.error();
  auto link = SerialPortLink::open(sim->path());
  ASSERT_TRUE(link) << link.error().text;
  handshake(*link, *sim, 77);

  write_all(*link, encode(message::Ping{1000}, 1));
  auto pong = next_message(*link);
  ASSERT_TRUE(pong);
  EXPECT_EQ(std::get<message::Pong>(pong->message).echo_ms, 1000u);

  ASSERT_TRUE(sim->command("pongs off"));
  write_all(*link, encode(message::Ping{2000}, 2));
  // Again the event comes first, so the missing pong is a decision of the simulator and not a late
  // answer.
  EXPECT_TRUE(sim->wait_for("event ping ms=2000", PATIENCE));
  EXPECT_FALSE(next_piece(*link, 100ms)) << "a pong although pongs are off";

  ASSERT_TRUE(sim->command("input 9 button:2 press"));
  auto input = next_message(*link);
  ASSERT_TRUE(input);
  const auto& event = std::get<message::Input>(input->message).event;
  // The session id is the nonce given to the handshake above.
  EXPECT_EQ(event.session_id, 77u);
  EXPECT_EQ(event.gesture_id, 9u);
  EXPECT_EQ(event.source, morvel_model::input::InputSource::button_at(2));
  EXPECT_EQ(event.phase, morvel_model::input::InputPhase::press());

  ASSERT_TRUE(sim->command("corrupt"));
  // Taken as a raw piece, because next_message would turn the checksum error into a plain none.
  auto corrupt = next_piece(*link);
  ASSERT_TRUE(corrupt);
  ASSERT_FALSE(decode(*corrupt));
  EXPECT_EQ(decode(*corrupt).error(), morvel_protocol::error::ProtocolError::CrcMismatch);

  // The hex holds two pieces with two zeros between them and one at the end. The second
  // expectation also shows that the first call left the rest unread.
  ASSERT_TRUE(sim->command("garbage 4142000043ff00"));
  EXPECT_EQ(next_piece(*link), (std::vector<std::uint8_t>{0x41, 0x42}));
  EXPECT_EQ(next_piece(*link), (std::vector<std::uint8_t>{0x43, 0xFF}));

  // The switch stays on for later frames, which is why the goodbye below is decoded with major 1
  // too.
  ASSERT_TRUE(sim->command("major 1"));
  ASSERT_TRUE(sim->command("state 2"));
  auto other_major = next_piece(*link);
  ASSERT_TRUE(other_major);
  EXPECT_EQ(decode(*other_major).error(), morvel_protocol::error::ProtocolError::UnsupportedMajor);
  ASSERT_TRUE(decode(*other_major, 1));
  EXPECT_EQ(decode(*other_major, 1)->header.major, 1);

  ASSERT_TRUE(sim->command("goodbye 0"));
  auto goodbye = next_piece(*link);
  ASSERT_TRUE(goodbye);
  ASSERT_TRUE(decode(*goodbye, 1));
  EXPECT_EQ(std::get<message::Goodbye>(decode(*goodbye, 1)->message).reason, 0);

  EXPECT_FALSE(sim->command("frobnicate"));
}

TEST(SerialLinkWithSimulator, EverythingWrittenBeforeAFlashIsReadBeforeTheDeviceResets) {
  const std::string flash_file = testing::TempDir() + "morvel-sim-flash-" + std::to_string(::getpid()) + ".elf";
  auto sim = DeviceSim::start({"--flash-file", flash_file});
  ASSERT_TRUE(sim) << sim.error();
  constexpr int FRAMES = 24;
  {
    // The link lives in this block so that its end closes the port before the image appears.
    auto link = SerialPortLink::open(sim->path());
    ASSERT_TRUE(link) << link.error().text;
    handshake(*link, *sim, 5);

    // The device gets no turn while the companion's last words arrive, the
    // port is let go and the flashing tool hands over the image: when it
    // goes on, all of it is waiting at once, more than one read takes.
    ASSERT_TRUE(sim->hold());
    // Counts the MediaInfo frames alone; the goodbye comes on top. To pass 1500 bytes, the 24
    // frames must average more than 62.5 bytes each.
    std::size_t written = 0;
    std::uint16_t sequence = 1;
    for (int i = 0; i < FRAMES; ++i) {
      message::MediaInfo info;
      info.session_id = 5;
      info.info = morvel_model::desk::MediaInfo{morvel_model::desk::MediaText::from_text("track " + std::to_string(i)),
                                                morvel_model::desk::MediaText::from_text("an artist")};
      const auto bytes = encode(info, sequence++);
      write_all(*link, bytes);
      written += bytes.size();
    }
    write_all(*link, encode(message::Goodbye{4}, sequence));
    ASSERT_GT(written, 1500u);
  }
  // Written under another name and then renamed, so that the watched path never shows a
  // half-written image.
  std::ofstream(flash_file + ".partial") << "an image without records\n";
  ASSERT_EQ(std::rename((flash_file + ".partial").c_str(), flash_file.c_str()), 0);
  // Only now, with the frames sent, the port closed and the image in place, may the simulator run
  // again. Resuming earlier would let it read the frames as they came and test nothing.
  sim->resume();

  ASSERT_TRUE(sim->wait_for("event flashed", PATIENCE));
  std::vector<std::string> expected;
  for (int i = 0; i < FRAMES; ++i) expected.push_back("event message MediaInfo title=\"track " + std::to_string(i) + "\"");
  expected.push_back("event goodbye reason=4");
  std::vector<std::string> read;
  for (const auto& line : sim->take_unread()) {
    // Cuts the line before the artist, leaving the title to compare. A line without an artist is
    // kept whole, since find then returns npos.
    if (line.starts_with("event message MediaInfo")) read.push_back(line.substr(0, line.find(" artist=")));
    if (line.starts_with("event goodbye")) read.push_back(line);
  }
  // Comparing whole lists catches a lost, repeated or reordered frame, and a goodbye that is not
  // last.
  EXPECT_EQ(read, expected);
}

}  // namespace
