/*
 * Checks the decision on a HelloAck, first through a table of device answers to one fixed offer,
 * then with an offer narrower than the answer. The table varies the echoed nonce, the device's
 * capabilities, the ack's version and the supported majors, while the companion's own version
 * stays at 0.3.
 */
#include "morvel-protocol/handshake.hpp"

#include <gtest/gtest.h>

#include <array>

namespace {

using namespace morvel_protocol::handshake;
using morvel_protocol::message::Capabilities;
using morvel_protocol::message::Hello;
using morvel_protocol::message::HelloAck;

TEST(EvaluateHelloAck, Decisions) {
  struct Case {
    const char* what;
    std::uint32_t echoed_nonce;
    std::uint32_t device_caps;
    std::uint16_t ack_major;
    std::uint16_t ack_minor;
    std::vector<std::uint16_t> supported;
    HandshakeDecision expected;
  };
  const std::uint32_t nonce = 0xC0FFEE01;
  // The offer below is 0x3FFFF, so 0x80000 | 0x12 shares only 0x12 with it; the device cannot add
  // a bit that was not offered.
  const Case cases[] = {
      {"device lacks the newest flags", nonce, 0x0FFFF, 0, 3, {0}, Accepted{Capabilities(0x0FFFF), 3}},
      {"newer device minor: ours", nonce, 0x3FFFF, 0, 5, {0}, Accepted{Capabilities(0x3FFFF), 3}},
      {"older device minor: theirs", nonce, 0x3FFFF, 0, 1, {0}, Accepted{Capabilities(0x3FFFF), 1}},
      {"unknown device bits dropped", nonce, 0x80000 | 0x12, 0, 3, {0}, Accepted{Capabilities(0x12), 3}},
      {"device offers nothing", nonce, 0, 0, 0, {0}, Accepted{Capabilities(), 0}},
      {"unsupported major", nonce, 0x3FFFF, 1, 3, {0}, Incompatible{1}},
      {"major in a longer supported list", nonce, 0x3FFFF, 2, 0, {0, 2}, Accepted{Capabilities(0x3FFFF), 0}},
      {"nothing supported", nonce, 0x3FFFF, 0, 3, {}, Incompatible{0}},
      {"wrong nonce", nonce + 1, 0x3FFFF, 0, 3, {0}, NonceMismatch{}},
      {"wrong nonce beats unsupported major", 0, 0x3FFFF, 7, 3, {0}, NonceMismatch{}},
  };
  for (const auto& c : cases) {
    const Hello offer{0, 3, 1, Capabilities(0x3FFFF), nonce};
    // device_id and firmware keep their defaults, since the decision reads neither.
    HelloAck ack;
    ack.capabilities = Capabilities(c.device_caps);
    ack.nonce = c.echoed_nonce;
    const auto decision = evaluate_hello_ack(offer, ack, c.ack_major, c.ack_minor, 0, 3, c.supported);
    EXPECT_EQ(decision, c.expected) << c.what;
  }
}

TEST(EvaluateHelloAck, NegotiatedSetIsBoundedByTheOffer) {
  HelloAck ack;
  // Here the offer is the smaller set: 0x3FFFF against 0x8002 leaves 0x8002.
  ack.capabilities = Capabilities(0x3FFFF);
  ack.nonce = 5;
  const std::array<std::uint16_t, 1> supported{0};
  const auto decision =
      evaluate_hello_ack(Hello{0, 3, 1, Capabilities(0x8000 | 0x2), 5}, ack, 0, 3, 0, 3, supported);
  EXPECT_EQ(decision, HandshakeDecision(Accepted{Capabilities(0x8002), 3}));
}

}  // namespace
