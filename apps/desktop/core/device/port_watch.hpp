#pragma once

// Enumerating the serial ports reads hundreds of sysfs entries. With no device
// plugged in the device thread would do that on every 50 ms turn, so the
// system's list is kept and read again only when the device folder changed:
// a port appears or vanishes there as a device node is created or removed (by
// the kernel itself, so no device manager's events are needed). Where the
// folder cannot be watched, every look counts as a change and the ports are
// enumerated each time, as before.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device/discovery.hpp"

namespace device::port_watch {

// Watches one folder for entries added, removed or renamed.
class FolderWatch {
 public:
  explicit FolderWatch(const std::string& folder);
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // True on the first call, when the folder changed since the last call, and
  // always when it cannot be watched. Never blocks.
  bool changed();
  bool watching() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  bool first_ = true;
};

// The system's ports as last enumerated, enumerated again when `changed` says so.
class CachedPorts {
 public:
  using Enumerate = std::function<std::vector<discovery::PortCandidate>()>;
  using Changed = std::function<bool()>;

  CachedPorts(Enumerate enumerate, Changed changed);

  std::vector<discovery::PortCandidate> list();

 private:
  Enumerate enumerate_;
  Changed changed_;
  std::mutex mutex_;
  std::optional<std::vector<discovery::PortCandidate>> ports_;
};

}  // namespace device::port_watch
