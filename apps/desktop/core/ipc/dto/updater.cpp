/*
 * Turns the updater's state machine into a status record and then into JSON. The state index gives
 * the state word, and the details that state holds fill the optional fields; those it lacks become
 * null.
 */
#include "ipc/dto/updater.hpp"

#include <array>
#include <limits>
#include <string_view>

#include "activity/timestamp.hpp"
#include "ipc/dto/app.hpp"
#include "ipc/dto/common.hpp"

namespace ipc::dto {
namespace {

using updater::policy::UpdateState;

// In the order of the state variant's alternatives, because the state is cast from the variant's
// index.
constexpr std::array<std::string_view, 8> STATE_WORDS{
    "disabled", "unsupported", "idle", "checking", "available", "downloading", "readyToRestart", "failed"};
constexpr std::array<std::string_view, 3> REASON_WORDS{"devBuild", "noKey", "badEndpoint"};

// Catches an added or removed state, but not two that changed places.
static_assert(std::variant_size_v<UpdateState::Value> == STATE_WORDS.size());

UpdateReleaseDto release_dto(const updater::policy::Release& release) {
  return UpdateReleaseDto{updater::semver::text(release.version), release.notes, release.date};
}

std::string check_time(std::uint64_t unix_seconds) {
  constexpr auto LATEST = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // Clamped before the cast, because a value above 9223372036854775807 does not fit the signed
  // type and would turn into a negative time.
  return activity::iso_utc(static_cast<std::int64_t>(std::min(unix_seconds, LATEST)));
}

}  // namespace

UpdateStatusDto update_status_dto(const updater::policy::Machine& machine, bool auto_check) {
  UpdateStatusDto record;
  record.state = static_cast<UpdateStateDto>(machine.state.value.index());
  if (auto* disabled = std::get_if<UpdateState::Disabled>(&machine.state.value)) record.reason = disabled->reason;
  record.current_version = std::string(APP_VERSION);
  // Stays empty until a check has been recorded, so the page gets null and not a date in 1970.
  if (machine.last_checked) record.last_checked = check_time(*machine.last_checked);
  record.auto_check = auto_check;
  // A null pointer means the current state has no release to show, and `update` stays empty.
  if (auto* release = machine.state.release()) record.update = release_dto(*release);
  // Progress exists only while downloading; other states send null instead of zero bytes.
  if (auto* downloading = std::get_if<UpdateState::Downloading>(&machine.state.value)) {
    record.progress = UpdateProgressDto{downloading->downloaded, downloading->total};
  }
  return record;
}

nlohmann::ordered_json to_json(const UpdateStatusDto& record) {
  nlohmann::ordered_json json;
  json["state"] = word_of(STATE_WORDS, record.state);
  json["reason"] = or_null(record.reason, [](auto reason) { return word_of(REASON_WORDS, reason); });
  json["currentVersion"] = record.current_version;
  json["lastChecked"] = or_null(record.last_checked);
  json["autoCheck"] = record.auto_check;
  json["update"] = or_null(record.update, [](const UpdateReleaseDto& release) {
    nlohmann::ordered_json update;
    update["version"] = release.version;
    update["notes"] = release.notes;
    update["date"] = or_null(release.date);
    return update;
  });
  json["progress"] = or_null(record.progress, [](const UpdateProgressDto& progress) {
    nlohmann::ordered_json out;
    out["downloaded"] = progress.downloaded;
    // The total can be unknown during a download, so it is null on its own while the downloaded
    // count is still sent.
    out["total"] = or_null(progress.total);
    return out;
  });
  return json;
}

}  // namespace ipc::dto
