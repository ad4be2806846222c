#pragma once

// The desk status record the page shows: the device's display mode and host
// values, the shown profile's bindings and labels, what is playing, the last
// action and the microphones. The device thread builds it from its desk when
// something it is made of changed and publishes it when it differs; until
// then the application state holds the one built from the configuration
// alone.

#include <optional>

#include "config/resolved_config.hpp"
#include "desk/runtime.hpp"
#include "ipc/dto/desk.hpp"
#include "platform/services.hpp"

namespace ipc::dto {

// The record of the desk as it stands, with the latest now-playing record.
DeskStatusDto desk_status_dto(const desk::DeskRuntime& desk, const std::optional<platform::NowPlaying>& now_playing);

// Everything desk_status_dto reads, so a caller can tell, without building
// the record, that it would come out the same.
class DeskStatusInputs {
 public:
  DeskStatusInputs(const desk::DeskRuntime& desk, const std::optional<platform::NowPlaying>& now_playing);
  // Whether the desk and the now-playing record are still as taken.
  bool same(const desk::DeskRuntime& desk, const std::optional<platform::NowPlaying>& now_playing) const;

 private:
  morvel_model::desk::DeskStatus status_;
  desk::profile::Context::Shown shown_;
  std::optional<desk::profile::RecentApp> recent_app_;
  std::optional<platform::NowPlaying> now_playing_;
  std::optional<desk::LastAction> last_action_;
  std::vector<platform::MicDevice> mic_devices_;
  std::optional<bool> mic_in_use_;
};

// Before the device thread has published: the configuration's first profile
// shown in its default view, nothing measured, nothing playing, nothing done.
// A configuration without profiles stops the program ("General is always
// there").
DeskStatusDto initial_desk_status(const config::ResolvedConfig& config);

}  // namespace ipc::dto
