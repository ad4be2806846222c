// The device thread stops waiting once there is work: a finished action's
// feedback and a wish from the window reach the device at once, not when the
// turn's wait for device bytes runs out.

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "config/resolved_config.hpp"
#include "desk/actions.hpp"
#include "runtime/desk_road_fixture.hpp"

namespace {

using namespace desk_road_test;
using morvel_model::state::SendableState;
using Milliseconds = std::chrono::duration<double, std::milli>;

// Tries, a little more than a turn's wait apart, so together they fall on
// every point of the turn.
constexpr int TRIES = 9;
constexpr auto APART = runtime::device_task::TURN_WAIT + runtime::device_task::TURN_WAIT / TRIES;
// Far below the wait: an answer that waited for it takes about as long as
// the wait, or half of it on the median of evenly spread tries.
constexpr Milliseconds PROMPT{10};

Milliseconds median(std::vector<Milliseconds> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

class PromptAnswers : public DeskRoad {
 protected:
  // How long each try took from `act` until the device saw `answer`.
  template <class Act>
  std::vector<Milliseconds> time_tries(const std::string& answer, Act act) {
    std::vector<Milliseconds> took;
    for (int i = 0; i < TRIES; ++i) {
      (void)sim_->take_unread();
      const auto start = Clock::now();
      act(i);
      const auto seen = sim_->wait_for(answer, 2s);
      if (!seen) {
        ADD_FAILURE() << "no " << answer << " for try " << i;
        return took;
      }
      took.push_back(Clock::now() - start);
      std::this_thread::sleep_for(APART - (Clock::now() - start));
    }
    return took;
  }
};

TEST_F(PromptAnswers, FinishedActionsFeedbackGoesAsSoonAsTheWorkerIsDone) {
  // Holding the knob runs a macro that pauses, then mutes: it finishes after
  // the turn that queued it has gone to its wait, so its feedback can only go
  // early if the finished job ends the wait.
  constexpr auto PAUSE = 20ms;
  auto config = std::make_shared<config::ResolvedConfig>(*config::ResolvedConfig::defaults());
  config->profiles.front().bindings.hold.action = desk::actions::Action::Macro(desk::actions::Macro{
      "pause-mute", "Pause Mute",
      {desk::actions::Step::delay(PAUSE), desk::actions::Step::action(desk::actions::Action::Mute{})}});
  start(config);
  ASSERT_TRUE(sim_->wait_for("event confirm", 5s)) << "no handshake";
  ASSERT_TRUE(sim_->wait_for("event ping", 3s)) << "no ping";

  auto took = time_tries("event message ActionFeedback kind=2 ",
                         [&](int i) { send("input " + std::to_string(30 + i) + " knob hold"); });
  ASSERT_EQ(took.size(), static_cast<std::size_t>(TRIES));
  for (auto& t : took) t -= PAUSE;
  EXPECT_LT(median(took), PROMPT) << "worst, less the pause: " << std::ranges::max(took).count() << " ms";
}

TEST_F(PromptAnswers, WishFromTheWindowIsActedOnAtOnce) {
  connect();
  const auto took = time_tries("event state-request state=", [&](int i) {
    command(runtime::state::DeviceCommand::SetDesiredState{i % 2 ? SendableState::Happy : SendableState::Busy});
  });
  ASSERT_EQ(took.size(), static_cast<std::size_t>(TRIES));
  EXPECT_LT(median(took), PROMPT) << "worst " << std::ranges::max(took).count() << " ms";
}

}  // namespace
