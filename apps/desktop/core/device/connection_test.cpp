/*
 * Pins the short device id to known values and checks that a summary takes its firmware and id
 * from the answer but its protocol version from the frame numbers passed beside it.
 */
#include "device/connection.hpp"

#include <gtest/gtest.h>

#include <array>
#include <numeric>

namespace {

TEST(DeviceIdHash, UpperHalfOfFnv1aInLowerCaseHex) {
  std::array<std::uint8_t, 16> id{};
  EXPECT_EQ(device::connection::device_id_hash_short(id), "88201fb9");
  // Fills the id with the bytes 0 to 15, so a change in byte order would show.
  std::iota(id.begin(), id.end(), 0);
  EXPECT_EQ(device::connection::device_id_hash_short(id), "7c84dc94");
}

TEST(ConnectedDevice, SummarizedFromTheAnswerAndTheHeaderOfItsFrame) {
  morvel_protocol::message::HelloAck ack;
  std::iota(ack.device_id.begin(), ack.device_id.end(), 0);
  ack.firmware = {1, 4, 2};
  ack.nonce = 99;
  EXPECT_EQ(device::connection::summarize(ack, 0, 3),
            (device::connection::ConnectedDevice{{1, 4, 2}, {0, 3}, "7c84dc94"}));
  EXPECT_EQ(device::connection::summarize(ack, 7, 1).protocol_version,
            (morvel_model::version::ProtocolVersion{7, 1}));
}

}  // namespace
