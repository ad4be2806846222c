#pragma once

// Where the commands that may wait run, so the main thread never does: action
// tests waiting for their outcome on threads "morvel-commands", application
// icons and the running applications on threads "morvel-lookups". Each kind
// has threads of its own, so tests waiting behind the action worker never
// hold up a lookup. A task may block for as long as its work takes; a kind
// starts another thread when all of its threads are busy, up to a limit. Past
// the limit its tasks wait their turn in the order they came.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/thread.hpp"

namespace ipc::commands {

class TaskPool {
 public:
  inline static constexpr std::size_t DEFAULT_MAX_THREADS = 16;

  enum class Kind : std::uint8_t { Waiting, Lookup };

  // `max_threads` is the limit of each kind.
  explicit TaskPool(std::size_t max_threads = DEFAULT_MAX_THREADS);
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  // Runs no new task: those not yet started are dropped unrun, those running
  // are waited for.
  ~TaskPool();

  // Queues the task. Never blocks the caller. After a thread could not be
  // started the task still runs on a thread of its kind already there; with
  // none at all it is dropped unrun (its reply then answers as dropped).
  void submit(std::move_only_function<void()> task, Kind kind = Kind::Waiting);

  // Threads started so far, of both kinds.
  std::size_t threads() const;

 private:
  // The threads of one kind and the tasks queued for them.
  class Workers {
   public:
    Workers(std::string name, std::size_t max_threads) : name_(std::move(name)), max_threads_(max_threads) {}
    ~Workers();
    void submit(std::move_only_function<void()> task);
    std::size_t threads() const;

   private:
    void work();

    const std::string name_;
    const std::size_t max_threads_;
    mutable std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<std::move_only_function<void()>> tasks_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
    std::vector<base::thread::JoinHandle> workers_;
  };

  Workers waiting_;
  Workers lookups_;
};

}  // namespace ipc::commands
