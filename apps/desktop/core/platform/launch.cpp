/*
 * Turns a target text into an `open -a` run and reports a refused target, a failed run or a
 * non-zero exit as an ActionError.
 */
#include "platform/launch.hpp"

#include <system_error>

#include "platform/process.hpp"
#include "platform/tools.hpp"

namespace platform::launch {

std::expected<void, ActionError> launch(std::string_view target) {
  const auto valid = validate_target(target);
  if (!valid) return std::unexpected(ActionError::failed(valid.error()));
  process::Command command;
  command.program = tools::program_for(tools::OPEN);
  command.args = {"-a", *valid};
  const auto result = process::run(command);
  // No exit status exists here, so the run's errno-style code supplies the text.
  if (!result) return std::unexpected(ActionError::failed(std::generic_category().message(result.error().code)));
  if (!result->success()) return std::unexpected(ActionError::failed("application not found"));
  return {};
}

}  // namespace platform::launch
