/*
 * Runs an action or a rotation once for the settings page's test commands, and looks up icons and
 * running applications. Both test commands first resolve their record into an `Action`, then share
 * `run_test`, which sends it to the device thread and blocks until the outcome arrives or its
 * sender is gone. Failures to resolve, send or finish come back as error text, while failed
 * lookups give an empty answer.
 */
#include "ipc/commands/action_tests.hpp"

#include <utility>

#include "action/job.hpp"
#include "base/logging.hpp"
#include "base/overloaded.hpp"
#include "config/bindings.hpp"
#include "ipc/dto/desk.hpp"
#include "platform/apps.hpp"

namespace ipc::commands {

using runtime::state::AppState;
using runtime::state::DeviceCommand;

Answer test_action(AppState& app, const config::schema::ActionSpec& spec) {
  // Only the handle is copied under the lock; resolving and waiting happen
  // without it.
  auto resolved = app.config->with_locked([](const config::store::ConfigStore& store) { return store.resolved(); });
  // Stands in when there are no resolved settings: actions without a macro can still be tried.
  const config::MacroMap none;
  auto action = config::resolve::resolve_action(spec, resolved ? resolved->macros : none);
  if (!action) return std::unexpected(std::string(action.error()));
  return run_test(app, std::move(*action));
}

// The whole rotation is resolved first, so a bad counter-clockwise shortcut is refused although
// only the clockwise one would run.
Answer test_rotate(AppState& app, const config::schema::RotateSpec& spec) {
  auto binding = config::resolve::rotate(spec);
  if (!binding) return std::unexpected(std::string(binding.error()));
  using desk::profile::RotateBinding;
  auto action = std::visit(
      base::Overloaded{
          [](const RotateBinding::SystemVolume&) { return desk::actions::Action(desk::actions::Action::Volume{}); },
          [](const RotateBinding::AppVolume& volume) {
            return desk::actions::Action(desk::actions::Action::Volume{volume.app});
          },
          [](const RotateBinding::Shortcuts& shortcuts) {
            return desk::actions::Action(desk::actions::Action::Shortcut{shortcuts.cw});
          },
      },
      binding->value());
  return run_test(app, std::move(action));
}

Answer run_test(AppState& app, desk::actions::Action action) {
  // Taken now because the action is moved into the command below, and the answer still needs its
  // code.
  const auto code = action.code();
  auto [reply, outcome] = desk::actions::outcome_queue();
  if (auto queued = app.send_command(DeviceCommand{DeviceCommand::TestAction{std::move(action), std::move(reply)}});
      !queued) {
    return std::unexpected(std::move(queued.error()));
  }
  auto received = outcome.recv();
  // Nothing received means the reply sender was destroyed without offering an outcome.
  if (!received) return std::unexpected(std::string(TEST_CANCELLED));
  return dto::to_json(dto::desk_action_dto(code, *received));
}

// A lookup that fails in any way answers as if nothing was found: the page
// shows no icon or an empty list rather than an error.
Answer get_app_icon(const std::string& app_id) {
  try {
    auto url = platform::apps::icon_data_url(app_id);
    if (!url) return nlohmann::ordered_json(nullptr);
    return nlohmann::ordered_json(std::move(*url));
  } catch (const std::exception& failure) {
    base::logging::warn("commands", "application icon lookup failed", {{"error", failure.what()}});
    return nlohmann::ordered_json(nullptr);
  }
}

Answer list_running_apps() {
  auto list = nlohmann::ordered_json::array();
  try {
    for (auto& app : platform::apps::running_apps()) {
      // An application that yields no entry is left out, and the rest are still listed.
      if (auto entry = dto::running_app_dto(app.id, app.name)) list.push_back(dto::to_json(*entry));
    }
  } catch (const std::exception& failure) {
    base::logging::warn("commands", "running applications lookup failed", {{"error", failure.what()}});
    // Entries gathered before the failure are discarded, so a partial list is not passed off as
    // complete.
    return nlohmann::ordered_json::array();
  }
  return list;
}

}  // namespace ipc::commands
