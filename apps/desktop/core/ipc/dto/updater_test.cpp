/*
 * Builds updater machines by hand, converts them to status records and compares the JSON text.
 * Comparing the dumped text pins the order of the keys as well as their values, because the
 * records serialise to ordered JSON. Most checks go through `json_of`; the last test reads the
 * record's time field directly. Every machine starts from its defaults, so a test sets only the
 * state and the check time it needs.
 */
#include "ipc/dto/updater.hpp"

#include <gtest/gtest.h>

#include "activity/timestamp.hpp"

namespace {

using updater::policy::DisabledReason;
using updater::policy::Machine;
using updater::policy::Release;
using updater::policy::UpdateState;

// The notes carry outer white space and quotes, so the expected texts show them trimmed and
// escaped. The parse result is dereferenced unchecked: the version literal has to stay valid.
Release release(std::optional<std::string_view> date) {
  return Release::make(*updater::semver::parse("0.4.0-beta.2+7"), "  Faster \"knob\".\n", date);
}

std::string json_of(const Machine& machine, bool auto_check = true) {
  return ipc::dto::to_json(ipc::dto::update_status_dto(machine, auto_check)).dump();
}

TEST(UpdateStatusDto, EachStateWithItsReasonReleaseAndProgress) {
  struct Case {
    UpdateState state;
    const char* head;  // state and reason
    const char* tail;  // update and progress
  };
  const char* offered = R"("update":{"version":"0.4.0-beta.2+7","notes":"Faster \"knob\".","date":"2026-03-01T12:00:00Z"})";
  const Case cases[] = {
      {UpdateState::Disabled{DisabledReason::DevBuild}, R"("state":"disabled","reason":"devBuild")",
       R"("update":null,"progress":null)"},
      {UpdateState::Disabled{DisabledReason::NoKey}, R"("state":"disabled","reason":"noKey")",
       R"("update":null,"progress":null)"},
      {UpdateState::Disabled{DisabledReason::BadEndpoint}, R"("state":"disabled","reason":"badEndpoint")",
       R"("update":null,"progress":null)"},
      {UpdateState::Unsupported{}, R"("state":"unsupported","reason":null)", R"("update":null,"progress":null)"},
      {UpdateState::Idle{}, R"("state":"idle","reason":null)", R"("update":null,"progress":null)"},
      {UpdateState::Checking{}, R"("state":"checking","reason":null)", R"("update":null,"progress":null)"},
      {UpdateState::Available{release("2026-03-01T12:00:00Z")}, R"("state":"available","reason":null)", nullptr},
      {UpdateState::ReadyToRestart{release("2026-03-01T12:00:00Z")}, R"("state":"readyToRestart","reason":null)",
       nullptr},
      {UpdateState::Failed{release("2026-03-01T12:00:00Z")}, R"("state":"failed","reason":null)", nullptr},
  };
  for (const auto& c : cases) {
    Machine machine;
    machine.state = c.state;
    // A null tail stands for the shared offered release with no progress.
    std::string tail = c.tail ? c.tail : std::string(offered) + R"(,"progress":null)";
    EXPECT_EQ(json_of(machine), std::string("{") + c.head +
                                    R"(,"currentVersion":"0.3.1","lastChecked":null,"autoCheck":true,)" + tail + "}");
  }
}

TEST(UpdateStatusDto, DownloadingShowsItsProgressAndTheLastCheckInUtc) {
  Machine machine;
  machine.state = UpdateState::Downloading{release(std::nullopt), 1024, std::nullopt};
  // Seconds since 1970: 1767603787 comes out as 2026-01-05T09:03:07Z.
  machine.last_checked = 1'767'603'787;
  EXPECT_EQ(json_of(machine, false),
            R"({"state":"downloading","reason":null,"currentVersion":"0.3.1","lastChecked":"2026-01-05T09:03:07Z",)"
            R"("autoCheck":false,"update":{"version":"0.4.0-beta.2+7","notes":"Faster \"knob\".","date":null},)"
            R"("progress":{"downloaded":1024,"total":null}})");

  // The largest unsigned 64-bit value has to come out digit for digit; a detour through a double
  // would round it to 18446744073709551616, and a signed integer would show -1.
  machine.state = UpdateState::Downloading{release(std::nullopt), 18446744073709551615u, 18446744073709551615u};
  EXPECT_NE(json_of(machine).find(R"("progress":{"downloaded":18446744073709551615,"total":18446744073709551615})"),
            std::string::npos);
}

TEST(UpdateStatusDto, ACheckTimePastTheCalendarIsCapped) {
  Machine machine;
  machine.state = UpdateState::Idle{};
  // Zero is a real time, not a missing one, so it gives the first second of 1970 instead of null.
  machine.last_checked = 0;
  EXPECT_EQ(ipc::dto::update_status_dto(machine, true).last_checked, "1970-01-01T00:00:00Z");
  // Twice the signed range: a plain cast would turn it into -1, one second before 1970. The
  // expected text is that of the largest signed value.
  machine.last_checked = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(ipc::dto::update_status_dto(machine, true).last_checked,
            activity::iso_utc(std::numeric_limits<std::int64_t>::max()));
}

}  // namespace
