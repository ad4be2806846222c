#include "runtime/device_task.hpp"

#include <thread>
#include <utility>

#include "firmware/bundle_embedded.hpp"
#include "device/identity.hpp"
#include "ipc/events.hpp"

namespace runtime::device_task {

using morvel_model::connection::ConnectionState;

namespace {

const firmware_bundle::FirmwareBundle& bundle_of(const Environment& environment) {
  return environment.bundle ? *environment.bundle : firmware::bundled_images();
}

}  // namespace

DeviceTask::DeviceTask(Handed handed, Environment environment)
    : handed_(std::move(handed)),
      environment_(std::move(environment)),
      clock_(*environment_.clock),
      recorder_(*handed_.app, *handed_.activity),
      bundle_(bundle_of(environment_)),
      upkeep_(clock_, recorder_, std::move(environment_.ports), std::move(environment_.allowlist),
              std::move(environment_.nonces), *environment_.catalog),
      flash_(!bundle_.images.empty()) {
  if (!environment_.sleep) environment_.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
}

bool DeviceTask::set_up() {
  // Whether this build carries firmware goes on record before anything else
  // the thread does.
  recorder_(flash_.take_pending());
  clock_.start_epoch();
  publish_status(connection_status());
  record(*handed_.app, *handed_.activity, upkeep_.manager(), clock_);
  last_state_ = upkeep_.manager().state();
  return !shutdown_requested();
}

void DeviceTask::turn() {
  // A freshly flashed device is looked for on its own port only.
  std::optional<std::string> flash_port;
  if (flash_.status().phase == firmware::FirmwarePhase::Reconnecting && flash_.target()) {
    flash_port = flash_.target()->port_path();
  }
  upkeep_.set_flash_wait(std::move(flash_port));

  // Until the thread receives host signals the host never counts as asleep.
  upkeep_.step(false, desired_state_, host_override_);
  follow_session();

  recorder_(upkeep_.session().take_activities());

  follow_session();
  // No device gesture is followed yet, so none is ever open.
  handed_.input_active->store(false, std::memory_order_relaxed);

  if (auto status = connection_status(); status != published_status_) publish_status(std::move(status));

  note_state();
  wait();
}

bool DeviceTask::shutdown_requested() const { return handed_.shutdown->load(std::memory_order_acquire); }

void DeviceTask::exit() { upkeep_.say_goodbye(GOODBYE_SHUTDOWN); }

std::optional<identity::DeviceIdentity> DeviceTask::device_identity() const {
  const auto& session = upkeep_.session();
  if (!session.established()) return std::nullopt;
  return session.catalog_identity();
}

ipc::dto::ConnectionStatusDto DeviceTask::connection_status() const {
  const auto& session = upkeep_.session();
  const auto identity = device_identity();
  // What the device can do is shown only for a device the catalog knows.
  const bool known = identity && identity::resolves(*environment_.catalog, *identity);
  // Until the thread receives host signals the host counts as active.
  auto status = ipc::dto::connection_status(upkeep_.manager(), desired_state_, session.last_reported_state(),
                                            known ? session.negotiated().bits() : 0, session.last_mascot_report(),
                                            session.generation(), ipc::dto::HostStateDto::Active)
                    .with_identity(identity, *environment_.catalog);
  if (status.device && session.build_info()) status.device->build = ipc::dto::build_dto(*session.build_info());
  return status;
}

void DeviceTask::publish_status(ipc::dto::ConnectionStatusDto status) {
  handed_.status->with_locked([&](ipc::dto::ConnectionStatusDto& shared) { shared = status; });
  ipc::events::emit_connection_status(*handed_.app, status);
  published_status_ = std::move(status);
}

void DeviceTask::follow_session() {
  // Nothing but the key follows the session yet: the desk and the input
  // ingress act on what this reports once they run on this thread.
  (void)synchronize_session(session_key_, upkeep_.session(), upkeep_.manager());
}

void DeviceTask::note_state() {
  const ConnectionState state = upkeep_.manager().state();
  if (state == last_state_) return;
  if (state == ConnectionState::Connected && upkeep_.link_lost()) {
    recorder_(activity::ActivityKind::ConnectionRecovered);
    upkeep_.clear_link_lost();
  }
  record(*handed_.app, *handed_.activity, upkeep_.manager(), clock_);
  last_state_ = state;
}

void DeviceTask::wait() {
  if (auto* link = upkeep_.link()) {
    if (!link->wait(TURN_WAIT)) environment_.sleep(TURN_WAIT);
  } else {
    environment_.sleep(TURN_WAIT);
  }
}

void publish_firmware_status(base::Locked<firmware::FirmwareStatus>& shared,
                             const firmware::FlashWorkflow& workflow) {
  shared.with_locked([&](firmware::FirmwareStatus& status) { status = workflow.status(); });
}

platform::MainThreadRunner main_thread_runner(std::shared_ptr<shell::AppHandle> app) {
  return [app = std::move(app)](std::move_only_function<void()> job) { (void)app->post_to_main(std::move(job)); };
}

void device_loop(Handed handed, Environment environment) {
  DeviceTask task(std::move(handed), std::move(environment));
  if (task.set_up()) {
    do {
      task.turn();
    } while (!task.shutdown_requested());
  }
  task.exit();
}

base::thread::JoinHandle spawn(Handed handed, Environment environment) {
  return base::thread::spawn(
      base::thread::Options{.name = "morvel-device", .must_not_end = true}, "spawn morvel-device thread",
      [handed = std::move(handed), environment = std::move(environment)]() mutable {
        device_loop(std::move(handed), std::move(environment));
      });
}

}  // namespace runtime::device_task
