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

// Everything the desk status record is made of; desk_status_dto reads
// nothing else, so while these stay the same, so does the record.
struct DeskStatusInputs {
  // The display mode and host values; its clock is not part of the record.
  morvel_model::desk::DeskStatus status;
  desk::profile::ShownProfile shown;
  std::optional<platform::NowPlaying> now_playing;
  std::optional<desk::LastAction> last_action;
  std::vector<platform::MicDevice> mic_devices;
  std::optional<bool> mic_in_use;
  std::optional<desk::profile::RecentApp> recent_app;
  bool operator==(const DeskStatusInputs&) const = default;
};

// What the desk and the latest now-playing record hold of the record now.
DeskStatusInputs desk_status_inputs(const desk::DeskRuntime& desk,
                                    const std::optional<platform::NowPlaying>& now_playing);

// The record made of these inputs.
DeskStatusDto desk_status_dto(const DeskStatusInputs& inputs);

// Before the device thread has published: the configuration's first profile
// shown in its default view, nothing measured, nothing playing, nothing done.
// A configuration without profiles stops the program ("General is always
// there").
DeskStatusDto initial_desk_status(const config::ResolvedConfig& config);

}  // namespace ipc::dto
