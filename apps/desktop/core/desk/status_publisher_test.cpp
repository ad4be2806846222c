/*
 * Runs a table of calls through one publisher and checks which of them hand out a status and what
 * it holds. The rows build on each other, since the publisher remembers the last status sent and
 * when.
 */
#include "desk/status_publisher.hpp"

#include <gtest/gtest.h>

namespace {

using desk::StatusPublisher;
using platform::system::LocalTime;
using namespace std::chrono_literals;

// The added hour keeps the instants away from the clock's zero point.
StatusPublisher::Instant at(std::chrono::milliseconds ms) { return StatusPublisher::Instant{} + 1h + ms; }

TEST(StatusPublisher, ChangesGoAtOnceAndRepeatsOncePerSecond) {
  struct Row {
    const char* what;
    std::optional<LocalTime> clock;
    std::optional<std::uint8_t> volume;
    std::chrono::milliseconds now;
    bool sent;
  };
  const LocalTime nine{9, 41, 0};
  // Times are measured from the last row that was sent, not from the row before. The row at 1100
  // ms is held because 1000 ms was the last send; the one at 2400 ms goes out because exactly one
  // second has passed since 1400 ms.
  const Row rows[] = {
      {"first status", nine, 50, 0ms, true},
      {"same status 0.9 s later", nine, 50, 900ms, false},
      {"same status 1.0 s later", nine, 50, 1000ms, true},
      {"seconds do not count", LocalTime{9, 41, 30}, 50, 1100ms, false},
      {"minute changed", LocalTime{9, 42, 0}, 50, 1200ms, true},
      {"volume changed", LocalTime{9, 42, 0}, 52, 1300ms, true},
      {"local time unreadable", std::nullopt, 52, 1400ms, true},
      {"still unreadable", std::nullopt, 52, 1500ms, false},
      {"clock read behind the last hand-out", std::nullopt, 52, 1000ms, false},
      {"a second after it", std::nullopt, 52, 2400ms, true},
  };
  StatusPublisher publisher;
  publisher.next().mode = morvel_model::desk::DeskMode::Clock;
  publisher.next().clock = morvel_model::desk::ClockTime{1, 2, 3};  // never used
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    publisher.next().volume = row.volume;
    const auto status = publisher.due(row.clock, at(row.now));
    ASSERT_EQ(status.has_value(), row.sent);
    if (!status) continue;
    EXPECT_EQ(status->mode, morvel_model::desk::DeskMode::Clock);
    EXPECT_EQ(status->volume, row.volume);
    if (row.clock) {
      EXPECT_EQ(status->clock, (morvel_model::desk::ClockTime{row.clock->hour, row.clock->minute, 0}));
    } else {
      EXPECT_EQ(status->clock, std::nullopt);
    }
  }
  // The unchanged status went out at 2400 ms, so 100 ms later it would be held back; the reset
  // alone lets it through.
  publisher.reset();
  EXPECT_TRUE(publisher.due(std::nullopt, at(2500ms)));
}

}  // namespace
