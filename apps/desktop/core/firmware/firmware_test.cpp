/*
 * Drives the firmware job state machine through its public calls, with neither a serial port nor a
 * flashing tool, and checks what each call leaves in the status, the target and the pending
 * activity entries. Small helpers bring a workflow to a known point, idle or waiting for the
 * device, and empty its entry list, so a test sees only the entries of its own calls. Order
 * matters: the steps of a test mostly act on one workflow and build on the state left by the step
 * before. Activity kinds are compared as plain numbers, so renumbering them breaks these tests.
 */
#include "firmware/firmware.hpp"

#include "firmware/bundle_embedded.hpp"

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "support/simulated_device.hpp"

namespace firmware {
namespace {

using device::discovery::PortCandidate;

// An update is completed only by a handshake that carries both this path and the id hash below;
// the tests vary one of them at a time.
constexpr const char* PORT = "/dev/ttyACM0";
constexpr const char* HASH = "a1b2c3d4";

// Both objects are static, so the returned reference, and the bytes behind it, stay valid for as
// long as a workflow or a test uses them. The size of 548900 bytes and the version 0.1.4 come back
// in the status checks below and must be changed together with them.
const firmware_bundle::FirmwareImage& image() {
  static const std::vector<std::uint8_t> bytes(548900, 0);
  static const firmware_bundle::FirmwareImage image{bytes, "0.1.4", {0, 1}, 1, 1};
  return image;
}

// Reading the entries also removes them: a second call straight after the first returns an empty
// list. None of the entries checked through here may carry a detail text.
std::vector<int> codes(FlashWorkflow& workflow) {
  std::vector<int> out;
  for (const activity::SessionActivity& entry : workflow.take_pending()) {
    EXPECT_FALSE(entry.detail.has_value());
    out.push_back(static_cast<int>(entry.kind));
  }
  return out;
}

// One call of the owner and what the workflow looks like after it.
struct Step {
  // Only a label for failure messages; it has no effect on what is run.
  const char* call;
  std::function<void(FlashWorkflow&)> run;
  FirmwarePhase phase;
  const char* message;
  // The kinds recorded by this step alone, in order. An empty list claims that the step recorded
  // nothing, which is how ignored calls are checked.
  std::vector<int> activity;
};

// All steps run on the same workflow, so their order is part of the test. A failed expectation
// does not stop the walk, so one wrong transition can make the later steps fail as well; the first
// label reported is the one to look at.
void walk(FlashWorkflow& workflow, const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    step.run(workflow);
    EXPECT_EQ(workflow.status().phase, step.phase) << step.call;
    EXPECT_EQ(workflow.status().message, step.message) << step.call;
    EXPECT_EQ(codes(workflow), step.activity) << step.call;
  }
}

// The constructor already leaves one entry saying whether firmware is carried. It is dropped here,
// otherwise the first step of a walk would find it among its own entries.
FlashWorkflow idle_workflow() {
  FlashWorkflow workflow(true);
  workflow.take_pending();
  return workflow;
}

// A workflow whose job has been flashed and now waits for the device.
FlashWorkflow reconnecting(FlashTarget target) {
  // Uses begin instead of a request, so the caller can hand in either kind of target without a
  // connection or a port list. The entries of begin, flashing and finishing are dropped as well.
  FlashWorkflow workflow = idle_workflow();
  workflow.begin(std::move(target));
  workflow.mark_flashing();
  workflow.finish(std::nullopt);
  workflow.take_pending();
  return workflow;
}

TEST(FlashWorkflow, AnUpdateWalksFromRequestToVerification) {
  test_support::SimulatedDevice simulated;
  FlashWorkflow workflow(true);
  // The status without an argument depends on the firmware this run carries, so it equals that of
  // a workflow built with true only when there are images to write.
  EXPECT_EQ(workflow.status(), initial_status());
  // Kind 45 is what a workflow with firmware starts with; one without firmware starts with 46, as
  // the test of refused requests shows.
  EXPECT_EQ(codes(workflow), (std::vector<int>{45}));

  // Filled by the lambdas during the walk through reference captures and compared afterwards,
  // because a step itself checks only phase, message and entries.
  std::expected<std::string, std::string> accepted;
  std::optional<std::string> wait_on;
  // The three handshakes before the matching one each break a single condition: the id, the port,
  // then the success flag. Each must leave the job waiting without recording anything, so an
  // unrelated device cannot end it.
  walk(workflow,
       {
           {"select image",
            [](FlashWorkflow& w) {
              // Old image fields are cleared before the new ones are filled in. Neither call
              // touches phase or message, and neither records an entry.
              w.clear_image();
              w.use_image(image());
            },
            FirmwarePhase::Idle, "Firmware ready to flash.", {}},
           {"request", [&](FlashWorkflow& w) { accepted = w.request(true, PORT, HASH); }, FirmwarePhase::Preparing,
            "Preparing firmware update.", {47, 48}},
           {"mark_flashing", [](FlashWorkflow& w) { w.mark_flashing(); }, FirmwarePhase::Flashing,
            "Flashing firmware.", {50}},
           {"finish", [&](FlashWorkflow& w) { wait_on = w.finish(std::nullopt); }, FirmwarePhase::Reconnecting,
            "Firmware flashed. Reconnecting to device for verification.", {51, 52}},
           {"another device on the port", [](FlashWorkflow& w) { EXPECT_FALSE(w.handshake(PORT, "ffffffff", true)); },
            FirmwarePhase::Reconnecting, "Firmware flashed. Reconnecting to device for verification.", {}},
           {"the device on another port",
            [](FlashWorkflow& w) { EXPECT_FALSE(w.handshake("/dev/ttyACM1", HASH, true)); },
            FirmwarePhase::Reconnecting, "Firmware flashed. Reconnecting to device for verification.", {}},
           {"a failed handshake", [](FlashWorkflow& w) { EXPECT_FALSE(w.handshake(PORT, HASH, false)); },
            FirmwarePhase::Reconnecting, "Firmware flashed. Reconnecting to device for verification.", {}},
           {"the device is back", [](FlashWorkflow& w) { EXPECT_TRUE(w.handshake(PORT, HASH, true)); },
            FirmwarePhase::Succeeded, "Firmware update verified.", {54}},
           {"a later handshake", [](FlashWorkflow& w) { EXPECT_FALSE(w.handshake(PORT, HASH, true)); },
            FirmwarePhase::Succeeded, "Firmware update verified.", {}},
       });
  EXPECT_EQ(accepted, PORT);
  EXPECT_EQ(wait_on, PORT);
  // The target is dropped on success, so the job has nothing left to wait for when the same device
  // shakes hands again.
  EXPECT_FALSE(workflow.target());
  // Compares the whole text, so the names, their order and the nulls are all fixed here. The image
  // size and version set in the first step are still present: no later step of the job clears
  // them.
  EXPECT_EQ(to_json(workflow.status()).dump(),
            R"({"available":true,"phase":"succeeded","message":"Firmware update verified.","imageSize":548900,)"
            R"("failure":null,"bundledVersion":"0.1.4","advice":"unknown","wrongProduct":null,"restoreChoices":[]})");
}

TEST(FlashWorkflow, AFailedToolEndsTheJobAndANewRequestStartsOver) {
  FlashWorkflow workflow = idle_workflow();
  // Starts with a value that finish cannot be expected to return, so the empty result checked
  // after the walk proves that the step really assigned it.
  std::optional<std::string> wait_on{"not called"};
  walk(workflow, {
                     {"request", [](FlashWorkflow& w) { ASSERT_TRUE(w.request(true, PORT, HASH)); },
                      FirmwarePhase::Preparing, "Preparing firmware update.", {47, 48}},
                     {"mark_flashing", [](FlashWorkflow& w) { w.mark_flashing(); }, FirmwarePhase::Flashing,
                      "Flashing firmware.", {50}},
                     {"finish", [&](FlashWorkflow& w) { wait_on = w.finish(FlashFailure::PortBusy); },
                      FirmwarePhase::Failed, "The device port is in use by another program.", {44}},
                     {"request again", [](FlashWorkflow& w) { ASSERT_TRUE(w.request(true, PORT, HASH)); },
                      FirmwarePhase::Preparing, "Preparing firmware update.", {47, 48}},
                 });
  EXPECT_EQ(wait_on, std::nullopt);
  EXPECT_EQ(workflow.status().failure, std::nullopt);  // cleared by the new job
}

TEST(FlashWorkflow, EveryToolFailureBecomesTheStatusMessage) {
  // Counts through the enumeration by number, which relies on its values running without gaps from
  // 0 to Unknown. A failure added after Unknown would be left out of this loop.
  for (int f = 0; f <= static_cast<int>(FlashFailure::Unknown); ++f) {
    const auto failure = static_cast<FlashFailure>(f);
    // A fresh workflow for each failure, so the message and the failure field cannot be left over
    // from the previous round.
    FlashWorkflow workflow = idle_workflow();
    ASSERT_TRUE(workflow.request(true, PORT, HASH));
    workflow.mark_flashing();
    EXPECT_EQ(workflow.finish(failure), std::nullopt);
    EXPECT_EQ(workflow.status().phase, FirmwarePhase::Failed);
    EXPECT_EQ(workflow.status().failure, failure);
    // The status must show the fixed sentence for the failure, not any text of the tool.
    EXPECT_EQ(workflow.status().message, sentence(failure));
    EXPECT_FALSE(workflow.target());
  }
}

TEST(FlashWorkflow, ARestoreAcceptsWhateverComesUpOnItsPort) {
  // 303A:1001 is the built-in catalog's board; 10C4:EA60 is a common USB
  // serial adapter that is not.
  FlashWorkflow workflow = idle_workflow();
  // The first port has no USB ids and the second has ids that are not on the list, so neither
  // counts as a candidate. Exactly one remains, and its position at the end shows that the choice
  // does not simply take the first port.
  const std::vector<PortCandidate> ports = {
      {"/dev/ttyS0", std::nullopt, std::nullopt},
      {"/dev/ttyUSB0", 0x10C4, 0xEA60},
      {"/dev/ttyACM3", 0x303A, 0x1001},
  };
  EXPECT_EQ(workflow.request_recovery(ports), "/dev/ttyACM3");
  // A restore target holds only a port: the device cannot give an id before it has working
  // firmware, so there is none to compare later.
  EXPECT_EQ(workflow.target(), (FlashTarget{FlashTarget::Restore{"/dev/ttyACM3"}}));
  EXPECT_EQ(codes(workflow), (std::vector<int>{47, 48}));
  workflow.mark_flashing();
  EXPECT_EQ(workflow.finish(std::nullopt), "/dev/ttyACM3");
  // The wrong port leaves the job waiting, so the next handshake can still complete it. The id is
  // the same in both calls, which shows that the port alone decides.
  EXPECT_FALSE(workflow.handshake("/dev/ttyACM0", "anything", true));
  EXPECT_TRUE(workflow.handshake("/dev/ttyACM3", "anything", true));
  EXPECT_EQ(workflow.status().phase, FirmwarePhase::Succeeded);
}

TEST(FlashWorkflow, RefusedRequestsChangeNothing) {
  FlashWorkflow unavailable(false);
  EXPECT_EQ(unavailable.status().message, "Firmware is unavailable in this application build.");
  // Also empties the list, so that the check for no entries after each refusal below does not trip
  // over the starting entry.
  EXPECT_EQ(codes(unavailable), (std::vector<int>{46}));
  FlashWorkflow unavailable_busy(false);
  // The method begin does not ask whether firmware is carried, which makes it possible to build a
  // workflow that is both without firmware and busy. Its case below shows that missing firmware is
  // reported ahead of a running job.
  unavailable_busy.begin(FlashTarget{FlashTarget::Update{PORT, HASH}});
  unavailable_busy.take_pending();

  FlashWorkflow idle = idle_workflow();
  // Waiting for the device to return still counts as a running job, so a new request is refused in
  // this phase too.
  FlashWorkflow busy = reconnecting(FlashTarget{FlashTarget::Update{PORT, HASH}});

  struct Case {
    // A pointer, so several cases share one workflow. The idle one serves three cases in a row,
    // which works only because a refusal leaves it idle.
    FlashWorkflow* workflow;
    bool connected;
    std::optional<std::string_view> port;
    std::optional<std::string_view> id;
    const char* refusal;
  };
  // The cases also fix the order of the checks. The busy workflow is asked with no connection,
  // port or id and still answers that a job is running; the idle one is asked with port and id but
  // no connection and answers that a device must be connected.
  const Case cases[] = {
      {&unavailable, true, PORT, HASH, "Firmware is unavailable in this application build."},
      {&unavailable_busy, false, std::nullopt, std::nullopt, "Firmware is unavailable in this application build."},
      {&busy, false, std::nullopt, std::nullopt, "A firmware update is already in progress."},
      {&idle, false, PORT, HASH, "Connect a compatible device before flashing firmware."},
      {&idle, true, std::nullopt, HASH, "The connected device is no longer available."},
      {&idle, true, PORT, std::nullopt, "The connected device could not be verified for flashing."},
  };
  for (const Case& c : cases) {
    // A copy is needed here: status() returns a reference to the live record, which would compare
    // equal to itself whatever the request did.
    const FirmwareStatus before = c.workflow->status();
    const auto target_before = c.workflow->target();
    EXPECT_EQ(c.workflow->request(c.connected, c.port, c.id), std::unexpected(std::string(c.refusal)));
    EXPECT_EQ(c.workflow->status(), before) << c.refusal;
    EXPECT_EQ(c.workflow->target(), target_before) << c.refusal;
    EXPECT_TRUE(c.workflow->take_pending().empty()) << c.refusal;
  }
}

TEST(FlashWorkflow, RefusedRestoresChangeNothing) {
  FlashWorkflow unavailable(false);
  unavailable.take_pending();
  FlashWorkflow idle = idle_workflow();
  FlashWorkflow busy = reconnecting(FlashTarget{FlashTarget::Restore{PORT}});
  const std::vector<PortCandidate> one = {{"/dev/ttyACM0", 0x303A, 0x1001}};
  // The second port shares the first id, 303A, with the accepted board but has 1002 instead of
  // 1001 as the other one. Both ids must match for a port to count.
  const std::vector<PortCandidate> none = {{"/dev/ttyS0", std::nullopt, std::nullopt}, {"/dev/ttyUSB0", 0x303A, 0x1002}};
  // Two ports with equal, accepted ids. The request must refuse instead of picking one, since the
  // wrong device could be overwritten.
  const std::vector<PortCandidate> two = {{"/dev/ttyACM0", 0x303A, 0x1001}, {"/dev/ttyACM1", 0x303A, 0x1001}};

  struct Case {
    FlashWorkflow* workflow;
    const std::vector<PortCandidate>* ports;
    const char* refusal;
  };
  // The busy workflow gets a list that would be accepted when idle, so its refusal can only come
  // from the running job.
  const Case cases[] = {
      {&unavailable, &one, "Firmware is unavailable in this application build."},
      {&busy, &one, "A firmware update is already in progress."},
      {&idle, &none, "No Morvel device was found to restore."},
      {&idle, &two, "More than one Morvel device is connected; leave only the one to restore."},
  };
  for (const Case& c : cases) {
    const FirmwareStatus before = c.workflow->status();
    const auto target_before = c.workflow->target();
    EXPECT_EQ(c.workflow->request_recovery(*c.ports), std::unexpected(std::string(c.refusal)));
    EXPECT_EQ(c.workflow->status(), before) << c.refusal;
    EXPECT_EQ(c.workflow->target(), target_before) << c.refusal;
    EXPECT_TRUE(c.workflow->take_pending().empty()) << c.refusal;
  }
}

TEST(FlashWorkflow, TheDeviceThatNeverCameBackTimesOutOnce) {
  FlashWorkflow workflow = reconnecting(FlashTarget{FlashTarget::Update{PORT, HASH}});
  walk(workflow, {
                     {"reconnect_timed_out", [](FlashWorkflow& w) { w.reconnect_timed_out(); }, FirmwarePhase::Failed,
                      "Firmware flashed, but the device could not be verified after reconnecting.", {53}},
                     {"again while failed", [](FlashWorkflow& w) { w.reconnect_timed_out(); }, FirmwarePhase::Failed,
                      "Firmware flashed, but the device could not be verified after reconnecting.", {}},
                     {"handshake after the time-out", [](FlashWorkflow& w) { EXPECT_FALSE(w.handshake(PORT, HASH, true)); },
                      FirmwarePhase::Failed,
                      "Firmware flashed, but the device could not be verified after reconnecting.", {}},
                 });
  EXPECT_EQ(workflow.status().failure, FlashFailure::ReconnectTimedOut);
  EXPECT_FALSE(workflow.target());

  // The opposite order: the device returns first and the time-out arrives late. It must not turn a
  // verified job into a failed one, nor add an entry.
  FlashWorkflow succeeded = reconnecting(FlashTarget{FlashTarget::Update{PORT, HASH}});
  ASSERT_TRUE(succeeded.handshake(PORT, HASH, true));
  succeeded.take_pending();
  succeeded.reconnect_timed_out();
  EXPECT_EQ(succeeded.status().phase, FirmwarePhase::Succeeded);
  EXPECT_TRUE(succeeded.take_pending().empty());
}

TEST(FlashWorkflow, FinishingWithoutATargetStillWaitsOnAnEmptyPath) {
  FlashWorkflow workflow = idle_workflow();
  // Flashing is marked without a request or begin before it, so the workflow has no target.
  workflow.mark_flashing();
  // An empty path still means that the tool succeeded; a failure would give no value at all. The
  // caller has to tell the two apart.
  EXPECT_EQ(workflow.finish(std::nullopt), "");
  EXPECT_EQ(workflow.status().phase, FirmwarePhase::Reconnecting);
  EXPECT_FALSE(workflow.handshake("", "", true));  // nothing to match: only the time-out ends it
}

TEST(FlashWorkflow, AnAmbiguousRestoreAsksTheUserToChoose) {
  FlashWorkflow workflow = idle_workflow();
  workflow.use_image(image());
  // Same product, different boards: the choice is between pairs of product and board, so both
  // options must be kept.
  const std::vector<identity::RestoreOption> options = {
      {"nubo", "Nubo", "c3-supermini", "C3 SuperMini"},
      {"nubo", "Nubo", "c3-zero", "C3 Zero"},
  };
  // Called while idle: asking for a choice needs no running job, yet it ends in the failed phase
  // with the options attached.
  workflow.ask_restore_choice(options);
  EXPECT_EQ(workflow.status().phase, FirmwarePhase::Failed);
  EXPECT_EQ(workflow.status().failure, FlashFailure::ChooseProduct);
  EXPECT_EQ(workflow.status().message, "Choose the Morvel product and board.");
  EXPECT_EQ(workflow.status().restore_choices,
            (std::vector<RestoreChoice>{{"nubo", "Nubo", "c3-supermini", "C3 SuperMini"},
                                        {"nubo", "Nubo", "c3-zero", "C3 Zero"}}));
  EXPECT_EQ(codes(workflow), (std::vector<int>{55}));

  // The choice has been made and the job starts anew. Old options or an old failure left in the
  // record would be shown beside the running job.
  workflow.begin(FlashTarget{FlashTarget::Restore{PORT}});
  EXPECT_TRUE(workflow.status().restore_choices.empty());
  EXPECT_EQ(workflow.status().failure, std::nullopt);
  EXPECT_EQ(workflow.status().image_size, 548900u);  // begin leaves the image fields
  EXPECT_EQ(workflow.status().bundled_version, "0.1.4");
}

TEST(FlashWorkflow, APreparationFailureDropsTheJobFromAnyPhase) {
  FlashWorkflow workflow = idle_workflow();
  workflow.use_image(image());
  ASSERT_TRUE(workflow.request(true, PORT, HASH));
  workflow.mark_flashing();
  // Drops the entries of the request and of the flashing step, so the check at the end sees only
  // the one of the failure.
  workflow.take_pending();
  // Despite its name the call is accepted after flashing has begun, and it drops the target there
  // just as it would earlier.
  workflow.fail_preparation_with(FlashFailure::NoDownloadMode);
  EXPECT_EQ(workflow.status().phase, FirmwarePhase::Failed);
  EXPECT_EQ(workflow.status().message, "The device did not enter firmware download mode.");
  EXPECT_EQ(workflow.status().failure, FlashFailure::NoDownloadMode);
  EXPECT_FALSE(workflow.target());
  EXPECT_EQ(workflow.status().bundled_version, "0.1.4");
  EXPECT_EQ(codes(workflow), (std::vector<int>{55}));
}

// How a job ended, then the generations of the sessions seen afterwards, and
// the phase after each.
struct SessionCase {
  const char* name;
  // Brings the given workflow to a finished job. It may replace the object as a whole, so nothing
  // set on it beforehand can be relied on afterwards.
  std::function<void(FlashWorkflow&)> end_job;
  std::vector<std::uint32_t> sessions;
  // Read with the same index as the sessions, so both lists must have the same length.
  std::vector<FirmwarePhase> phases;
};

TEST(FlashWorkflow, AFinishedJobsResultStaysWithItsOwnSession) {
  const auto verified = [](FlashWorkflow& w) {
    // Overwrites the workflow handed in, including the image chosen for it by the loop below.
    w = reconnecting(FlashTarget{FlashTarget::Update{PORT, HASH}});
    ASSERT_TRUE(w.handshake(PORT, HASH, true));
  };
  const auto tool_failed = [](FlashWorkflow& w) {
    ASSERT_TRUE(w.request(true, PORT, HASH));
    w.mark_flashing();
    w.finish(FlashFailure::Timeout);
  };
  const auto timed_out = [](FlashWorkflow& w) {
    w = reconnecting(FlashTarget{FlashTarget::Update{PORT, HASH}});
    w.reconnect_timed_out();
  };
  const auto choose = [](FlashWorkflow& w) {
    const std::vector<identity::RestoreOption> options = {{"nubo", "Nubo", "c3-zero", "C3 Zero"}};
    w.ask_restore_choice(options);
  };
  using enum FirmwarePhase;
  const std::vector<SessionCase> cases = {
      // Verified in session 2: it stays for as long as that session does.
      {"verified", verified, {2, 2, 3, 3}, {Succeeded, Succeeded, Idle, Idle}},
      // The device comes back on its own after a failed write: the failure is
      // read there, and gone with the next session.
      {"tool failure", tool_failed, {5, 5, 6}, {Failed, Failed, Idle}},
      {"not back in time", timed_out, {9, 10}, {Failed, Idle}},
      {"restore choice", choose, {1, 4}, {Failed, Idle}},
      {"no session after it", tool_failed, {}, {}},
  };
  for (const SessionCase& c : cases) {
    FlashWorkflow workflow = idle_workflow();
    workflow.use_image(image());
    c.end_job(workflow);
    // Remembered as the phase before the first session, for which the list of phases has no
    // earlier entry.
    const FirmwarePhase ended = workflow.status().phase;
    for (std::size_t i = 0; i < c.sessions.size(); ++i) {
      const bool changed = workflow.session_seen(c.sessions[i]);
      EXPECT_EQ(workflow.status().phase, c.phases[i]) << c.name << " session " << i;
      // A change is expected only on the step into idle. For the verified job with sessions 2, 2,
      // 3, 3 the results are false, false, true, false: the last one is already idle and has
      // nothing left to reset.
      EXPECT_EQ(changed, c.phases[i] == Idle && (i == 0 ? ended : c.phases[i - 1]) != Idle) << c.name << " " << i;
    }
    if (c.sessions.empty()) {
      // Without a new session nothing resets the result, so the failure stays readable for as long
      // as no device comes up.
      EXPECT_EQ(workflow.status().phase, Failed) << c.name;
      continue;
    }
    // Each case that lists sessions ends idle, so this skips the rest only when a phase check
    // above has already failed.
    if (workflow.status().phase != Idle) continue;
    // Back to the idle record; a new job may start.
    EXPECT_EQ(workflow.status().message, "Firmware ready to flash.") << c.name;
    EXPECT_EQ(workflow.status().failure, std::nullopt) << c.name;
    EXPECT_TRUE(workflow.status().restore_choices.empty()) << c.name;
    EXPECT_EQ(workflow.status().wrong_product, std::nullopt) << c.name;
    EXPECT_TRUE(workflow.request(true, PORT, HASH)) << c.name;
  }
}

TEST(FlashWorkflow, SessionsDuringAJobOrWithoutOneChangeNothing) {
  test_support::SimulatedDevice simulated;
  FlashWorkflow workflow = idle_workflow();
  // No job has finished yet, so there is no result to attach to this session or to clear.
  EXPECT_FALSE(workflow.session_seen(1));
  EXPECT_EQ(workflow.status(), initial_status());
  workflow.use_image(image());
  ASSERT_TRUE(workflow.request(true, PORT, HASH));
  // Three different generations in a row would clear a finished result at the second one; during a
  // job they must be ignored.
  for (std::uint32_t generation : {1U, 2U, 3U}) EXPECT_FALSE(workflow.session_seen(generation));
  workflow.mark_flashing();
  workflow.finish(std::nullopt);
  EXPECT_FALSE(workflow.session_seen(4));
  EXPECT_EQ(workflow.status().phase, FirmwarePhase::Reconnecting);
  // Sessions before the job ended do not own its result: the first after it does.
  ASSERT_TRUE(workflow.handshake(PORT, HASH, true));
  workflow.take_pending();
  // Generation 4 was already seen while the job was waiting, and that did not count. Here it is
  // the first one seen after the end, so it becomes the owner and the result stays.
  EXPECT_FALSE(workflow.session_seen(4));
  EXPECT_EQ(workflow.status().phase, FirmwarePhase::Succeeded);
  EXPECT_TRUE(workflow.session_seen(5));
  EXPECT_EQ(workflow.status().phase, FirmwarePhase::Idle);
  EXPECT_TRUE(workflow.take_pending().empty());  // going idle is not a job's step: nothing to record
}

TEST(FlashWorkflow, RefreshImageKeepsTheImageFieldsCurrentWhileNoJobRuns) {
  FlashWorkflow workflow = idle_workflow();
  FirmwareStatus published = workflow.status();
  // A message that the workflow itself does not have, so copying the whole record instead of
  // single fields would be noticed.
  published.message = "as published";

  // The device reports 0.1.3 and the image is 0.1.4, so the advice must be that an update is
  // available.
  workflow.refresh_image(&image(), "0.1.3", published);
  // The cast gives both pointers the same const type, which the braced list needs to have one
  // element type.
  for (const FirmwareStatus* s : {&workflow.status(), static_cast<const FirmwareStatus*>(&published)}) {
    EXPECT_EQ(s->image_size, 548900u);
    EXPECT_EQ(s->bundled_version, "0.1.4");
    EXPECT_EQ(s->advice, UpdateAdvice::UpdateAvailable);
  }
  EXPECT_EQ(published.message, "as published");  // only the three image fields are copied

  // Without a device version there is nothing to compare the image with, so the advice goes back
  // to unknown instead of keeping the previous answer.
  workflow.refresh_image(&image(), std::nullopt, published);
  EXPECT_EQ(published.advice, UpdateAdvice::Unknown);

  // No image for the device: the fields are emptied, not left as they were. The zero size is also
  // the starting point for the two checks below, where a refresh that wrongly went through would
  // show as 548900.
  workflow.refresh_image(nullptr, "0.1.3", published);
  EXPECT_EQ(published.image_size, 0u);
  EXPECT_EQ(published.bundled_version, std::nullopt);
  EXPECT_EQ(workflow.status().image_size, 0u);

  // A command has reserved a job in the published record: neither changes.
  published.phase = FirmwarePhase::Preparing;
  workflow.refresh_image(&image(), "0.1.4", published);
  EXPECT_EQ(published.image_size, 0u);
  EXPECT_EQ(workflow.status().image_size, 0u);

  // The workflow's own job runs: neither changes.
  published.phase = FirmwarePhase::Idle;
  // Accepted although the image size is 0 at this point: a request does not depend on an image
  // having been chosen.
  ASSERT_TRUE(workflow.request(true, PORT, HASH));
  workflow.refresh_image(&image(), "0.1.4", published);
  EXPECT_EQ(published.image_size, 0u);
  EXPECT_EQ(workflow.status().image_size, 0u);
  // The two entries are those of the request just made; the earlier refreshes would have added to
  // the count, as the list was not emptied in between.
  EXPECT_TRUE(workflow.take_pending().size() == 2);  // refreshing records nothing
}

TEST(FlashWorkflow, TheInitialStatusTellsWhetherTheBuildCarriesFirmware) {
  // This build carries its image, the stand-in for a simulated device; the
  // JSON is what the interface sees first.
  ASSERT_FALSE(bundled_images().images.empty());
  test_support::SimulatedDevice simulated;
  // Size 0 and no version appear even though images are carried: these fields describe the image
  // chosen for a device, and none has been chosen yet.
  EXPECT_EQ(to_json(initial_status()).dump(),
            R"({"available":true,"phase":"idle","message":"Firmware ready to flash.","imageSize":0,"failure":null,)"
            R"("bundledVersion":null,"advice":"unknown","wrongProduct":null,"restoreChoices":[]})");
}

}  // namespace
}  // namespace firmware
