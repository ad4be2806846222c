/*
 * Finds the adapter's folder, builds the Perl command lines that run it there, and runs commands
 * under a time limit. A folder from adapter_dir goes to run_adapter, which adds the mode's
 * arguments and pipes to what adapter_command builds. Overrides are the shared state: a locked
 * list whose last entry, if there is one, replaces the search. run_bounded does not depend on the
 * folder and accepts any command.
 */
#include "platform/macos/adapter.hpp"

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <utility>

#include "base/locked.hpp"
#include "platform/tools.hpp"

namespace platform::macos::media {
namespace {

struct DirOverride {
  std::uint64_t id;
  std::optional<std::filesystem::path> dir;
};

struct Overrides {
  std::vector<DirOverride> entries;  // newest last
  std::uint64_t next_id = 1;
};

base::Locked<Overrides>& overrides() {
  static base::Locked<Overrides> holder("adapter folder lock");
  return holder;
}

bool holds_script(const std::filesystem::path& dir) {
  // The error_code overload makes an absent or unreadable path count as "no script" instead of
  // throwing.
  std::error_code error;
  return std::filesystem::is_regular_file(dir / ADAPTER_SCRIPT, error);
}

std::string joined(const std::filesystem::path& dir, std::string_view name) { return (dir / name).string(); }

}  // namespace

// The forked child is the watcher: it drains standard input until it closes and signals the
// adapter only while that is still its parent, since the process id could belong to another
// process by then. It closes its output copies so that readers see the end when the adapter exits.
// The parent takes standard input from the null device and runs the script in its own process,
// keeping its process id.
const std::string_view WATCHDOG = R"perl(use POSIX ();
my $adapter = $$;
my $watcher = fork();
if (defined $watcher && $watcher == 0) {
    close STDOUT;
    close STDERR;
    my $piece;
    while (1) {
        my $got = sysread STDIN, $piece, 64;
        last if !defined $got || $got == 0;
    }
    kill 'TERM', $adapter if getppid() == $adapter;
    POSIX::_exit(0);
}
open STDIN, '<', '/dev/null';
my $script = shift @ARGV;
do $script;
die $@ if $@;
)perl";

std::optional<std::filesystem::path> adapter_dir() {
  // An empty outer optional means no override and lets the search run; a filled outer with an
  // empty inner is an override that says there is no adapter.
  std::optional<std::optional<std::filesystem::path>> forced = overrides().with_locked(
      [](const Overrides& o) -> std::optional<std::optional<std::filesystem::path>> {
        if (o.entries.empty()) return std::nullopt;
        return std::optional<std::optional<std::filesystem::path>>(std::in_place, o.entries.back().dir);
      });
  if (forced) return *forced;

  std::vector<std::filesystem::path> candidates;
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error && exe.has_parent_path()) candidates.push_back(exe.parent_path() / ADAPTER_BESIDE_EXECUTABLE);
#ifdef MORVEL_ADAPTER_BUILD_DIR
  candidates.emplace_back(MORVEL_ADAPTER_BUILD_DIR);
#endif
  for (const auto& dir : candidates) {
    if (holds_script(dir)) return dir;
  }
  return std::nullopt;
}

AdapterDirOverride::AdapterDirOverride(std::optional<std::filesystem::path> dir) {
  id_ = overrides().with_locked([&](Overrides& o) {
    const std::uint64_t id = o.next_id++;
    o.entries.push_back({id, std::move(dir)});
    return id;
  });
}

AdapterDirOverride::~AdapterDirOverride() {
  // Erasing by id lets overrides end in any order: if 1 goes before 2, entry 2 stays in force.
  overrides().with_locked([&](Overrides& o) { std::erase_if(o.entries, [&](const DirOverride& e) { return e.id == id_; }); });
}

process::Command adapter_command(const std::filesystem::path& dir, std::vector<std::string> leading,
                                 std::vector<std::string> own) {
  process::Command command;
  command.program = tools::program_for(tools::PERL);
  command.args = std::move(leading);
  command.args.push_back(joined(dir, ADAPTER_SCRIPT));
  command.args.push_back(joined(dir, ADAPTER_FRAMEWORK));
  for (auto& arg : own) command.args.push_back(std::move(arg));
  command.env = tools::path_only_environment(ADAPTER_PATH);
  return command;
}

process::Command run_adapter(const std::filesystem::path& dir, AdapterMode mode) {
  switch (mode) {
    case AdapterMode::Check: {
      auto command = adapter_command(dir, {}, {joined(dir, ADAPTER_TEST_CLIENT), "test"});
      command.stdout_mode = process::Stdio::Pipe;
      return command;
    }
    case AdapterMode::Stream: {
      // Perl takes the text after -e as its program, so the script path becomes the first
      // argument, which WATCHDOG shifts off before running it.
      auto command = adapter_command(dir, {"-e", std::string(WATCHDOG)},
                                     {"stream", "--no-diff", "--no-artwork", "--allow-missing-title"});
      command.stdin_mode = process::Stdio::Pipe;
      command.stdout_mode = process::Stdio::Pipe;
      return command;
    }
  }
  return {};
}

std::optional<BoundedRun> run_bounded(process::Command command, std::chrono::milliseconds limit,
                                      const std::atomic<bool>& stop, const base::clock::SteadyClock& clock) {
  command.stdin_mode = process::Stdio::Null;
  command.stdout_mode = process::Stdio::Pipe;
  command.stderr_mode = process::Stdio::Null;
  process::RunOptions options;
  options.time_limit = limit;
  options.cancel = &stop;
  options.poll_interval = std::chrono::milliseconds(20);
  options.clock = &clock;
  options.term_grace = Reaped::GRACE;
  auto run = process::run(command, options);
  // A child cut off by the limit or `stop` loses its output; one that exits with 3 or dies by its
  // own signal still gives a BoundedRun, with success false.
  if (!run || !run->ended_by_itself()) return std::nullopt;
  return BoundedRun{run->success(), std::move(run->out)};
}

}  // namespace platform::macos::media
