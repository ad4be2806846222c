#include "platform/synth.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "platform/hostsim/testing.hpp"
#include "platform/key_events.hpp"
#include "support/patience.hpp"

namespace {

using namespace std::chrono_literals;
using platform::ActionError;
using platform::InputContext;
using platform::MediaKey;
using platform::hostsim::Call;
using platform::hostsim::PostedEvent;
using platform::hostsim::sim;
using platform::shortcut::Shortcut;
using platform::synth::KeyEventSynth;
using Clock = std::chrono::steady_clock;

// A stand-in for the application's main loop: a thread that runs posted jobs
// in order, unless it is told to hold them (a busy main thread) or to drop
// them unrun (a loop that has ended).
class TestMainLoop {
 public:
  enum class Mode { Run, Hold, Drop };

  TestMainLoop() : thread_([this] { loop(); }) {}
  ~TestMainLoop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      mode_ = Mode::Run;
    }
    changed_.notify_all();
    thread_.join();
  }

  platform::MainThreadRunner runner() {
    return [this](std::move_only_function<void()> job) {
      std::move_only_function<void()> dropped;
      {
        std::lock_guard lock(mutex_);
        ++posted_;
        if (mode_ == Mode::Drop) {
          dropped = std::move(job);
        } else {
          jobs_.push_back(std::move(job));
        }
      }
      changed_.notify_all();
    };
  }

  void set_mode(Mode mode) {
    {
      std::lock_guard lock(mutex_);
      mode_ = mode;
    }
    changed_.notify_all();
  }

  // Waits until every job posted so far has run.
  void drain() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return jobs_.empty() && !running_; });
  }

  std::size_t posted() {
    std::lock_guard lock(mutex_);
    return posted_;
  }
  std::thread::id id() const { return thread_.get_id(); }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    while (true) {
      changed_.wait(lock, [&] { return stopping_ || (mode_ == Mode::Run && !jobs_.empty()); });
      if (jobs_.empty()) return;
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      running_ = true;
      lock.unlock();
      job();
      job = nullptr;
      lock.lock();
      running_ = false;
      idle_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::condition_variable idle_;
  std::deque<std::move_only_function<void()>> jobs_;
  Mode mode_ = Mode::Run;
  bool stopping_ = false;
  bool running_ = false;
  std::size_t posted_ = 0;
  std::thread thread_;
};

using test_support::PATIENCE;

// A wait limit no test waits out: a wait that ends within the test's patience
// was ended by what the test did, not by the limit.
constexpr auto BEYOND_PATIENCE = 4 * PATIENCE;

Shortcut parse(std::string_view text) { return *Shortcut::from_str(text); }

InputContext within(Clock::duration limit, std::shared_ptr<std::atomic<bool>> wanted = nullptr) {
  InputContext context;
  if (wanted) context.still_wanted = [wanted] { return wanted->load(); };
  context.deadline = Clock::now() + limit;
  return context;
}

struct Key {
  platform::macsys::CGKeyCode key;
  bool down;
  platform::macsys::CGEventFlags flags;
  friend bool operator==(const Key&, const Key&) = default;
};

std::vector<Key> keys_posted() {
  std::vector<Key> keys;
  for (const auto& event : sim().posted_events()) keys.push_back({event.key, event.down, event.flags});
  return keys;
}

class KeySynthTest : public platform::hostsim::SimulatedMacTest {
 protected:
  TestMainLoop loop_;
  // The synth's clock stands still at the moment the test began, so no limit
  // of its runs out while a loaded machine is slow: a wait ends with its
  // answer. Tests of the limits make a synth of their own.
  base::clock::ManualSteadyClock still_{Clock::now()};
  KeyEventSynth synth_{loop_.runner(), still_};
};

TEST_F(KeySynthTest, ModifiersArePressedInOrderAroundTheKeyAndReleasedInReverse) {
  using namespace platform::macsys;
  constexpr CGEventFlags C = kCGEventFlagMaskControl, A = kCGEventFlagMaskAlternate, S = kCGEventFlagMaskShift,
                         M = kCGEventFlagMaskCommand;
  struct Case {
    const char* text;
    std::vector<Key> keys;
  };
  const Case cases[] = {
      {"Ctrl+Shift+T", {{59, true, C}, {56, true, C | S}, {17, true, C | S}, {17, false, C | S}, {56, false, C},
                        {59, false, 0}}},
      {"Meta+Shift+Alt+Ctrl+F5", {{59, true, C}, {58, true, C | A}, {56, true, C | A | S}, {55, true, C | A | S | M},
                                  {96, true, C | A | S | M}, {96, false, C | A | S | M}, {55, false, C | A | S},
                                  {56, false, C | A}, {58, false, C}, {59, false, 0}}},
      {"Enter", {{36, true, 0}, {36, false, 0}}},
      {"Cmd+[", {{55, true, M}, {33, true, M}, {33, false, M}, {55, false, 0}}},
      {"Alt+1", {{58, true, A}, {18, true, A}, {18, false, A}, {58, false, 0}}},
      {"F20", {{90, true, 0}, {90, false, 0}}},
  };
  for (const auto& c : cases) {
    sim().clear_posted_events();
    EXPECT_TRUE(synth_.send_shortcut(parse(c.text), within(2s)).has_value()) << c.text;
    EXPECT_EQ(keys_posted(), c.keys) << c.text;
    for (const auto& event : sim().posted_events()) {
      EXPECT_EQ(event.thread, loop_.id()) << c.text;
      EXPECT_TRUE(event.delivered) << c.text;
    }
  }
}

TEST_F(KeySynthTest, MediaKeysAreSystemDefinedEventsOfTheirCodes) {
  struct Case {
    MediaKey key;
    std::int64_t code;
  };
  for (const auto& c : {Case{MediaKey::PlayPause, 16}, Case{MediaKey::NextTrack, 17}, Case{MediaKey::PreviousTrack, 18}}) {
    sim().clear_posted_events();
    EXPECT_TRUE(synth_.send_media_key(c.key, within(2s)).has_value());
    const auto events = sim().posted_events();
    ASSERT_EQ(events.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(events[i].kind, PostedEvent::Kind::SystemDefined);
      EXPECT_EQ(events[i].subtype, 8);
      EXPECT_EQ(events[i].data1, (c.code << 16) | (i == 0 ? 0x0A00 : 0x0B00)) << c.code;
      EXPECT_EQ(events[i].thread, loop_.id());
    }
  }
}

TEST_F(KeySynthTest, WithoutTrustNothingIsSentAndNobodyIsAsked) {
  sim().set_trusted(false);
  EXPECT_EQ(synth_.send_shortcut(parse("Ctrl+T"), within(2s)), std::unexpected(ActionError::permission_required()));
  EXPECT_EQ(synth_.send_media_key(MediaKey::PlayPause, within(2s)),
            std::unexpected(ActionError::permission_required()));
  EXPECT_TRUE(sim().posted_events().empty());
  EXPECT_EQ(sim().prompts_shown(), 0u);
}

TEST_F(KeySynthTest, ABusyMainThreadGetsNoLateInput) {
  const KeyEventSynth synth(loop_.runner());
  loop_.set_mode(TestMainLoop::Mode::Hold);
  const auto start = Clock::now();
  EXPECT_EQ(synth.send_shortcut(parse("Ctrl+T"), within(150ms)),
            std::unexpected(ActionError::failed("the app did not respond")));
  EXPECT_GE(Clock::now() - start, 140ms);
  // The main thread frees up: the abandoned job runs and sends nothing.
  loop_.set_mode(TestMainLoop::Mode::Run);
  loop_.drain();
  EXPECT_EQ(loop_.posted(), 1u);
  EXPECT_TRUE(sim().posted_events().empty());
}

TEST_F(KeySynthTest, AJobTheLoopDropsIsAnsweredAtOnce) {
  // The synth's clock stands still and its limit lies beyond the test's
  // patience anyway: only the dropped job can end the wait, and a synth that
  // waited out its limit (on its clock or in real time) fails the test
  // instead of passing it late.
  base::clock::ManualSteadyClock still;
  const KeyEventSynth synth(loop_.runner(), still, BEYOND_PATIENCE);
  loop_.set_mode(TestMainLoop::Mode::Drop);
  auto answer = std::async(std::launch::async, [&] { return synth.send_media_key(MediaKey::NextTrack, {}); });
  const bool answered = answer.wait_for(PATIENCE) == std::future_status::ready;
  // A wait that only its limit ends is let go, so the test can end.
  still.advance(BEYOND_PATIENCE);
  EXPECT_TRUE(answered) << "the wait for a job that will never run went on after the job was dropped";
  EXPECT_EQ(answer.get(), std::unexpected(ActionError::failed("the app did not respond")));
  EXPECT_EQ(loop_.posted(), 1u);
}

TEST_F(KeySynthTest, AJobTakenButNotFinishedInTimeIsUnconfirmed) {
  // The job takes the input and posts the first of its four events, and the
  // busy event service then holds it. Only then does the synth's clock pass
  // the input's deadline: the waiter gives up, while the job, which had taken
  // the input, finishes it once let go. The deadline lies beyond the test's
  // patience, so a waiter that counted it in real time would not answer.
  base::clock::ManualSteadyClock still;
  const KeyEventSynth synth(loop_.runner(), still, BEYOND_PATIENCE);
  sim().hold_posts();
  InputContext context;
  context.deadline = still.now() + BEYOND_PATIENCE;
  auto answer = std::async(std::launch::async, [&] { return synth.send_shortcut(parse("Ctrl+T"), context); });
  const bool first_posted = sim().wait_for_posted_events(1, PATIENCE);
  still.advance(BEYOND_PATIENCE);
  const bool answered = answer.wait_for(PATIENCE) == std::future_status::ready;
  sim().release_posts();
  ASSERT_TRUE(first_posted) << "the job posted nothing";
  EXPECT_TRUE(answered) << "the waiter did not give up when its clock passed the deadline";
  EXPECT_EQ(answer.get(), std::unexpected(ActionError::unconfirmed()));
  loop_.drain();
  EXPECT_EQ(keys_posted().size(), 4u);
}

TEST_F(KeySynthTest, InputThatIsNoLongerWantedIsNotSent) {
  const auto no_longer_current = std::unexpected(ActionError::failed("input is no longer current"));
  auto wanted = std::make_shared<std::atomic<bool>>(false);
  EXPECT_EQ(synth_.send_shortcut(parse("Ctrl+T"), within(2s, wanted)), no_longer_current);
  // A deadline already passed is answered without posting.
  const std::size_t posted = loop_.posted();
  InputContext passed;
  passed.deadline = still_.now() - 1ms;
  EXPECT_EQ(synth_.send_media_key(MediaKey::PlayPause, passed), no_longer_current);
  EXPECT_EQ(loop_.posted(), posted);

  // Wanted when handed over, unwanted by the time the main thread gets to it:
  // the predicate is asked on the main thread.
  wanted->store(true);
  loop_.set_mode(TestMainLoop::Mode::Hold);
  auto answer = std::async(std::launch::async, [&] { return synth_.send_shortcut(parse("Ctrl+T"), within(2s, wanted)); });
  const bool handed_over = test_support::eventually([&] { return loop_.posted() != posted; });
  wanted->store(false);
  loop_.set_mode(TestMainLoop::Mode::Run);
  ASSERT_TRUE(handed_over) << "the job never reached the main thread";
  EXPECT_EQ(answer.get(), no_longer_current);
  EXPECT_TRUE(sim().posted_events().empty());
}

TEST_F(KeySynthTest, FunctionKeysBeyondTwentyNeverReachTheMainThread) {
  using platform::shortcut::ShortcutKey;
  for (std::uint8_t n : {0, 21, 255}) {
    const Shortcut shortcut{.key = ShortcutKey::function(n), .ctrl = false, .alt = false, .shift = false, .meta = true};
    EXPECT_EQ(synth_.send_shortcut(shortcut, within(2s)),
              std::unexpected(ActionError::failed("F" + std::to_string(n) + " cannot be sent here")));
  }
  EXPECT_EQ(loop_.posted(), 0u);
}

TEST_F(KeySynthTest, FailuresOfTheEventServiceAreAnsweredWithItsText) {
  const auto once = [](Call call) {
    sim().inject({.call = call, .object = {}, .selector = {}, .scope = {}, .status = -1, .size = {}, .times = 1});
  };
  once(Call::EventSourceCreate);
  EXPECT_EQ(synth_.send_shortcut(parse("Ctrl+T"), within(2s)),
            std::unexpected(ActionError::failed("could not create a keyboard event source")));
  // The first modifier cannot be pressed: nothing else is sent.
  once(Call::KeyboardEventCreate);
  EXPECT_EQ(synth_.send_shortcut(parse("Ctrl+T"), within(2s)),
            std::unexpected(ActionError::failed("could not create the event of key 59")));
  once(Call::SystemDefinedEventCreate);
  EXPECT_EQ(synth_.send_media_key(MediaKey::PlayPause, within(2s)),
            std::unexpected(ActionError::failed("could not create a media key event")));
  EXPECT_TRUE(sim().posted_events().empty());
}

class KeyboardLayoutTest : public platform::hostsim::SimulatedMacTest {
 protected:
  platform::hostsim::Scenario scenario() const override {
    auto scenario = platform::hostsim::Scenario::standard();
    // A layout without the backtick key.
    std::erase_if(scenario.keyboard, [](const auto& key) { return key.second == u'`'; });
    return scenario;
  }
};

TEST_F(KeyboardLayoutTest, ACharacterIsTypedByTheKeyOfTheCurrentLayout) {
  // No runner: the job runs on the calling thread.
  const KeyEventSynth synth(std::nullopt);
  EXPECT_TRUE(synth.send_shortcut(parse("Q"), within(2s)).has_value());
  EXPECT_EQ(keys_posted(), (std::vector<Key>{{12, true, 0}, {12, false, 0}}));
  EXPECT_EQ(sim().posted_events().front().thread, std::this_thread::get_id());
  sim().clear_posted_events();
  EXPECT_EQ(synth.send_shortcut(parse("Ctrl+`"), within(2s)),
            std::unexpected(ActionError::failed("no key types \"`\" in the current keyboard layout")));
  sim().inject({.call = Call::KeyboardLayoutCopy, .object = {}, .selector = {}, .scope = {}, .status = -1,
                .size = {}, .times = 1});
  EXPECT_EQ(synth.send_shortcut(parse("Q"), within(2s)),
            std::unexpected(ActionError::failed("no keyboard layout is active")));
  EXPECT_TRUE(sim().posted_events().empty());
}

}  // namespace
