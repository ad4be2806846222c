/*
 * Pins the order of the category words to their numeric indices and checks that larger indices are
 * refused.
 */
#include "morvel-protocol/error.hpp"

#include <gtest/gtest.h>

namespace {

using morvel_protocol::error::error_category_from_index;
using morvel_protocol::error::word;

TEST(ErrorCategory, WordsFollowTheWireIndexAndRefuseIndicesPastTheLast) {
  const char* words[] = {"io", "handshake", "version", "framing", "checksum", "timeout", "busy", "badPayload"};
  for (std::uint32_t i = 0; i < 8; ++i) {
    auto category = error_category_from_index(i);
    ASSERT_TRUE(category.has_value());
    EXPECT_EQ(word(*category), words[i]);
  }
  // 8 is the first index past BadPayload; 0xFFFFFFFF would slip through a signed comparison as -1.
  EXPECT_FALSE(error_category_from_index(8).has_value());
  EXPECT_FALSE(error_category_from_index(0xFFFFFFFF).has_value());
}

}  // namespace
