#include "shell/gtk/engine_helpers.hpp"

#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <glib-unix.h>
#include <glib.h>

#include "base/logging.hpp"
#include "platform/process.hpp"

namespace shell::gtk::engine_helpers {
namespace {

using platform::process::UniqueFd;
using Clock = std::chrono::steady_clock;

constexpr std::string_view LOG_TARGET = "shell";
// A process that keeps starting others as they are killed is given up on
// after this many rounds.
constexpr int KILL_ROUNDS = 5;

// Called directly: the C library's declarations of these lack C linkage for
// C++ in the version we build against.
int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U)); }
int pidfd_kill(int pidfd) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0U)); }

bool running(const Process& process) { return process.state != 'Z' && process.state != 'X'; }

std::optional<Process> read_process(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  // The command name is in parentheses and may hold anything, ')' too.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  Process process{.pid = pid};
  // The state, the parent, then seventeen fields before the start time.
  constexpr const char* FIELDS = " %c %d %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %llu";
  if (std::sscanf(line.c_str() + close + 1, FIELDS, &process.state, &process.parent, &process.start) != 3) {
    return std::nullopt;
  }
  return process;
}

// Every process /proc shows now.
std::expected<std::vector<Process>, std::string> all_processes() {
  std::vector<Process> all;
  std::error_code error;
  for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // One that ended since the listing is gone from here too.
    if (const auto process = read_process(static_cast<pid_t>(std::atoi(name.c_str())))) all.push_back(*process);
  }
  if (error) return std::unexpected(fmt::format("the processes cannot be listed: {}", error.message()));
  return all;
}

// This process's own processes below it that still run, each after its parent.
std::expected<std::vector<Process>, std::string> own_running_below(pid_t self, std::set<Identity>& theirs) {
  auto all = all_processes();
  if (!all) return std::unexpected(all.error());
  return own_below(self, *all, theirs);
}

// A handle on the process found, which stays its own however soon its number
// is reused; none when it has ended or its number is another process's now.
std::optional<UniqueFd> hold(const Process& found) {
  UniqueFd handle(pidfd_open(found.pid));
  if (!handle) return std::nullopt;
  // Looked at again once held: the number may have been reused in between.
  const auto now = read_process(found.pid);
  if (!now || now->start != found.start || !running(*now)) return std::nullopt;
  return handle;
}

// Waits until each held process has ended or the time is up; whether each
// has ended.
std::vector<bool> wait_for_ends(const std::vector<UniqueFd>& held, Clock::time_point until) {
  std::vector<bool> ended(held.size(), false);
  for (;;) {
    std::vector<pollfd> waiting;
    std::vector<std::size_t> which;
    for (std::size_t i = 0; i < held.size(); ++i) {
      if (!ended[i]) {
        waiting.push_back({held[i].get(), POLLIN, 0});
        which.push_back(i);
      }
    }
    if (waiting.empty()) return ended;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    const int ready = ::poll(waiting.data(), waiting.size(), static_cast<int>(std::max<long>(left, 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return ended;
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      if (waiting[i].revents != 0) ended[which[i]] = true;
    }
    if (ready == 0) return ended;
  }
}

// The same while the main context runs: the engine takes its side of the
// links down from there, and a helper whose link stays open never ends.
std::vector<bool> wait_for_ends_turning(const std::vector<UniqueFd>& held, Clock::time_point until) {
  struct Waiting {
    std::vector<bool> ended;
    std::size_t left = 0;
    bool time_up = false;
  } waiting{std::vector<bool>(held.size(), false), held.size()};
  struct Watch {
    Waiting* waiting;
    std::size_t index;
  };
  std::vector<Watch> watches(held.size());
  std::vector<GSource*> sources;
  const auto on_end = +[](int, GIOCondition, gpointer data) -> gboolean {
    const auto* watch = static_cast<Watch*>(data);
    watch->waiting->ended[watch->index] = true;
    --watch->waiting->left;
    return G_SOURCE_REMOVE;
  };
  for (std::size_t i = 0; i < held.size(); ++i) {
    watches[i] = {&waiting, i};
    GSource* source = g_unix_fd_source_new(held[i].get(), G_IO_IN);
    g_source_set_callback(source, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(on_end)), &watches[i],
                          nullptr);
    g_source_attach(source, nullptr);
    sources.push_back(source);
  }
  const auto left = std::max<long>(std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count(), 0);
  GSource* timer = g_timeout_source_new(static_cast<guint>(left));
  g_source_set_callback(
      timer,
      +[](gpointer data) -> gboolean {
        static_cast<Waiting*>(data)->time_up = true;
        return G_SOURCE_REMOVE;
      },
      &waiting, nullptr);
  g_source_attach(timer, nullptr);
  while (waiting.left > 0 && !waiting.time_up) g_main_context_iteration(nullptr, TRUE);
  for (GSource* source : sources) {
    g_source_destroy(source);
    g_source_unref(source);
  }
  g_source_destroy(timer);
  g_source_unref(timer);
  return waiting.ended;
}

// Makes this process the one that the orphans of what is killed below it are
// handed to, for as long as it lives: a process that starts another just as
// it is killed leaves that one here, to be found in the next round, and not
// with init out of sight. The orphans of what the program was handed come
// here too: one seen below them before is still known as theirs; one started
// and orphaned between two listings cannot be told apart, and is taken for
// the program's own. So this lasts only as long as the killing, a moment.
class OrphansComeHere {
 public:
  OrphansComeHere() {
    (void)::prctl(PR_GET_CHILD_SUBREAPER, &was_);
    (void)::prctl(PR_SET_CHILD_SUBREAPER, 1);
  }
  ~OrphansComeHere() { (void)::prctl(PR_SET_CHILD_SUBREAPER, was_); }
  OrphansComeHere(const OrphansComeHere&) = delete;
  OrphansComeHere& operator=(const OrphansComeHere&) = delete;

 private:
  int was_ = 0;
};

}  // namespace

Inherited Inherited::note() {
  const pid_t self = ::getpid();
  auto all = all_processes();
  if (!all) return Inherited({}, false);
  std::vector<Identity> children;
  for (const auto& process : *all) {
    if (process.parent == self) children.push_back(process.identity());
  }
  return Inherited(std::move(children));
}

Inherited::Inherited(std::vector<Identity> children, bool known) : children_(std::move(children)), known_(known) {}

std::vector<Process> own_below(pid_t root, const std::vector<Process>& all, std::set<Identity>& theirs) {
  std::multimap<pid_t, const Process*> by_parent;
  for (const auto& process : all) by_parent.emplace(process.parent, &process);
  std::vector<Process> below;
  // Each with whether it is theirs: the line through it passes through one of theirs.
  std::deque<std::pair<pid_t, bool>> parents{{root, false}};
  while (!parents.empty()) {
    const auto [parent, parent_theirs] = parents.front();
    parents.pop_front();
    const auto [first, last] = by_parent.equal_range(parent);
    for (auto it = first; it != last; ++it) {
      const Process& process = *it->second;
      // A zombie's children have been handed on already.
      if (!running(process)) continue;
      const bool is_theirs = parent_theirs || theirs.contains(process.identity());
      if (is_theirs) {
        theirs.insert(process.identity());
      } else {
        below.push_back(process);
      }
      parents.emplace_back(process.pid, is_theirs);
    }
  }
  return below;
}

std::expected<Ended, std::string> end_all(Limits limits, const Inherited& inherited) {
  if (!inherited.known()) {
    return std::unexpected(std::string("the processes the program was handed as it started are not known"));
  }
  const pid_t self = ::getpid();
  std::set<Identity> theirs(inherited.children().begin(), inherited.children().end());
  Ended ended;

  auto below = own_running_below(self, theirs);
  if (!below) return std::unexpected(below.error());
  std::vector<pid_t> children;
  std::vector<UniqueFd> held;
  for (const auto& process : *below) {
    if (process.parent != self) continue;
    if (auto handle = hold(process)) {
      children.push_back(process.pid);
      held.push_back(std::move(*handle));
    }
  }
  if (!children.empty()) {
    base::logging::debug(LOG_TARGET, "waiting for the web engine's helpers to end",
                         {{"pids", fmt::format("{}", fmt::join(children, ","))},
                          {"grace_ms", std::to_string(limits.grace.count())}});
  }
  const auto grace_end = Clock::now() + limits.grace;
  const auto by_themselves =
      limits.run_main_context ? wait_for_ends_turning(held, grace_end) : wait_for_ends(held, grace_end);
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (by_themselves[i]) ended.by_themselves.push_back(children[i]);
  }

  const OrphansComeHere orphans;
  for (int round = 0;; ++round) {
    below = own_running_below(self, theirs);
    if (!below) return std::unexpected(below.error());
    if (below->empty()) return ended;
    std::vector<pid_t> pids;
    for (const auto& process : *below) pids.push_back(process.pid);
    if (round == KILL_ROUNDS) {
      return std::unexpected(fmt::format("processes {} still run after {} rounds of killing", fmt::join(pids, ","),
                                         KILL_ROUNDS));
    }
    std::vector<pid_t> killed;
    held.clear();
    for (const auto& process : *below) {
      auto handle = hold(process);
      if (!handle) continue;
      if (pidfd_kill(handle->get()) != 0 && errno != ESRCH) {
        return std::unexpected(fmt::format("process {} cannot be killed: {}", process.pid, std::strerror(errno)));
      }
      killed.push_back(process.pid);
      held.push_back(std::move(*handle));
    }
    const auto gone = wait_for_ends(held, Clock::now() + limits.after_kill);
    std::vector<pid_t> still;
    for (std::size_t i = 0; i < killed.size(); ++i) {
      if (!gone[i]) still.push_back(killed[i]);
    }
    if (!still.empty()) {
      return std::unexpected(fmt::format("killed processes {} did not end within {} ms", fmt::join(still, ","),
                                         limits.after_kill.count()));
    }
    ended.killed.insert(ended.killed.end(), killed.begin(), killed.end());
  }
}

void end_all_on_the_way_out(const Inherited& inherited, Limits limits) {
  const auto started = Clock::now();
  const auto ended = end_all(limits, inherited);
  if (!ended) {
    base::logging::error(LOG_TARGET, "the web engine's helpers could not all be ended", {{"error", ended.error()}});
    return;
  }
  if (ended->by_themselves.empty() && ended->killed.empty()) return;
  base::logging::info(
      LOG_TARGET, "web engine helpers ended",
      {{"by_themselves", fmt::format("{}", fmt::join(ended->by_themselves, ","))},
       {"killed", fmt::format("{}", fmt::join(ended->killed, ","))},
       {"ms", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count())}});
}

}  // namespace shell::gtk::engine_helpers
