#include "device/port_watch.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace device::port_watch {

namespace {

// Nodes created, removed or renamed; a change of the folder itself (removed,
// moved) also counts, and so does a lost event (the queue overflowed).
constexpr std::uint32_t WATCHED = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

// The folder itself went away or was moved, so its watch has ended.
bool watch_ended(const char* buffer, std::size_t size) {
  for (std::size_t at = 0; at + sizeof(inotify_event) <= size;) {
    inotify_event event;
    std::memcpy(&event, buffer + at, sizeof event);
    if (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) return true;
    at += sizeof(inotify_event) + event.len;
  }
  return false;
}

}  // namespace

FolderWatch::FolderWatch(const std::string& folder) {
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return;
  if (::inotify_add_watch(fd_, folder.c_str(), WATCHED | IN_ONLYDIR) < 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

FolderWatch::~FolderWatch() {
  if (fd_ >= 0) ::close(fd_);
}

bool FolderWatch::changed() {
  bool changed = std::exchange(first_, false);
  if (fd_ < 0) return true;
  alignas(struct inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got > 0) {
      changed = true;
      if (watch_ended(buffer, static_cast<std::size_t>(got))) break;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return changed;
    break;
  }
  // The folder is gone or the watch broke: from now on every look enumerates.
  ::close(fd_);
  fd_ = -1;
  return true;
}

CachedPorts::CachedPorts(Enumerate enumerate, Changed changed)
    : enumerate_(std::move(enumerate)), changed_(std::move(changed)) {}

std::vector<discovery::PortCandidate> CachedPorts::list() {
  std::lock_guard lock(mutex_);
  if (changed_() || !ports_) ports_ = enumerate_();
  return *ports_;
}

}  // namespace device::port_watch
