/*
 * Answers the page's update commands by calling the updater and turning its status into JSON, or
 * passing on its error text. The commands that change a preference save it to the configuration
 * first and involve the updater only once that has succeeded, so a failed save leaves the updater
 * as it was.
 */
#include "ipc/commands/update_commands.hpp"

#include <chrono>

#include "ipc/commands/settings_transaction.hpp"
#include "ipc/dto/updater.hpp"
#include "updater/policy.hpp"
#include "updater/updates.hpp"

namespace ipc::commands {
namespace {

Answer answer(std::expected<dto::UpdateStatusDto, std::string> status) {
  if (!status) return std::unexpected(std::move(status.error()));
  return dto::to_json(*status);
}

}  // namespace

Answer get_update_status(shell::AppHandle& handle) { return dto::to_json(updater::status(handle)); }

Answer check_for_updates(shell::AppHandle& handle) { return answer(updater::check_now(handle)); }

Answer install_update(shell::AppHandle& handle) { return answer(updater::install(handle)); }

// The order matters: save, tell the worker, publish, then read the status for the answer.
Answer set_auto_update_check(shell::AppHandle& handle, runtime::state::AppState& app, bool enabled) {
  auto saved = settings::transact(handle, app, activity::ActivityKind::ConfigSaved,
                                  settings::copy_and_save([enabled](config::schema::ConfigFile& file) {
                                    file.updates.auto_check = enabled;
                                    return std::expected<void, config::resolve::Message>();
                                  }));
  if (!saved) return std::unexpected(std::move(saved.error()));
  if (handle.try_state<updater::Updates>()) {
    // Without a worker there is nothing to tell; the preference stands.
    (void)updater::send(handle, updater::Command{updater::Command::Settings{enabled}});
  }
  updater::publish(handle);
  return dto::to_json(updater::status(handle));
}

Answer snooze_update(shell::AppHandle& handle, runtime::state::AppState& app, const base::clock::WallClock& clock) {
  auto version = updater::offered(handle);
  // With no version on offer the call ends here and nothing is saved.
  if (!version) return std::unexpected(std::move(version.error()));
  const auto since_epoch = std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
  // The stored time is unsigned, so a clock set before 1970 is saved as 0; cast directly, -5 would
  // become 18446744073709551611.
  const config::schema::UpdateSnooze snooze{updater::semver::text(*version),
                                            since_epoch < 0 ? 0 : static_cast<std::uint64_t>(since_epoch)};
  auto saved = settings::transact(handle, app, activity::ActivityKind::ConfigSaved,
                                  settings::copy_and_save([snooze](config::schema::ConfigFile& file) {
                                    file.updates.snoozed = snooze;
                                    return std::expected<void, config::resolve::Message>();
                                  }));
  if (!saved) return std::unexpected(std::move(saved.error()));
  // Passes how long the offer stays dismissed; skipping a version passes no duration.
  return dto::to_json(updater::dismissed(handle, updater::policy::SNOOZE_SECONDS));
}

Answer skip_update_version(shell::AppHandle& handle, runtime::state::AppState& app) {
  auto version = updater::offered(handle);
  if (!version) return std::unexpected(std::move(version.error()));
  // The version text is captured by value in the edit, which the store applies and saves in one
  // step inside the transaction.
  auto saved = settings::transact(
      handle, app, activity::ActivityKind::ConfigSaved,
      [skip = config::store::SkipUpdateVersion{updater::semver::text(*version)}](config::store::ConfigStore& store) {
        return store.save(store.edited(skip));
      });
  if (!saved) return std::unexpected(std::move(saved.error()));
  return dto::to_json(updater::dismissed(handle, std::nullopt));
}

}  // namespace ipc::commands
