#pragma once

// One running companion per user. The first launch takes a lock file in the
// runtime directory and listens on a Unix socket beside it; a later launch
// finds the lock taken, hands its command-line arguments to the first through
// the socket and exits. The listener runs on the thread "morvel-instance"
// and hands each launch's arguments to a callback there.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/thread.hpp"

namespace shell::single_instance {

using Arguments = std::vector<std::string>;
// Called on the listener thread with the arguments of each later launch.
using OnLaunch = std::function<void(Arguments)>;

class InstanceError {
 public:
  enum class Kind { TemporaryFolder, Directory, Lock, Socket, HandOver };

  InstanceError(Kind kind, std::string what, int error_number)
      : kind_(kind), what_(std::move(what)), errno_(error_number) {}
  Kind kind() const { return kind_; }
  int error_number() const { return errno_; }
  std::string message() const;

 private:
  Kind kind_;
  std::string what_;
  int errno_;
};

// The first instance: holds the lock and listens until it is destroyed.
class Primary {
 public:
  ~Primary();
  Primary(const Primary&) = delete;
  Primary& operator=(const Primary&) = delete;

  const std::filesystem::path& socket_path() const { return socket_path_; }

 private:
  friend std::expected<std::variant<std::unique_ptr<Primary>, struct HandedOver>, InstanceError> acquire(
      const std::filesystem::path&, const Arguments&, OnLaunch);
  Primary(int lock_fd, int listen_fd, int wake_fd, std::filesystem::path socket_path);
  void listen(OnLaunch on_launch);

  int lock_fd_;
  int listen_fd_;
  // Written to end the listener.
  int wake_fd_;
  std::filesystem::path socket_path_;
  base::thread::JoinHandle listener_;
};

// A later launch: its arguments reached the first instance.
struct HandedOver {};

// The folder for the lock, the socket and the tray icon:
// "<runtime dir>/id.harvelt.morvel", the runtime dir being $XDG_RUNTIME_DIR
// when it is an absolute path, else "id.harvelt.morvel-<user id>" in the
// temporary directory (the first of $TMPDIR, $TMP, $TEMP and $TEMPDIR that is
// set, else /tmp). A temporary directory that is not an absolute path to an
// existing folder is an error of kind TemporaryFolder naming it: a relative
// one would put each launch's folder beside its own working directory, where
// later launches never find the first.
[[nodiscard]] std::expected<std::filesystem::path, InstanceError> default_directory();

// Takes the lock in `directory` (made private to the user; a folder there
// that is not a private folder of this user is refused) and listens,
// or, when another instance holds it, hands `arguments` to that instance and
// waits up to 2 s for it to take them.
[[nodiscard]] std::expected<std::variant<std::unique_ptr<Primary>, HandedOver>, InstanceError> acquire(
    const std::filesystem::path& directory, const Arguments& arguments, OnLaunch on_launch);

}  // namespace shell::single_instance
