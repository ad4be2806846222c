/*
 * Checks simulated keyboard input through the same calls a program would make, then reads back
 * what the simulator recorded. Each test sets the scenario through sim(), calls the macsys
 * functions and compares the posted events, return values or prompt count. Because the simulator's
 * state is shared, the order of steps inside a test matters: trust, injected failures and resets
 * affect the calls that follow them.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/hostsim/testing.hpp"
#include "platform/macsys/core_foundation.hpp"
#include "platform/macsys/events.hpp"
#include "platform/macsys/workspace.hpp"

namespace {

using namespace platform::macsys;
using platform::hostsim::Call;
using platform::hostsim::PostedEvent;
using platform::hostsim::sim;

using HostSimEvents = platform::hostsim::SimulatedMacTest;

// Creates, posts and releases one key event. The assertion returns from this helper alone, so the
// calling test goes on after a failure here. Releasing right after the post is fine because the
// simulator records a copy.
void post_key(CGEventSourceRef source, CGKeyCode key, bool down, CGEventFlags flags) {
  CGEventRef event = CGEventCreateKeyboardEvent(source, key, down);
  ASSERT_NE(event, nullptr);
  CGEventSetFlags(event, flags);
  CGEventPost(kCGHIDEventTap, event);
  CFRelease(event);
}

TEST_F(HostSimEvents, PostedKeysAreRecordedAndReachTheSystemOnlyWhenTrusted) {
  CGEventSourceRef source = CGEventSourceCreate(kCGEventSourceStateHIDSystemState);
  ASSERT_NE(source, nullptr);
  post_key(source, 17, true, kCGEventFlagMaskControl);
  // Trust is withdrawn between the two posts, so the same key is recorded once as delivered and
  // once as dropped.
  sim().set_trusted(false);
  post_key(source, 17, false, 0);
  CFRelease(source);

  const auto events = sim().posted_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, PostedEvent::Kind::Key);
  EXPECT_EQ(events[0].key, 17);
  EXPECT_TRUE(events[0].down);
  EXPECT_EQ(events[0].flags, kCGEventFlagMaskControl);
  EXPECT_TRUE(events[0].delivered);
  EXPECT_EQ(events[0].thread, std::this_thread::get_id());
  EXPECT_FALSE(events[1].down);
  EXPECT_FALSE(events[1].delivered);

  sim().inject({.call = Call::EventSourceCreate, .object = {}, .selector = {}, .scope = {}, .status = -1, .size = {},
                .times = 1});
  EXPECT_EQ(CGEventSourceCreate(kCGEventSourceStateHIDSystemState), nullptr);
  sim().inject({.call = Call::KeyboardEventCreate, .object = {}, .selector = {}, .scope = {}, .status = -1,
                .size = {}, .times = 1});
  // A null source is allowed, so the null result here comes from the injected failure.
  EXPECT_EQ(CGEventCreateKeyboardEvent(nullptr, 0, true), nullptr);
}

TEST_F(HostSimEvents, MediaKeysGoAsSystemDefinedEvents) {
  // The event is autoreleased, so the pool must outlive its last use. That is why nothing is
  // released by hand in this test.
  AutoreleasePool pool;
  // Comes to 0x100A00, with 16 in the upper half and 0x0A00 in the lower. The simulator has to
  // carry it through unchanged.
  const std::int64_t play_down = (16 << 16) | 0x0A00;
  NSEventRef event = NSEvent_otherEventWithType(NSEventTypeSystemDefined, 0xA00, 8, play_down, -1);
  ASSERT_NE(event, nullptr);
  CGEventPost(kCGHIDEventTap, NSEvent_CGEvent(event));
  const auto events = sim().posted_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, PostedEvent::Kind::SystemDefined);
  EXPECT_EQ(events[0].subtype, 8);
  EXPECT_EQ(events[0].data1, play_down);
  // Type 1 is not the system-defined type, so no event is made.
  EXPECT_EQ(NSEvent_otherEventWithType(1, 0, 8, play_down, -1), nullptr);
}

TEST_F(HostSimEvents, TheLayoutTellsWhichKeyTypesACharacter) {
  TISInputSourceRef layout = TISCopyCurrentKeyboardLayoutInputSource();
  ASSERT_NE(layout, nullptr);
  struct Case {
    CGKeyCode key;
    UInt32 modifiers;
    std::u16string typed;
  };
  const Case cases[] = {{17, 0, u"t"},  {17, kUCKeyModifierShift, u"T"}, {18, kUCKeyModifierShift, u"!"},
                        {33, 0, u"["},  {50, 0, u"`"},                   {36, 0, u""} /* Return types nothing here */};
  for (const auto& c : cases) {
    UniChar chars[4] = {};
    // Starts at a wrong value so that key 36 proves the call itself sets the length to 0.
    UniCharCount length = 99;
    ASSERT_EQ(UCKeyTranslate(layout, c.key, c.modifiers, 4, &length, chars), noErr);
    EXPECT_EQ(std::u16string(chars, length), c.typed) << c.key;
  }
  CFRelease(layout);
  // An empty keyboard makes the layout copy return null. The layout from the old scenario is
  // released before the reset.
  sim().reset([] {
    auto scenario = platform::hostsim::Scenario::standard();
    scenario.keyboard.clear();
    return scenario;
  }());
  EXPECT_EQ(TISCopyCurrentKeyboardLayoutInputSource(), nullptr);
}

TEST_F(HostSimEvents, ThePromptIsShownOnlyWhenAskedAndNotTrusted) {
  // The scenario starts out trusted, so asking for a prompt shows none.
  EXPECT_TRUE(AXIsProcessTrustedWithOptions({.prompt = true}));
  EXPECT_EQ(sim().prompts_shown(), 0u);

  sim().set_trusted(false);
  EXPECT_FALSE(AXIsProcessTrustedWithOptions({.prompt = false}));
  EXPECT_FALSE(AXIsProcessTrusted());
  EXPECT_EQ(sim().prompts_shown(), 0u);
  EXPECT_FALSE(AXIsProcessTrustedWithOptions({.prompt = true}));
  EXPECT_EQ(sim().prompts_shown(), 1u);
  // Showing the prompt does not grant trust by itself; grant_on_prompt is still off here.
  EXPECT_FALSE(AXIsProcessTrusted());

  // A user who grants the prompt's request is trusted from then on.
  sim().set_grant_on_prompt(true);
  // Still false, since the call reports the trust from before the prompt. The next check sees the
  // grant.
  EXPECT_FALSE(AXIsProcessTrustedWithOptions({.prompt = true}));
  EXPECT_TRUE(AXIsProcessTrusted());
  EXPECT_EQ(sim().prompts_shown(), 2u);
}

}  // namespace
