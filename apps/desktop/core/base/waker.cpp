/*
 * Keeps wake-ups in the counter of a non-blocking eventfd: `wake` adds one, `take` reads it and
 * thereby resets it to zero, and `wait` polls until it is non-zero or a deadline passes.
 */
#include "base/waker.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <thread>

namespace base {

Waker::Waker() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Waker::~Waker() {
  if (fd_ >= 0) ::close(fd_);
}

void Waker::wake() const {
  if (fd_ < 0) return;
  const std::uint64_t one = 1;
  // A full counter already wakes the waiter, so a refused write loses nothing.
  while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

bool Waker::take() const {
  if (fd_ < 0) return false;
  std::uint64_t count = 0;
  for (;;) {
    if (::read(fd_, &count, sizeof count) == sizeof count) return true;
    // An empty counter fails with EAGAIN instead of blocking.
    if (errno != EINTR) return false;
  }
}

void Waker::wait(std::chrono::milliseconds timeout) const {
  if (fd_ < 0) {
    std::this_thread::sleep_for(timeout);
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Worked out anew after an interrupted poll. Rounding up keeps a last fraction of a
    // millisecond from becoming 0 and ending the wait early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd entry{fd_, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready > 0) {
      (void)take();
      return;
    }
    if (ready == 0) return;
    if (errno != EINTR) {
      std::this_thread::sleep_for(left);
      return;
    }
  }
}

}  // namespace base
