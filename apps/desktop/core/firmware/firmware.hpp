#pragma once

// The state machine of a firmware job: an update of a connected device with
// the built-in image, or a restore of a device reached only as a USB serial
// port. The device thread owns the workflow and drives it; the workflow itself
// never touches the device or the port, never blocks and never fails. Every
// operation changes the status record, the target and the list of activity
// entries waiting to be recorded.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "activity/log.hpp"
#include "device/discovery.hpp"
#include "firmware/bundle.hpp"
#include "firmware/carried.hpp"
#include "firmware/status.hpp"
#include "device/identity.hpp"

namespace firmware {

// What a running job waits for once the tool has finished.
struct FlashTarget {
  // The port of the session that was open when the update was requested, and
  // that device's short id hash: only the same device on the same port
  // completes the update.
  struct Update {
    std::string port_path;
    std::string device_id;
    friend bool operator==(const Update&, const Update&) = default;
  };
  // The one candidate port: whatever comes up there completes the restore.
  struct Restore {
    std::string port_path;
    friend bool operator==(const Restore&, const Restore&) = default;
  };

  std::variant<Update, Restore> value;

  const std::string& port_path() const;
  friend bool operator==(const FlashTarget&, const FlashTarget&) = default;
};

class FlashWorkflow {
 public:
  // A new workflow: idle, with the entry that says whether firmware is carried.
  // Without firmware, `unavailable` (a fixed sentence) is its message and
  // every request's refusal.
  explicit FlashWorkflow(bool available, std::string_view unavailable = IMAGE_UNAVAILABLE);

  const FirmwareStatus& status() const { return status_; }
  const std::optional<FlashTarget>& target() const { return target_; }

  // The entries made since the last call, in order; the list is left empty.
  std::vector<activity::SessionActivity> take_pending();

  // The device thread picks the image for a job: first it forgets the image
  // fields, then it fills in size and version of the chosen image (the advice
  // stays unknown while the job runs).
  void clear_image();
  void use_image(const firmware_bundle::FirmwareImage& image);

  // Starts an update. The port path when accepted, else the refusal; a refusal
  // changes nothing.
  std::expected<std::string, std::string> request(bool connected, std::optional<std::string_view> port_path,
                                                  std::optional<std::string_view> device_id);

  // Starts a restore on the one listed port whose USB ids are on the
  // catalog's allow-list. The port path when accepted, else the refusal; a
  // refusal changes nothing.
  std::expected<std::string, std::string> request_recovery(std::span<const device::discovery::PortCandidate> ports);

  // The product and board cannot be told: fail and let the user choose.
  void ask_restore_choice(std::span<const identity::RestoreOption> options);

  void begin(FlashTarget target);
  void mark_flashing();

  // The tool's result (none: success). On success the port path to wait on
  // (empty without a target); on failure none.
  std::optional<std::string> finish(std::optional<FlashFailure> result);

  // A session has come up; true when it completes the job.
  bool handshake(std::string_view port_path, std::string_view device_id, bool handshake_ok);

  void reconnect_timed_out();
  void fail_preparation_with(FlashFailure failure);

  // A session is up with the given generation. A finished job's result
  // belongs to the session it is first seen in (the one it ended in, or the
  // one that comes back after a job that let the device go); any later
  // session, another device's or the same one plugged in again, starts from
  // the idle status. True when that changed the status.
  bool session_seen(std::uint32_t generation);

  // Keeps size, version and advice of the connected device's image current
  // while no job runs, here and in the published record (the caller holds the
  // published record's lock). Nothing changes while either record is busy:
  // a command may already have reserved a job in the published one.
  void refresh_image(const firmware_bundle::FirmwareImage* image, std::optional<std::string_view> device_version,
                     FirmwareStatus& published);

 private:
  void record(activity::ActivityKind kind);
  void fail(FlashFailure failure);

  FirmwareStatus status_;
  std::optional<FlashTarget> target_;
  // The session a finished job's result belongs to; none until one is seen.
  std::optional<std::uint32_t> result_session_;
  std::string idle_message_;
  std::vector<activity::SessionActivity> pending_;
};

// The status of a new workflow, for the application state before the device
// thread runs: available when there are images to write.
FirmwareStatus initial_status(const CarriedFirmware& carried);
// The same for the firmware this run carries.
FirmwareStatus initial_status();

}  // namespace firmware
