/*
 * Keeps two separate groups of threads, each with its own queue, lock and limit, and sends a task
 * to one of them by its kind. Submitting queues the task and starts a thread if too few are idle;
 * each thread then takes tasks from the front until the group stops.
 */
#include "ipc/commands/task_pool.hpp"

#include <utility>

#include "base/logging.hpp"

namespace ipc::commands {

// A limit of 0 is raised to 1, since otherwise no thread would ever start and tasks would stay
// queued.
TaskPool::TaskPool(std::size_t max_threads)
    : waiting_("morvel-commands", max_threads == 0 ? 1 : max_threads),
      lookups_("morvel-lookups", max_threads == 0 ? 1 : max_threads) {}

TaskPool::~TaskPool() = default;

void TaskPool::submit(std::move_only_function<void()> task, Kind kind) {
  (kind == Kind::Lookup ? lookups_ : waiting_).submit(std::move(task));
}

std::size_t TaskPool::threads() const { return waiting_.threads() + lookups_.threads(); }

TaskPool::Workers::~Workers() {
  std::deque<std::move_only_function<void()>> dropped;
  std::vector<base::thread::JoinHandle> workers;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(tasks_);
    workers.swap(workers_);
  }
  queued_.notify_all();
  // Dropped outside the lock: a task's captures (a reply) may do work when
  // they go.
  dropped.clear();
  // Joined without the lock, which a worker needs in order to see `stopping_` and return.
  for (auto& worker : workers) worker.join();
}

void TaskPool::Workers::submit(std::move_only_function<void()> task) {
  bool start_thread = false;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    tasks_.push_back(std::move(task));
    // Compares with the whole queue, not just this task: one idle thread and two queued tasks
    // start another thread, one and one do not.
    start_thread = idle_ < tasks_.size() && workers_.size() < max_threads_;
  }
  if (start_thread) {
    auto started = base::thread::try_spawn({.name = name_}, [this] { work(); });
    std::unique_lock lock(mutex_);
    if (started) {
      workers_.push_back(std::move(*started));
    } else if (workers_.empty()) {
      auto dropped = std::exchange(tasks_, {});
      lock.unlock();
      base::logging::warn("commands", "a command task could not start", {{"error", std::to_string(started.error())}});
      return;
    }
  }
  queued_.notify_one();
}

std::size_t TaskPool::Workers::threads() const {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

void TaskPool::Workers::work() {
  for (;;) {
    std::move_only_function<void()> task;
    {
      std::unique_lock lock(mutex_);
      ++idle_;
      queued_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
      --idle_;
      if (stopping_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace ipc::commands
