/*
 * Checks how MacInputSynth chooses between the adapter and the key synthesizer, how much time it
 * grants, and when it asks neither. Most tests put it between two doubles: one returns a fixed
 * outcome, the other records what reaches it, so both the answer and the calls behind it can be
 * compared. The last test uses the real PerlAdapter and KeyEventSynth on a simulated Mac and looks
 * at the events posted there.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "platform/hostsim/testing.hpp"
#include "platform/macos/adapter.hpp"
#include "platform/macos/media_keys.hpp"
#include "platform/synth.hpp"

namespace platform::macos::media_keys {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class ScriptedAdapter final : public AdapterSend {
 public:
  explicit ScriptedAdapter(AdapterOutcome outcome) : outcome_(outcome) {}
  AdapterOutcome send(MediaKey key, std::chrono::milliseconds limit) const override {
    asked.push_back({key, limit});
    return outcome_;
  }
  // Mutable because send is const in the interface, yet each call has to leave a record.
  mutable std::vector<std::pair<MediaKey, std::chrono::milliseconds>> asked;

 private:
  AdapterOutcome outcome_;
};

class RecordingSynth final : public InputSynth {
 public:
  std::expected<void, ActionError> send_media_key(MediaKey key, const InputContext& context) const override {
    keys.push_back(key);
    deadlines.push_back(context.deadline);
    // An error that MacInputSynth does not produce itself, so seeing it in a result proves that
    // the answer came from here.
    return std::unexpected(ActionError::permission_required());
  }
  std::expected<void, ActionError> send_shortcut(const shortcut::Shortcut& shortcut,
                                                 const InputContext&) const override {
    shortcuts.push_back(shortcut);
    return {};
  }
  mutable std::vector<MediaKey> keys;
  mutable std::vector<std::optional<InputContext::Instant>> deadlines;
  mutable std::vector<shortcut::Shortcut> shortcuts;
};

TEST(MacInputSynth, TheAdapterFirstAndTheKeySynthesizerWhenItCannot) {
  struct Case {
    AdapterOutcome outcome;
    std::expected<void, ActionError> answer;
    bool fell_back;
  };
  const Case cases[] = {
      {AdapterOutcome::Sent, {}, false},
      {AdapterOutcome::Failed, std::unexpected(ActionError::unconfirmed()), false},
      // The fallback's own answer comes back unchanged.
      {AdapterOutcome::Fallback, std::unexpected(ActionError::permission_required()), true},
  };
  // Each case gets fresh doubles, so the counts below belong to one call alone.
  for (const auto& c : cases) {
    auto adapter = std::make_shared<ScriptedAdapter>(c.outcome);
    auto inner = std::make_shared<RecordingSynth>();
    // Without a clock argument the synthesizer reads the system's steady clock, so the deadline
    // has to be taken from real time too. Ten seconds leaves ample room for the call.
    const MacInputSynth synth(inner, adapter);
    InputContext context;
    context.deadline = Clock::now() + 10s;
    EXPECT_EQ(synth.send_media_key(MediaKey::NextTrack, context), c.answer) << static_cast<int>(c.outcome);
    ASSERT_EQ(adapter->asked.size(), 1u);
    EXPECT_EQ(adapter->asked[0].first, MediaKey::NextTrack);
    EXPECT_EQ(inner->keys.size(), c.fell_back ? 1u : 0u);
    if (c.fell_back) {
      // The fallback gets the caller's deadline itself, not the shortened limit the adapter was
      // given.
      EXPECT_EQ(inner->deadlines[0], context.deadline);
    }
  }
}

TEST(MacInputSynth, TheAdaptersTimeIsTheRestToTheDeadlineAtMostTwoSeconds) {
  auto adapter = std::make_shared<ScriptedAdapter>(AdapterOutcome::Sent);
  // This clock stands still unless moved, so the remaining time comes out exact and the limits can
  // be compared for equality.
  const base::clock::ManualSteadyClock clock(Clock::time_point(100h));
  const MacInputSynth synth(std::make_shared<RecordingSynth>(), adapter, clock);
  InputContext context;
  // With no deadline the limit stays at the full 2 s. The next two calls cover both sides of the
  // minimum: 10 s left is cut to 2000 ms, while 640 ms left is passed on as it is.
  EXPECT_TRUE(synth.send_media_key(MediaKey::PlayPause, context).has_value());
  context.deadline = clock.now() + 10s;
  EXPECT_TRUE(synth.send_media_key(MediaKey::PlayPause, context).has_value());
  context.deadline = clock.now() + 640ms;
  EXPECT_TRUE(synth.send_media_key(MediaKey::PlayPause, context).has_value());
  ASSERT_EQ(adapter->asked.size(), 3u);
  EXPECT_EQ(adapter->asked[0].second, 2000ms);
  EXPECT_EQ(adapter->asked[1].second, 2000ms);
  EXPECT_EQ(adapter->asked[2].second, 640ms);
}

TEST(MacInputSynth, InputNoLongerCurrentAsksNobody) {
  auto adapter = std::make_shared<ScriptedAdapter>(AdapterOutcome::Sent);
  auto inner = std::make_shared<RecordingSynth>();
  const MacInputSynth synth(inner, adapter);
  const auto not_current = std::unexpected(ActionError::failed("input is no longer current"));
  InputContext unwanted;
  unwanted.still_wanted = [] { return false; };
  EXPECT_EQ(synth.send_media_key(MediaKey::PlayPause, unwanted), not_current);
  InputContext passed;
  // The synthesizer reads the clock after this line, so the deadline is at or before its reading;
  // a deadline equal to the present already counts as passed.
  passed.deadline = Clock::now();
  EXPECT_EQ(synth.send_media_key(MediaKey::PlayPause, passed), not_current);
  EXPECT_TRUE(adapter->asked.empty());
  EXPECT_TRUE(inner->keys.empty());

  // Shortcuts take the other path: they reach the inner synthesizer directly, and the adapter's
  // record stays empty.
  const auto shortcut = *shortcut::Shortcut::from_str("Ctrl+T");
  EXPECT_TRUE(synth.send_shortcut(shortcut, {}).has_value());
  EXPECT_EQ(inner->shortcuts, std::vector{shortcut});
  EXPECT_TRUE(adapter->asked.empty());
}

using MacMediaKeys = hostsim::SimulatedMacTest;

TEST_F(MacMediaKeys, WithoutTheAdapterTheKeyIsASystemDefinedEventOnTheSimulatedMac) {
  // Held for the whole test. With no adapter folder, PerlAdapter returns Fallback before it starts
  // a process, which leaves the key to KeyEventSynth.
  media::AdapterDirOverride none(std::nullopt);
  const MacInputSynth synth(std::make_shared<synth::KeyEventSynth>(std::nullopt), std::make_shared<PerlAdapter>());
  EXPECT_TRUE(synth.send_media_key(MediaKey::PreviousTrack, {}).has_value());
  const auto events = hostsim::sim().posted_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, hostsim::PostedEvent::Kind::SystemDefined);
  // One key press posts two events whose data differ only in the low 16 bits: 18 shifted left by
  // 16 is 0x120000, so the values are 0x120A00 and then 0x120B00. Their order is part of what is
  // checked.
  EXPECT_EQ(events[0].data1, (18 << 16) | 0x0A00);
  EXPECT_EQ(events[1].data1, (18 << 16) | 0x0B00);
}

}  // namespace
}  // namespace platform::macos::media_keys
