#include "ipc/commands/settings_transaction.hpp"

#include <optional>
#include <span>
#include <utility>
#include <vector>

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
    std::vector<activity::ActivityEvent> entries;
    std::expected<dto::ConfigDto, std::string> result;
  };
  // The device thread and the activity log take their own locks, one after
  // the other, while "config lock" is held: a later edit cannot reach the
  // device thread before this one. No event goes out under the lock.
  auto outcome = app.config->with_locked([&](ConfigStore& store) -> Outcome {
    const std::size_t told = store.set_aside_settings().size();
    auto done = edit(store);
    Outcome out;
    // Settings the change set aside on its way, answered done or not, are
    // told of first, naming where they are kept.
    if (const auto& aside = store.set_aside_settings(); aside.size() > told) {
      activity::ActivityDetail::SettingsSetAside detail;
      for (const auto& file : std::span(aside).subspan(told)) detail.files.push_back(file.string());
      out.entries.push_back(app.activity->record(activity::ActivityKind::ConfigRecovered, std::move(detail)));
    }
    if (!done) {
      std::optional<activity::ActivityDetail> detail;
      if (auto kept = done.error().kept_in()) detail = activity::ActivityDetail::SettingsKept{std::string(*kept)};
      out.entries.push_back(app.activity->record(activity::ActivityKind::ConfigSaveFailed, std::move(detail)));
      out.result = std::unexpected(done.error().message());
      return out;
    }
    out.result = dto::config_dto(store);
    // A device thread that has ended keeps nothing from standing: the
    // settings are saved and the next start hands them over.
    (void)app.send_command(DeviceCommand{DeviceCommand::ConfigChanged{store.resolved()}});
    out.entries.push_back(app.activity->record(saved));
    return out;
  });
  for (const auto& entry : outcome.entries) events::emit_activity_log(handle, entry);
  if (outcome.result) events::emit_config_changed(handle, *outcome.result);
  return std::move(outcome.result);
}

}  // namespace ipc::commands::settings
