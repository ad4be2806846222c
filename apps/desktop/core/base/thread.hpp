#pragma once

// The one way the program starts a thread. Threads carry the program's names
// ("morvel-device", "morvel-audio", ...) so they can be told apart in a
// debugger or `top -H`; Linux keeps at most 15 bytes of a thread name, so the
// OS-level name is cut to fit, and a name the OS refuses never stops the
// thread from running. A thread that cannot be created at all is a condition
// the program does not continue from: it stops with the caller's message.

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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

// A started thread. Dropping the handle without joining lets the thread run
// on by itself.
class JoinHandle {
 public:
  JoinHandle() = default;
  JoinHandle(JoinHandle&& other) noexcept;
  JoinHandle& operator=(JoinHandle&& other) noexcept;
  JoinHandle(const JoinHandle&) = delete;
  JoinHandle& operator=(const JoinHandle&) = delete;
  ~JoinHandle();

  bool joinable() const noexcept { return joinable_; }
  // Waits for the thread to end. Does nothing on a handle already joined.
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

}  // namespace base::thread
