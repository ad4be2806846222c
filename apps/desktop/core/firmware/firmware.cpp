/*
 * Keeps the state of one firmware update, from request to verified result. An accepted request
 * stores a target and enters Preparing; mark_flashing and finish lead on to Reconnecting, and
 * there a matching handshake or a time-out settles the outcome. The steps that move an update
 * along queue activities, which the caller collects with take_pending. A settled result stays
 * visible until session_seen is given a second, different session generation, and then the
 * workflow returns to Idle.
 */
#include "firmware/firmware.hpp"

#include <utility>

namespace firmware {

namespace {

using activity::ActivityKind;

constexpr std::string_view ALREADY_IN_PROGRESS = "A firmware update is already in progress.";

}  // namespace

const std::string& FlashTarget::port_path() const {
  // The return type is written out because a lambda would otherwise return a copy, and the
  // reference handed to the caller would dangle.
  return std::visit([](const auto& target) -> const std::string& { return target.port_path; }, value);
}

FlashWorkflow::FlashWorkflow(bool available, std::string_view unavailable) {
  status_.available = available;
  status_.unavailable = unavailable;
  if (available) {
    status_.message = "Firmware ready to flash.";
    record(ActivityKind::FirmwareAvailable);
  } else {
    status_.message = std::string(unavailable);
    record(ActivityKind::FirmwareUnavailable);
  }
  // Kept so that session_seen can bring back this first message after a result.
  idle_message_ = status_.message;
}

// Hands over the queued activities in the order they were recorded and leaves the queue empty, so
// each is delivered once.
std::vector<activity::SessionActivity> FlashWorkflow::take_pending() { return std::exchange(pending_, {}); }

void FlashWorkflow::record(ActivityKind kind) { pending_.push_back(activity::SessionActivity{kind, std::nullopt}); }

void FlashWorkflow::clear_image() {
  status_.image_size = 0;
  status_.bundled_version.reset();
  status_.advice = UpdateAdvice::Unknown;
}

void FlashWorkflow::use_image(const firmware_bundle::FirmwareImage& image) {
  // The advice is left as it was; refresh_image is what computes it.
  status_.image_size = image.bytes.size();
  status_.bundled_version = image.version;
}

std::expected<std::string, std::string> FlashWorkflow::request(bool connected,
                                                               std::optional<std::string_view> port_path,
                                                               std::optional<std::string_view> device_id) {
  // The checks run from the most general to the most specific, and the first that fails gives the
  // sentence. All of them come before begin, so a refused request changes nothing, not even an
  // earlier result on display.
  if (!status_.available) return std::unexpected(std::string(status_.unavailable));
  if (is_busy(status_.phase)) return std::unexpected(std::string(ALREADY_IN_PROGRESS));
  if (!connected) return std::unexpected(std::string("Connect a compatible device before flashing firmware."));
  if (!port_path) return std::unexpected(std::string("The connected device is no longer available."));
  if (!device_id) return std::unexpected(std::string("The connected device could not be verified for flashing."));
  // Copied out of the view, since the target has to keep the path after the caller's text may be
  // gone.
  std::string path(*port_path);
  begin(FlashTarget{FlashTarget::Update{path, std::string(*device_id)}});
  return path;
}

std::expected<std::string, std::string> FlashWorkflow::request_recovery(
    std::span<const device::discovery::PortCandidate> ports) {
  if (!status_.available) return std::unexpected(std::string(status_.unavailable));
  if (is_busy(status_.phase)) return std::unexpected(std::string(ALREADY_IN_PROGRESS));
  auto candidates = device::discovery::filter_candidates(ports, device::discovery::default_allowlist());
  if (candidates.empty()) return std::unexpected(std::string("No Morvel device was found to restore."));
  // A restore has no device id to compare with, so with two candidates there is no telling which
  // one is meant; the user has to leave one.
  if (candidates.size() > 1) {
    return std::unexpected(std::string("More than one Morvel device is connected; leave only the one to restore."));
  }
  std::string path = candidates.front().path;
  begin(FlashTarget{FlashTarget::Restore{path}});
  return path;
}

void FlashWorkflow::ask_restore_choice(std::span<const identity::RestoreOption> options) {
  // Must come before the loop: it clears the list of choices, and run afterwards it would wipe
  // those just added.
  fail_preparation_with(FlashFailure::ChooseProduct);
  for (const identity::RestoreOption& option : options) {
    status_.restore_choices.push_back(
        RestoreChoice{option.product_id, option.product_name, option.board_id, option.board_name});
  }
}

void FlashWorkflow::begin(FlashTarget target) {
  target_ = std::move(target);
  status_.phase = FirmwarePhase::Preparing;
  status_.message = "Preparing firmware update.";
  // Removes what an earlier attempt left behind, so an old failure or old choices do not show
  // beside the new attempt.
  status_.failure.reset();
  status_.wrong_product.reset();
  status_.restore_choices.clear();
  record(ActivityKind::FirmwareFlashRequested);
  record(ActivityKind::FirmwarePreparing);
}

void FlashWorkflow::mark_flashing() {
  // The phase is not checked here or in finish, so the caller has to keep the order: request,
  // mark_flashing, finish.
  status_.phase = FirmwarePhase::Flashing;
  status_.message = "Flashing firmware.";
  record(ActivityKind::FirmwareFlasherStarted);
}

void FlashWorkflow::fail(FlashFailure failure) {
  // Forgets any earlier session, so the next session_seen call notes the session in which this
  // failure is shown. No activity is recorded here, because each caller adds the kind that fits
  // its case.
  result_session_.reset();
  status_.phase = FirmwarePhase::Failed;
  status_.failure = failure;
  status_.message = std::string(sentence(failure));
  target_.reset();
}

std::optional<std::string> FlashWorkflow::finish(std::optional<FlashFailure> result) {
  // A value here means failure, and the caller gets nothing to reconnect to. Without one, the
  // result is the target's port path, or an empty text when there is no target. The target is kept
  // for the handshake to compare with.
  if (result) {
    fail(*result);
    record(ActivityKind::FirmwareUpdateFailed);
    return std::nullopt;
  }
  status_.phase = FirmwarePhase::Reconnecting;
  status_.message = "Firmware flashed. Reconnecting to device for verification.";
  record(ActivityKind::FirmwareFlashSucceeded);
  record(ActivityKind::FirmwareReconnectWaiting);
  return target_ ? target_->port_path() : std::string();
}

bool FlashWorkflow::handshake(std::string_view port_path, std::string_view device_id, bool handshake_ok) {
  // Handshakes outside Reconnecting are ignored, so an ordinary connection cannot mark an update
  // as verified.
  if (status_.phase != FirmwarePhase::Reconnecting || !handshake_ok || !target_) return false;
  const bool matches = std::visit(
      [&](const auto& target) {
        using T = std::decay_t<decltype(target)>;
        // An update must come back on the same port with the same device id. A restore was begun
        // without an id, so the port alone decides.
        if constexpr (std::is_same_v<T, FlashTarget::Update>) {
          return target.port_path == port_path && target.device_id == device_id;
        } else {
          return target.port_path == port_path;
        }
      },
      target_->value);
  // A device that does not match leaves the workflow waiting; a later handshake or the time-out
  // can still settle it.
  if (!matches) return false;
  status_.phase = FirmwarePhase::Succeeded;
  status_.message = "Firmware update verified.";
  target_.reset();
  result_session_.reset();
  record(ActivityKind::FirmwarePostFlashVerified);
  return true;
}

void FlashWorkflow::reconnect_timed_out() {
  // A time-out that arrives after the result is settled must not turn a success into a failure.
  if (status_.phase != FirmwarePhase::Reconnecting) return;
  fail(FlashFailure::ReconnectTimedOut);
  record(ActivityKind::FirmwareReconnectTimedOut);
}

void FlashWorkflow::fail_preparation_with(FlashFailure failure) {
  fail(failure);
  // fail leaves these two as they are, so they are cleared here; details of this failure can be
  // filled in only after this call.
  status_.wrong_product.reset();
  status_.restore_choices.clear();
  record(ActivityKind::FirmwarePreparationRejected);
}

bool FlashWorkflow::session_seen(std::uint32_t generation) {
  if (status_.phase != FirmwarePhase::Succeeded && status_.phase != FirmwarePhase::Failed) return false;
  // The first session seen after a result is just noted, so the result stays visible through it.
  // For example, after a failure, generation 5 is stored, 5 again changes nothing, and 6 returns
  // the workflow to Idle and gives true.
  if (!result_session_) {
    result_session_ = generation;
    return false;
  }
  if (*result_session_ == generation) return false;
  result_session_.reset();
  status_.phase = FirmwarePhase::Idle;
  status_.message = idle_message_;
  status_.failure.reset();
  status_.wrong_product.reset();
  status_.restore_choices.clear();
  return true;
}

void FlashWorkflow::refresh_image(const firmware_bundle::FirmwareImage* image,
                                  std::optional<std::string_view> device_version, FirmwareStatus& published) {
  // Both copies must be at rest: the image details should not change during an update, whether
  // this status or the published one shows it.
  if (is_busy(status_.phase) || is_busy(published.phase)) return;
  status_.image_size = image ? image->bytes.size() : 0;
  status_.bundled_version = image ? std::optional<std::string>(image->version) : std::nullopt;
  // Uses the version set on the line before, so the order matters. Without an image there is no
  // bundled version to compare with.
  status_.advice = update_advice(device_version, status_.bundled_version);
  published.image_size = status_.image_size;
  published.bundled_version = status_.bundled_version;
  published.advice = status_.advice;
}

FirmwareStatus initial_status(const CarriedFirmware& carried) {
  // Takes the status from a short-lived workflow, so it matches what a newly built one reports;
  // its queued activity is dropped with it.
  return FlashWorkflow(carried.available(), carried.unavailable).status();
}

FirmwareStatus initial_status() { return initial_status(carried_firmware()); }

}  // namespace firmware
