/*
 * Slides a window over the recorded ends; a refused end is recorded too and counts later.
 */
#include "shell/web_process_restarts.hpp"

namespace shell {

bool WebProcessRestarts::may_restart() {
  const auto now = clock_->now();
  while (!ends_.empty() && now - ends_.front() >= WEB_PROCESS_RESTART_WINDOW) ends_.pop_front();
  ends_.push_back(now);
  return ends_.size() <= MAX_WEB_PROCESS_RESTARTS;
}

}  // namespace shell
