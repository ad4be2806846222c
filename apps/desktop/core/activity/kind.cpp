/*
 * Turns activity kinds, outcomes, categories and severities into the fixed words and summaries
 * they are shown with, and turns a numeric code back into a kind. Everything rests on constant
 * tables indexed by the enumerators' numeric values, so the order of the rows is part of the
 * contract. A kind leads to its row, which holds its word, summary, outcome, category and
 * severity; the last three are enumerators that the other `word` overloads turn into text. A code
 * from outside should pass through `activity_kind_from_code` first, because the lookups throw on a
 * value beyond their table. Nothing here changes at run time, so the functions can be called from
 * several threads at once.
 */
#include "activity/kind.hpp"

namespace activity {
namespace {

// One row per kind, found by position: the kind with value 4 gets the fifth row,
// "connectionRetryScheduled", which is retrying, connection, warning. Add a row at the place its
// enumerator has; one put in the middle shifts every later row. Too many rows do not compile, but
// too few do, leaving empty rows at the end. Severity does not follow from outcome:
// "handshakeTimedOut" is an error, "deviceTimedOut" a warning. Nor does category follow from the
// word: "incompatibleFirmware" belongs to the connection. Summaries repeat, as "Action failed."
// does, so tell kinds apart by word.
constexpr std::array<KindInfo, ACTIVITY_KIND_COUNT> KINDS{{
    {"connectionAttempted", "Connection attempted.", ActivityOutcome::Started, ActivityCategory::Connection, ActivitySeverity::Info},
    {"connectionOpened", "Connection opened.", ActivityOutcome::Started, ActivityCategory::Connection, ActivitySeverity::Info},
    {"handshakeStarted", "Handshake started.", ActivityOutcome::Started, ActivityCategory::Connection, ActivitySeverity::Info},
    {"handshakeSucceeded", "Handshake succeeded.", ActivityOutcome::Succeeded, ActivityCategory::Connection, ActivitySeverity::Info},
    {"connectionRetryScheduled", "Connection retry scheduled.", ActivityOutcome::Retrying, ActivityCategory::Connection, ActivitySeverity::Warning},
    {"incompatibleFirmware", "Incompatible firmware.", ActivityOutcome::Rejected, ActivityCategory::Connection, ActivitySeverity::Warning},
    {"connectionIoFailure", "Connection I/O failed.", ActivityOutcome::Failed, ActivityCategory::Connection, ActivitySeverity::Error},
    {"handshakeTimedOut", "Handshake timed out.", ActivityOutcome::TimedOut, ActivityCategory::Connection, ActivitySeverity::Error},
    {"heartbeatTimedOut", "Heartbeat timed out.", ActivityOutcome::TimedOut, ActivityCategory::Connection, ActivitySeverity::Error},
    {"connectionRecovered", "Connection recovered.", ActivityOutcome::Succeeded, ActivityCategory::Connection, ActivitySeverity::Info},
    {"connectionDisconnected", "Connection disconnected.", ActivityOutcome::Failed, ActivityCategory::Connection, ActivitySeverity::Error},
    {"connectionStateChanged", "Connection state changed.", ActivityOutcome::Observed, ActivityCategory::Connection, ActivitySeverity::Info},
    {"deviceNegotiated", "Device negotiated.", ActivityOutcome::Succeeded, ActivityCategory::Device, ActivitySeverity::Info},
    {"personalityConfigured", "Personality configured.", ActivityOutcome::Started, ActivityCategory::Action, ActivitySeverity::Info},
    {"selfPlayConfigured", "Self-play configured.", ActivityOutcome::Started, ActivityCategory::Action, ActivitySeverity::Info},
    {"stateRequested", "State requested.", ActivityOutcome::Started, ActivityCategory::Action, ActivitySeverity::Info},
    {"mirroredStateRequested", "Mirrored state requested.", ActivityOutcome::Started, ActivityCategory::Action, ActivitySeverity::Info},
    {"manualSocialActionRequested", "Social reaction requested.", ActivityOutcome::Started, ActivityCategory::Action, ActivitySeverity::Info},
    {"autonomousSocialActionRequested", "Autonomous social reaction requested.", ActivityOutcome::Started, ActivityCategory::Action, ActivitySeverity::Info},
    {"socialActionApplied", "Social reaction applied.", ActivityOutcome::Applied, ActivityCategory::Device, ActivitySeverity::Info},
    {"stateSynchronized", "Device state synchronized.", ActivityOutcome::Synchronized, ActivityCategory::Device, ActivitySeverity::Info},
    {"deviceStateObserved", "Device state observed.", ActivityOutcome::Observed, ActivityCategory::Device, ActivitySeverity::Warning},
    {"deviceDiagnosticFraming", "Device rejected a framing error.", ActivityOutcome::Observed, ActivityCategory::Device, ActivitySeverity::Warning},
    {"deviceDiagnosticChecksum", "Device rejected a checksum error.", ActivityOutcome::Observed, ActivityCategory::Device, ActivitySeverity::Warning},
    {"deviceDiagnosticVersion", "Device rejected a version error.", ActivityOutcome::Observed, ActivityCategory::Device, ActivitySeverity::Warning},
    {"deviceDiagnosticPayload", "Device rejected a payload error.", ActivityOutcome::Observed, ActivityCategory::Device, ActivitySeverity::Warning},
    {"deviceSequenceGap", "Device observed a sequence gap.", ActivityOutcome::Observed, ActivityCategory::Device, ActivitySeverity::Warning},
    {"deviceDisplayFault", "Device display fault observed.", ActivityOutcome::Observed, ActivityCategory::Device, ActivitySeverity::Warning},
    {"deviceLinkLost", "Device link loss observed.", ActivityOutcome::Observed, ActivityCategory::Device, ActivitySeverity::Warning},
    {"deviceDiagnosticUnknown", "Device diagnostic observed.", ActivityOutcome::Observed, ActivityCategory::Device, ActivitySeverity::Warning},
    {"deviceError", "Device rejected an operation.", ActivityOutcome::Rejected, ActivityCategory::Device, ActivitySeverity::Warning},
    {"deviceBusy", "Device is busy.", ActivityOutcome::Busy, ActivityCategory::Device, ActivitySeverity::Warning},
    {"deviceTimedOut", "Device operation timed out.", ActivityOutcome::TimedOut, ActivityCategory::Device, ActivitySeverity::Warning},
    {"protocolMalformedFrame", "Malformed protocol frame dropped.", ActivityOutcome::Rejected, ActivityCategory::Protocol, ActivitySeverity::Warning},
    {"protocolSequenceGap", "Protocol sequence gap observed.", ActivityOutcome::Rejected, ActivityCategory::Protocol, ActivitySeverity::Warning},
    {"actionRequested", "Action requested.", ActivityOutcome::Started, ActivityCategory::Action, ActivitySeverity::Info},
    {"actionCompleted", "Action completed.", ActivityOutcome::Succeeded, ActivityCategory::Action, ActivitySeverity::Info},
    {"actionFailed", "Action failed.", ActivityOutcome::Failed, ActivityCategory::Action, ActivitySeverity::Error},
    {"deviceDiscovered", "Device discovered.", ActivityOutcome::Observed, ActivityCategory::Device, ActivitySeverity::Info},
    {"deviceRejected", "Device rejected an operation.", ActivityOutcome::Rejected, ActivityCategory::Device, ActivitySeverity::Warning},
    {"protocolMessageRejected", "Protocol message rejected.", ActivityOutcome::Rejected, ActivityCategory::Protocol, ActivitySeverity::Warning},
    {"protocolFailed", "Protocol operation failed.", ActivityOutcome::Failed, ActivityCategory::Protocol, ActivitySeverity::Error},
    {"firmwareUpdateStarted", "Firmware update started.", ActivityOutcome::Started, ActivityCategory::Firmware, ActivitySeverity::Info},
    {"firmwareUpdateCompleted", "Firmware update completed.", ActivityOutcome::Succeeded, ActivityCategory::Firmware, ActivitySeverity::Info},
    {"firmwareUpdateFailed", "Firmware update failed.", ActivityOutcome::Failed, ActivityCategory::Firmware, ActivitySeverity::Error},
    {"firmwareAvailable", "Bundled firmware is available.", ActivityOutcome::Available, ActivityCategory::Firmware, ActivitySeverity::Info},
    {"firmwareUnavailable", FIRMWARE_UNAVAILABLE_SUMMARY, ActivityOutcome::Unavailable, ActivityCategory::Firmware, ActivitySeverity::Warning},
    {"firmwareFlashRequested", "Firmware flash requested.", ActivityOutcome::Started, ActivityCategory::Firmware, ActivitySeverity::Info},
    {"firmwarePreparing", "Preparing firmware update.", ActivityOutcome::Started, ActivityCategory::Firmware, ActivitySeverity::Info},
    {"firmwareSerialReleased", "Serial connection released for firmware update.", ActivityOutcome::Started, ActivityCategory::Firmware, ActivitySeverity::Info},
    {"firmwareFlasherStarted", "Firmware flasher started.", ActivityOutcome::Started, ActivityCategory::Firmware, ActivitySeverity::Info},
    {"firmwareFlashSucceeded", "Firmware flashed successfully.", ActivityOutcome::Succeeded, ActivityCategory::Firmware, ActivitySeverity::Info},
    {"firmwareReconnectWaiting", "Waiting for firmware reconnect.", ActivityOutcome::Started, ActivityCategory::Firmware, ActivitySeverity::Info},
    {"firmwareReconnectTimedOut", "Firmware reconnect timed out.", ActivityOutcome::TimedOut, ActivityCategory::Firmware, ActivitySeverity::Error},
    {"firmwarePostFlashVerified", "Firmware update verified.", ActivityOutcome::Succeeded, ActivityCategory::Firmware, ActivitySeverity::Info},
    {"firmwarePreparationRejected", "Firmware preparation was rejected.", ActivityOutcome::Rejected, ActivityCategory::Firmware, ActivitySeverity::Warning},
    {"sessionNonceUnavailable", "Session nonce unavailable; connection attempt aborted.", ActivityOutcome::Failed, ActivityCategory::Connection, ActivitySeverity::Error},
    {"inputStaleSessionRejected", "Stale-session input rejected.", ActivityOutcome::Rejected, ActivityCategory::Protocol, ActivitySeverity::Warning},
    {"inputUnstartedGestureRejected", "Input for an unstarted gesture rejected.", ActivityOutcome::Rejected, ActivityCategory::Protocol, ActivitySeverity::Warning},
    {"inputStale", "Stale input dropped; action not run.", ActivityOutcome::Rejected, ActivityCategory::Protocol, ActivitySeverity::Warning},
    {"volumeWriteFailed", "Volume change failed.", ActivityOutcome::Failed, ActivityCategory::Action, ActivitySeverity::Error},
    {"audioEndpointChanged", "Audio output device changed.", ActivityOutcome::Observed, ActivityCategory::Action, ActivitySeverity::Info},
    {"audioEndpointLost", "Audio output device unavailable.", ActivityOutcome::Unavailable, ActivityCategory::Action, ActivitySeverity::Warning},
    {"displayModeChanged", "Display mode changed.", ActivityOutcome::Applied, ActivityCategory::Device, ActivitySeverity::Info},
    {"deskActionRequested", "Action requested.", ActivityOutcome::Started, ActivityCategory::Action, ActivitySeverity::Info},
    {"deskActionConfirmed", "Action confirmed.", ActivityOutcome::Succeeded, ActivityCategory::Action, ActivitySeverity::Info},
    {"deskActionUnverified", "Action sent; result unknown.", ActivityOutcome::Observed, ActivityCategory::Action, ActivitySeverity::Info},
    {"deskActionFailed", "Action failed.", ActivityOutcome::Failed, ActivityCategory::Action, ActivitySeverity::Error},
    {"deskActionPermissionRequired", "Action needs a system permission.", ActivityOutcome::Unavailable, ActivityCategory::Action, ActivitySeverity::Warning},
    {"configSaved", "Settings saved.", ActivityOutcome::Applied, ActivityCategory::Config, ActivitySeverity::Info},
    {"configRecovered", "Settings file could not be used; a backup was kept and defaults restored.", ActivityOutcome::Observed, ActivityCategory::Config, ActivitySeverity::Warning},
    {"configReset", "Settings reset to defaults.", ActivityOutcome::Applied, ActivityCategory::Config, ActivitySeverity::Info},
    {"configSaveFailed", "Settings could not be saved; nothing changed.", ActivityOutcome::Failed, ActivityCategory::Config, ActivitySeverity::Error},
    {"hostSuspending", "Computer is going to sleep.", ActivityOutcome::Observed, ActivityCategory::Connection, ActivitySeverity::Info},
    {"hostResumed", "Computer woke up.", ActivityOutcome::Observed, ActivityCategory::Connection, ActivitySeverity::Info},
    {"hostLocked", "Screen locked.", ActivityOutcome::Observed, ActivityCategory::Connection, ActivitySeverity::Info},
    {"hostUnlocked", "Screen unlocked.", ActivityOutcome::Observed, ActivityCategory::Connection, ActivitySeverity::Info},
    {"appUpdateCheckFailed", "Could not check for app updates; will try again later.", ActivityOutcome::Unavailable, ActivityCategory::Update, ActivitySeverity::Info},
    {"appUpdateAvailable", "An app update is available.", ActivityOutcome::Available, ActivityCategory::Update, ActivitySeverity::Info},
    {"appUpdateInstallStarted", "Downloading the app update.", ActivityOutcome::Started, ActivityCategory::Update, ActivitySeverity::Info},
    {"appUpdateInstallFailed", "The app update failed; nothing was installed.", ActivityOutcome::Failed, ActivityCategory::Update, ActivitySeverity::Error},
    {"firmwareOfferShown", "Offered a firmware update.", ActivityOutcome::Available, ActivityCategory::Firmware, ActivitySeverity::Info},
    {"firmwareOfferAccepted", "Firmware update accepted.", ActivityOutcome::Started, ActivityCategory::Firmware, ActivitySeverity::Info},
    {"firmwareOfferLater", "Firmware update postponed until the next connect.", ActivityOutcome::Observed, ActivityCategory::Firmware, ActivitySeverity::Info},}};

// Indexed by the outcome's value, so the order must be that of the enumerators: value 0 reads
// "observed", 5 "retrying" and 11 "unavailable". Two words swapped still compile and never throw;
// entries would simply carry the wrong outcome. The words are all lower case without a separator,
// hence "timedout" for `TimedOut`, unlike the mixed case of the kinds' words. A new outcome needs
// its word here and a larger array size, or looking it up throws.
constexpr std::array<std::string_view, 12> OUTCOME_WORDS{
    "observed", "started", "succeeded", "failed",  "rejected",  "retrying",
    "applied",  "synchronized", "busy", "timedout", "available", "unavailable"};

// Same rule as for the outcomes: position is the enumerator's value, so 0 reads "connection", 4
// "firmware" and 6 "update". This is not the order in which the categories first appear in the
// table of kinds, where device comes before action, so do not sort it by that table.
constexpr std::array<std::string_view, 7> CATEGORY_WORDS{
    "connection", "action", "device", "protocol", "firmware", "config", "update"};

// Runs from the mildest to the gravest: value 0 reads "info", 1 "warning" and 2 "error". As above,
// the position has to match the enumerator's value.
constexpr std::array<std::string_view, 3> SEVERITY_WORDS{"info", "warning", "error"};

}  // namespace

// The kind's value is the row number. `at` checks it, so a kind cast from a number past the table
// throws `std::out_of_range` instead of reading beyond the end. The row is a constant with static
// lifetime, so callers may keep the reference as long as the program runs.
const KindInfo& kind_info(ActivityKind kind) { return KINDS.at(static_cast<std::size_t>(kind)); }

// The checked way from a number to a kind: a code it accepts has a row in the table, so
// `kind_info` and `word` will not throw for the result. An unknown code is an ordinary answer
// here, empty and without an exception, which lets a caller skip an entry it does not know.
std::optional<ActivityKind> activity_kind_from_code(std::uint32_t code) {
  // The count itself is already out of range, as codes start at 0 and the last good one is the
  // count less one. The code is unsigned, so there is no negative case to test.
  if (code >= ACTIVITY_KIND_COUNT) return std::nullopt;
  // The cast does no checking of its own and would take any number; the line above is what makes
  // it name a real row. Codes and enumerator values are the same numbers, so moving a kind changes
  // the meaning of any code kept from before.
  return static_cast<ActivityKind>(code);
}

// Goes through the kind's row, so it throws like `kind_info` for a value without one. The view
// points at constant text and needs no copy to outlive the call.
std::string_view word(ActivityKind kind) { return kind_info(kind).word; }
// To get the outcome word of a kind, pass its row's outcome: "deviceBusy" holds `Busy`, value 8,
// which reads "busy". A value past the twelve words throws.
std::string_view word(ActivityOutcome outcome) { return OUTCOME_WORDS.at(static_cast<std::size_t>(outcome)); }
// Seven words, so values 0 to 6 are answered and a larger one throws. A kind passed directly picks
// the first overload and gives the kind's own word, not its category's.
std::string_view word(ActivityCategory category) { return CATEGORY_WORDS.at(static_cast<std::size_t>(category)); }
// Values 0 to 2 are answered and a larger one throws, so a severity added to the enumeration
// without a word shows up at its first use rather than as wrong text.
std::string_view word(ActivitySeverity severity) { return SEVERITY_WORDS.at(static_cast<std::size_t>(severity)); }

}  // namespace activity
