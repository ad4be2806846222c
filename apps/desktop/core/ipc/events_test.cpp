#include "ipc/events.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "shell/recording.hpp"

namespace {

using namespace std::chrono_literals;

TEST(ActivityLogEvent, OneRecordedEntryIsSentOnceToEveryWindowWithItsRecord) {
  runtime::clock::ManualWallClock clock(runtime::clock::WallTime(1'767'603'787s));
  activity::ActivityLog log(activity::ACTIVITY_LOG_CAPACITY, clock);
  shell::RecordingShell shell;

  auto event = log.record(activity::ActivityKind::DeskActionRequested, activity::ActivityDetail::DeskAction{4});
  ipc::events::emit_activity_log(shell, event);

  auto events = shell.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "activity-log://event");
  EXPECT_EQ(events[0].window, std::nullopt);
  EXPECT_EQ(events[0].payload.dump(),
            fmt::format(R"({{"id":{},"at":"2026-01-05T09:03:07Z","type":"deskActionRequested",)"
                        R"("summary":"Action requested.","severity":"info","source":"action","outcome":"started",)"
                        R"("metadata":{{"retryCount":0,"elapsedMs":0,"action":"shortcut"}}}})",
                        event.id));
}

TEST(ActivityLogEvent, AFailedSendIsDropped) {
  activity::ActivityLog log(activity::ACTIVITY_LOG_CAPACITY);
  shell::RecordingShell shell;
  shell.set_emissions_fail(true);
  ipc::events::emit_activity_log(shell, log.record(activity::ActivityKind::ConfigSaved));
  shell.set_emissions_fail(false);
  EXPECT_TRUE(shell.events().empty());
  EXPECT_EQ(log.recent(1).size(), 1u) << "the entry stays in the log for the page to read";
}

}  // namespace
