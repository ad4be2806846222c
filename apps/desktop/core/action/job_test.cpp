#include "action/job.hpp"

#include <gtest/gtest.h>

namespace desk::actions {
namespace {

TEST(OutcomeQueue, HoldsTheOneOutcomeAWaitingCommandExpects) {
  auto [sender, receiver] = outcome_queue();
  EXPECT_EQ(sender.offer(Outcome{false, 1}), base::channel::Offer::Ok);
  // A second outcome finds no room and is lost; the first stays.
  EXPECT_EQ(sender.offer(Outcome{true, 4}), base::channel::Offer::Full);
  EXPECT_EQ(receiver.try_recv(), (Outcome{false, 1}));
}

TEST(ActionJob, DroppingAJobClosesItsReplyUnanswered) {
  auto [sender, receiver] = outcome_queue();
  {
    ActionJob job{7, 0, std::nullopt, platform::Foreground::unknown(), Action(Action::PlayPause{}),
                  std::move(sender)};
  }
  EXPECT_EQ(receiver.try_recv(), std::unexpected(base::channel::TryRecvError::Closed));
}

}  // namespace
}  // namespace desk::actions
