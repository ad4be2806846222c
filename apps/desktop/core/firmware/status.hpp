#pragma once

// The firmware record the web interface polls while its firmware panel is
// shown, and the words and sentences it is made of.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace firmware {

enum class FirmwarePhase { Idle, Preparing, Flashing, Reconnecting, Succeeded, Failed };

std::string_view word(FirmwarePhase phase);

// A job is under way: every refusal or deferral during a firmware job tests
// exactly these phases.
bool is_busy(FirmwarePhase phase);

// How the device's firmware version compares with the built-in image's.
enum class UpdateAdvice { UpToDate, UpdateAvailable, DeviceNewer, Unknown };

std::string_view word(UpdateAdvice advice);

enum class FlashFailure : std::uint8_t {
  ToolMissing,
  PortBusy,
  NoDownloadMode,
  Timeout,
  Cancelled,
  ImageUnavailable,
  ReconnectTimedOut,
  WrongProduct,  // part of the vocabulary the interface knows; never produced here
  ChooseProduct,
  Unknown,
};

std::string_view word(FlashFailure failure);

// The sentence of a build that carries no image at all.
inline constexpr std::string_view IMAGE_UNAVAILABLE = "Firmware is unavailable in this application build.";

// The one sentence shown as the status message when the failure is set.
std::string_view sentence(FlashFailure failure);

struct WrongProductInfo {
  std::string device;  // product name of the connected device
  std::string image;   // product name the image is for

  friend bool operator==(const WrongProductInfo&, const WrongProductInfo&) = default;
};

// A product and board the user may pick for a restore.
struct RestoreChoice {
  std::string id;  // catalog product id
  std::string name;
  std::string board;  // catalog board id
  std::string board_name;

  friend bool operator==(const RestoreChoice&, const RestoreChoice&) = default;
};

struct FirmwareStatus {
  bool available = false;  // the build carries at least one image
  FirmwarePhase phase = FirmwarePhase::Idle;
  std::string message;
  // Byte length and version of the built-in image for the connected device
  // (during a job: of the image being written); 0 and none when there is none.
  std::uint64_t image_size = 0;
  std::optional<FlashFailure> failure;  // set only while the phase is failed
  std::optional<std::string> bundled_version;
  UpdateAdvice advice = UpdateAdvice::Unknown;
  std::optional<WrongProductInfo> wrong_product;
  std::vector<RestoreChoice> restore_choices;  // empty unless the failure is chooseProduct
  // While `available` is false, why: the fixed sentence the message shows and
  // every firmware job is refused with. Not part of the record the interface
  // reads.
  std::string_view unavailable = IMAGE_UNAVAILABLE;

  friend bool operator==(const FirmwareStatus&, const FirmwareStatus&) = default;
};

// The record as the web interface reads it: keys in this fixed order, absent
// values as null.
nlohmann::ordered_json to_json(const FirmwareStatus& status);

using Triple = std::array<std::uint32_t, 3>;

// Three dot-separated unsigned 32-bit decimal numbers, each digits with at
// most one leading "+"; anything else is none.
std::optional<Triple> parse_triple(std::string_view text);

// Unknown when either version is missing or not a triple; otherwise the
// device's (major, minor, patch) against the image's.
UpdateAdvice update_advice(std::optional<std::string_view> device_version,
                           std::optional<std::string_view> image_version);

}  // namespace firmware
