#include "shell/gtk/main_loop_jobs.hpp"

#include <vector>

namespace shell::gtk {

struct MainLoopJobs::Job {
  MainLoopJobs* owner;
  GSource* source;
  std::move_only_function<void()> body;
};

MainLoopJobs::~MainLoopJobs() { close(); }

std::expected<void, std::string> MainLoopJobs::post(std::move_only_function<void()> job) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  auto* data = new Job{this, source, std::move(job)};
  g_source_set_callback(source, &MainLoopJobs::run, data, &MainLoopJobs::destroy);
  const bool queued = queue_.with_locked([&](Queue& queue) {
    if (queue.closed) return false;
    // Attached under the lock, so close() sees every source it must destroy.
    queue.sources.insert(source);
    g_source_attach(source, nullptr);
    return true;
  });
  if (!queued) {
    // Never attached: dropping the last reference runs the destroy-notify,
    // which frees the job here, outside the lock.
    g_source_unref(source);
    return std::unexpected(std::string("the main event loop has ended"));
  }
  // The context holds the source now.
  g_source_unref(source);
  return {};
}

gboolean MainLoopJobs::run(gpointer data) {
  auto* job = static_cast<Job*>(data);
  job->owner->queue_.with_locked([&](Queue& queue) { queue.sources.erase(job->source); });
  auto body = std::move(job->body);
  job->body = nullptr;
  if (body) body();
  return G_SOURCE_REMOVE;
}

void MainLoopJobs::destroy(gpointer data) { delete static_cast<Job*>(data); }

void MainLoopJobs::close() {
  std::vector<GSource*> left;
  queue_.with_locked([&](Queue& queue) {
    queue.closed = true;
    for (GSource* source : queue.sources) {
      g_source_ref(source);
      left.push_back(source);
    }
    queue.sources.clear();
  });
  // Destroying a source runs its destroy-notify, which frees the job.
  for (GSource* source : left) {
    g_source_destroy(source);
    g_source_unref(source);
  }
}

}  // namespace shell::gtk
