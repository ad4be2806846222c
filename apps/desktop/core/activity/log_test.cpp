/*
 * Checks which entries the log keeps, how details change their summaries, how ids are drawn and
 * what the planner makes of each request. The id counter belongs to the whole process and runs on
 * from test to test, so expected ids are offsets from one just drawn or are compared by order. The
 * death test alone sets the counter, and it must put the old value back for the tests that follow
 * it.
 */
#include "activity/log.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

namespace {

using namespace std::chrono_literals;
using activity::ActivityDetail;
using activity::ActivityKind;
using activity::ActivityLog;
using morvel_model::connection::ConnectionState;

// Keeps the order given, so one comparison shows missing, extra and misplaced entries.
std::vector<std::uint64_t> ids_of(const std::vector<activity::ActivityEvent>& events) {
  std::vector<std::uint64_t> ids;
  for (const auto& event : events) ids.push_back(event.id);
  return ids;
}

TEST(ActivityLog, KeepsTheLastEntriesUpToItsCapacityInOrder) {
  ActivityLog log(activity::ACTIVITY_LOG_CAPACITY);
  const std::uint64_t first = log.record(ActivityKind::ConnectionAttempted).id;
  // Counts from 1 because the entry above is the first: 256 more make 257, one over the capacity.
  for (int i = 1; i < 257; ++i) log.record(ActivityKind::HostLocked);

  // Asks for more than the log can hold, so that the capacity and not the argument limits the
  // result.
  auto all = log.recent(300);
  ASSERT_EQ(all.size(), 256u);
  std::vector<std::uint64_t> expected;
  // The first id is gone and the next 256 follow without a gap, which relies on nothing else
  // recording in the meantime.
  for (std::uint64_t id = first + 1; id <= first + 256; ++id) expected.push_back(id);
  EXPECT_EQ(ids_of(all), expected) << "the 257th entry pushed out the first";

  EXPECT_TRUE(log.recent(0).empty());
  auto last_two = log.recent(2);
  EXPECT_EQ(ids_of(last_two), (std::vector<std::uint64_t>{first + 255, first + 256}));
}

TEST(ActivityLog, RecentOnAShortLogGivesEverythingOldestFirst) {
  ActivityLog log(activity::ACTIVITY_LOG_CAPACITY);
  auto a = log.record(ActivityKind::ConfigSaved);
  auto b = log.record(ActivityKind::ConfigReset);
  auto c = log.record(ActivityKind::ConfigSaveFailed);
  // Whole events are compared, so time stamps and summaries must match the returned copies as well
  // as the ids.
  EXPECT_EQ(log.recent(10), (std::vector<activity::ActivityEvent>{a, b, c}));
}

// A detail changes the summary only together with a kind that has words for it. SettingsKept is
// worded one way for a failed save and another for a recovery, and leaves ConfigReset with its
// fixed text; a missing or unrelated detail does the same for the other kinds.
TEST(ActivityLog, SettingsEntriesNameTheFileThatKeptTheSettingsWhenTheyKnowIt) {
  ActivityLog log(activity::ACTIVITY_LOG_CAPACITY);
  const ActivityDetail kept = ActivityDetail::SettingsKept{"/data/config.before-reset.json.tmp"};
  const ActivityDetail restored = ActivityDetail::SettingsRestored{"/data/config.before-reset.json.tmp"};
  struct Case {
    ActivityKind kind;
    std::optional<ActivityDetail> detail;
    const char* summary;
  };
  // The two set-aside rows differ in the number of files: one gives "A copy ... it is kept", two
  // give "Copies ... they are kept" with the names joined by a comma and a space.
  const Case cases[] = {
      {ActivityKind::ConfigSaveFailed, kept,
       "Settings could not be reset; your settings are kept in /data/config.before-reset.json.tmp."},
      {ActivityKind::ConfigSaveFailed, std::nullopt, "Settings could not be saved; nothing changed."},
      {ActivityKind::ConfigSaveFailed, ActivityDetail::SequenceGap{3}, "Settings could not be saved; nothing changed."},
      {ActivityKind::ConfigReset, kept, "Settings reset to defaults."},
      {ActivityKind::ConfigRecovered, restored,
       "Settings restored from /data/config.before-reset.json.tmp, where a reset that could not finish kept them."},
      {ActivityKind::ConfigRecovered, kept,
       "Settings opened from /data/config.before-reset.json.tmp, where a reset that could not finish kept them; "
       "they could not be put back yet."},
      {ActivityKind::ConfigRecovered, std::nullopt,
       "Settings file could not be used; a backup was kept and defaults restored."},
      {ActivityKind::ConfigRecovered, ActivityDetail::SettingsSetAside{{"/data/config.reset-1700000000.json"}},
       "A copy of your settings that a reset left behind was set aside unused; it is kept in "
       "/data/config.reset-1700000000.json."},
      {ActivityKind::ConfigRecovered,
       ActivityDetail::SettingsSetAside{{"/data/config.reset-1700000000.json", "/data/config.reset-1700000000-1.json"}},
       "Copies of your settings that resets left behind were set aside unused; they are kept in "
       "/data/config.reset-1700000000.json, /data/config.reset-1700000000-1.json."},
      {ActivityKind::ConfigSaveFailed, restored, "Settings could not be saved; nothing changed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.summary);
    EXPECT_EQ(log.record(c.kind, c.detail).summary, c.summary);
  }
}

TEST(ActivityLog, RecordsTheKindsFixedPartsTheClocksTimeAndTheDetail) {
  // Stands at 1,700,000,000 seconds after the Unix epoch, which is 22:13:20 UTC on 14 November
  // 2023, so the stamp can be compared exactly. Declared before the log, which keeps a reference
  // to it and is therefore destroyed first.
  base::clock::ManualWallClock clock(base::clock::WallTime(1'700'000'000s));
  ActivityLog log(activity::ACTIVITY_LOG_CAPACITY, clock);
  ActivityDetail detail = ActivityDetail::Diagnostic{7, morvel_protocol::error::ErrorCategory::Checksum};
  auto event = log.record(ActivityKind::DeviceDiagnosticChecksum, detail);
  // The counter starts at 1, so 0 is not an id that gets drawn.
  EXPECT_GT(event.id, 0u);
  EXPECT_EQ(event.at, "2023-11-14T22:13:20Z");
  EXPECT_EQ(event.kind, ActivityKind::DeviceDiagnosticChecksum);
  EXPECT_EQ(event.summary, "Device rejected a checksum error.");
  EXPECT_EQ(event.outcome, activity::ActivityOutcome::Observed);
  EXPECT_EQ(event.category, activity::ActivityCategory::Device);
  EXPECT_EQ(event.severity, activity::ActivitySeverity::Warning);
  EXPECT_EQ(event.detail, detail);
  EXPECT_EQ(log.recent(1).at(0), event) << "the returned copy is what the log holds";
}

TEST(ActivityLog, AConnectionStateChangeNamesTheStateWhenItKnowsIt) {
  ActivityLog log(activity::ACTIVITY_LOG_CAPACITY);
  struct Case {
    std::optional<ActivityDetail> detail;
    const char* summary;
  };
  // The numbers 2 and 500 in the second row do not show in the summary; only the state does.
  const Case cases[] = {
      {ActivityDetail::Connection{ConnectionState::Connected, 0, 0}, "Connection changed to connected."},
      {ActivityDetail::Connection{ConnectionState::Disconnected, 2, 500}, "Connection changed to disconnected."},
      {ActivityDetail::Connection{ConnectionState::Incompatible, 0, 0}, "Connection changed to incompatible."},
      {std::nullopt, "Connection state changed."},
      {ActivityDetail::SequenceGap{3}, "Connection state changed."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(log.record(ActivityKind::ConnectionStateChanged, c.detail).summary, c.summary);
  }
  // Another kind with a connection detail keeps its own summary.
  EXPECT_EQ(log.record(ActivityKind::ConnectionRetryScheduled,
                       ActivityDetail::Connection{ConnectionState::Error, 1, 250})
                .summary,
            "Connection retry scheduled.");
}

// Entries must be told apart by kind, as the summary text is not unique.
TEST(ActivityLog, KindsSharingASummaryKeepTheirOwnKind) {
  ActivityLog log(activity::ACTIVITY_LOG_CAPACITY);
  auto device_error = log.record(ActivityKind::DeviceError);
  auto rejected = log.record(ActivityKind::DeviceRejected);
  EXPECT_EQ(device_error.summary, rejected.summary);
  EXPECT_EQ(device_error.summary, "Device rejected an operation.");
  EXPECT_EQ(device_error.kind, ActivityKind::DeviceError);
  EXPECT_EQ(rejected.kind, ActivityKind::DeviceRejected);
  EXPECT_EQ(rejected.outcome, activity::ActivityOutcome::Rejected);
}

TEST(ActivityLog, IdsRiseAcrossLogsAndFollowTheLogsOrderUnderContention) {
  // The two logs draw from one counter, so the id recorded here falls between two ids of the other
  // log.
  ActivityLog other(4);
  // Large enough for everything recorded below, so that no entry is dropped and the count can be
  // exact.
  ActivityLog log(10'000);
  auto a = log.record(ActivityKind::HostSuspending);
  auto b = other.record(ActivityKind::HostResumed);
  auto c = log.record(ActivityKind::HostUnlocked);
  EXPECT_LT(a.id, b.id);
  EXPECT_LT(b.id, c.id);

  std::vector<std::thread> recorders;
  // Four threads with 500 entries each make 2000; with a and c that is 2002, as b went to the
  // other log.
  for (int t = 0; t < 4; ++t) {
    recorders.emplace_back([&] {
      for (int i = 0; i < 500; ++i) log.record(ActivityKind::ActionRequested);
    });
  }
  // All recording must be over before the log is read, and destroying a thread that was not joined
  // would terminate the program.
  for (auto& t : recorders) t.join();
  auto ids = ids_of(log.recent(10'000));
  ASSERT_EQ(ids.size(), 2002u);
  // Holds because the id is drawn under the log's lock. Drawn before it, id 8 could be appended
  // ahead of id 7 when two threads overlap.
  for (std::size_t i = 1; i < ids.size(); ++i) ASSERT_LT(ids[i - 1], ids[i]) << "at " << i;
}

TEST(ActivityLog, ACapacityOfZeroStillKeepsTheNewestEntry) {
  ActivityLog log(0);
  log.record(ActivityKind::ConfigSaved);
  // The first entry went into an empty ring without any eviction. This one finds one entry held
  // against a capacity of 0 and pushes it out.
  auto last = log.record(ActivityKind::ConfigReset);
  EXPECT_EQ(log.recent(5), (std::vector<activity::ActivityEvent>{last}));
}

TEST(ActivityLogDeathTest, RunningOutOfIdsStopsTheProgram) {
  // In this style the child process starts the test program anew and runs this test from its
  // beginning, so it sets the counter for itself; it does not depend on forking in the middle of a
  // process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::uint64_t saved = activity::NEXT_ACTIVITY_ID.load();
  ActivityLog log(activity::ACTIVITY_LOG_CAPACITY);
  // One below the maximum is the last id that can be drawn. Drawing it leaves the counter at the
  // maximum, where the next draw must stop the program.
  activity::NEXT_ACTIVITY_ID.store(std::numeric_limits<std::uint64_t>::max() - 1);
  EXPECT_EQ(log.record(ActivityKind::ConfigSaved).id, std::numeric_limits<std::uint64_t>::max() - 1);
  // The stop happens in the child process, so this one carries on with its counter still at the
  // maximum.
  EXPECT_DEATH(log.record(ActivityKind::ConfigSaved), "fatal: activity event id exhausted");
  // Without this, the next test to record anything in this process would be stopped as well.
  activity::NEXT_ACTIVITY_ID.store(saved);
}

// The comparisons take in the detail as well as the kind, and vector equality also fixes the
// number and order of the entries.
TEST(RuntimeActivityPlanner, TurnsEachRequestIntoItsEntries) {
  using activity::RuntimeActivityPlanner;
  using activity::SessionActivity;
  using Mascot = ActivityDetail::Mascot;
  using morvel_model::mascot::MascotAction;
  using morvel_model::mascot::MascotPersonality;
  using morvel_model::state::SendableState;

  EXPECT_EQ(RuntimeActivityPlanner::requests(RuntimeActivityPlanner::StateRequest{SendableState::Busy, false}),
            (std::vector<SessionActivity>{{ActivityKind::StateRequested, Mascot{.state = SendableState::Busy}}}));
  EXPECT_EQ(
      RuntimeActivityPlanner::requests(RuntimeActivityPlanner::StateRequest{SendableState::Idle, true}),
      (std::vector<SessionActivity>{{ActivityKind::MirroredStateRequested, Mascot{.state = SendableState::Idle}}}));
  // One request gives two entries, the personality first, each with only its own part of the
  // change.
  EXPECT_EQ(RuntimeActivityPlanner::requests(
                RuntimeActivityPlanner::PersonalityChange{MascotPersonality::Calm, true}),
            (std::vector<SessionActivity>{
                {ActivityKind::PersonalityConfigured, Mascot{.personality = MascotPersonality::Calm}},
                {ActivityKind::SelfPlayConfigured, Mascot{.self_play = true}}}));
  EXPECT_EQ(RuntimeActivityPlanner::requests(RuntimeActivityPlanner::SocialAction{
                MascotAction::Tickle, MascotPersonality::Playful, 1013904223u, false}),
            (std::vector<SessionActivity>{{ActivityKind::ManualSocialActionRequested,
                                           Mascot{.personality = MascotPersonality::Playful,
                                                  .action = MascotAction::Tickle,
                                                  .seed = 1013904223u}}}));
  auto autonomous = RuntimeActivityPlanner::requests(
      RuntimeActivityPlanner::SocialAction{MascotAction::Greet, MascotPersonality::Cozy, 1, true});
  // Asserted before the first element is read, which would be undefined on an empty vector.
  ASSERT_EQ(autonomous.size(), 1u);
  EXPECT_EQ(autonomous[0].kind, ActivityKind::AutonomousSocialActionRequested);
}

}  // namespace
