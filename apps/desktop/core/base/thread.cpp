#include "base/thread.hpp"

#include <cerrno>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include <signal.h>

#include "base/fatal.hpp"
#include "base/locked.hpp"
#include "base/logging.hpp"
#include "base/unicode.hpp"

namespace base::thread {
namespace {

constexpr std::string_view UNNAMED = "unnamed";

// The threads whose body has not returned, by name. Never destroyed: a thread
// may still end while the process runs its exit handlers.
Locked<std::multiset<std::string>>& running_threads() {
  static auto* const threads = new Locked<std::multiset<std::string>>("threads lock");
  return *threads;
}

std::string label(const std::string& name) { return name.empty() ? std::string(UNNAMED) : name; }

// Counts a thread as running from before it is created until its body has
// returned, however it returns.
class Running {
 public:
  explicit Running(std::string label) : label_(std::move(label)) {
    running_threads().with_locked([&](std::multiset<std::string>& threads) { threads.insert(label_); });
  }
  ~Running() {
    running_threads().with_locked([&](std::multiset<std::string>& threads) {
      if (auto found = threads.find(label_); found != threads.end()) threads.erase(found);
    });
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

 private:
  std::string label_;
};

struct Start {
  std::string name;
  bool must_not_end = false;
  std::move_only_function<void()> body;
  std::unique_ptr<Running> running;
};

void escaped(const Start& start, std::string_view what) {
  if (start.must_not_end) base::fatal(start.name + " thread ended by an exception: " + std::string(what));
  base::logging::error("base::thread", "thread ended by an exception", {{"thread", start.name}, {"error", std::string(what)}});
}

void* run_thread(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  // A thread inherits what its starter blocks; ours take every signal.
  sigset_t none;
  sigemptyset(&none);
  (void)pthread_sigmask(SIG_SETMASK, &none, nullptr);
  if (!start->name.empty()) {
    // A refused name leaves the thread unnamed; it runs all the same.
    (void)pthread_setname_np(pthread_self(), os_name(start->name).c_str());
  }
  try {
    start->body();
  } catch (const std::exception& e) {
    escaped(*start, e.what());
  } catch (...) {
    escaped(*start, "unknown");
  }
  // What the body held is gone before the thread stops counting as running.
  start->body = nullptr;
  start->running.reset();
  return nullptr;
}

class Attributes {
 public:
  Attributes() : ok_(pthread_attr_init(&attr_) == 0) {}
  ~Attributes() {
    if (ok_) pthread_attr_destroy(&attr_);
  }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;

  bool ok() const { return ok_; }
  bool set_stack_size(std::size_t size) { return pthread_attr_setstacksize(&attr_, size) == 0; }
  const pthread_attr_t* get() const { return &attr_; }

 private:
  pthread_attr_t attr_;
  bool ok_;
};

}  // namespace

std::string os_name(std::string_view name) {
  return std::string(unicode::cut_at_boundary(name, OS_NAME_MAX));
}

JoinHandle::JoinHandle(JoinHandle&& other) noexcept
    : id_(other.id_), joinable_(std::exchange(other.joinable_, false)) {}

JoinHandle& JoinHandle::operator=(JoinHandle&& other) noexcept {
  if (this != &other) {
    join();
    id_ = other.id_;
    joinable_ = std::exchange(other.joinable_, false);
  }
  return *this;
}

JoinHandle::~JoinHandle() { join(); }

void JoinHandle::join() {
  if (!joinable_) return;
  joinable_ = false;
  if (pthread_equal(id_, pthread_self()) != 0) {
    pthread_detach(id_);
    return;
  }
  pthread_join(id_, nullptr);
}

std::expected<JoinHandle, int> try_spawn(Options options, std::move_only_function<void()> body) {
  Attributes attributes;
  if (!attributes.ok()) return std::unexpected(EAGAIN);
  if (options.stack_size && !attributes.set_stack_size(*options.stack_size)) {
    return std::unexpected(EINVAL);
  }
  auto running = std::make_unique<Running>(label(options.name));
  auto start = std::make_unique<Start>(
      Start{std::move(options.name), options.must_not_end, std::move(body), std::move(running)});
  pthread_t id{};
  if (int error = pthread_create(&id, attributes.get(), run_thread, start.get()); error != 0) {
    return std::unexpected(error);
  }
  start.release();  // the new thread owns it now
  return JoinHandle(id);
}

JoinHandle spawn(Options options, std::string_view failure_message,
                 std::move_only_function<void()> body) {
  auto handle = try_spawn(std::move(options), std::move(body));
  if (!handle) base::fatal(failure_message);
  return std::move(*handle);
}

std::vector<std::string> running() {
  return running_threads().with_locked([](const std::multiset<std::string>& threads) {
    return std::vector<std::string>(threads.begin(), threads.end());
  });
}

std::stop_source make_stop_source() { return *std::make_unique<std::stop_source>(); }

bool sleep_unless_stopped(std::stop_token stop, std::chrono::nanoseconds duration) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  // Nothing but the time or the stop ends the wait.
  (void)woken.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace base::thread
