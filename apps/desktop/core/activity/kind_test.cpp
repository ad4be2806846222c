/*
 * Holds a second, hand-written copy of the table of activity kinds and compares the real one with
 * it, so a change to a number, word or summary has to be made in both places. Each row starts from
 * a bare code, goes through activity_kind_from_code to kind_info, and has its three enum values
 * turned into words, so lookup, table and word functions are exercised together. One summary is
 * matched there by its beginning only and in full by a test of its own. The last test goes through
 * the three smaller enums by number. The tests share no state and need no order.
 */
#include "activity/kind.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using activity::ActivityKind;

// Renumbering is caught even when a kind takes its table entry along with it. If codes 1 and 2
// changed places, row 1 would find the word handshakeStarted where it expects connectionOpened.
TEST(ActivityKinds, EveryKindHasItsWordSummaryOutcomeCategoryAndSeverity) {
  struct Row {
    // A plain number and not an enumerator: an enumerator would follow a renumbering and the row
    // would still pass.
    int code;
    const char* word;
    // The complete summary, except in the row for code 46, which gives only the beginning.
    const char* summary;
    // Outcome, category and severity are held as words, so a row fails both when the table has the
    // wrong enum value and when word() spells the right value differently.
    const char* outcome;
    const char* category;
    const char* severity;
  };
  // Each code from 0 to 83 has one row. The code is read from the row and not from its position,
  // so a repeated code would still satisfy the count below while another went unchecked. Some
  // kinds share a summary, such as 35 and 64; codes 30 and 39 agree in everything but the word,
  // which is then the only column that tells them apart.
  const Row rows[] = {
      {0, "connectionAttempted", "Connection attempted.", "started", "connection", "info"},
      {1, "connectionOpened", "Connection opened.", "started", "connection", "info"},
      {2, "handshakeStarted", "Handshake started.", "started", "connection", "info"},
      {3, "handshakeSucceeded", "Handshake succeeded.", "succeeded", "connection", "info"},
      {4, "connectionRetryScheduled", "Connection retry scheduled.", "retrying", "connection", "warning"},
      {5, "incompatibleFirmware", "Incompatible firmware.", "rejected", "connection", "warning"},
      {6, "connectionIoFailure", "Connection I/O failed.", "failed", "connection", "error"},
      {7, "handshakeTimedOut", "Handshake timed out.", "timedout", "connection", "error"},
      {8, "heartbeatTimedOut", "Heartbeat timed out.", "timedout", "connection", "error"},
      {9, "connectionRecovered", "Connection recovered.", "succeeded", "connection", "info"},
      {10, "connectionDisconnected", "Connection disconnected.", "failed", "connection", "error"},
      {11, "connectionStateChanged", "Connection state changed.", "observed", "connection", "info"},
      {12, "deviceNegotiated", "Device negotiated.", "succeeded", "device", "info"},
      {13, "personalityConfigured", "Personality configured.", "started", "action", "info"},
      {14, "selfPlayConfigured", "Self-play configured.", "started", "action", "info"},
      {15, "stateRequested", "State requested.", "started", "action", "info"},
      {16, "mirroredStateRequested", "Mirrored state requested.", "started", "action", "info"},
      {17, "manualSocialActionRequested", "Social reaction requested.", "started", "action", "info"},
      {18, "autonomousSocialActionRequested", "Autonomous social reaction requested.", "started", "action", "info"},
      {19, "socialActionApplied", "Social reaction applied.", "applied", "device", "info"},
      {20, "stateSynchronized", "Device state synchronized.", "synchronized", "device", "info"},
      {21, "deviceStateObserved", "Device state observed.", "observed", "device", "warning"},
      {22, "deviceDiagnosticFraming", "Device rejected a framing error.", "observed", "device", "warning"},
      {23, "deviceDiagnosticChecksum", "Device rejected a checksum error.", "observed", "device", "warning"},
      {24, "deviceDiagnosticVersion", "Device rejected a version error.", "observed", "device", "warning"},
      {25, "deviceDiagnosticPayload", "Device rejected a payload error.", "observed", "device", "warning"},
      {26, "deviceSequenceGap", "Device observed a sequence gap.", "observed", "device", "warning"},
      {27, "deviceDisplayFault", "Device display fault observed.", "observed", "device", "warning"},
      {28, "deviceLinkLost", "Device link loss observed.", "observed", "device", "warning"},
      {29, "deviceDiagnosticUnknown", "Device diagnostic observed.", "observed", "device", "warning"},
      {30, "deviceError", "Device rejected an operation.", "rejected", "device", "warning"},
      {31, "deviceBusy", "Device is busy.", "busy", "device", "warning"},
      {32, "deviceTimedOut", "Device operation timed out.", "timedout", "device", "warning"},
      {33, "protocolMalformedFrame", "Malformed protocol frame dropped.", "rejected", "protocol", "warning"},
      {34, "protocolSequenceGap", "Protocol sequence gap observed.", "rejected", "protocol", "warning"},
      {35, "actionRequested", "Action requested.", "started", "action", "info"},
      {36, "actionCompleted", "Action completed.", "succeeded", "action", "info"},
      {37, "actionFailed", "Action failed.", "failed", "action", "error"},
      {38, "deviceDiscovered", "Device discovered.", "observed", "device", "info"},
      {39, "deviceRejected", "Device rejected an operation.", "rejected", "device", "warning"},
      {40, "protocolMessageRejected", "Protocol message rejected.", "rejected", "protocol", "warning"},
      {41, "protocolFailed", "Protocol operation failed.", "failed", "protocol", "error"},
      {42, "firmwareUpdateStarted", "Firmware update started.", "started", "firmware", "info"},
      {43, "firmwareUpdateCompleted", "Firmware update completed.", "succeeded", "firmware", "info"},
      {44, "firmwareUpdateFailed", "Firmware update failed.", "failed", "firmware", "error"},
      {45, "firmwareAvailable", "Bundled firmware is available.", "available", "firmware", "info"},
      {46, "firmwareUnavailable", "This build has no bundled firmware, so Flash firmware is off", "unavailable", "firmware", "warning"},
      {47, "firmwareFlashRequested", "Firmware flash requested.", "started", "firmware", "info"},
      {48, "firmwarePreparing", "Preparing firmware update.", "started", "firmware", "info"},
      {49, "firmwareSerialReleased", "Serial connection released for firmware update.", "started", "firmware", "info"},
      {50, "firmwareFlasherStarted", "Firmware flasher started.", "started", "firmware", "info"},
      {51, "firmwareFlashSucceeded", "Firmware flashed successfully.", "succeeded", "firmware", "info"},
      {52, "firmwareReconnectWaiting", "Waiting for firmware reconnect.", "started", "firmware", "info"},
      {53, "firmwareReconnectTimedOut", "Firmware reconnect timed out.", "timedout", "firmware", "error"},
      {54, "firmwarePostFlashVerified", "Firmware update verified.", "succeeded", "firmware", "info"},
      {55, "firmwarePreparationRejected", "Firmware preparation was rejected.", "rejected", "firmware", "warning"},
      {56, "sessionNonceUnavailable", "Session nonce unavailable; connection attempt aborted.", "failed", "connection", "error"},
      {57, "inputStaleSessionRejected", "Stale-session input rejected.", "rejected", "protocol", "warning"},
      {58, "inputUnstartedGestureRejected", "Input for an unstarted gesture rejected.", "rejected", "protocol", "warning"},
      {59, "inputStale", "Stale input dropped; action not run.", "rejected", "protocol", "warning"},
      {60, "volumeWriteFailed", "Volume change failed.", "failed", "action", "error"},
      {61, "audioEndpointChanged", "Audio output device changed.", "observed", "action", "info"},
      {62, "audioEndpointLost", "Audio output device unavailable.", "unavailable", "action", "warning"},
      {63, "displayModeChanged", "Display mode changed.", "applied", "device", "info"},
      {64, "deskActionRequested", "Action requested.", "started", "action", "info"},
      {65, "deskActionConfirmed", "Action confirmed.", "succeeded", "action", "info"},
      {66, "deskActionUnverified", "Action sent; result unknown.", "observed", "action", "info"},
      {67, "deskActionFailed", "Action failed.", "failed", "action", "error"},
      {68, "deskActionPermissionRequired", "Action needs a system permission.", "unavailable", "action", "warning"},
      {69, "configSaved", "Settings saved.", "applied", "config", "info"},
      {70, "configRecovered", "Settings file could not be used; a backup was kept and defaults restored.", "observed", "config", "warning"},
      {71, "configReset", "Settings reset to defaults.", "applied", "config", "info"},
      {72, "configSaveFailed", "Settings could not be saved; nothing changed.", "failed", "config", "error"},
      {73, "hostSuspending", "Computer is going to sleep.", "observed", "connection", "info"},
      {74, "hostResumed", "Computer woke up.", "observed", "connection", "info"},
      {75, "hostLocked", "Screen locked.", "observed", "connection", "info"},
      {76, "hostUnlocked", "Screen unlocked.", "observed", "connection", "info"},
      {77, "appUpdateCheckFailed", "Could not check for app updates; will try again later.", "unavailable", "update", "info"},
      {78, "appUpdateAvailable", "An app update is available.", "available", "update", "info"},
      {79, "appUpdateInstallStarted", "Downloading the app update.", "started", "update", "info"},
      {80, "appUpdateInstallFailed", "The app update failed; nothing was installed.", "failed", "update", "error"},
      {81, "firmwareOfferShown", "Offered a firmware update.", "available", "firmware", "info"},
      {82, "firmwareOfferAccepted", "Firmware update accepted.", "started", "firmware", "info"},
      {83, "firmwareOfferLater", "Firmware update postponed until the next connect.", "observed", "firmware", "info"},  };
  // Without this, a kind with no row would go unnoticed, since the loop sees only the rows there
  // are. Adding a kind with code 84 means raising the count to 85, adding its row, and moving the
  // first refused code at the end of this test from 84 to 85.
  ASSERT_EQ(std::size(rows), activity::ACTIVITY_KIND_COUNT);
  for (const auto& row : rows) {
    // The checks below are the same lines for all rows, so the word is added to their failure
    // messages to say which kind was being checked.
    SCOPED_TRACE(row.word);
    auto kind = activity::activity_kind_from_code(static_cast<std::uint32_t>(row.code));
    // An assertion and not an expectation, because the next line dereferences the optional, which
    // is undefined when it is empty. The rows after a refused code are not reached.
    ASSERT_TRUE(kind.has_value());
    const auto& info = activity::kind_info(*kind);
    // The left side is a string_view, so characters are compared and not pointers. The same goes
    // for the word() results further down.
    EXPECT_EQ(info.word, row.word);
    // The row for code 46 stops before the bracket that opens the hint. A prefix match accepts
    // whatever follows, so the test after this one compares the whole text.
    if (*kind == ActivityKind::FirmwareUnavailable) {
      // The development hint completes this one (checked below).
      EXPECT_TRUE(info.summary.starts_with(row.summary));
    } else {
      EXPECT_EQ(info.summary, row.summary);
    }
    // These are expectations, so a row that is wrong in several columns reports all of them in one
    // run.
    EXPECT_EQ(activity::word(info.outcome), row.outcome);
    EXPECT_EQ(activity::word(info.category), row.category);
    EXPECT_EQ(activity::word(info.severity), row.severity);
  }
  // The first number after the last kind, 83: a range check that lets the count itself through
  // fails here.
  EXPECT_FALSE(activity::activity_kind_from_code(84).has_value());
  // The largest value that fits the enum's 8-bit type. The cast to ActivityKind would keep it
  // intact, so only a comparison with the range of known kinds can refuse it.
  EXPECT_FALSE(activity::activity_kind_from_code(255).has_value());
}

// The hint names the command that builds the program with the device's
// firmware, as the README gives it, never the simulator's switch.
TEST(ActivityKinds, TheNoFirmwareSummaryEndsWithTheDevelopmentHint) {
  // The text is written out and not taken from FIRMWARE_UNAVAILABLE_SUMMARY, since a comparison
  // with that constant would pass whatever it said. The compiler joins the two pieces, and the
  // space ending the first one separates "run" from "make".
  EXPECT_EQ(activity::kind_info(ActivityKind::FirmwareUnavailable).summary,
            std::string_view("This build has no bundled firmware, so Flash firmware is off (development: run "
                             "make run CMAKE_FLAGS=-DMORVEL_FIRMWARE_IMAGES=/path/to/morvel-firmware.elf)."));
}

// The table test compares words only, so it would not notice if Retrying and Applied exchanged
// their numbers. Here the position in the array is the number: outcomes[9] is "timedout" because
// TimedOut is 9.
TEST(ActivityKinds, OutcomeCategoryAndSeverityWordsFollowTheirCodes) {
  // The order must be that of the enum, from 0 to 11 without gaps; a word inserted in the middle
  // would shift the ones after it.
  const char* outcomes[] = {"observed", "started", "succeeded", "failed",   "rejected",  "retrying",
                            "applied",  "synchronized", "busy", "timedout", "available", "unavailable"};
  // The counter has the enum's own 8-bit type. It would wrap before reaching a length above 255,
  // which these short arrays stay far below.
  for (std::uint8_t i = 0; i < std::size(outcomes); ++i) {
    EXPECT_EQ(activity::word(static_cast<activity::ActivityOutcome>(i)), outcomes[i]);
  }
  // The loop runs over the words and not over the enum, so a new category is checked once its word
  // is appended here. The same holds for the other two arrays.
  const char* categories[] = {"connection", "action", "device", "protocol", "firmware", "config", "update"};
  for (std::uint8_t i = 0; i < std::size(categories); ++i) {
    EXPECT_EQ(activity::word(static_cast<activity::ActivityCategory>(i)), categories[i]);
  }
  const char* severities[] = {"info", "warning", "error"};
  for (std::uint8_t i = 0; i < std::size(severities); ++i) {
    EXPECT_EQ(activity::word(static_cast<activity::ActivitySeverity>(i)), severities[i]);
  }
}

}  // namespace
