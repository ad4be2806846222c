#pragma once

// The settings records the page reads, built from the settings store: the
// whole settings record and, inside it, each profile's effective bindings
// with what the user changed.

#include <optional>
#include <vector>

#include "config/schema.hpp"
#include "config/store.hpp"
#include "desk/actions.hpp"
#include "desk/profile.hpp"
#include "ipc/dto/config.hpp"
#include "ipc/dto/diagnostics.hpp"

namespace ipc::dto {

ConfigNoticeDto notice_dto(config::store::ConfigNotice notice);

// A bound slot shows its label, else its action's own label; an unbound slot
// shows nothing, even when it keeps a label.
SlotDto slot_dto(const desk::actions::Slot& slot, bool overridden);

// Each resolved profile with the flags of what the file's override of that
// built-in profile sets (custom profiles have no override). The middle
// button's hold is always the pin gesture, whatever the profile binds.
std::vector<ProfileConfigDto> profile_dtos(const std::vector<desk::profile::Profile>& profiles,
                                           const config::schema::ConfigFile& file);

// Read under "config lock".
ConfigDto config_dto(const config::store::ConfigStore& store);

// The settings' part of the diagnostics, taken under "config lock" so that
// the diagnostics record is then built without holding it.
ConfigDiagnosticsDto config_diagnostics(const config::store::ConfigStore& store);

}  // namespace ipc::dto
