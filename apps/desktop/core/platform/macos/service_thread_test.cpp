/*
 * Runs real service threads with small bodies and checks what a caller sees through the handle:
 * status, replies, notices and the answer once the thread has ended. The service tests share one
 * token counter and one registry, so a test finds its own service's token as the counter's value
 * less one. The later tests need no thread: they check which tokens a registry post reaches, the
 * token's round trip through a pointer, and the edges of the echo window.
 */
#include "platform/macos/service_thread.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <string>
#include <variant>

namespace platform::macos {
namespace {

// The reply sender travels inside the command, so destroying an unanswered command also closes the
// caller's wait.
struct Echo {
  int value;
  base::channel::ReplySender<std::expected<int, BackendError>> reply;
};
struct Stop {};
using Command = std::variant<Echo, Stop>;

std::atomic<std::uintptr_t> next_token{1};
// At namespace scope because the service thread keeps a reference to it until its token is
// removed.
ListenerRegistry<Command> registry("test listeners lock");

using Service = ServiceThread<Command, int, Stop>;

std::string thread_name() {
  // Zeroed, so a failed lookup reads as an empty name; "morvel-audio" needs 12 bytes and a
  // terminator.
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST(ServiceThread, ServesCallsOnItsNamedThreadAndPublishesItsStatus) {
  // Written on the service thread and read only after the block has joined it, so it needs no
  // lock.
  std::string seen_name;
  {
    Service service("morvel-audio", registry, next_token, [&](Service::Start start) {
      seen_name = thread_name();
      // Published before the start is answered, so the constructor cannot return while the status
      // still reads as not started.
      start.status->publish(std::unexpected("no default output device"));
      (void)std::move(start.started).send({});
      (void)start.changes.send(7);
      while (auto command = start.commands.recv()) {
        if (std::holds_alternative<Stop>(*command)) break;
        auto& echo = std::get<Echo>(*command);
        answer(echo.reply, std::expected<int, BackendError>(echo.value * 2));
      }
    });
    // The constructor takes the old value of the counter: a service given token 1 leaves the
    // counter at 2.
    EXPECT_TRUE(registry.contains(next_token.load() - 1));
    EXPECT_EQ(service.availability(), ActionAvailability::unavailable("no default output device"));
    EXPECT_EQ(service.request<int>([](auto reply) { return Command{Echo{21, std::move(reply)}}; }), 42);
    // The body sends 7 before it serves commands, so the answered request above proves the notice
    // is already queued.
    EXPECT_EQ(service.try_recv_change(), 7);
    EXPECT_EQ(service.try_recv_change(), std::nullopt);
  }
  EXPECT_EQ(seen_name, "morvel-audio");
  // The token is removed on the thread itself, before the destructor's join returns.
  EXPECT_FALSE(registry.contains(next_token.load() - 1));
}

TEST(ServiceThread, AThreadThatHasEndedAnswersThatItIsGone) {
  // Ends before publishing anything: the constructor does not wait forever.
  Service service("morvel-mic", registry, next_token, [](Service::Start) {});
  EXPECT_EQ(service.availability(), ActionAvailability::unavailable("audio thread not started"));
  // Whether the send fails or the command is dropped with its channel, the call yields nothing and
  // the request turns that into the error.
  EXPECT_EQ(service.request<int>([](auto reply) { return Command{Echo{1, std::move(reply)}}; }),
            std::unexpected(BackendError::failed("morvel-mic thread is gone")));
  using Reply = std::expected<int, BackendError>;
  EXPECT_FALSE(service.call<Reply>([](auto reply) { return Command{Echo{1, std::move(reply)}}; }).has_value());
  EXPECT_EQ(service.try_recv_change(), std::nullopt);
}

TEST(ServiceThread, ACallQueuedBehindTheEndIsAnsweredGone) {
  Service service("morvel-audio", registry, next_token, [&](Service::Start start) {
    (void)std::move(start.started).send({});
    // Takes one command and ends without answering it.
    (void)start.commands.recv();
  });
  EXPECT_EQ(service.request<int>([](auto reply) { return Command{Echo{1, std::move(reply)}}; }),
            std::unexpected(BackendError::failed("morvel-audio thread is gone")));
}

TEST(ListenerRegistry, PostsReachOnlyRegisteredTokens) {
  ListenerRegistry<int> listeners("test registry lock");
  auto [sender, receiver] = base::channel::unbounded<int>();
  listeners.insert(5, sender);
  listeners.post(5, 1);
  listeners.post(6, 2);
  listeners.remove(5);
  // Only the first post arrives: token 6 was not registered and token 5 has been removed by now.
  listeners.post(5, 3);
  EXPECT_EQ(receiver.try_recv(), 1);
  EXPECT_FALSE(receiver.try_recv().has_value());
  EXPECT_EQ(client_data_of(5), reinterpret_cast<void*>(5));
  EXPECT_EQ(token_of(client_data_of(5)), 5u);
}

TEST(EchoWindow, CoversTheQuarterSecondAfterAWrite) {
  using namespace std::chrono_literals;
  // Both ends of the window count, 0 and 250 ms; a change dated before the write does not.
  const std::chrono::steady_clock::time_point write{10s};
  EXPECT_TRUE(within_echo_window(write, write));
  EXPECT_TRUE(within_echo_window(write, write + 250ms));
  EXPECT_FALSE(within_echo_window(write, write + 250ms + 1ns));
  EXPECT_FALSE(within_echo_window(write, write - 1ns));
}

}  // namespace
}  // namespace platform::macos
