// Words, index ranges and log forms of the small value types.
#include "morvel-model/connection.hpp"
#include "morvel-model/internals.hpp"
#include "morvel-model/state.hpp"
#include "morvel-model/version.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace morvel_model;

// Walks indexes 0 to 4 in table order, so renumbering a state or swapping two words breaks the
// match.
TEST(ConnectionState, WordsAndDebugNamesFollowTheIndex) {
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"disconnected", "Disconnected"}, {"connecting", "Connecting"}, {"connected", "Connected"},
      {"incompatible", "Incompatible"}, {"error", "Error"}};
  for (std::uint32_t i = 0; i < expected.size(); ++i) {
    auto state = connection::connection_state_from_index(i);
    // ASSERT rather than EXPECT, because the next lines dereference the optional and that is
    // undefined when it is empty.
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(connection::word(*state), expected[i].first);
    EXPECT_EQ(connection::debug_string(*state), expected[i].second);
  }
  // Five states are listed, so 5 is the first index that must be refused.
  EXPECT_FALSE(connection::connection_state_from_index(5).has_value());
}

TEST(CompanionState, WordsInOrderAndSendableStatesSitOneBelow) {
  const std::vector<std::string_view> listed(state::COMPANION_STATE_WORDS.begin(),
                                             state::COMPANION_STATE_WORDS.end());
  // Comparing the whole list pins its length and order together: an added, dropped or moved word
  // fails here.
  EXPECT_EQ(listed, (std::vector<std::string_view>{"booting", "idle", "happy", "busy", "sleeping", "offline"}));
  EXPECT_EQ(state::word(state::CompanionState::Sleeping), "sleeping");
  EXPECT_FALSE(state::companion_state_from_index(6).has_value());
  EXPECT_EQ(state::companion_state_from_index(5), state::CompanionState::Offline);

  // Both ends of the shared range are checked: Idle goes from 0 to 1, Sleeping from 3 to 4.
  // Renumbering just one of the enums would make the cast yield a different state.
  EXPECT_EQ(state::companion_state(state::SendableState::Idle), state::CompanionState::Idle);
  EXPECT_EQ(state::companion_state(state::SendableState::Sleeping), state::CompanionState::Sleeping);
  EXPECT_EQ(state::sendable_state_from_index(3), state::SendableState::Sleeping);
  EXPECT_FALSE(state::sendable_state_from_index(4).has_value());
}

TEST(DeviceInternals, ResetReasonAndChipModelWordsAndRanges) {
  const char* reasons[] = {"powerOn", "software", "watchdog", "brownout", "deepSleep", "other"};
  for (std::uint32_t i = 0; i < 6; ++i) {
    auto reason = internals::reset_reason_from_index(i);
    ASSERT_TRUE(reason.has_value());
    EXPECT_EQ(internals::word(*reason), reasons[i]);
  }
  EXPECT_FALSE(internals::reset_reason_from_index(6).has_value());
  EXPECT_EQ(internals::word(internals::ChipModel::Esp32c3), "esp32c3");
  // Accepting 0 and refusing 1 pins the chip model count at one, so adding a model has to move
  // this bound.
  EXPECT_TRUE(internals::chip_model_from_index(0).has_value());
  EXPECT_FALSE(internals::chip_model_from_index(1).has_value());
}

TEST(ProtocolVersion, DebugFormNamesItsFields) {
  // This also pins the value of the protocol constant; raising the version means changing the text
  // here.
  EXPECT_EQ(version::debug_string(version::COMPANION_PROTOCOL), "ProtocolVersion { major: 0, minor: 3 }");
  // 65535 is the largest value the field holds and must print in full, unsigned.
  EXPECT_EQ(version::debug_string({65535, 12}), "ProtocolVersion { major: 65535, minor: 12 }");
}

}  // namespace
