/*
 * Builds the lock-guarded records that the window side and the device thread share, and implements
 * the calls through which the window side reads them and sends work to that thread. Snapshot calls
 * copy or convert a record under its lock, so callers work on data of their own. Firmware jobs go
 * through reserve_and_queue, which marks the status as preparing before the command enters the
 * channel. Application installs set a flag behind the lock that reserve_and_queue holds, which
 * keeps the two apart. Shutdown raises the stop flag before it joins the thread.
 */
#include "runtime/state.hpp"

#include <utility>

#include "ipc/dto/config_builders.hpp"
#include "ipc/dto/desk_status.hpp"

namespace runtime::state {
namespace {

// The tests compare these texts word for word, so new wording here has to be matched there.
constexpr std::string_view APP_INSTALL_RUNNING = "An app update is being installed. Try again after restarting.";
constexpr std::string_view FIRMWARE_JOB_RUNNING = "A firmware update is already in progress.";
// Not a refusal like its neighbours: reserve_and_queue writes it into the status record.
constexpr std::string_view PREPARING_MESSAGE = "Preparing firmware update.";
constexpr std::string_view NOT_FLASHABLE = "Connect a compatible device before flashing firmware.";
constexpr std::string_view INVALID_RESTORE_TARGET =
    "Choose a valid catalog product and board before restoring firmware.";

}  // namespace

SharedConnectionStatus make_shared_connection_status(ipc::dto::ConnectionStatusDto status) {
  return std::make_shared<base::Locked<ipc::dto::ConnectionStatusDto>>(std::string(STATUS_LOCK),
                                                                         std::move(status));
}

SharedFirmwareStatus make_shared_firmware_status(firmware::FirmwareStatus status) {
  return std::make_shared<base::Locked<firmware::FirmwareStatus>>(std::string(FIRMWARE_STATUS_LOCK),
                                                                     std::move(status));
}

SharedOfferTracker make_shared_offer_tracker() {
  return std::make_shared<base::Locked<firmware_offer::OfferTracker>>(std::string(FIRMWARE_OFFER_LOCK));
}

SharedDiagnostics make_shared_diagnostics(ipc::dto::DiagnosticsSnapshot snapshot) {
  return std::make_shared<base::Locked<ipc::dto::DiagnosticsSnapshot>>(std::string(ipc::dto::DIAGNOSTICS_LOCK),
                                                                         std::move(snapshot));
}

SharedDeskStatus make_shared_desk_status(const config::ResolvedConfig& config) {
  return std::make_shared<base::Locked<ipc::dto::DeskStatusDto>>(std::string(DESK_STATUS_LOCK),
                                                                  ipc::dto::initial_desk_status(config));
}

SharedConfigStore make_shared_config_store(config::store::ConfigStore store) {
  return std::make_shared<base::Locked<config::store::ConfigStore>>(std::string(config::store::CONFIG_LOCK),
                                                                     std::move(store));
}

// Only the firmware status comes from the caller, because the other records have a fixed starting
// value. The designators must stay in the order in which SharedRecords declares its members.
SharedRecords SharedRecords::starting(firmware::FirmwareStatus firmware) {
  return SharedRecords{
      .status = make_shared_connection_status(),
      .activity = std::make_shared<activity::ActivityLog>(activity::ACTIVITY_LOG_CAPACITY),
      .firmware = make_shared_firmware_status(std::move(firmware)),
      .offers = make_shared_offer_tracker(),
      .diagnostics = make_shared_diagnostics(),
      .services = desk::catalog::new_services_slot(),
      .desk = make_shared_desk_status(),
      .config = make_shared_config_store(config::store::ConfigStore::without_directory()),
  };
}

// Emptying the source leaves one guard in charge of the slot; otherwise the moved-from guard would
// free it while the new one still counts on it.
AppInstallGuard::AppInstallGuard(AppInstallGuard&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)) {}

AppInstallGuard::~AppInstallGuard() {
  // The guard reaches back into the state, so it must be gone before the AppState is destroyed.
  if (state_ != nullptr) state_->installation_.with_locked([](bool& installing) { installing = false; });
}

// The shutdown flag must not be null, since shutdown() writes through it unchecked. The device
// thread may be absent; shutdown() then has nothing to join.
AppState::AppState(bool device_studio, SharedRecords shared, base::channel::Sender<DeviceCommand> commands,
                   std::shared_ptr<std::atomic<bool>> shutdown_flag,
                   std::optional<base::thread::JoinHandle> device_thread, const base::clock::SteadyClock& clock)
    : status(std::move(shared.status)),
      activity(std::move(shared.activity)),
      firmware(std::move(shared.firmware)),
      offers(std::move(shared.offers)),
      diagnostics(std::move(shared.diagnostics)),
      services(std::move(shared.services)),
      desk(std::move(shared.desk)),
      config(std::move(shared.config)),
      shutdown_flag(std::move(shutdown_flag)),
      device_studio(device_studio),
      clock_(clock),
      commands_(std::string(COMMANDS_LOCK), std::move(commands)),
      installation_(std::string(INSTALLATION_LOCK), false),
      device_thread_(std::string(THREAD_LOCK), std::move(device_thread)) {}

// Success means that the command is in the channel, not that the device thread has carried it out.
// Senders take turns on the commands lock, which settles the order between them.
std::expected<void, std::string> AppState::send_command(DeviceCommand command) {
  auto sent = commands_.with_locked([&](base::channel::Sender<DeviceCommand>& sender) {
    return sender.send(std::move(command));
  });
  // A command that could not be delivered (with any reply sender it carries)
  // is dropped here, after the lock, so its waiting requester sees the reply
  // close.
  if (!sent) return std::unexpected(std::string(DEVICE_RUNTIME_UNAVAILABLE));
  return {};
}

ipc::dto::ConnectionStatusDto AppState::status_snapshot() const {
  // The lambda returns by value, so the copy is complete before the lock is released and later
  // publishing cannot change it.
  return status->with_locked([](const ipc::dto::ConnectionStatusDto& current) { return current; });
}

firmware::FirmwareStatus AppState::firmware_status_snapshot() const {
  return firmware->with_locked([](const firmware::FirmwareStatus& status) { return status; });
}

// The answer describes one moment. try_reserve_app_install calls this under the installation lock,
// so reserve_and_queue cannot start a job between that check and the taking of the slot.
bool AppState::firmware_busy() const {
  return firmware->with_locked([](const firmware::FirmwareStatus& status) { return firmware::is_busy(status.phase); });
}

std::expected<void, std::string> AppState::reserve_and_queue(FirmwareCommand command) {
  // The installation lock is held throughout, so an application install
  // cannot start between the checks and the send.
  return installation_.with_locked([&](const bool& installing) -> std::expected<void, std::string> {
    if (installing) return std::unexpected(std::string(APP_INSTALL_RUNNING));

    // Checking and marking share one hold of the status lock, so the device thread cannot write
    // the record in between. On success the lambda hands out the record as it was, for the
    // rollback below.
    auto kept = firmware->with_locked(
        [](firmware::FirmwareStatus& status) -> std::expected<firmware::FirmwareStatus, std::string> {
          // Tested before the phase, so a status that is both unavailable and busy is refused as
          // unavailable.
          if (!status.available) return std::unexpected(std::string(status.unavailable));
          if (firmware::is_busy(status.phase)) return std::unexpected(std::string(FIRMWARE_JOB_RUNNING));
          firmware::FirmwareStatus before = status;
          status.phase = firmware::FirmwarePhase::Preparing;
          status.message = std::string(PREPARING_MESSAGE);
          // Details of the previous state or job are cleared so that they don't appear beside
          // "preparing"; the availability fields stay as they are.
          status.image_size = 0;
          status.failure.reset();
          status.bundled_version.reset();
          status.advice = firmware::UpdateAdvice::Unknown;
          status.wrong_product.reset();
          status.restore_choices.clear();
          return before;
        });
    if (!kept) return std::unexpected(std::move(kept.error()));

    // The status has to say Preparing before this send. Marked afterwards, it could overwrite a
    // later phase that the device thread had already published for this job.
    auto sent = send_command(std::visit([](auto&& member) { return DeviceCommand{std::move(member)}; },
                                        std::move(command)));
    if (!sent) {
      // Puts back the whole record, so an earlier failure and its restore choices return along
      // with the phase.
      firmware->with_locked([&](firmware::FirmwareStatus& status) { status = std::move(*kept); });
      return sent;
    }
    return {};
  });
}

std::expected<void, std::string> AppState::queue_flash(DeviceCommand::FlashFirmware flash) {
  using morvel_model::connection::ConnectionState;
  // Works on a copy of the status, so the device may still go away between this check and the
  // start of the job.
  const auto connection = status_snapshot().connection;
  if (connection != ConnectionState::Connected && connection != ConnectionState::Incompatible) {
    return std::unexpected(std::string(NOT_FLASHABLE));
  }
  return reserve_and_queue(flash);
}

// The empty braces leave offer_accepted false, which marks this as a flash without an accepted
// offer.
std::expected<void, std::string> AppState::queue_firmware_flash() { return queue_flash({}); }

std::expected<void, std::string> AppState::queue_firmware_restore_for(std::string product,
                                                                      std::optional<std::string> board) {
  // A missing board passes, while an empty board string is refused as an invalid token. Unlike
  // queue_flash, this path does not look at the connection.
  if (!is_catalog_token(product) || (board && !is_catalog_token(*board))) {
    return std::unexpected(std::string(INVALID_RESTORE_TARGET));
  }
  return reserve_and_queue(DeviceCommand::RestoreFirmwareFor{std::move(product), std::move(board)});
}

ipc::dto::FirmwareOfferDto AppState::firmware_offer_snapshot() const {
  // The status is copied and its lock released before the offer lock is
  // taken: no two of these locks are ever held together.
  std::optional<std::string> product;
  // Either the device or its identity may be missing; the offer is then reported without a
  // product. Moving the product out is fine because current is a private copy.
  if (auto current = status_snapshot(); current.device && current.device->identity) {
    product = std::move(current.device->identity->product);
  }
  return offers->with_locked([&](const firmware_offer::OfferTracker& tracker) {
    return ipc::dto::firmware_offer_dto(tracker.decision(), std::move(product));
  });
}

// Refusals come in a fixed order: no acceptable offer, then the connection, then the checks of
// reserve_and_queue.
std::expected<void, std::string> AppState::accept_firmware_offer() {
  auto acceptable = offers->with_locked([](const firmware_offer::OfferTracker& tracker) { return tracker.check_accept(); });
  if (!acceptable) return std::unexpected(std::move(acceptable.error()));
  return queue_flash({.offer_accepted = true});
}

std::expected<activity::ActivityEvent, std::string> AppState::postpone_firmware_offer() {
  auto postponed = offers->with_locked([](firmware_offer::OfferTracker& tracker) { return tracker.postpone(); });
  // Leaves before the log is touched, so a refused postponement records nothing.
  if (!postponed) return std::unexpected(std::move(postponed.error()));
  return activity->record(activity::ActivityKind::FirmwareOfferLater);
}

ipc::dto::ConfigDto AppState::config_snapshot() const {
  return config->with_locked([](const config::store::ConfigStore& store) { return ipc::dto::config_dto(store); });
}

ipc::dto::OnboardingDto AppState::onboarding_snapshot() const {
  return config->with_locked([](const config::store::ConfigStore& store) {
    const auto& onboarding = store.file().onboarding;
    return ipc::dto::OnboardingDto{.completed = onboarding.completed,
                                   .accessibility_asked = onboarding.accessibility_asked};
  });
}

ipc::dto::DeviceInternalsDto AppState::internals_snapshot() const {
  auto snapshot = diagnostics->with_locked([](const ipc::dto::DiagnosticsSnapshot& current) { return current; });
  // The clock is read after the copy, so with a shared steady clock the report's stamp cannot lie
  // after "now".
  return ipc::dto::device_internals_dto(snapshot, clock_.now());
}

ipc::dto::DeskStatusDto AppState::desk_snapshot() const {
  return desk->with_locked([](const ipc::dto::DeskStatusDto& current) { return current; });
}

ipc::dto::DiagnosticsDto AppState::diagnostics_snapshot() const {
  auto snapshot = diagnostics->with_locked([](const ipc::dto::DiagnosticsSnapshot& current) { return current; });
  auto settings = config->with_locked(
      [](const config::store::ConfigStore& store) { return ipc::dto::config_diagnostics(store); });
  return ipc::dto::diagnostics_dto(snapshot, settings, clock_.now());
}

std::optional<AppInstallGuard> AppState::try_reserve_app_install() {
  return installation_.with_locked([&](bool& installing) -> std::optional<AppInstallGuard> {
    // firmware_busy takes the firmware status lock inside the installation lock, the same nesting
    // as in reserve_and_queue.
    if (installing || firmware_busy()) return std::nullopt;
    installing = true;
    // The temporary is moved into the optional and so destroyed empty. Its destructor therefore
    // doesn't ask for the installation lock that is still held here.
    return AppInstallGuard(*this);
  });
}

void AppState::shutdown() {
  // Must come before the join, or the join would wait for a thread that was never told to stop.
  // The device thread must not call this itself, as it would wait for its own end.
  shutdown_flag->store(true, std::memory_order_seq_cst);
  // The join happens under the lock so that a second caller waits for it
  // instead of returning while the device thread still runs.
  device_thread_.with_locked([](std::optional<base::thread::JoinHandle>& handle) {
    // Emptying the slot lets a later caller find no handle and return instead of joining twice.
    auto taken = std::exchange(handle, std::nullopt);
    if (taken) taken->join();
  });
}

bool is_catalog_token(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  // True while the current piece has no characters yet. In "a--b" the first "-" sets it again and
  // the second "-" finds it set, so the text is refused; "-x" fails at once because it starts out
  // true.
  bool piece_empty = true;
  for (char c : text) {
    if (c == '-') {
      if (piece_empty) return false;
      piece_empty = true;
    } else if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) {
      piece_empty = false;
    } else {
      return false;
    }
  }
  // Catches a trailing "-": after "x-" a new piece has begun but is still empty.
  return !piece_empty;
}

}  // namespace runtime::state
