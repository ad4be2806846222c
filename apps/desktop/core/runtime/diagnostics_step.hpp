#pragma once

// Used on the device thread ("morvel-device") only.
//
// The diagnostics snapshot the page reads: rewritten whole when the
// connection's key facts change, and otherwise once a second so the other
// figures stay fresh. Also the word for the accessibility permission that
// shortcuts need, asked of the system at most once a second.

#include <chrono>
#include <optional>

#include "base/clock.hpp"
#include "desk/runtime.hpp"
#include "device/fsm.hpp"
#include "device/session.hpp"
#include "ipc/dto/connection.hpp"
#include "ipc/dto/diagnostics.hpp"
#include "platform/services.hpp"
#include "runtime/state.hpp"

namespace runtime::device_task {

inline constexpr std::chrono::milliseconds DIAGNOSTICS_REFRESH{1000};
inline constexpr std::chrono::milliseconds ACCESSIBILITY_RECHECK{1000};

// What the thread knows this turn, for the snapshot.
struct DiagnosticsFacts {
  const device::fsm::ConnectionManager& manager;
  const device::session::Session& session;
  const ipc::dto::ConnectionStatusDto& status;
  std::optional<identity::DeviceIdentity> identity;
  bool identity_resolves = false;
  const platform::OsServices& services;
  const desk::DeskRuntime& desk;
};

class DiagnosticsStep {
 public:
  // `trusted` asks the system whether this program may send key events.
  explicit DiagnosticsStep(std::function<bool()> trusted);

  // Writes the snapshot when due.
  void run(const DiagnosticsFacts& facts, runtime::state::SharedDiagnostics& shared, base::clock::SteadyTime now);

  // The accessibility word for the desk as it stands.
  ipc::dto::InputPermissionDto accessibility(const desk::DeskRuntime& desk, base::clock::SteadyTime now);

 private:
  struct Key {
    morvel_model::connection::ConnectionState connection = morvel_model::connection::ConnectionState::Disconnected;
    std::uint32_t generation = 0;
    std::optional<morvel_model::internals::DeviceInternals> internals;
    std::optional<base::clock::SteadyTime> internals_at;
    std::optional<identity::DeviceIdentity> identity;
    bool operator==(const Key&) const = default;
  };

  std::function<bool()> trusted_;
  std::optional<std::pair<bool, base::clock::SteadyTime>> trust_checked_;
  std::optional<Key> written_key_;
  std::optional<base::clock::SteadyTime> written_at_;
  std::optional<base::clock::SteadyTime> connected_since_;
  bool ever_connected_ = false;
  std::uint32_t reconnects_ = 0;
};

}  // namespace runtime::device_task
