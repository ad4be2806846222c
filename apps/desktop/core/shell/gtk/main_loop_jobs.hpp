#pragma once

// Jobs for GLib's default main context, each owned until it runs or is
// destroyed: every job is attached as its own idle source with a
// destroy-notify, so a job still queued when the loop ends is freed (and any
// reply sender it carries is closed) instead of leaking.

#include <expected>
#include <functional>
#include <set>
#include <string>

#include <glib.h>

#include "base/locked.hpp"

namespace shell::gtk {

class MainLoopJobs {
 public:
  MainLoopJobs() = default;
  MainLoopJobs(const MainLoopJobs&) = delete;
  MainLoopJobs& operator=(const MainLoopJobs&) = delete;
  // Destroys whatever is still queued.
  ~MainLoopJobs();

  // Queues the job; refused once close() was called. Any thread.
  [[nodiscard]] std::expected<void, std::string> post(std::move_only_function<void()> job);

  // Refuses later posts and destroys every queued job unrun, on the calling
  // thread. Idempotent.
  void close();

 private:
  struct Job;
  static gboolean run(gpointer data);
  static void destroy(gpointer data);

  struct Queue {
    bool closed = false;
    std::set<GSource*> sources;
  };
  base::Locked<Queue> queue_{"main loop jobs lock"};
};

}  // namespace shell::gtk
