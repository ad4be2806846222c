#include "base/thread.hpp"

#include <cerrno>
#include <exception>
#include <memory>
#include <utility>

#include "base/logging.hpp"
#include "base/fatal.hpp"
#include "base/unicode.hpp"

namespace base::thread {
namespace {

struct Start {
  std::string name;
  bool must_not_end = false;
  std::move_only_function<void()> body;
};

void escaped(const Start& start, std::string_view what) {
  if (start.must_not_end) base::fatal(start.name + " thread ended by an exception: " + std::string(what));
  base::logging::error("base::thread", "thread ended by an exception", {{"thread", start.name}, {"error", std::string(what)}});
}

void* run_thread(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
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
    if (joinable_) pthread_detach(id_);
    id_ = other.id_;
    joinable_ = std::exchange(other.joinable_, false);
  }
  return *this;
}

JoinHandle::~JoinHandle() {
  if (joinable_) pthread_detach(id_);
}

void JoinHandle::join() {
  if (!joinable_) return;
  joinable_ = false;
  pthread_join(id_, nullptr);
}

std::expected<JoinHandle, int> try_spawn(Options options, std::move_only_function<void()> body) {
  Attributes attributes;
  if (!attributes.ok()) return std::unexpected(EAGAIN);
  if (options.stack_size && !attributes.set_stack_size(*options.stack_size)) {
    return std::unexpected(EINVAL);
  }
  auto start = std::make_unique<Start>(Start{std::move(options.name), options.must_not_end, std::move(body)});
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

}  // namespace base::thread
