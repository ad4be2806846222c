#pragma once

// The action worker: runs host actions on the thread "morvel-actions", one
// job at a time in queue order, so that a slow action (a launch, a macro with
// delays, input waiting for the main thread) never holds up the device
// thread that queues them.
//
// The device thread queues jobs and collects, without blocking, a `Finished`
// record for every job that ran and the id of every job skipped because its
// deadline had passed when the worker reached it. A job queued under an
// older generation is dropped unrun and reported nowhere: the device thread
// raises the generation when the session it works for ends, and a running
// macro stops at its next check. A waiting command gets the job's `Outcome`
// on the queue it handed in, before the `Finished` record is sent.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "action/execution.hpp"
#include "action/job.hpp"
#include "action/platform.hpp"
#include "base/channel.hpp"
#include "base/clock.hpp"
#include "base/thread.hpp"
#include "desk/actions.hpp"

namespace desk::actions {

inline constexpr std::string_view WORKER_THREAD_NAME = "morvel-actions";

class ActionWorker {
 public:
  // Starts a thread running the body, or answers nothing when no thread
  // could be started (the body is then dropped unrun).
  using StartThread = std::function<std::optional<base::thread::JoinHandle>(std::move_only_function<void()>)>;

  // Starts the thread named "morvel-actions" over the platform. A thread
  // that cannot be started leaves a worker without one, whose every `queue`
  // answers false. `start` stands in for starting the thread in tests.
  static ActionWorker spawn(Platform platform, Timing timing = Timing::system(), StartThread start = {});

  ActionWorker(ActionWorker&&) noexcept = default;
  ActionWorker& operator=(ActionWorker&&) = delete;
  ActionWorker(const ActionWorker&) = delete;
  ActionWorker& operator=(const ActionWorker&) = delete;

  // Raises the generation, so every queued job is dropped and a running
  // macro stops within one delay slice, closes the queue and waits for the
  // thread to end.
  ~ActionWorker();

  // Queues the action under the current generation with the foreground read
  // now. False when the worker thread is gone; the job and its reply sender
  // are then dropped, which closes the waiting command's queue at once.
  [[nodiscard]] bool queue(std::uint64_t id, Action action,
                           std::optional<base::clock::SteadyTime> deadline,
                           std::optional<OutcomeSender> reply);

  // The next record of a job that ran, without waiting.
  std::optional<Finished> try_finished();
  // The id of the next job skipped for its deadline, without waiting.
  std::optional<std::uint64_t> try_stale();
  // `tell` runs on the worker's thread after each record or id it hands
  // back from now on, so a collector that waits on more than the worker
  // hears of it at once.
  void on_result(const std::function<void()>& tell);

  // Makes every job queued so far stale; the thread keeps running.
  void raise_generation();
  std::uint64_t generation() const;

 private:
  ActionWorker(base::channel::Sender<ActionJob> jobs, base::channel::Receiver<Finished> finished,
               base::channel::Receiver<std::uint64_t> stale,
               std::shared_ptr<std::atomic<std::uint64_t>> generation,
               std::shared_ptr<platform::ForegroundObserver> foreground,
               std::optional<base::thread::JoinHandle> thread);

  base::channel::Sender<ActionJob> jobs_;
  base::channel::Receiver<Finished> finished_;
  base::channel::Receiver<std::uint64_t> stale_;
  std::shared_ptr<std::atomic<std::uint64_t>> generation_;
  std::shared_ptr<platform::ForegroundObserver> foreground_;
  std::optional<base::thread::JoinHandle> thread_;
};

}  // namespace desk::actions
