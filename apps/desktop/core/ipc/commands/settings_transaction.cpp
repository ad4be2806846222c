#include "ipc/commands/settings_transaction.hpp"

#include <optional>
#include <utility>

#include "ipc/dto/config_builders.hpp"
#include "ipc/events.hpp"

namespace ipc::commands::settings {

using config::store::ConfigError;
using config::store::ConfigStore;
using runtime::state::AppState;
using runtime::state::DeviceCommand;

StoreEdit copy_and_save(FileEdit edit) {
  return [edit = std::move(edit)](ConfigStore& store) mutable -> std::expected<void, ConfigError> {
    auto next = store.file();
    // A refused change may have left the copy half done; it is dropped.
    if (auto changed = edit(next); !changed) return std::unexpected(ConfigError::invalid(changed.error()));
    return store.save(std::move(next));
  };
}

std::expected<dto::ConfigDto, std::string> transact(shell::AppHandle& handle, AppState& app,
                                                    activity::ActivityKind saved, StoreEdit edit) {
  struct Outcome {
    activity::ActivityEvent entry;
    std::expected<dto::ConfigDto, std::string> result;
  };
  // The device thread and the activity log take their own locks, one after
  // the other, while "config lock" is held: a later edit cannot reach the
  // device thread before this one. No event goes out under the lock.
  auto outcome = app.config->with_locked([&](ConfigStore& store) -> Outcome {
    if (auto done = edit(store); !done) {
      std::optional<activity::ActivityDetail> detail;
      if (auto kept = done.error().kept_in()) detail = activity::ActivityDetail::SettingsKept{std::string(*kept)};
      return Outcome{app.activity->record(activity::ActivityKind::ConfigSaveFailed, std::move(detail)),
                     std::unexpected(done.error().message())};
    }
    auto record = dto::config_dto(store);
    // A device thread that has ended keeps nothing from standing: the
    // settings are saved and the next start hands them over.
    (void)app.send_command(DeviceCommand{DeviceCommand::ConfigChanged{store.resolved()}});
    return Outcome{app.activity->record(saved), std::move(record)};
  });
  events::emit_activity_log(handle, outcome.entry);
  if (outcome.result) events::emit_config_changed(handle, *outcome.result);
  return std::move(outcome.result);
}

}  // namespace ipc::commands::settings
