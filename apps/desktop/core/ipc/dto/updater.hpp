#pragma once

// The application updater's status as the page shows it: the state, the
// release on offer and the download's progress.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "updater/policy.hpp"

namespace ipc::dto {

// The updater's state words, in the order of the machine's states.
enum class UpdateStateDto : std::uint8_t {
  Disabled = 0,
  Unsupported = 1,
  Idle = 2,
  Checking = 3,
  Available = 4,
  Downloading = 5,
  ReadyToRestart = 6,
  Failed = 7,
};

struct UpdateReleaseDto {
  std::string version;
  std::string notes;
  std::optional<std::string> date;

  bool operator==(const UpdateReleaseDto&) const = default;
};

struct UpdateProgressDto {
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;

  bool operator==(const UpdateProgressDto&) const = default;
};

struct UpdateStatusDto {
  UpdateStateDto state = UpdateStateDto::Unsupported;
  // Only while disabled.
  std::optional<updater::policy::DisabledReason> reason;
  std::string current_version;
  // UTC, in the form of the activity time stamps.
  std::optional<std::string> last_checked;
  bool auto_check = true;
  // The release while one is offered, downloading, ready or failed.
  std::optional<UpdateReleaseDto> update;
  // Only while downloading.
  std::optional<UpdateProgressDto> progress;

  bool operator==(const UpdateStatusDto&) const = default;
};

UpdateStatusDto update_status_dto(const updater::policy::Machine& machine, bool auto_check);

nlohmann::ordered_json to_json(const UpdateStatusDto& record);

}  // namespace ipc::dto
