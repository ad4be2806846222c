#pragma once

// The desk status record the page shows: the device's display mode and host
// values, the shown profile's bindings and labels, what is playing, the last
// action and the microphones. The device thread builds it every turn from its
// desk and publishes it when it changed; until then the application state
// holds the one built from the configuration alone.

#include <optional>

#include "config/resolved_config.hpp"
#include "desk/runtime.hpp"
#include "ipc/dto/desk.hpp"
#include "platform/services.hpp"

namespace ipc::dto {

// The record of the desk as it stands, with the latest now-playing record.
DeskStatusDto desk_status_dto(const desk::DeskRuntime& desk, const std::optional<platform::NowPlaying>& now_playing);

// Before the device thread has published: the configuration's first profile
// shown in its default view, nothing measured, nothing playing, nothing done.
// A configuration without profiles stops the program ("General is always
// there").
DeskStatusDto initial_desk_status(const config::ResolvedConfig& config);

}  // namespace ipc::dto
