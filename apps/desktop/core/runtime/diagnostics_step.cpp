/*
 * Gathers what is known of the connection, the session and the host services into one record that
 * other code reads under a lock. A call to run() first updates its own connection history, then
 * compares the key facts with those last written and returns early if they match and the refresh
 * is not due. Otherwise it fills a new snapshot, asks accessibility() for the permission word and
 * replaces the shared record. Both methods take the time from the caller and keep their state
 * between calls, so one instance has to serve the whole run.
 */
#include "runtime/diagnostics_step.hpp"

#include <algorithm>
#include <utility>

namespace runtime::device_task {

namespace dto = ipc::dto;
using morvel_model::connection::ConnectionState;

namespace {

// Five kinds become three words: Planned reads as Unsupported, and Unknown reads as Unavailable.
// The return after the switch covers a value outside the enumerators.
dto::ServiceAvailabilityDto availability_word(const platform::ActionAvailability& availability) {
  switch (availability.kind()) {
    case platform::ActionAvailability::Kind::Available: return dto::ServiceAvailabilityDto::Available;
    case platform::ActionAvailability::Kind::Planned:
    case platform::ActionAvailability::Kind::Unsupported: return dto::ServiceAvailabilityDto::Unsupported;
    case platform::ActionAvailability::Kind::Unavailable:
    case platform::ActionAvailability::Kind::Unknown: return dto::ServiceAvailabilityDto::Unavailable;
  }
  return dto::ServiceAvailabilityDto::Unavailable;
}

// A profile that turns the knob for volume and binds nothing that types
// keys never needs the permission.
bool needs_no_key_events(const desk::profile::Profile& profile) {
  return !profile.rotate.get_if<desk::profile::RotateBinding::Shortcuts>() && !profile.held_rotate &&
         !profile.bindings.needs_key_events();
}

}  // namespace

DiagnosticsStep::DiagnosticsStep(std::function<bool()> trusted) : trusted_(std::move(trusted)) {}

// The order matters: a last action that was refused for want of permission gives Required even if
// the cached answer says granted or the current profile sends no keys.
dto::InputPermissionDto DiagnosticsStep::accessibility(const desk::DeskRuntime& desk, base::clock::SteadyTime now) {
  if (desk.last_action && desk.last_action->permission_required) return dto::InputPermissionDto::Required;
  if (needs_no_key_events(desk.context.current())) return dto::InputPermissionDto::NotNeeded;
  // The empty check comes first because the other two read the stored time. Asked at 10.0 s, the
  // system is not asked again at 10.9 s but is at 11.0 s; a time earlier than the stored one also
  // asks again.
  if (!trust_checked_ || now - trust_checked_->second >= ACCESSIBILITY_RECHECK || now < trust_checked_->second) {
    trust_checked_ = std::pair{trusted_(), now};
  }
  return trust_checked_->first ? dto::InputPermissionDto::Granted : dto::InputPermissionDto::Required;
}

void DiagnosticsStep::run(const DiagnosticsFacts& facts, runtime::state::SharedDiagnostics& shared,
                          base::clock::SteadyTime now) {
  const ConnectionState state = facts.manager.state();
  const bool connected = state == ConnectionState::Connected;
  // Done before the early return below, so a change is counted even on a call that writes nothing.
  // The first connection leaves the count at 0; connect, drop and connect again makes it 1.
  if (connected && !connected_since_) {
    connected_since_ = now;
    if (ever_connected_) ++reconnects_;
    ever_connected_ = true;
  } else if (!connected) {
    connected_since_.reset();
  }

  const auto& session = facts.session;
  // These facts alone force a write at once. A change in the other figures, such as the round trip
  // or free memory, waits for the refresh.
  Key key{state, session.generation(), std::nullopt, std::nullopt, facts.identity};
  if (const auto& report = session.internals()) {
    key.internals = report->internals;
    key.internals_at = report->received_at;
  }
  const bool refresh = !written_at_ || now - *written_at_ >= DIAGNOSTICS_REFRESH || now < *written_at_;
  // An empty written_key_ equals no key, so the first call goes on to write.
  if (written_key_ == key && !refresh) return;

  dto::DiagnosticsSnapshot snapshot;
  snapshot.connection = state;
  snapshot.generation = session.generation();
  snapshot.connected_since = connected_since_;
  snapshot.reconnects = reconnects_;
  snapshot.retry_count = facts.manager.failures();
  if (const auto& pong = session.last_pong()) {
    snapshot.last_pong_at = pong->at;
    snapshot.device_ms_at_last_pong = pong->device_ms;
  }
  snapshot.rtt_ms = session.round_trip_ms();
  snapshot.free_bytes = session.free_memory();
  snapshot.malformed_frames = session.malformed_frames();
  snapshot.sequence_gaps = session.sequence_gaps();
  snapshot.device_errors = session.device_errors();
  snapshot.internals = key.internals;
  snapshot.last_internals_at = key.internals_at;
  // Without a connection these fields keep their defaults, even if the status record still holds a
  // device.
  if (connected) {
    snapshot.identity = facts.identity;
    if (facts.status.device) {
      snapshot.device_id_hash = facts.status.device->device_id_hash_short;
      snapshot.firmware_version = facts.status.device->firmware_version;
      // The companion speaks minor 3 at most.
      snapshot.negotiated_minor = std::min<std::uint16_t>(facts.status.device->protocol_version.minor, 3);
    }
  }
  snapshot.capabilities = session.negotiated().bits();
  snapshot.known_device_capabilities = facts.identity_resolves ? session.negotiated().bits() : 0;
  snapshot.system_volume = availability_word(facts.services.volume->availability());
  snapshot.app_volume = availability_word(facts.services.app_volume->availability());
  snapshot.media = facts.services.media->status() ? dto::MediaObservationDto::Observable
                                                  : dto::MediaObservationDto::NotObservable;
  snapshot.focus = facts.services.foreground->foreground().kind() == platform::Foreground::Kind::Unknown
                       ? dto::FocusDto::Unknown
                       : dto::FocusDto::Detecting;
  snapshot.input_permission = accessibility(facts.desk, now);

  // The snapshot is complete before the lock is taken, so readers wait only for one assignment and
  // never see a half-filled record.
  shared->with_locked([&](dto::DiagnosticsSnapshot& held) { held = snapshot; });
  written_key_ = std::move(key);
  written_at_ = now;
}

}  // namespace runtime::device_task
