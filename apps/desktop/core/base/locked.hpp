#pragma once

// Shared state behind a named mutex. Every access goes through `with_locked`,
// so the lock is never forgotten and never held past the call. A critical
// section that unwinds with an exception may have left the value half-changed:
// the holder is then poisoned, and the next thread that takes the lock stops
// the program with the lock's name instead of working on broken state.

#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "base/fatal.hpp"

namespace base {

template <class T>
class Locked {
 public:
  template <class... Args>
  explicit Locked(std::string name, Args&&... args)
      : name_(std::move(name)), value_(std::forward<Args>(args)...) {}

  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  const std::string& name() const noexcept { return name_; }

  // Runs fn with the value while the lock is held and returns what fn returns.
  // The mutex is plain: taking the same lock again inside fn deadlocks.
  template <class F>
  decltype(auto) with_locked(F&& fn) {
    std::unique_lock lock(mutex_);
    PoisonOnUnwind guard(*this);
    return std::invoke(std::forward<F>(fn), value_);
  }

  template <class F>
  decltype(auto) with_locked(F&& fn) const {
    std::unique_lock lock(mutex_);
    PoisonOnUnwind guard(*this);
    return std::invoke(std::forward<F>(fn), std::as_const(value_));
  }

 private:
  // Lives inside the lock: checks the poison on entry and sets it when the
  // critical section is left by an exception.
  class PoisonOnUnwind {
   public:
    explicit PoisonOnUnwind(const Locked& owner)
        : owner_(owner), exceptions_(std::uncaught_exceptions()) {
      if (owner_.poisoned_) base::fatal(owner_.name_);
    }
    ~PoisonOnUnwind() {
      if (std::uncaught_exceptions() > exceptions_) owner_.poisoned_ = true;
    }
    PoisonOnUnwind(const PoisonOnUnwind&) = delete;
    PoisonOnUnwind& operator=(const PoisonOnUnwind&) = delete;

   private:
    const Locked& owner_;
    int exceptions_;
  };

  std::string name_;
  mutable std::mutex mutex_;
  mutable bool poisoned_ = false;
  T value_;
};

}  // namespace base
