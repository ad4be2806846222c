#include "device/nonce.hpp"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(OsNonceSource, GivesFreshValues) {
  device::nonce::OsNonceSource source;
  std::set<std::uint32_t> seen;
  for (int i = 0; i < 8; ++i) {
    const auto nonce = source.next_nonce();
    ASSERT_TRUE(nonce.has_value()) << nonce.error().text;
    seen.insert(*nonce);
  }
  // Eight draws of 32 random bits: a repeat would point at a broken source
  // (well under a one in a hundred million chance otherwise).
  EXPECT_EQ(seen.size(), 8U);
}

}  // namespace
