/*
 * Opening a terminal always closes the previous one first, and the new one is kept only once its
 * link is in place, so a failed link leaves the port unplugged.
 */
#include "device_sim/port.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace device_sim {

Port::~Port() { unplug(); }

std::optional<std::string> Port::plug() {
  unplug();
  auto pty = test_support::Pty::open();
  if (!pty) return pty.error();
  if (link_path_) {
    // Swap the link in one step, so the companion never finds a stale target.
    const std::string temporary = *link_path_ + ".new";
    ::unlink(temporary.c_str());
    if (::symlink(pty->path().c_str(), temporary.c_str()) != 0 ||
        ::rename(temporary.c_str(), link_path_->c_str()) != 0) {
      return std::string("linking ") + *link_path_ + ": " + std::strerror(errno);
    }
  }
  pty_.emplace(std::move(*pty));
  return std::nullopt;
}

void Port::unplug() {
  if (!pty_) return;
  // The link goes before the terminal closes, so it doesn't outlive what it points at.
  if (link_path_) ::unlink(link_path_->c_str());
  pty_.reset();
}

std::string Port::path() const {
  if (link_path_) return *link_path_;
  return pty_ ? pty_->path() : std::string();
}

}  // namespace device_sim
