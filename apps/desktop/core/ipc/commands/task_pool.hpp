#pragma once

// Threads "morvel-commands": where the commands that may wait run (action
// tests waiting for their outcome, application icons, the running
// applications), so the main thread never does. A task may block for as long
// as its work takes; the pool starts another thread when every thread is busy,
// up to a limit, so tests waiting behind the action worker do not hold up an
// icon lookup. Past the limit tasks wait their turn in the order they came.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "base/thread.hpp"

namespace ipc::commands {

class TaskPool {
 public:
  inline static constexpr std::size_t DEFAULT_MAX_THREADS = 16;

  explicit TaskPool(std::size_t max_threads = DEFAULT_MAX_THREADS);
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  // Runs no new task: those not yet started are dropped unrun, those running
  // are waited for.
  ~TaskPool();

  // Queues the task. Never blocks the caller. After a thread could not be
  // started the task still runs on a thread already there; with none at all
  // it is dropped unrun (its reply then answers as dropped).
  void submit(std::move_only_function<void()> task);

  // Threads started so far.
  std::size_t threads() const;

 private:
  void work();

  const std::size_t max_threads_;
  mutable std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<std::move_only_function<void()>> tasks_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  std::vector<base::thread::JoinHandle> workers_;
};

}  // namespace ipc::commands
