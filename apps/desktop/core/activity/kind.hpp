#pragma once

// The kinds of activity entry: each has a fixed word (its name in the web
// record), a fixed English summary, and the outcome, category and severity
// the user sees it with. The numbering is stable: the web interface and
// stored logs rely on it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace activity {

enum class ActivityOutcome : std::uint8_t {
  Observed = 0,
  Started = 1,
  Succeeded = 2,
  Failed = 3,
  Rejected = 4,
  Retrying = 5,
  Applied = 6,
  Synchronized = 7,
  Busy = 8,
  TimedOut = 9,
  Available = 10,
  Unavailable = 11,
};

enum class ActivityCategory : std::uint8_t {
  Connection = 0,
  Action = 1,
  Device = 2,
  Protocol = 3,
  Firmware = 4,
  Config = 5,
  Update = 6,
};

enum class ActivitySeverity : std::uint8_t {
  Info = 0,
  Warning = 1,
  Error = 2,
};

enum class ActivityKind : std::uint8_t {
  ConnectionAttempted = 0,
  ConnectionOpened = 1,
  HandshakeStarted = 2,
  HandshakeSucceeded = 3,
  ConnectionRetryScheduled = 4,
  IncompatibleFirmware = 5,
  ConnectionIoFailure = 6,
  HandshakeTimedOut = 7,
  HeartbeatTimedOut = 8,
  ConnectionRecovered = 9,
  ConnectionDisconnected = 10,
  ConnectionStateChanged = 11,
  DeviceNegotiated = 12,
  PersonalityConfigured = 13,
  SelfPlayConfigured = 14,
  StateRequested = 15,
  MirroredStateRequested = 16,
  ManualSocialActionRequested = 17,
  AutonomousSocialActionRequested = 18,
  SocialActionApplied = 19,
  StateSynchronized = 20,
  DeviceStateObserved = 21,
  DeviceDiagnosticFraming = 22,
  DeviceDiagnosticChecksum = 23,
  DeviceDiagnosticVersion = 24,
  DeviceDiagnosticPayload = 25,
  DeviceSequenceGap = 26,
  DeviceDisplayFault = 27,
  DeviceLinkLost = 28,
  DeviceDiagnosticUnknown = 29,
  DeviceError = 30,
  DeviceBusy = 31,
  DeviceTimedOut = 32,
  ProtocolMalformedFrame = 33,
  ProtocolSequenceGap = 34,
  ActionRequested = 35,
  ActionCompleted = 36,
  ActionFailed = 37,
  DeviceDiscovered = 38,
  DeviceRejected = 39,
  ProtocolMessageRejected = 40,
  ProtocolFailed = 41,
  FirmwareUpdateStarted = 42,
  FirmwareUpdateCompleted = 43,
  FirmwareUpdateFailed = 44,
  FirmwareAvailable = 45,
  FirmwareUnavailable = 46,
  FirmwareFlashRequested = 47,
  FirmwarePreparing = 48,
  FirmwareSerialReleased = 49,
  FirmwareFlasherStarted = 50,
  FirmwareFlashSucceeded = 51,
  FirmwareReconnectWaiting = 52,
  FirmwareReconnectTimedOut = 53,
  FirmwarePostFlashVerified = 54,
  FirmwarePreparationRejected = 55,
  SessionNonceUnavailable = 56,
  InputStaleSessionRejected = 57,
  InputUnstartedGestureRejected = 58,
  InputStale = 59,
  VolumeWriteFailed = 60,
  AudioEndpointChanged = 61,
  AudioEndpointLost = 62,
  DisplayModeChanged = 63,
  DeskActionRequested = 64,
  DeskActionConfirmed = 65,
  DeskActionUnverified = 66,
  DeskActionFailed = 67,
  DeskActionPermissionRequired = 68,
  ConfigSaved = 69,
  ConfigRecovered = 70,
  ConfigReset = 71,
  ConfigSaveFailed = 72,
  HostSuspending = 73,
  HostResumed = 74,
  HostLocked = 75,
  HostUnlocked = 76,
  AppUpdateCheckFailed = 77,
  AppUpdateAvailable = 78,
  AppUpdateInstallStarted = 79,
  AppUpdateInstallFailed = 80,
  FirmwareOfferShown = 81,
  FirmwareOfferAccepted = 82,
  FirmwareOfferLater = 83,};

inline constexpr std::size_t ACTIVITY_KIND_COUNT = 84;

// Without a firmware image to write the flash button is off; the summary
// names the build command that carries the device's firmware (the README's).
// The simulator's switch is not named here: it lets the stand-in image reach
// a device, which no ordinary installation should be told to do.
inline constexpr std::string_view FIRMWARE_UNAVAILABLE_SUMMARY =
    "This build has no bundled firmware, so Flash firmware is off (development: run "
    "make run CMAKE_FLAGS=-DMORVEL_FIRMWARE_IMAGES=/path/to/morvel-firmware.elf).";

struct KindInfo {
  std::string_view word;
  // The fixed summary; kind 11 words its own when it knows the connection
  // state (see ActivityLog).
  std::string_view summary;
  ActivityOutcome outcome;
  ActivityCategory category;
  ActivitySeverity severity;
};

const KindInfo& kind_info(ActivityKind kind);
std::optional<ActivityKind> activity_kind_from_code(std::uint32_t code);

std::string_view word(ActivityKind kind);
std::string_view word(ActivityOutcome outcome);
std::string_view word(ActivityCategory category);
std::string_view word(ActivitySeverity severity);

}  // namespace activity
