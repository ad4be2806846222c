#include "ipc/commands/update_commands.hpp"

#include "ipc/dto/updater.hpp"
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

}  // namespace ipc::commands
