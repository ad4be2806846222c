// The codec runs on fixed buffers: encoding and decoding must not touch the
// heap. Every global allocation in this test program is counted here.
#include "morvel-protocol/codec.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
// The tests compare two readings of this count and not its absolute value, since code outside the
// measured stretch may allocate as well.
std::atomic<std::size_t> allocations{0};

void* counted_alloc(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which the throwing operators below would take for exhausted memory,
  // so an empty request asks for one byte.
  return std::malloc(size == 0 ? 1 : size);
}
}  // namespace

void* operator new(std::size_t size) {
  if (void* p = counted_alloc(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = counted_alloc(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted_alloc(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted_alloc(size); }
// The operators above take their blocks from malloc, so each form of delete has to hand them back
// to free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using namespace morvel_protocol;

TEST(NoAllocation, MessageEncodingAndDecodingStayOffTheHeap) {
  message::ControlLabels labels;
  labels.session_id = 9;
  labels.labels.knob_turn = morvel_model::desk::MediaText::from_text("Volume");
  message::Internals internals;
  internals.internals.uptime_ms = 5;
  // Built before the first reading, so whatever this setup allocates stays out of the count.
  const message::Message messages[] = {message::Ping{1000}, labels, internals,
                                       message::HelloAck{message::Capabilities(3), {}, {1, 2, 3}, 4}};
  std::array<std::uint8_t, frame::MAX_PAYLOAD_SIZE> buffer{};
  const std::array<std::uint8_t, 3> malformed{0x0D, 0x07, 0xFF};

  const std::size_t before = allocations.load();
  std::size_t decoded = 0;
  for (const auto& m : messages) {
    auto size = codec::encode_payload(m, buffer);
    if (size && codec::decode_payload(std::span<const std::uint8_t>(buffer).first(*size))) ++decoded;
  }
  // The refusal lies inside the measured stretch too: reporting an error must not allocate either.
  const bool refused = !codec::decode_payload(malformed).has_value();

  frame::WireBuffer wire{};
  frame::FrameScratch scratch{};
  const std::array<std::uint16_t, 1> majors{0};
  std::size_t framed = 0;
  for (const auto& m : messages) {
    auto written = codec::encode_message(m, 0, 3, 1, wire);
    // The last byte written is the frame's delimiter, which decode_message does not take, so a
    // frame of 20 bytes is decoded from its first 19.
    if (written && codec::decode_message(std::span<const std::uint8_t>(wire).first(*written - 1), scratch, majors)) {
      ++framed;
    }
  }
  // Read before the expectations, because the test framework may allocate while it checks and
  // reports.
  const std::size_t after = allocations.load();

  EXPECT_EQ(decoded, 4u);
  EXPECT_EQ(framed, 4u);
  EXPECT_TRUE(refused);
  EXPECT_EQ(after - before, 0u);
}

// Shows that the replaced operators are in effect; otherwise the zero difference above would prove
// nothing.
TEST(NoAllocation, TheCounterSeesHeapUse) {
  const std::size_t before = allocations.load();
  // The volatile pointer keeps the compiler from dropping the new and delete pair, which would
  // leave a difference of 0.
  int* volatile p = new int(3);
  const std::size_t after = allocations.load();
  delete p;
  EXPECT_EQ(after - before, 1u);
}

}  // namespace
