/*
 * Keeps the serial connection to the device going, one call of step per turn. Without a link, a
 * turn tries to open a port once any retry time has passed; with one, it pumps the session and
 * acts on the state the manager is then in. Failures of an attempt or a live link meet in
 * end_link, which records the cause, clears the connection and plans the next try. While a flash
 * port is set, only that port is tried, with no wait between turns. The link, its path and its
 * deadlines belong to one connection and are cleared together.
 */
#include "runtime/connection_upkeep.hpp"

#include <utility>
#include <variant>

#include "device/serial.hpp"
#include "base/logging.hpp"

namespace runtime::device_task {

namespace fsm = device::fsm;
using activity::ActivityKind;
using morvel_model::connection::ConnectionState;

PortAccess system_port_access() {
  return PortAccess{
      [] { return device::serial::enumerate(); },
      [](const std::string& path) -> std::expected<PortAccess::Link, device::transport::LinkError> {
        auto opened = device::serial::SerialPortLink::open(path);
        if (!opened) return std::unexpected(std::move(opened.error()));
        return std::make_unique<device::serial::SerialPortLink>(std::move(*opened));
      }};
}

// Picks the entry by the event's type at compile time. Any event without a branch of its own falls
// to ConnectionOpened, so a new kind of failure needs its branch here.
ActivityKind activity_for(const fsm::ManagerEvent& event) {
  return std::visit(
      [](const auto& value) {
        using Event = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<Event, fsm::ManagerEvent::HandshakeIncompatible>) {
          return ActivityKind::IncompatibleFirmware;
        } else if constexpr (std::is_same_v<Event, fsm::ManagerEvent::HandshakeTimeout>) {
          return ActivityKind::HandshakeTimedOut;
        } else if constexpr (std::is_same_v<Event, fsm::ManagerEvent::IoError>) {
          return ActivityKind::ConnectionIoFailure;
        } else if constexpr (std::is_same_v<Event, fsm::ManagerEvent::HeartbeatTimeout>) {
          return ActivityKind::HeartbeatTimedOut;
        } else if constexpr (std::is_same_v<Event, fsm::ManagerEvent::PortRemoved>) {
          return ActivityKind::ConnectionDisconnected;
        } else if constexpr (std::is_same_v<Event, fsm::ManagerEvent::BackoffElapsed>) {
          return ActivityKind::ConnectionRetryScheduled;
        } else {
          return ActivityKind::ConnectionOpened;
        }
      },
      event.value());
}

namespace {

void log_link_lost(const fsm::ManagerEvent& event) {
  base::logging::info(LOG_TARGET, "device link lost", {{"event", fsm::debug_string(event)}});
}

bool is_handshake_timeout(const fsm::ManagerEvent& event) {
  return std::holds_alternative<fsm::ManagerEvent::HandshakeTimeout>(event.value());
}

}  // namespace

ConnectionUpkeep::ConnectionUpkeep(DeviceClock& clock, Recorder recorder, PortAccess ports,
                                   std::vector<device::discovery::UsbId> allowlist,
                                   std::unique_ptr<device::nonce::NonceSource> nonces,
                                   const catalog::Catalog& catalog, std::shared_ptr<const std::atomic<bool>> stop)
    : clock_(clock),
      recorder_(recorder),
      ports_(std::move(ports)),
      allowlist_(std::move(allowlist)),
      stop_(std::move(stop)),
      session_(std::move(nonces), device::session::SessionConfig{}, catalog) {}

// A turn does one or the other, so a link opened in this turn is first pumped in the next.
void ConnectionUpkeep::step(bool host_suspended, SendableState desired,
                            std::optional<SendableState> host_override) {
  if (link_) {
    pump(desired, host_override);
  } else {
    attempt(host_suspended);
  }
}

void ConnectionUpkeep::attempt(bool host_suspended) {
  // The flag may have been set while this turn ran, during a flash for one.
  if (link_ || host_suspended || stopping()) return;
  const Instant now = clock_.now();
  // With no retry time set, the attempt goes ahead at once.
  if (retry_at_ && now < *retry_at_) return;
  if (flash_port_) {
    attempt_flash_port(*flash_port_, now);
  } else {
    attempt_next_candidate(now);
  }
}

void ConnectionUpkeep::attempt_next_candidate(Instant now) {
  // The retry time has passed by now, so the backoff is declared over just before the next try,
  // and the Error state stays visible until then.
  if (manager_.state() == ConnectionState::Error) manager_.apply(fsm::ManagerEvent::BackoffElapsed{});
  const auto candidates = list_ports();
  const auto path = rotator_.next(candidates, allowlist_, clock_.since_epoch(now));
  if (!path) {
    // The incompatible device's port has vanished.
    if (manager_.state() == ConnectionState::Incompatible && !rotator_.any_incompatible()) {
      manager_.apply(fsm::ManagerEvent::PortRemoved{});
    }
    // With no port to try there is nothing to wait for, so the next turn lists the ports again.
    retry_at_.reset();
    return;
  }
  // Again at the last moment: listing the ports takes a while, and a stop
  // signal sets the flag whenever it comes.
  if (stopping()) return;
  auto opened = ports_.open(*path);
  recorder_(ActivityKind::ConnectionAttempted);
  start_session(*path, std::move(opened), now);
}

// The pointer is not checked, so the constructor must be given a flag that exists.
bool ConnectionUpkeep::stopping() const { return stop_->load(std::memory_order_acquire); }

std::vector<device::discovery::PortCandidate> ConnectionUpkeep::list_ports() const {
  return ports_.list ? ports_.list() : std::vector<device::discovery::PortCandidate>{};
}

void ConnectionUpkeep::attempt_flash_port(const std::string& path, Instant now) {
  // Opened before anything is recorded or applied, so a repeated failure can return without
  // leaving a trace.
  auto opened = ports_.open(path);
  // Once the flashed device's absence is on record, a turn that still cannot
  // open its port changes nothing, not even the connection state.
  if (!opened && flash_failure_recorded_) return;
  if (manager_.state() == ConnectionState::Error) manager_.apply(fsm::ManagerEvent::BackoffElapsed{});
  recorder_(ActivityKind::ConnectionAttempted);
  start_session(path, std::move(opened), now);
  // No link means this attempt failed and is now on record. Later failed opens stay silent until
  // set_flash_wait is given a different port.
  if (!link_) flash_failure_recorded_ = true;
}

void ConnectionUpkeep::start_session(const std::string& path,
                                     std::expected<PortAccess::Link, device::transport::LinkError> opened,
                                     Instant now) {
  if (opened) {
    // The link is kept only if the session opens on it; otherwise link_ stays empty and later
    // turns attempt again.
    if (session_.open(**opened, manager_)) {
      link_ = std::move(*opened);
      port_path_ = path;
      // Counted from the start of the attempt, so time spent listing and opening ports uses up
      // part of the wait.
      handshake_deadline_ = later(now, HANDSHAKE_WAIT);
      retry_at_.reset();
      next_ping_at_.reset();
      return;
    }
    opened->reset();  // the port is closed again
  }
  // A failed open still counts as a connection that failed.
  if (manager_.state() == ConnectionState::Disconnected) manager_.apply(fsm::ManagerEvent::PortOpened{});
  // The path is passed explicitly because port_path_ is not set for a port that failed to open,
  // and the backoff must still be noted for it.
  end_link(fsm::ManagerEvent::IoError{}, path, EventOrigin::Upkeep);
}

void ConnectionUpkeep::pump(SendableState desired, std::optional<SendableState> host_override) {
  if (!link_) return;
  session_.set_clock(clock_.wrapping_ms(), clock_.now());
  auto pumped = session_.pump(*link_, manager_, desired, host_override);
  if (!pumped) {
    // A device that says goodbye has left in good order, so this goes on record as a disconnection
    // and not as an I/O failure.
    if (pumped.error().is<device::session::SessionError::DeviceGoodbye>()) {
      recover(fsm::ManagerEvent::PortRemoved{});
    } else {
      recover(fsm::ManagerEvent::IoError{});
    }
    return;
  }

  // Read again because the pump itself may have taken time.
  const Instant now = clock_.now();
  switch (manager_.state()) {
    case ConnectionState::Connected:
      on_connected();
      break;
    case ConnectionState::Connecting:
      if (handshake_deadline_ && now >= *handshake_deadline_) recover(fsm::ManagerEvent::HandshakeTimeout{});
      break;
    case ConnectionState::Incompatible:
      if (flash_port_) break;  // the flash's reconnect deadline decides
      // Marking the port lets a later attempt notice that no incompatible device remains. The link
      // is dropped here without end_link, so the state stays Incompatible and no retry is
      // scheduled.
      if (port_path_) rotator_.mark_incompatible(*port_path_);
      link_.reset();
      port_path_.reset();
      handshake_deadline_.reset();
      next_ping_at_.reset();
      break;
    case ConnectionState::Error:
    case ConnectionState::Disconnected:
      recover_stalled();
      break;
  }
}

void ConnectionUpkeep::on_connected() {
  Instant now = clock_.now();
  // A deadline still set means this is the first turn since the handshake succeeded, so this block
  // runs once per connection.
  if (handshake_deadline_) {
    if (port_path_) rotator_.record_established(*port_path_);
    next_ping_at_ = later(now, PING_PERIOD);
    handshake_deadline_.reset();
  }
  if (!next_ping_at_ || now < *next_ping_at_) return;

  const std::uint32_t ms = clock_.wrapping_ms();
  session_.note_ping(ms);
  if (!session_.send(*link_, morvel_protocol::message::Ping{ms})) {
    recover(fsm::ManagerEvent::IoError{});
    // Recovery has destroyed the link, so nothing below may run.
    return;
  }
  next_ping_at_ = later(now, PING_PERIOD);
  // Reached only after a ping was sent, so the limit is tested once per ping period and not on
  // every turn.
  if (session_.unanswered_pings() >= session_.heartbeat_limit()) recover(fsm::ManagerEvent::HeartbeatTimeout{});
}

void ConnectionUpkeep::recover(const fsm::ManagerEvent& event) {
  end_link(event, port_path_, EventOrigin::Upkeep);
}

void ConnectionUpkeep::recover_stalled() {
  // A HelloAck with a nonce that is not ours: the session took it as a
  // handshake time-out and applied that itself.
  end_link(fsm::ManagerEvent::HandshakeTimeout{}, port_path_, EventOrigin::Session);
}

void ConnectionUpkeep::end_link(const fsm::ManagerEvent& event, const std::optional<std::string>& path,
                                EventOrigin origin) {
  // What the session saw on the way here is the cause; it goes on record
  // before the recovery's own entries.
  recorder_(session_.take_activities());
  log_link_lost(event);
  // The session has already applied its own event; applying it here too would report one failure
  // to the manager twice.
  if (origin == EventOrigin::Upkeep) manager_.apply(event);

  // A session given up on must not look established to the rest of the turn.
  session_.reset();
  link_.reset();
  if (path) {
    // Handshake time-outs are noted apart from other failures, so the rotator can tell the two
    // kinds of port trouble apart.
    if (is_handshake_timeout(event)) {
      rotator_.record_handshake_timeout(*path, clock_.since_epoch());
    } else {
      rotator_.record_backoff(*path, clock_.since_epoch());
    }
  }
  // `path` may refer to port_path_ itself, so it can be cleared only after the rotator has used
  // it.
  port_path_.reset();
  // Must come after the event is applied, because the wait depends on the manager's failure count.
  schedule_retry();
  link_lost_ = true;
  // The session queued its own entry for an event it applied.
  if (origin == EventOrigin::Upkeep) recorder_(activity_for(event));
  // During a flash wait no retry time is set, so no scheduled retry is recorded.
  if (!flash_port_) recorder_(ActivityKind::ConnectionRetryScheduled);
  handshake_deadline_.reset();
  next_ping_at_.reset();
}

void ConnectionUpkeep::schedule_retry() {
  if (flash_port_) {
    retry_at_.reset();
  } else {
    retry_at_ = later(clock_.now(), device::discovery::retry_backoff(manager_.failures()));
  }
}

void ConnectionUpkeep::set_flash_wait(std::optional<std::string> port_path) {
  // Setting the same port again keeps the recorded failure, so only a change of port, or the end
  // of the wait, makes failures count anew.
  if (port_path != flash_port_) flash_failure_recorded_ = false;
  flash_port_ = std::move(port_path);
}

// Gives the port up on purpose: unlike end_link it notes no backoff, records no activity and
// leaves no retry time, so the port can be tried again on the next turn.
void ConnectionUpkeep::release_port() {
  session_.reset();
  link_.reset();
  manager_.apply(fsm::ManagerEvent::PortRemoved{});
  port_path_.reset();
  retry_at_.reset();
  handshake_deadline_.reset();
  next_ping_at_.reset();
}

void ConnectionUpkeep::forget_backoffs() {
  rotator_.forget();
  // Clearing the rotator alone would still leave the current wait to run out.
  retry_at_.reset();
}

void ConnectionUpkeep::say_goodbye(std::uint8_t reason) {
  // A session still in its handshake gets no goodbye. The result of the send is ignored, so a
  // failure here starts no recovery.
  if (!link_ || !session_.established()) return;
  (void)session_.send(*link_, morvel_protocol::message::Goodbye{reason});
  session_.reset();
}

}  // namespace runtime::device_task
