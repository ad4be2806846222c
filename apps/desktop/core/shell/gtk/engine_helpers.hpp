#pragma once

// The web engine launches helper processes (a network process, a web process
// per page) that start with the stop signals blocked (exit_signals.hpp), so a
// stop meant for the companion never ends them. They end by themselves once
// their link to the companion closes, but only after it has closed: on a
// loaded machine one may run on for seconds after the companion has gone,
// and nothing else will end it. So the companion ends them on its way out,
// once its windows and web context are gone and its own children have been
// reaped by their owners: whatever process it started and still has below it
// is one of the engine's, or was started by one.
//
// What it did not start is left alone: a launcher's shell that runs a job of
// its own in the background and then hands over to the program (`sh -c 'job
// & exec morvel'`) leaves that job as the program's child. Such children are
// noted as the program starts, before it starts any of its own; they and
// whatever they start are theirs, neither waited for nor ended.
//
// They are first given a moment to end by themselves: the network process
// writes what the pages keep (their local storage) a moment after a change,
// or at once when its link closes, and killed before that it loses the
// change. Whatever still runs after the moment is killed, with all it
// started, and waited for.
// The children are left for GLib to reap: it watches each helper it launched
// and warns of one reaped behind its back. Ended, a helper is at most a
// zombie until then, or until the companion's own exit hands it to init.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <set>
#include <string>
#include <vector>

namespace shell::gtk::engine_helpers {

// A process as a name that stays its own: its number, and the moment it
// started, in clock ticks since the machine's boot. A number is given to
// another process once the first has ended; the two never share both.
struct Identity {
  pid_t pid = 0;
  unsigned long long start = 0;
  friend auto operator<=>(const Identity&, const Identity&) = default;
};

// The processes a program was handed as it started: the children it had
// before it started any of its own.
class Inherited {
 public:
  // This process's children now: call it before the program starts any
  // process of its own. None can be added later: a child is started by its
  // parent, or handed to one that has asked for orphans, which this program
  // does only on its way out.
  static Inherited note();
  // Children known by their identities; `known` false stands for a list that
  // could not be read.
  explicit Inherited(std::vector<Identity> children, bool known = true);

  const std::vector<Identity>& children() const { return children_; }
  bool known() const { return known_; }

 private:
  std::vector<Identity> children_;
  bool known_;
};

// A process as /proc shows it: its parent, its state letter and when it
// started.
struct Process {
  pid_t pid = 0;
  pid_t parent = 0;
  char state = '?';
  unsigned long long start = 0;

  Identity identity() const { return {pid, start}; }
};

// The processes of `all` that run below `root` and are its own, each after its
// parent: the ones whose line to `root` passes through no process in
// `theirs`. The children `root` was handed as it started belong in `theirs`;
// every running process found below one of `theirs` is added to it, so one
// that is handed to `root` later, as an orphan, is still known as theirs.
std::vector<Process> own_below(pid_t root, const std::vector<Process>& all, std::set<Identity>& theirs);

// How long the children may take to end by themselves, then how long a
// killed process may take to end; and whether the main context runs while
// they may (the engine closes its side of their links from there).
struct Limits {
  std::chrono::milliseconds grace;
  std::chrono::milliseconds after_kill;
  bool run_main_context = false;
};

// Once the web context is gone the engine closes their links, as the main
// context runs; they end within a second on a quiet machine, in seconds on
// a loaded one. The grace ends as soon as they all have.
inline constexpr Limits ON_THE_WAY_OUT{.grace = std::chrono::milliseconds(10'000),
                                       .after_kill = std::chrono::milliseconds(10'000),
                                       .run_main_context = true};

// With the display gone the windows cannot be taken down, so the helpers'
// links stay open until the program has ended and none ends by itself (when
// it goes on the way out, as the helpers end, some may still): the grace
// only lets the network process write a change of the last moment, which it
// does within a second. Nothing may run the main context then (it would take
// the toolkit on with a dead connection). The program's own children, which
// nothing takes down on that path either, end with them.
inline constexpr Limits DISPLAY_GONE{.grace = std::chrono::milliseconds(1000),
                                     .after_kill = std::chrono::milliseconds(10'000)};

// What became of the processes this one had left below it.
struct Ended {
  // Children that were running and ended within the grace.
  std::vector<pid_t> by_themselves;
  // Processes below this one killed after it, children and theirs.
  std::vector<pid_t> killed;
};

// Ends every process below this one that is not `inherited` or started by
// one that is, and returns once none of them runs; an error text when one
// could not be found, ended or seen to end in time, or when what was
// inherited is not known. Main thread (it runs the main context if asked),
// once no thread of the program starts a process any more.
std::expected<Ended, std::string> end_all(Limits limits, const Inherited& inherited);

// end_all on the way out of the program, with what it did logged.
void end_all_on_the_way_out(const Inherited& inherited, Limits limits = ON_THE_WAY_OUT);

}  // namespace shell::gtk::engine_helpers
