/*
 * Compares the stored key with the session as it stands and reports the difference, so a second
 * call with nothing changed reports nothing.
 */
#include "runtime/session_sync.hpp"

namespace runtime::device_task {

SessionSync synchronize_session(SessionKey& key, const device::session::Session& session,
                                const device::fsm::ConnectionManager& manager) {
  const bool usable = manager.state() == morvel_model::connection::ConnectionState::Connected &&
                      session.established() && session.can_sync_state();
  const SessionKey current{true, session.session_id(), session.generation()};

  if (usable && key == current) return {};
  if (!usable && !key.active) return {};

  SessionSync sync;
  if (key.active) {
    sync.ended = true;
    if (!usable) {
      key = SessionKey{};
      return sync;
    }
  }
  // Read before the key is overwritten: a replaced session gives ended and started, but not
  // resumed.
  sync.resumed = !key.active;
  sync.started = current.id;
  key = current;
  return sync;
}

}  // namespace runtime::device_task
