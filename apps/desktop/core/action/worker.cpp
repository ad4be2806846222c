#include "action/worker.hpp"

#include <utility>

namespace desk::actions {
namespace {

using Generation = std::shared_ptr<std::atomic<std::uint64_t>>;

// What the worker thread owns: the receiving end of the jobs, the sending
// ends of the results and the platform the actions run against.
struct Loop {
  base::channel::Receiver<ActionJob> jobs;
  base::channel::Sender<Finished> finished;
  base::channel::Sender<std::uint64_t> stale;
  Generation generation;
  Platform platform;
  Timing timing;

  void run() {
    // Ends when the queue is closed and empty. Jobs left at shut-down come
    // from an older generation and are dropped one by one.
    while (std::optional<ActionJob> job = jobs.recv()) run_one(*job);
  }

  void run_one(ActionJob& job) {
    if (job.generation != generation->load()) return;
    if (job.deadline && timing.clock->now() > *job.deadline) {
      (void)stale.send(job.id);
      return;
    }
    const CurrencyCheck current = [generation = generation, queued = job.generation] {
      return generation->load() == queued;
    };
    const Outcome outcome =
        execute_while(job.action, platform, current, job.deadline, job.foreground, timing);
    if (job.reply) {
      // Never waits: a full queue or a command that stopped waiting loses it.
      (void)job.reply->offer(outcome);
      job.reply.reset();
    }
    (void)finished.send(Finished{job.id, job.action.code(), outcome.permission_required, outcome.result});
  }
};

std::optional<base::thread::JoinHandle> start_named_thread(std::move_only_function<void()> body) {
  auto handle = base::thread::try_spawn({.name = std::string(WORKER_THREAD_NAME)}, std::move(body));
  if (!handle) return std::nullopt;
  return std::move(*handle);
}

}  // namespace

ActionWorker ActionWorker::spawn(Platform platform, Timing timing, StartThread start) {
  auto [jobs_tx, jobs_rx] = base::channel::unbounded<ActionJob>();
  auto [finished_tx, finished_rx] = base::channel::unbounded<Finished>();
  auto [stale_tx, stale_rx] = base::channel::unbounded<std::uint64_t>();
  auto generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto foreground = platform.foreground;

  auto loop = std::make_unique<Loop>(Loop{std::move(jobs_rx), std::move(finished_tx), std::move(stale_tx),
                                          generation, std::move(platform), std::move(timing)});
  // The job receiver lives in the body: a thread that never starts takes it
  // along, and every later send finds the queue closed.
  std::move_only_function<void()> body = [loop = std::move(loop)] { loop->run(); };
  std::optional<base::thread::JoinHandle> thread =
      start ? start(std::move(body)) : start_named_thread(std::move(body));

  return ActionWorker(std::move(jobs_tx), std::move(finished_rx), std::move(stale_rx), std::move(generation),
                      std::move(foreground), std::move(thread));
}

ActionWorker::ActionWorker(base::channel::Sender<ActionJob> jobs, base::channel::Receiver<Finished> finished,
                           base::channel::Receiver<std::uint64_t> stale, Generation generation,
                           std::shared_ptr<platform::ForegroundObserver> foreground,
                           std::optional<base::thread::JoinHandle> thread)
    : jobs_(std::move(jobs)),
      finished_(std::move(finished)),
      stale_(std::move(stale)),
      generation_(std::move(generation)),
      foreground_(std::move(foreground)),
      thread_(std::move(thread)) {}

ActionWorker::~ActionWorker() {
  if (!generation_) return;  // moved from
  raise_generation();
  { auto closing = std::move(jobs_); }
  if (thread_) thread_->join();
  // The result receivers go after the thread, so its last sends still land.
}

bool ActionWorker::queue(std::uint64_t id, Action action, std::optional<base::clock::SteadyTime> deadline,
                         std::optional<OutcomeSender> reply) {
  const std::uint64_t generation = generation_->load();
  platform::Foreground foreground = foreground_ ? foreground_->foreground() : platform::Foreground::unknown();
  auto sent = jobs_.send(ActionJob{id, generation, deadline, std::move(foreground), std::move(action),
                                   std::move(reply)});
  // A refused job comes back in the error and is dropped here with its reply sender.
  return sent.has_value();
}

std::optional<Finished> ActionWorker::try_finished() {
  auto record = finished_.try_recv();
  if (!record) return std::nullopt;
  return *record;
}

std::optional<std::uint64_t> ActionWorker::try_stale() {
  auto id = stale_.try_recv();
  if (!id) return std::nullopt;
  return *id;
}

void ActionWorker::on_result(const std::function<void()>& tell) {
  finished_.on_arrival(tell);
  stale_.on_arrival(tell);
}

void ActionWorker::raise_generation() { generation_->fetch_add(1); }

std::uint64_t ActionWorker::generation() const { return generation_->load(); }

}  // namespace desk::actions
