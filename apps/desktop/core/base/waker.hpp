#pragma once

// Wakes a thread that waits on a descriptor: an eventfd that becomes readable
// when another thread says there is work, so the waiting thread can put it
// in the same poll as its own input. Wake-ups that come while nobody waits
// are kept until the next wait takes them.

#include <chrono>

namespace base {

class Waker {
 public:
  // Without an eventfd (the system refused one) `wake` does nothing and
  // `wait` only sleeps.
  Waker();
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  // Any thread; never blocks.
  void wake() const;

  // The descriptor to poll for POLLIN; -1 without one.
  int fd() const { return fd_; }

  // Takes every wake-up so far; true when there was one.
  bool take() const;

  // Sleeps at most `timeout`, less when woken; takes the wake-up.
  void wait(std::chrono::milliseconds timeout) const;

 private:
  int fd_ = -1;
};

}  // namespace base
