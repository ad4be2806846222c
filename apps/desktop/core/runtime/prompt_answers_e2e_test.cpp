// The device thread stops waiting once there is work: a finished action's
// feedback and a wish from the window reach the device at once, not when the
// turn's wait for device bytes runs out.
//
// The waits here never run out: the link holds each wait until the device
// sends bytes or the thread is woken, so an answer that reaches the device
// cannot have waited the turn out, however slowly the machine runs.

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/resolved_config.hpp"
#include "desk/actions.hpp"
#include "runtime/desk_road_fixture.hpp"

namespace {

using namespace desk_road_test;
using device::transport::LinkError;
using device::transport::SerialLink;
using morvel_model::state::SendableState;

constexpr int TRIES = 9;

// Whether a descriptor polled for reading is readable now.
bool readable(int fd) {
  pollfd entry{fd, POLLIN, 0};
  return fd >= 0 && ::poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN) != 0;
}

// Whether the thread's waits are held past their time, and how many times
// since the test last looked such a wait ran past it with nothing to do.
struct HeldWaits {
  std::atomic<bool> on{false};
  std::atomic<int> overtime{0};
};

// The simulator's link, whose waits go on past their time while they are
// held: such a wait ends only with bytes from the device, a wake-up, or a
// failure of the link.
class HeldWaitLink final : public SerialLink {
 public:
  HeldWaitLink(std::unique_ptr<SerialLink> link, std::shared_ptr<HeldWaits> held)
      : link_(std::move(link)), held_(std::move(held)) {}

  std::expected<std::size_t, LinkError> read(std::span<std::uint8_t> buffer) override {
    if (taken_.empty()) return link_->read(buffer);
    const auto count = std::min(buffer.size(), taken_.size());
    std::copy_n(taken_.begin(), count, buffer.begin());
    taken_.erase(taken_.begin(), taken_.begin() + static_cast<std::ptrdiff_t>(count));
    return count;
  }
  std::expected<std::size_t, LinkError> write(std::span<const std::uint8_t> bytes) override {
    return link_->write(bytes);
  }
  std::expected<void, LinkError> wait(std::chrono::milliseconds timeout) override { return wait_or_wake(timeout, -1); }
  std::expected<void, LinkError> wait_or_wake(std::chrono::milliseconds timeout, int wake) override {
    if (!taken_.empty()) return {};
    for (;;) {
      auto waited = link_->wait_or_wake(timeout, wake);
      if (!waited || !held_->on.load() || readable(wake)) return waited;
      // Whether bytes ended it: they are kept for the next read.
      std::uint8_t chunk[256];
      const auto got = link_->read(chunk);
      if (!got) return std::unexpected(got.error());
      if (*got > 0) {
        taken_.insert(taken_.end(), chunk, chunk + *got);
        return {};
      }
      // The time ran out with nothing to do: the wait goes on.
      held_->overtime.fetch_add(1);
    }
  }

 private:
  std::unique_ptr<SerialLink> link_;
  std::shared_ptr<HeldWaits> held_;
  std::vector<std::uint8_t> taken_;
};

class PromptAnswers : public DeskRoad {
 protected:
  PromptAnswers() {
    edit_environment_ = [held = held_](runtime::device_task::Environment& environment) {
      environment.ports.open = [held, open = std::move(environment.ports.open)](const std::string& path)
          -> std::expected<runtime::device_task::PortAccess::Link, LinkError> {
        auto opened = open(path);
        if (!opened) return std::unexpected(std::move(opened.error()));
        return std::make_unique<HeldWaitLink>(std::move(*opened), held);
      };
    };
  }

  void TearDown() override {
    // The thread's last wait ends on time again, so it sees the shutdown.
    held_->on.store(false);
    DeskRoad::TearDown();
  }

  // From now on the thread's waits end only on bytes or a wake-up.
  void hold_waits() { held_->on.store(true); }

  // Until the thread sits in a wait that has run past its time since this
  // was called: whatever the device had sent (the report that answers a
  // state request) has been read, and only the act can end the wait.
  void until_parked() {
    held_->overtime.store(0);
    ASSERT_TRUE(eventually([&] { return held_->overtime.load() > 0; }, PATIENCE)) << "the thread never came to rest";
  }

  // Acts `TRIES` times, each on a thread at rest; each time the device must
  // see `answer`.
  template <class Act>
  void expect_answers(const std::string& answer, Act act) {
    for (int i = 0; i < TRIES; ++i) {
      until_parked();
      (void)sim_->take_unread();
      act(i);
      ASSERT_TRUE(sim_->wait_for(answer, PATIENCE)) << "no " << answer << " for try " << i
                                               << ": it waited for the turn's time to run out";
    }
  }

  std::shared_ptr<HeldWaits> held_ = std::make_shared<HeldWaits>();
};

TEST_F(PromptAnswers, FinishedActionsFeedbackGoesAsSoonAsTheWorkerIsDone) {
  // Holding the knob runs a macro that pauses, then mutes: it finishes after
  // the turn that queued it has gone to its wait, so its feedback can only go
  // if the finished job ends the wait.
  auto config = std::make_shared<config::ResolvedConfig>(*config::ResolvedConfig::defaults());
  config->profiles.front().bindings.hold.action = desk::actions::Action::Macro(desk::actions::Macro{
      "pause-mute", "Pause Mute",
      {desk::actions::Step::delay(20ms), desk::actions::Step::action(desk::actions::Action::Mute{})}});
  start(config);
  ASSERT_TRUE(sim_->wait_for("event confirm", PATIENCE)) << "no handshake";
  ASSERT_TRUE(sim_->wait_for("event ping", PATIENCE)) << "no ping";
  hold_waits();
  expect_answers("event message ActionFeedback kind=2 ",
                 [&](int i) { send("input " + std::to_string(30 + i) + " knob hold"); });
}

TEST_F(PromptAnswers, WishFromTheWindowIsActedOnAtOnce) {
  connect();
  hold_waits();
  expect_answers("event state-request state=", [&](int i) {
    command(runtime::state::DeviceCommand::SetDesiredState{i % 2 ? SendableState::Happy : SendableState::Busy});
  });
}

}  // namespace
