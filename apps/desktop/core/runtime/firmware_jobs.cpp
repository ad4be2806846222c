#include "runtime/firmware_jobs.hpp"

#include <utility>

#include "base/logging.hpp"
#include "base/overloaded.hpp"
#include "ipc/dto/common.hpp"

namespace runtime::device_task {

using firmware::FlashFailure;
using morvel_model::connection::ConnectionState;
using runtime::state::DeviceCommand;

void publish_firmware_status(base::Locked<firmware::FirmwareStatus>& shared,
                             const firmware::FlashWorkflow& workflow) {
  shared.with_locked([&](firmware::FirmwareStatus& status) { status = workflow.status(); });
}

PlanResult plan_update(const DeviceFacts& device, const firmware_bundle::FirmwareBundle& bundle) {
  if (device.state != ConnectionState::Connected || !device.identity) return FlashFailure::Unknown;
  const auto* image = bundle.image_for(device.identity->product, device.identity->board);
  if (!image) return FlashFailure::ImageUnavailable;
  return FlashPlan{image, {}};
}

PlanResult plan_restore(const DeviceFacts& device, std::span<const device::discovery::PortCandidate> ports,
                        std::span<const device::discovery::UsbId> allowlist, const catalog::Catalog& catalog,
                        const firmware_bundle::FirmwareBundle& bundle, std::optional<std::string_view> product_hint,
                        std::optional<std::string_view> board_hint) {
  auto candidates = device::discovery::filter_candidates(ports, allowlist);
  // Without a device in download mode there is nothing to write to; with
  // several, writing to the wrong one would be worse than asking.
  if (candidates.empty()) return FlashFailure::NoDownloadMode;
  if (candidates.size() > 1) return FlashFailure::Unknown;
  const auto& port = candidates.front();
  if (!port.vendor_id || !port.product_id) return FlashFailure::Unknown;

  // What the device in session says it is counts only for its own port; a
  // device in session that has not said yet cannot be restored blindly.
  std::optional<identity::DeviceIdentity> hint;
  if (device.port_path && *device.port_path == port.path) {
    if (device.state == ConnectionState::Connected && !device.identity) return FlashFailure::Unknown;
    hint = device.identity;
  }
  auto decision = identity::decide_recovery(catalog, catalog::UsbId{*port.vendor_id, *port.product_id},
                                            product_hint, board_hint, hint);
  return std::visit(base::Overloaded{
                        [&](const identity::Resolved& pair) -> PlanResult {
                          const auto* image = bundle.image_for(pair.product, pair.board);
                          if (!image) return FlashFailure::ImageUnavailable;
                          return FlashPlan{image, std::move(candidates)};
                        },
                        [](identity::Ambiguous& choice) -> PlanResult {
                          return RestoreChoiceNeeded{std::move(choice.options)};
                        },
                        [](const identity::Unknown&) -> PlanResult { return FlashFailure::Unknown; },
                    },
                    decision);
}

FirmwareJobs::FirmwareJobs(DeviceClock& clock, Recorder recorder, ConnectionUpkeep& upkeep,
                           const catalog::Catalog& catalog, const firmware::CarriedFirmware& carried,
                           runtime::state::SharedFirmwareStatus shared, std::shared_ptr<std::atomic<bool>> stop,
                           FirmwareJobSettings settings)
    : clock_(clock),
      recorder_(recorder),
      upkeep_(upkeep),
      catalog_(catalog),
      bundle_(*carried.images),
      shared_(std::move(shared)),
      stop_(std::move(stop)),
      settings_(std::move(settings)),
      workflow_(carried.available(), carried.unavailable) {}

void FirmwareJobs::publish() {
  recorder_(workflow_.take_pending());
  publish_firmware_status(*shared_, workflow_);
}

void FirmwareJobs::take(const runtime::state::FirmwareCommand& command, DeviceFacts device) {
  // Recorded here rather than by the window side, so that it exists only
  // for a job this thread has, and comes before whatever the job records.
  if (const auto* flash = std::get_if<DeviceCommand::FlashFirmware>(&command); flash && flash->offer_accepted) {
    recorder_(activity::ActivityKind::FirmwareOfferAccepted);
  }
  // The sender reserved the job in the shared record; the running job's own
  // status is the truth.
  if (busy()) {
    publish();
    return;
  }
  workflow_.clear_image();
  // Once the program is shutting down no job starts: the device would be let
  // go and the tool started only to be killed at once.
  if (stop_->load(std::memory_order_acquire)) {
    workflow_.fail_preparation_with(FlashFailure::Cancelled);
    publish();
    return;
  }

  // A device that speaks a protocol this program does not can only be
  // restored: it cannot say who it is.
  const bool restore = !std::holds_alternative<DeviceCommand::FlashFirmware>(command) ||
                       device.state == ConnectionState::Incompatible;
  std::optional<std::string_view> product;
  std::optional<std::string_view> board;
  if (const auto* named = std::get_if<DeviceCommand::RestoreFirmwareFor>(&command)) {
    product = named->product;
    if (named->board) board = *named->board;
  }
  PlanResult plan = restore ? plan_restore(device, upkeep_.list_ports(), upkeep_.allowlist(), catalog_, bundle_,
                                           product, board)
                            : plan_update(device, bundle_);
  std::visit(base::Overloaded{
                 [&](const FlashPlan& job) { start(job, restore, device); },
                 [&](FlashFailure failure) {
                   workflow_.fail_preparation_with(failure);
                   publish();
                 },
                 [&](const RestoreChoiceNeeded& choice) {
                   workflow_.ask_restore_choice(choice.options);
                   publish();
                 },
             },
             plan);
}

void FirmwareJobs::start(const FlashPlan& plan, bool restore, const DeviceFacts& device) {
  workflow_.use_image(*plan.image);
  auto accepted = restore ? workflow_.request_recovery(plan.restore_ports)
                          : workflow_.request(device.state == ConnectionState::Connected, device.port_path,
                                              device.device_id);
  if (!accepted) {
    base::logging::info(LOG_TARGET, "firmware job refused", {{"reason", accepted.error()}});
    if (!busy()) workflow_.fail_preparation_with(FlashFailure::Unknown);
    publish();
    return;
  }
  publish();

  release_device();
  recorder_(activity::ActivityKind::FirmwareSerialReleased);
  workflow_.mark_flashing();
  publish();

  // Blocks this thread until the tool has ended.
  const auto result = firmware::flash_image(*plan.image, *accepted, *stop_, settings_.flash);
  const auto awaited = workflow_.finish(result);
  publish();
  if (awaited) reconnect_deadline_ = later(clock_.now(), settings_.reconnect_wait);
}

void FirmwareJobs::release_device() {
  auto& session = upkeep_.session();
  // The session sends this reason only to a device that knows take-overs;
  // a failed goodbye changes nothing, the port goes either way.
  if (auto* link = upkeep_.link(); link && session.established()) {
    (void)session.close(*link, GOODBYE_FIRMWARE_FLASH);
  }
  upkeep_.release_port();
}

void FirmwareJobs::check_reconnect_deadline() {
  if (!reconnect_deadline_ || clock_.now() < *reconnect_deadline_) return;
  // Whatever is in session on the port is not the flashed device; it is let
  // go, and the next turn looks for devices the usual way.
  upkeep_.release_port();
  workflow_.reconnect_timed_out();
  publish();
  reconnect_deadline_.reset();
}

void FirmwareJobs::verify_reconnect() {
  const auto& manager = upkeep_.manager();
  if (manager.state() != ConnectionState::Connected || !upkeep_.port_path() || !manager.device()) return;
  if (workflow_.status().phase == firmware::FirmwarePhase::Reconnecting &&
      workflow_.handshake(*upkeep_.port_path(), manager.device()->device_id_hash_short, true)) {
    publish();
    reconnect_deadline_.reset();
  }
  if (workflow_.session_seen(upkeep_.session().generation())) publish();
}

void FirmwareJobs::refresh_image(const std::optional<identity::DeviceIdentity>& identity) {
  const auto& manager = upkeep_.manager();
  const firmware_bundle::FirmwareImage* image = nullptr;
  std::optional<std::string> version;
  if (manager.state() == ConnectionState::Connected) {
    if (identity) image = bundle_.image_for(identity->product, identity->board);
    if (manager.device()) version = ipc::dto::firmware_version_text(manager.device()->firmware_version);
  }
  shared_->with_locked([&](firmware::FirmwareStatus& published) {
    workflow_.refresh_image(image, version, published);
  });
}

std::optional<std::string> FirmwareJobs::awaited_port() const {
  if (workflow_.status().phase != firmware::FirmwarePhase::Reconnecting || !workflow_.target()) return std::nullopt;
  return workflow_.target()->port_path();
}

}  // namespace runtime::device_task
