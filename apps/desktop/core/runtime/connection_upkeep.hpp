#pragma once

// Keeping the link to the device alive, one step per turn of the device
// thread. Without an open port it waits out the back-off, picks the next
// candidate port, opens it and starts a session; with one it pumps the
// session, pings every second and turns missing answers into events of the
// connection state machine. Every failure goes through one link recovery that
// closes the port, schedules the next attempt and records what happened.
// Once the program is shutting down no port is opened and no handshake
// started: the thread is about to end, and a device greeted now would be left
// mid-handshake.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog.hpp"
#include "device/discovery.hpp"
#include "device/fsm.hpp"
#include "device/nonce.hpp"
#include "device/session.hpp"
#include "device/transport.hpp"
#include "runtime/device_activity.hpp"
#include "runtime/device_clock.hpp"

namespace runtime::device_task {

using morvel_model::state::SendableState;

inline constexpr std::chrono::milliseconds HANDSHAKE_WAIT{5000};
inline constexpr std::chrono::milliseconds PING_PERIOD{1000};

// How the thread finds and opens ports: the system's serial ports in the
// program, anything a test likes in tests.
struct PortAccess {
  using Link = std::unique_ptr<device::transport::SerialLink>;
  std::function<std::vector<device::discovery::PortCandidate>()> list;
  std::function<std::expected<Link, device::transport::LinkError>(const std::string& path)> open;
};

// Enumeration with the simulated-port variable, and the termios link.
PortAccess system_port_access();

// The entry recorded when the link is recovered after this event.
activity::ActivityKind activity_for(const device::fsm::ManagerEvent& event);

class ConnectionUpkeep {
 public:
  // `stop` is the application's shutdown flag.
  ConnectionUpkeep(DeviceClock& clock, Recorder recorder, PortAccess ports,
                   std::vector<device::discovery::UsbId> allowlist, std::unique_ptr<device::nonce::NonceSource> nonces,
                   const catalog::Catalog& catalog, std::shared_ptr<const std::atomic<bool>> stop);

  // One turn's upkeep: pump the open link, or try the next port when allowed.
  void step(bool host_suspended, SendableState desired, std::optional<SendableState> host_override);

  // Without a link: opens the next port when the back-off allows, unless
  // the host sleeps or the program is shutting down.
  void attempt(bool host_suspended);
  // With a link: the session's traffic, pings and the handshake and heartbeat
  // time-outs.
  void pump(SendableState desired, std::optional<SendableState> host_override);

  // Gives up the open link after event: closes it, backs the port off,
  // schedules the next attempt and records what happened. Every step of the
  // turn whose send fails comes here.
  void recover(const device::fsm::ManagerEvent& event);

  // A freshly flashed device is awaited on this port (none: no flash is
  // reconnecting). Attempts then go to that port alone, failures schedule no
  // retry, and an incompatible device keeps its port.
  void set_flash_wait(std::optional<std::string> port_path);

  // On the way out: a Goodbye with this reason to an established session,
  // send errors ignored, and the session reset.
  void say_goodbye(std::uint8_t reason);

  // The host is going to sleep: the port is closed and the connection counts
  // as removed; nothing is tried again until the host is back.
  void release_port();
  // The host is back: every port may be tried at once.
  void forget_backoffs();

  // The ports as the system lists them now (none when listing fails), and
  // the USB ids a device may have.
  std::vector<device::discovery::PortCandidate> list_ports() const;
  const std::vector<device::discovery::UsbId>& allowlist() const { return allowlist_; }

  device::session::Session& session() { return session_; }
  const device::session::Session& session() const { return session_; }
  device::fsm::ConnectionManager& manager() { return manager_; }
  const device::fsm::ConnectionManager& manager() const { return manager_; }
  device::transport::SerialLink* link() const { return link_.get(); }
  const std::optional<std::string>& port_path() const { return port_path_; }
  const device::discovery::CandidateRotator& rotator() const { return rotator_; }
  const std::optional<Instant>& retry_at() const { return retry_at_; }
  const std::optional<Instant>& handshake_deadline() const { return handshake_deadline_; }
  const std::optional<Instant>& next_ping_at() const { return next_ping_at_; }
  const std::optional<std::string>& flash_wait() const { return flash_port_; }

  // Set by every link recovery until the thread has seen the state again.
  bool link_lost() const { return link_lost_; }
  void clear_link_lost() { link_lost_ = false; }

 private:
  // Who applied the event that ended the link to the manager.
  enum class EventOrigin { Upkeep, Session };

  // The program is shutting down: no port is opened from now on. Read just
  // before each open.
  bool stopping() const;
  void attempt_next_candidate(Instant now);
  // While a flashed device is awaited: its own port, no enumeration.
  void attempt_flash_port(const std::string& path, Instant now);
  // Starts a session on an opened port, or goes through the recovery when the
  // port or the session could not be opened.
  void start_session(const std::string& path,
                     std::expected<PortAccess::Link, device::transport::LinkError> opened, Instant now);
  // The link is open but the manager has already failed: the session judged
  // the handshake itself and queued its own entry for it.
  void recover_stalled();
  // The one link recovery: closes the link, backs `path` off, schedules the
  // next attempt and records what happened, the session's pending entries
  // first.
  void end_link(const device::fsm::ManagerEvent& event, const std::optional<std::string>& path, EventOrigin origin);
  void schedule_retry();
  void on_connected();

  DeviceClock& clock_;
  Recorder recorder_;
  PortAccess ports_;
  std::vector<device::discovery::UsbId> allowlist_;
  std::shared_ptr<const std::atomic<bool>> stop_;

  device::session::Session session_;
  device::fsm::ConnectionManager manager_;
  PortAccess::Link link_;
  std::optional<std::string> port_path_;
  device::discovery::CandidateRotator rotator_;
  std::optional<Instant> retry_at_;
  std::optional<Instant> handshake_deadline_;
  std::optional<Instant> next_ping_at_;
  bool link_lost_ = false;

  std::optional<std::string> flash_port_;
  // A flashed device takes a while to come back; its port's failed opens are
  // recorded once per wait, not on every turn.
  bool flash_failure_recorded_ = false;
};

}  // namespace runtime::device_task
