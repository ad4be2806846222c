#pragma once

// The one way the program starts a thread. Threads carry the program's names
// ("morvel-device", "morvel-audio", ...) so they can be told apart in a
// debugger or `top -H`; Linux keeps at most 15 bytes of a thread name, so the
// OS-level name is cut to fit, and a name the OS refuses never stops the
// thread from running. A thread that cannot be created at all is a condition
// the program does not continue from: it stops with the caller's message.
//
// Every thread has an owner that tells it to stop and waits for it before the
// program ends: a thread still running while the process tears down its
// statics (the log among them) can crash the exit. A handle that is dropped
// waits for its thread.
//
// A thread started here blocks no signal, whatever the thread that starts it
// blocks: the main thread keeps the stop signals blocked for what the web
// engine launches from it, and a stop is still taken by the program's own
// threads the moment it comes.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <pthread.h>

namespace base::thread {

// Linux's limit on a thread name, without the terminating zero.
inline constexpr std::size_t OS_NAME_MAX = 15;

// The name as the OS keeps it: at most OS_NAME_MAX bytes, never ending inside
// a UTF-8 sequence.
std::string os_name(std::string_view name);

struct Options {
  // Empty: the thread is not named.
  std::string name = {};
  // Empty: the system's default stack.
  std::optional<std::size_t> stack_size = {};
  // A thread the program cannot do without (the device thread): an exception
  // that escapes its body stops the program instead of quietly ending it,
  // which would leave everything it keeps up stale.
  bool must_not_end = false;
};

// A started thread. Dropping a handle that was not joined joins it, so the
// owner must have told the thread to stop first.
class JoinHandle {
 public:
  JoinHandle() = default;
  JoinHandle(JoinHandle&& other) noexcept;
  JoinHandle& operator=(JoinHandle&& other) noexcept;
  JoinHandle(const JoinHandle&) = delete;
  JoinHandle& operator=(const JoinHandle&) = delete;
  ~JoinHandle();

  bool joinable() const noexcept { return joinable_; }
  // Waits for the thread to end. Does nothing on a handle already joined. On
  // the thread itself (its owner went with the thread's last use of it) there
  // is nothing to wait for: the thread is left to end as it returns.
  void join();

 private:
  friend std::expected<JoinHandle, int> try_spawn(Options, std::move_only_function<void()>);
  explicit JoinHandle(pthread_t id) : id_(id), joinable_(true) {}

  pthread_t id_{};
  bool joinable_ = false;
};

// Starts body on a new thread. If the thread cannot be created the program
// stops with failure_message ("spawn morvel-device thread"). An exception that
// escapes body ends that thread only; it is logged, not passed on. For a
// thread that must not end, it stops the program with "<name> thread ended
// by an exception: <what>".
JoinHandle spawn(Options options, std::string_view failure_message,
                 std::move_only_function<void()> body);

// Starts body on a new thread like `spawn`, for the few threads the program
// can do without: a thread that cannot be created is answered with the
// error number of the failed call, and body is dropped unrun.
[[nodiscard]] std::expected<JoinHandle, int> try_spawn(Options options,
                                                       std::move_only_function<void()> body);

// The names of the threads started here whose body has not yet returned
// ("unnamed" for a thread without a name), for the check that none outlives
// the program's shut-down.
std::vector<std::string> running();

// A new stop source with a stop state of its own. Use it in place of
// std::stop_source's default constructor: g++ 12 at -Og takes that
// constructor, which hands its half-built self to the state it makes, for a
// read of uninitialized memory wherever it is inlined (a false
// -Wmaybe-uninitialized); one made on the heap is not taken for it.
std::stop_source make_stop_source();

// Sleeps for `duration`, or less when a stop is asked for first. True when the
// whole time passed without a stop.
bool sleep_unless_stopped(std::stop_token stop, std::chrono::nanoseconds duration);

}  // namespace base::thread
