#pragma once

// Which session the desk follows. Device input, pending actions, gestures and
// feedback belong to one session; when it ends or another takes its place,
// what belonged to the old one must go before it can act on the new one.

#include <cstdint>
#include <optional>

#include "device/fsm.hpp"
#include "device/session.hpp"

namespace runtime::device_task {

// The session the thread last saw: inactive, or its id and generation.
struct SessionKey {
  bool active = false;
  std::uint32_t id = 0;
  std::uint32_t generation = 0;

  bool operator==(const SessionKey&) const = default;
};

// What a look at the session changed.
struct SessionSync {
  // The session followed so far is over or replaced: its pending action,
  // feedback and gestures are dropped, queued jobs become stale and the input
  // ingress forgets it.
  bool ended = false;
  // A usable session is followed from now on (its id): the input ingress
  // serves it with a fresh gesture table, unless `resumed` and it already
  // serves that id, and everything sent to the device is sent again.
  std::optional<std::uint32_t> started;
  // The key was inactive before this session started.
  bool resumed = false;

  bool operator==(const SessionSync&) const = default;
};

// A session is usable when the manager is connected and the session is
// established and may take state requests; it is known by (id, generation).
// Updates the key and says what changed.
SessionSync synchronize_session(SessionKey& key, const device::session::Session& session,
                                const device::fsm::ConnectionManager& manager);

}  // namespace runtime::device_task
