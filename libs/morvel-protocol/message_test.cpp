#include "morvel-protocol/message.hpp"

#include <gtest/gtest.h>

namespace {

using morvel_protocol::message::FirmwareVersion;

TEST(FirmwareVersion, DebugFormNamesItsFields) {
  EXPECT_EQ(debug_string(FirmwareVersion{1, 20, 300}), "FirmwareVersion { major: 1, minor: 20, patch: 300 }");
  EXPECT_NE(FirmwareVersion({1, 2, 3}), FirmwareVersion({1, 2, 4}));
}

}  // namespace
