/*
 * Exercises the unbounded, bounded and one-shot channels from one thread and across several: order
 * of delivery, closing from either end, timed waits, arrival notices and interruption. An end is
 * dropped in mid-test by moving it into a local of an inner block; the moved-from variable then
 * holds no share of the channel, so the count of senders is exact. Tests that expect an early
 * wake-up wait up to 10 s and demand less than 5 s, which leaves slow machines ample room.
 */
#include "base/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using base::channel::Offer;
using base::channel::RecvTimeoutError;
using base::channel::TryRecvError;

TEST(UnboundedChannel, ManyProducersDeliverEverythingInEachProducersOrderThenClose) {
  constexpr int PRODUCERS = 6;
  constexpr int ITEMS = 2000;
  auto [tx, rx] = base::channel::unbounded<std::pair<int, int>>();
  std::vector<std::thread> producers;
  for (int p = 0; p < PRODUCERS; ++p) {
    // Capturing tx by copy registers another sender, which is dropped when the thread's function
    // object is destroyed. A failed ASSERT in here leaves only the lambda, not the test.
    producers.emplace_back([sender = tx, p]() mutable {
      for (int i = 0; i < ITEMS; ++i) ASSERT_TRUE(sender.send({p, i}).has_value());
    });
  }
  { auto dropped = std::move(tx); }  // only the producers' copies remain

  // The index due next from each producer. Values of different producers may interleave freely;
  // only the order within one producer is fixed.
  std::vector<int> next(PRODUCERS, 0);
  int received = 0;
  // The loop ends when the queue is empty and no sender is left. Had the test kept its own tx, the
  // last recv would wait forever.
  while (auto item = rx.recv()) {
    auto [p, i] = *item;
    ASSERT_EQ(i, next[p]) << "producer " << p << " out of order";
    ++next[p];
    ++received;
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(received, PRODUCERS * ITEMS);
  EXPECT_EQ(rx.try_recv().error(), TryRecvError::Closed);
}

TEST(UnboundedChannel, QueuedValuesSurviveTheLastSenderAndOnlyThenTheChannelCloses) {
  auto [tx, rx] = base::channel::unbounded<std::string>();
  EXPECT_EQ(rx.try_recv().error(), TryRecvError::Empty);
  ASSERT_TRUE(tx.send("a").has_value());
  auto copy = tx;
  { auto dropped = std::move(tx); }
  EXPECT_EQ(rx.try_recv().value(), "a");
  // Two senders existed and one has gone, so an empty queue still means Empty and not Closed.
  EXPECT_EQ(rx.try_recv().error(), TryRecvError::Empty) << "a copy of the sender is still alive";
  ASSERT_TRUE(copy.send("b").has_value());
  { auto dropped = std::move(copy); }
  EXPECT_EQ(rx.try_recv().value(), "b");
  EXPECT_EQ(rx.try_recv().error(), TryRecvError::Closed);
  EXPECT_FALSE(rx.recv().has_value());
  // A closed channel answers at once, and with Closed rather than Timeout, whatever time was
  // allowed.
  EXPECT_EQ(rx.recv_for(1s).error(), RecvTimeoutError::Closed);
}

TEST(UnboundedChannel, SendAfterTheReceiverIsGoneHandsTheValueBack) {
  // A move-only type shows that the refused value travels back by moves; the null check below
  // would catch one that was lost on the way.
  auto [tx, rx] = base::channel::unbounded<std::unique_ptr<int>>();
  { auto dropped = std::move(rx); }
  auto result = tx.send(std::make_unique<int>(7));
  ASSERT_FALSE(result.has_value());
  ASSERT_NE(result.error().value, nullptr);
  EXPECT_EQ(*result.error().value, 7);
}

TEST(UnboundedChannel, DroppingTheReceiverReleasesQueuedValuesSoTheirRepliesClose) {
  // A request that carries its own reply sender, queued to a consumer that ends
  // before taking it: the requester must see its reply channel close.
  auto [reply_tx, reply_rx] = base::channel::oneshot<int>();
  // The queued request owns the only sender of the reply channel, so destroying the request is
  // what closes the reply.
  auto [tx, rx] = base::channel::unbounded<base::channel::ReplySender<int>>();
  ASSERT_TRUE(tx.send(std::move(reply_tx)).has_value());
  EXPECT_EQ(reply_rx.try_recv().error(), TryRecvError::Empty);
  { auto consumer_ends = std::move(rx); }
  // The sender tx still lives and keeps the shared state alive, so the queue is not freed by
  // itself. This recv returns only because the departing receiver emptied it.
  EXPECT_FALSE(reply_rx.recv().has_value());
}

// Closing hands back what is queued, in order and whole (a dropped value's
// reply would have closed), and from then on the channel behaves as one
// whose receiver is gone.
TEST(UnboundedChannel, ClosingTheReceiverRefusesLaterSendsAndHandsBackWhatWasQueued) {
  auto [reply_tx, reply_rx] = base::channel::oneshot<int>();
  // The optional lets one value carry a reply sender and the next one none.
  auto [tx, rx] = base::channel::unbounded<std::pair<int, std::optional<base::channel::ReplySender<int>>>>();
  ASSERT_TRUE(tx.send({1, std::move(reply_tx)}).has_value());
  ASSERT_TRUE(tx.send({2, std::nullopt}).has_value());

  auto left = rx.close();
  ASSERT_EQ(left.size(), 2U);
  EXPECT_EQ(left[0].first, 1);
  EXPECT_EQ(left[1].first, 2);
  ASSERT_TRUE(left[0].second.has_value());
  EXPECT_EQ(reply_rx.try_recv().error(), TryRecvError::Empty) << "the reply it carries is still open";
  // Sending a reply is allowed only on an rvalue, since it uses the sender up; hence the move out
  // of the optional.
  ASSERT_TRUE(std::move(*left[0].second).send(5).has_value());
  EXPECT_EQ(reply_rx.try_recv().value_or(0), 5);

  auto refused = tx.send({3, std::nullopt});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().value.first, 3) << "the value comes back";
  // Closing gave up the receiver's share of the channel, so these calls answer from that alone and
  // cannot block.
  EXPECT_EQ(rx.try_recv().error(), TryRecvError::Closed);
  EXPECT_FALSE(rx.recv().has_value());
  EXPECT_TRUE(rx.close().empty()) << "closed once only";
}

TEST(UnboundedChannel, BlockingReceiveWakesForAValueAndForTheLastSenderLeaving) {
  auto [tx, rx] = base::channel::unbounded<int>();
  std::thread producer([sender = std::move(tx)]() mutable {
    std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(sender.send(42).has_value());
    // The pause gives the receiver time to be waiting again, so that the sender's departure has to
    // wake it.
    std::this_thread::sleep_for(5ms);
  });
  EXPECT_EQ(rx.recv(), 42);
  EXPECT_FALSE(rx.recv().has_value()) << "the producer's sender drops when its thread ends";
  producer.join();
}

TEST(UnboundedChannel, ReceiveWithTimeoutWaitsItsTimeThenReportsTimeoutOrTheValue) {
  auto [tx, rx] = base::channel::unbounded<int>();
  auto start = std::chrono::steady_clock::now();
  // The wait rechecks its condition after a spurious wake-up, so it cannot report a time-out
  // before the 20 ms are over.
  EXPECT_EQ(rx.recv_for(20ms).error(), RecvTimeoutError::Timeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);

  // The sender is captured by reference, so no second one comes into being and tx can still be
  // handed on to the closer below as the last.
  std::thread producer([&sender = tx] {
    std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(sender.send(9).has_value());
  });
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(rx.recv_for(10s).value(), 9);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "woke up when the value came, not at the deadline";
  producer.join();

  std::thread closer([sender = std::move(tx)]() mutable {
    std::this_thread::sleep_for(5ms);
    { auto dropped = std::move(sender); }
  });
  EXPECT_EQ(rx.recv_for(10s).error(), RecvTimeoutError::Closed);
  closer.join();
}

TEST(UnboundedChannel, ArrivalIsToldOnTheSendersThreadForEveryValueFromThenOn) {
  auto [tx, rx] = base::channel::unbounded<int>();
  ASSERT_TRUE(tx.send(1).has_value());
  // Atomic because the callback runs on whichever thread sends, here the producer's and the test's
  // own.
  std::atomic<int> told{0};
  rx.on_arrival([&told] { ++told; });
  EXPECT_EQ(told.load(), 0) << "a value queued before is not told";

  // The callback belongs to the channel and not to one sender, so sends through this copy are told
  // as well.
  auto other = tx;
  std::thread producer([&other] {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(other.send(i).has_value());
  });
  producer.join();
  ASSERT_TRUE(tx.send(7).has_value());
  // Three sends from the producer and one from here; the value queued before the registration is
  // not counted. Each call finished before its send returned, so nothing has to be waited for.
  EXPECT_EQ(told.load(), 4);

  // A send the receiver no longer takes tells nobody.
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send(8).has_value());
  EXPECT_EQ(told.load(), 4);
}

TEST(UnboundedChannel, InterruptionEndsTheCurrentWaitOrElseTheNextOneOnly) {
  auto [tx, rx] = base::channel::unbounded<int>();
  const auto interrupt = rx.interrupter();

  // The interruption is a flag the wait checks, so the test also holds if it is raised before
  // recv_for has begun.
  std::thread interrupter([&interrupt] {
    std::this_thread::sleep_for(5ms);
    interrupt();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(rx.recv_for(10s).error(), RecvTimeoutError::Timeout);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "ended by the interruption, not the time";
  interrupter.join();

  // Given while nobody waits, it ends the next wait at once, and only that one.
  interrupt();
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(rx.recv_for(10s).error(), RecvTimeoutError::Timeout);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  start = std::chrono::steady_clock::now();
  // The previous wait cleared the flag, so this one must last its full 20 ms.
  EXPECT_EQ(rx.recv_for(20ms).error(), RecvTimeoutError::Timeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);

  // A value still comes first.
  ASSERT_TRUE(tx.send(3).has_value());
  interrupt();
  // The queue is looked at before a time-out is reported, so the value wins, and the interruption
  // is used up by the same call.
  EXPECT_EQ(rx.recv_for(10s).value(), 3);

  // Once the receiver is gone it does nothing.
  { auto gone = std::move(rx); }
  // The sender still keeps the shared state alive, so this sets a flag that no receiver will read;
  // the call merely has to return.
  interrupt();
}

TEST(BoundedQueue, OfferAnswersOkFullAndClosedWithoutWaiting) {
  auto [tx, rx] = base::channel::bounded<int>(2);
  EXPECT_EQ(tx.offer(1), Offer::Ok);
  EXPECT_EQ(tx.offer(2), Offer::Ok);
  // With room for two, 3 is dropped. Taking 1 frees a place for 4, which leaves 2 and 4 in the
  // queue.
  EXPECT_EQ(tx.offer(3), Offer::Full);
  EXPECT_EQ(rx.try_recv().value(), 1);
  EXPECT_EQ(tx.offer(4), Offer::Ok);
  EXPECT_EQ(rx.try_recv().value(), 2);
  EXPECT_EQ(rx.try_recv().value(), 4) << "the value offered into a full queue was dropped";
  { auto dropped = std::move(rx); }
  EXPECT_EQ(tx.offer(5), Offer::Closed);
}

// Nothing is received until all racers have been joined, so the single place is never freed and
// exactly one offer can succeed, whichever comes first.
TEST(BoundedQueue, RoomForOneTakesExactlyOneOfManyRacingOffers) {
  constexpr int RACERS = 8;
  auto [tx, rx] = base::channel::bounded<int>(1);
  std::atomic<int> ok{0};
  std::atomic<int> full{0};
  std::vector<std::thread> racers;
  for (int i = 0; i < RACERS; ++i) {
    racers.emplace_back([sender = tx, i, &ok, &full]() mutable {
      (sender.offer(i) == Offer::Ok ? ok : full).fetch_add(1);
    });
  }
  for (auto& t : racers) t.join();
  { auto dropped = std::move(tx); }
  EXPECT_EQ(ok.load(), 1);
  EXPECT_EQ(full.load(), RACERS - 1);
  EXPECT_TRUE(rx.recv().has_value());
  // All senders are gone by now, so this returns without waiting and shows that the seven refused
  // offers left nothing behind.
  EXPECT_FALSE(rx.recv().has_value());
}

TEST(OneshotReply, DeliversTheOneAnswerAcrossThreads) {
  auto [reply_tx, reply_rx] = base::channel::oneshot<std::string>();
  std::thread answerer([sender = std::move(reply_tx)]() mutable {
    ASSERT_TRUE(std::move(sender).send("done").has_value());
  });
  EXPECT_EQ(reply_rx.recv_for(10s).value(), "done");
  answerer.join();
  // Sending moved the sender into the call, where it was dropped afterwards, so the channel is
  // closed once its one answer has been taken.
  EXPECT_EQ(reply_rx.try_recv().error(), TryRecvError::Closed);
}

TEST(OneshotReply, ClosesWhenTheAnswererDropsWithoutAnsweringAndRefusesWhenNobodyWaits) {
  {
    auto [reply_tx, reply_rx] = base::channel::oneshot<int>();
    // While the sender lives, a missing answer is a time-out; only its drop turns the same wait
    // into Closed.
    EXPECT_EQ(reply_rx.recv_for(1ms).error(), RecvTimeoutError::Timeout);
    { auto dropped = std::move(reply_tx); }
    EXPECT_EQ(reply_rx.recv_for(10s).error(), RecvTimeoutError::Closed);
  }
  {
    auto [reply_tx, reply_rx] = base::channel::oneshot<int>();
    { auto dropped = std::move(reply_rx); }
    // With the receiver gone the answer is refused and comes back, so the answerer can still
    // dispose of it.
    auto sent = std::move(reply_tx).send(3);
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().value, 3);
  }
}

}  // namespace
