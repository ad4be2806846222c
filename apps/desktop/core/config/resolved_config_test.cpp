#include "config/resolved_config.hpp"

#include <gtest/gtest.h>

#include "desk/builtins.hpp"

namespace {

using config::ResolvedConfig;
using config::schema::Intensity;
using config::schema::SecondaryView;
using config::schema::View;

TEST(ResolvedConfigDefault, BuiltinMacOsProfilesAndTheDefaultDisplayAndMascot) {
  const auto config = ResolvedConfig::defaults();
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->profiles, desk::profile::builtins_for(desk::profile::HostOs::MacOs));
  // The Windows list has to differ, otherwise the comparison above could not tell which platform's
  // profiles were used.
  EXPECT_NE(config->profiles, desk::profile::builtins_for(desk::profile::HostOs::Windows));
  EXPECT_TRUE(config->macros.empty());
  EXPECT_TRUE(config->reactions);
  EXPECT_EQ(config->intensity, Intensity::Normal);
  EXPECT_EQ(config->default_view, View::Buddy);
  EXPECT_EQ(config->secondary_view, SecondaryView::of(View::System));
  EXPECT_EQ(config->brightness, 5);
}

TEST(ResolvedConfigDefault, EachCallGivesItsOwnHandle) {
  const auto first = ResolvedConfig::defaults();
  const auto second = ResolvedConfig::defaults();
  // Separate objects with the same content: the pointers differ while the profiles below still
  // compare equal.
  EXPECT_NE(first.get(), second.get());
  EXPECT_EQ(first->profiles, second->profiles);
}

}  // namespace
