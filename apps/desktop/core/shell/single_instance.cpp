/*
 * Makes sure one process per folder acts as the running instance, using an flock on a lock file to
 * decide who is first and a Unix stream socket to reach that process. acquire either wins the
 * lock, binds the socket and returns a Primary whose thread accepts launches, or loses it and
 * sends its arguments through hand_over. On the wire a message is a run of NUL-terminated
 * arguments ended by the sender shutting down its writing side, answered by the single byte TAKEN.
 * The lock must be held before the socket file is touched, and it is released last on the way out.
 */
#include "shell/single_instance.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/debug_text.hpp"
#include "base/logging.hpp"
#include "shell/paths.hpp"
#include "shell/private_folder.hpp"

namespace shell::single_instance {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What one launch may send; anything longer is cut off there.
constexpr std::size_t MAX_MESSAGE = 64 * 1024;
// How long either side waits for the other.
constexpr auto PEER_WAIT = 2s;
// The byte the first instance answers once it has the arguments.
constexpr char TAKEN = '\n';

// Owns one descriptor and closes it on every return path; -1 means it holds none. release gives
// the descriptor up without closing it, for handing it to a longer-lived owner.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::expected<sockaddr_un, InstanceError> socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The path and its terminating NUL must both fit. With the 108 bytes Linux gives sun_path, 107
  // characters pass and 108 are refused, rather than being cut to a different path.
  if (text.size() >= sizeof(address.sun_path)) {
    return std::unexpected(InstanceError(InstanceError::Kind::Socket, text, ENAMETOOLONG));
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// Returns false on a timeout or a poll failure. A hang-up counts as ready, because the recv that
// follows then returns at once with the remaining data or the end of the stream. A signal restarts
// the wait with the full timeout.
bool wait_for(int fd, short events, std::chrono::milliseconds timeout) {
  pollfd entry{fd, events, 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
  return ready > 0 && (entry.revents & (events | POLLHUP)) != 0;
}

// NUL is a usable separator because a command-line argument cannot contain one. It ends each
// argument instead of standing between them, so empty ones survive: {"a", ""} becomes a, NUL, NUL,
// and decode gives both back.
std::string encode(const Arguments& arguments) {
  std::string message;
  for (const auto& argument : arguments) {
    message += argument;
    message.push_back('\0');
  }
  return message;
}

Arguments decode(std::string_view message) {
  Arguments arguments;
  while (!message.empty()) {
    const auto end = message.find('\0');
    arguments.emplace_back(message.substr(0, end));
    // Text without its final NUL comes from a message that was cut off; the part that arrived is
    // kept as the last argument.
    if (end == std::string_view::npos) break;
    message.remove_prefix(end + 1);
  }
  return arguments;
}

// Only connecting is retried. Once a connection stands, a failed send or a missing answer is
// final, so the arguments are not sent a second time.
std::expected<void, InstanceError> hand_over(const fs::path& socket_path, const Arguments& arguments) {
  auto address = socket_address(socket_path);
  if (!address) return std::unexpected(address.error());
  // The first instance may hold the lock but not listen yet: try again for a while.
  const auto deadline = std::chrono::steady_clock::now() + PEER_WAIT;
  int last_error = 0;
  for (;;) {
    // Each try uses a new socket, since one whose connect failed cannot be relied on for another;
    // Fd closes the old one at the end of the pass.
    Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) return std::unexpected(InstanceError(InstanceError::Kind::HandOver, "socket", errno));
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0) {
      const std::string message = encode(arguments);
      std::size_t sent = 0;
      while (sent < message.size()) {
        // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE that would
        // end the process. send may take only part of the data, so the loop continues from `sent`.
        const ssize_t n = ::send(socket.get(), message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(InstanceError(InstanceError::Kind::HandOver, "send", errno));
        sent += static_cast<std::size_t>(n);
      }
      ::shutdown(socket.get(), SHUT_WR);
      // Shutting down the writing side first is what tells read_message that the message is
      // complete; otherwise it would wait out PEER_WAIT before answering.
      char answer = 0;
      if (wait_for(socket.get(), POLLIN, PEER_WAIT) && ::recv(socket.get(), &answer, 1, 0) == 1 && answer == TAKEN) {
        return {};
      }
      return std::unexpected(InstanceError(InstanceError::Kind::HandOver, "the running instance did not answer", 0));
    }
    last_error = errno;
    // The deadline is checked after a failed try, so at least one connect is made, and last_error
    // holds the reason of the latest.
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(25ms);
  }
  return std::unexpected(InstanceError(InstanceError::Kind::HandOver, socket_path.string(), last_error));
}

// Reads one launch's message: until the peer closes its side, at most
// MAX_MESSAGE bytes, giving up when it stalls.
std::string read_message(int fd) {
  std::string message;
  char buffer[4096];
  // PEER_WAIT bounds each wait for more data, not the whole message.
  while (message.size() < MAX_MESSAGE && wait_for(fd, POLLIN, PEER_WAIT)) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    message.append(buffer, static_cast<std::size_t>(n));
  }
  // The last chunk can overshoot: 65535 bytes already held plus a full buffer of 4096 make 69631,
  // cut back to 65536.
  if (message.size() > MAX_MESSAGE) message.resize(MAX_MESSAGE);
  return message;
}

// The temporary directory as the standard library finds it, checked without
// throwing: a bad one is said to the user instead of ending the program.
std::expected<fs::path, InstanceError> temporary_directory() {
  // The first variable that is set decides, even when its value is unusable: TMPDIR=work is
  // refused although TMP may name a good folder. `from` keeps the name so that the error can say
  // which setting to correct.
  std::string_view from = "the default";
  fs::path path = "/tmp";
  for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
    if (const char* value = std::getenv(name)) {
      from = name;
      path = value;
      break;
    }
  }
  const auto refuse = [&](std::string_view why, int error_number = 0) {
    return std::unexpected(InstanceError(InstanceError::Kind::TemporaryFolder,
                                         fmt::format("{} (from {}) {}", base::debug_text::quoted(path.string()), from, why),
                                         error_number));
  };
  if (!path.is_absolute()) return refuse("is not an absolute path");
  // stat follows symbolic links, so a link to a folder is accepted as the temporary directory.
  struct stat found {};
  if (::stat(path.c_str(), &found) != 0) return refuse("cannot be used", errno);
  if (!S_ISDIR(found.st_mode)) return refuse("is not a folder");
  return path;
}

}  // namespace

// An error number of 0 means that no system call failed, and the reason is then left out. The
// Directory text leaves it out too, because acquire stores the folder error's whole message in
// what_.
std::string InstanceError::message() const {
  const std::string reason = errno_ != 0 ? fmt::format(": {}", std::strerror(errno_)) : std::string();
  switch (kind_) {
    case Kind::TemporaryFolder:
      return fmt::format("the temporary folder {}{}; without XDG_RUNTIME_DIR the instance folder is made in it",
                         what_, reason);
    case Kind::Directory:
      // What names the folder and says what is wrong with it.
      return fmt::format("the instance folder {}", what_);
    case Kind::Lock:
      return fmt::format("the instance lock {} cannot be taken{}", what_, reason);
    case Kind::Socket:
      return fmt::format("the instance socket {} cannot listen{}", what_, reason);
    case Kind::HandOver:
      return fmt::format("the arguments could not be handed to the running instance ({}){}", what_, reason);
  }
  return "single instance error";
}

std::expected<fs::path, InstanceError> default_directory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A runtime directory that is not absolute is passed over for the temporary one, not reported as
  // an error.
  if (runtime != nullptr && runtime[0] == '/') return fs::path(runtime) / paths::APP_IDENTIFIER;
  auto temporary = temporary_directory();
  if (!temporary) return std::unexpected(temporary.error());
  // The user id keeps users who share one temporary directory apart: user 1000 gets a name ending
  // in "-1000".
  return *temporary / fmt::format("{}-{}", paths::APP_IDENTIFIER, ::getuid());
}

Primary::Primary(int lock_fd, int listen_fd, int wake_fd, fs::path socket_path)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), wake_fd_(wake_fd), socket_path_(std::move(socket_path)) {}

// The thread is woken and joined before the descriptors it polls are closed. A callback already
// running is therefore finished first, and a Primary must not be destroyed from inside its own
// callback, which would make the thread join itself.
Primary::~Primary() {
  const std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
  listener_.join();
  // The socket goes before the lock, so a launch that finds the lock free
  // never meets a socket nobody listens on but this one's.
  ::unlink(socket_path_.c_str());
  ::close(listen_fd_);
  ::close(wake_fd_);
  ::close(lock_fd_);
}

// The thread captures `this`. That holds because a Primary cannot be copied or moved and its
// destructor joins the thread before the members go.
void Primary::listen(OnLaunch on_launch) {
  listener_ = base::thread::spawn({.name = "morvel-instance"}, "spawn morvel-instance thread",
                                  [this, on_launch = std::move(on_launch)] {
    for (;;) {
      pollfd entries[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      if (::poll(entries, 2, -1) < 0) {
        if (errno == EINTR) continue;
        base::logging::warn("shell", "single instance listener stopped", {{"error", std::strerror(errno)}});
        return;
      }
      // The wake descriptor is checked first, so a shutdown wins over a connection that arrives at
      // the same moment.
      if (entries[1].revents != 0) return;
      if ((entries[0].revents & POLLIN) == 0) continue;
      Fd peer(::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC));
      if (peer.get() < 0) continue;
      // Launches are served one at a time. The answer goes out before the callback runs, so a slow
      // callback does not keep the sender waiting, and HandedOver means received, not yet handled.
      Arguments arguments = decode(read_message(peer.get()));
      (void)!::send(peer.get(), &TAKEN, 1, MSG_NOSIGNAL);
      if (on_launch) on_launch(std::move(arguments));
    }
  });
}

std::expected<std::variant<std::unique_ptr<Primary>, HandedOver>, InstanceError> acquire(
    const fs::path& directory, const Arguments& arguments, OnLaunch on_launch) {
  // Another user's folder would take our lock, or hand our arguments to
  // whoever listens there.
  if (auto made = private_folder::ensure(directory); !made) {
    return std::unexpected(InstanceError(InstanceError::Kind::Directory, made.error().message(), made.error().error_number()));
  }
  const fs::path lock_path = directory / "instance.lock";
  const fs::path socket_path = directory / "instance.sock";
  // O_NOFOLLOW makes the open fail if the name is a symbolic link. O_CLOEXEC matters for the lock
  // itself: a program started from here would otherwise inherit the descriptor and keep the lock
  // after this process has gone.
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (lock.get() < 0) return std::unexpected(InstanceError(InstanceError::Kind::Lock, lock_path.string(), errno));
  // The lock counts, not the file, which stays behind on exit. The kernel drops an flock when its
  // last descriptor closes, so a crash frees it too. LOCK_NB reports a held lock as EWOULDBLOCK
  // instead of blocking.
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) {
      return std::unexpected(InstanceError(InstanceError::Kind::Lock, lock_path.string(), errno));
    }
    if (auto handed = hand_over(socket_path, arguments); !handed) return std::unexpected(handed.error());
    return HandedOver{};
  }

  // The lock is ours: a socket left behind by an instance that died is stale.
  ::unlink(socket_path.c_str());
  auto address = socket_address(socket_path);
  if (!address) return std::unexpected(address.error());
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // The chain stops at the first failing call, so errno still belongs to that call when the error
  // is built.
  if (listener.get() < 0 ||
      ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0 ||
      ::listen(listener.get(), 8) != 0) {
    return std::unexpected(InstanceError(InstanceError::Kind::Socket, socket_path.string(), errno));
  }
  // The counter starts at 0 and is unreadable until the destructor writes to it, which ends the
  // listener's endless poll.
  Fd wake(::eventfd(0, EFD_CLOEXEC));
  if (wake.get() < 0) return std::unexpected(InstanceError(InstanceError::Kind::Socket, "eventfd", errno));
  // From here the Primary owns the three descriptors. listen follows at once because the
  // destructor joins the thread it starts.
  std::unique_ptr<Primary> primary(new Primary(lock.release(), listener.release(), wake.release(), socket_path));
  primary->listen(std::move(on_launch));
  return primary;
}

}  // namespace shell::single_instance
