// Random messages of every variant survive encoding and decoding unchanged.
#include "morvel-protocol/codec.hpp"
#include "morvel-protocol/message.hpp"

#include <gtest/gtest.h>

#include <random>

namespace morvel_protocol::message {
namespace {

using morvel_model::wire::Reader;
using morvel_model::wire::WireEnum;
using morvel_model::wire::WireRecord;

// Source of the test's values. The seed fixes the sequence, so a failing variant and round come
// back on the next run with the same standard library.
class Random {
 public:
  explicit Random(std::uint32_t seed) : rng_(seed) {}
  // The bound must be at least 1: with 0 the subtraction wraps and the whole 32-bit range is
  // drawn.
  std::uint32_t below(std::uint32_t bound) { return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(rng_); }
  bool coin() { return below(2) == 1; }
  // Values of every encoded length, edges included.
  std::uint32_t number(int bits) {
    // Picks a bit width first, because a plain 32-bit draw would hardly ever give a small number.
    // With bits 16 and width 5, top is 31; one draw in three returns 31 itself, the others
    // anything from 0 to 31.
    const int width = static_cast<int>(below(static_cast<std::uint32_t>(bits) + 1));
    if (width == 0) return 0;
    // Width 32 is handled apart, since shifting a 32-bit value by 32 is undefined.
    const std::uint32_t top = width == 32 ? 0xFFFFFFFF : (1u << width) - 1;
    return below(3) == 0 ? top : std::uniform_int_distribution<std::uint32_t>(0, top)(rng_);
  }

 private:
  std::mt19937 rng_;
};

void fill(Random& g, std::uint8_t& v) { v = static_cast<std::uint8_t>(g.number(8)); }
void fill(Random& g, bool& v) { v = g.coin(); }
void fill(Random& g, std::uint16_t& v) { v = static_cast<std::uint16_t>(g.number(16)); }
void fill(Random& g, std::uint32_t& v) { v = g.number(32); }
// The cast covers negative numbers too: 0xFFFF becomes -1.
void fill(Random& g, std::int16_t& v) { v = static_cast<std::int16_t>(g.number(16)); }
void fill(Random& g, Capabilities& v) { v = Capabilities(g.number(32)); }
void fill(Random& g, Goodbye& v) { v.reason = static_cast<std::uint8_t>(g.below(GOODBYE_REASON_COUNT)); }

template <std::size_t N>
void fill(Random& g, std::array<std::uint8_t, N>& v) {
  for (auto& b : v) b = static_cast<std::uint8_t>(g.below(256));
}

template <WireEnum E>
void fill(Random& g, E& v) {
  // Relies on the enumerators running from 0 to variant_count - 1 without gaps.
  v = static_cast<E>(g.below(variant_count(E{})));
}

// The button stays 0 unless the kind is Button, so no random number lands in a field the kind does
// not use. The direction of an InputPhase is treated the same way below.
void fill(Random& g, morvel_model::input::InputSource& v) {
  v = {static_cast<morvel_model::input::InputSource::Kind>(g.below(4)), 0};
  if (v.kind == morvel_model::input::InputSource::Kind::Button) fill(g, v.button);
}

void fill(Random& g, morvel_model::input::InputPhase& v) {
  v = {static_cast<morvel_model::input::InputPhase::Kind>(g.below(6)), morvel_model::input::Direction::Clockwise};
  if (v.kind == morvel_model::input::InputPhase::Kind::Step) fill(g, v.direction);
}

void fill(Random& g, morvel_model::presentation::ValueDisplay& v) {
  fill(g, v.percent);
  fill(g, v.source);
  fill(g, v.at_limit);
}

template <class T>
void fill(Random& g, std::optional<T>& v);

template <WireRecord T>
void fill(Random& g, T& v) {
  // The comma fold fills the fields from left to right, so the draws happen in a fixed order.
  std::apply([&g](auto&... field) { (fill(g, field), ...); }, T::fields(v));
}

template <class T>
void fill(Random& g, std::optional<T>& v) {
  v.reset();
  if (g.coin()) fill(g, v.emplace());
}

template <std::size_t... I>
Message random_message(Random& g, std::size_t index, std::index_sequence<I...>) {
  Message message;
  ((index == I ? fill(g, message.emplace<I>()) : void()), ...);
  return message;
}

TEST(MessageRoundTrip, RandomMessagesOfEveryVariantComeBackUnchanged) {
  Random g(0x4D56);
  std::array<std::uint8_t, 512> first{};
  std::array<std::uint8_t, 512> second{};
  for (std::size_t index = 0; index < MESSAGE_VARIANT_COUNT; ++index) {
    for (int round = 0; round < 300; ++round) {
      const Message message = random_message(g, index, std::make_index_sequence<MESSAGE_VARIANT_COUNT>{});
      auto size = codec::encode_payload(message, first);
      ASSERT_TRUE(size.has_value()) << "variant " << index;
      const auto bytes = std::span<const std::uint8_t>(first).first(*size);

      // The decoder reads exactly what the encoder wrote.
      Message back;
      // Reads through a Reader and not decode_payload, so that the number of bytes consumed can be
      // compared with the size written.
      Reader reader(bytes);
      read(reader, back);
      ASSERT_TRUE(reader.ok()) << "variant " << index;
      EXPECT_EQ(reader.consumed(), *size) << "variant " << index;
      ASSERT_TRUE(back == message) << "variant " << index << " round " << round;

      auto again = codec::encode_payload(back, second);
      ASSERT_EQ(again, size);
      // Encoding the decoded message again must give the same bytes, which also catches a
      // difference that the message's own comparison would not see.
      EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), second.begin())) << "variant " << index;

      // Every shorter piece of it lacks something the decoder needs.
      for (std::size_t cut = 0; cut < *size; ++cut) {
        ASSERT_FALSE(codec::decode_payload(bytes.first(cut)).has_value()) << "variant " << index << " cut " << cut;
      }
    }
  }
}

}  // namespace
}  // namespace morvel_protocol::message
