/*
 * Sets up sessions and running applications on the simulated Mac and checks what screen_locked and
 * MacForeground make of them. The cases change one shared simulation in turn, so each later check
 * builds on the state left by the earlier ones.
 */
#include "platform/macos/foreground.hpp"

#include <gtest/gtest.h>

#include "platform/hostsim/testing.hpp"

namespace {

using platform::Foreground;
using platform::hostsim::AppSpec;
using platform::hostsim::Call;
using platform::hostsim::SessionEntry;
using platform::hostsim::sim;
using platform::macos::foreground::MacForeground;
using platform::macos::foreground::screen_locked;

using MacForegroundTest = platform::hostsim::SimulatedMacTest;

TEST_F(MacForegroundTest, ScreenLockReadsTheSessionEntryByItsType) {
  struct Case {
    const char* what;
    SessionEntry entry;
    bool locked;
  };
  const Case cases[] = {
      {"true", true, true},          {"false", false, false},         {"non-zero number", std::int64_t{2}, true},
      {"zero", std::int64_t{0}, false}, {"no entry", std::monostate{}, false}, {"a text", std::string("yes"), false},
  };
  for (const auto& c : cases) {
    sim().set_session_entry(c.entry);
    EXPECT_EQ(screen_locked(), c.locked) << c.what;
  }
  // The entry says locked, so a false answer can only come from the missing session.
  sim().set_screen_locked(true);
  sim().set_session_available(false);
  EXPECT_FALSE(screen_locked());
  sim().set_session_available(true);
  // The failure hits once: the first read below finds no session, the second sees the locked entry
  // again.
  sim().inject({.call = Call::SessionCopyDictionary, .object = {}, .selector = {}, .scope = {}, .status = -1,
                .size = {}, .times = 1});
  EXPECT_FALSE(screen_locked());
  EXPECT_TRUE(screen_locked());
}

TEST_F(MacForegroundTest, FollowsTheFrontmostApplication) {
  const MacForeground observer;
  EXPECT_EQ(observer.foreground(), Foreground::app("com.apple.finder", "Finder"));

  sim().set_running_apps({{"com.apple.Safari", "Safari"},
                          {"COM.APPLE.LOGINWINDOW", "loginwindow"},
                          {std::nullopt, "Helper"},
                          {"com.Example.Tool", ""},
                          {"com.example.bad", "Bad \xFF name"}},
                         0);
  struct Case {
    std::optional<std::size_t> front;
    Foreground expected;
  };
  // Ids are matched and reported in lower case, so the upper-case login window is still protected.
  // A name without an id is not enough. An empty name falls back to the id as the application
  // spells it, and the invalid byte becomes U+FFFD.
  const Case cases[] = {
      {0, Foreground::app("com.apple.safari", "Safari")},
      {1, Foreground::protected_state()},
      {2, Foreground::unknown()},
      {3, Foreground::app("com.example.tool", "com.Example.Tool")},
      {4, Foreground::app("com.example.bad", "Bad \uFFFD name")},
      {std::nullopt, Foreground::unknown()},
  };
  for (const auto& c : cases) {
    sim().set_frontmost(c.front);
    EXPECT_EQ(observer.foreground(), c.expected) << (c.front ? *c.front : 99);
  }

  // Safari is in front, yet the lock wins over it.
  sim().set_frontmost(0);
  sim().set_screen_locked(true);
  EXPECT_EQ(observer.foreground(), Foreground::protected_state());
  sim().set_screen_locked(false);
  // Unlocked again first, or the lock would hide the result of the failing workspace call.
  sim().inject({.call = Call::SharedWorkspace, .object = {}, .selector = {}, .scope = {}, .status = -1, .size = {},
                .times = 1});
  EXPECT_EQ(observer.foreground(), Foreground::unknown());
}

}  // namespace
