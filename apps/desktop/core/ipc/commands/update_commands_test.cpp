#include "ipc/commands/update_commands.hpp"

#include <gtest/gtest.h>

#include "ipc/commands/dispatch_fixture.hpp"
#include "updater/updates.hpp"

namespace ipc::commands {
namespace {

using testing::DispatchFixture;

constexpr std::string_view UNSUPPORTED =
    R"({"state":"unsupported","reason":null,"currentVersion":"0.3.1","lastChecked":null,"autoCheck":true,"update":null,"progress":null})";

TEST(UpdateCommands, ThisBuildAnswersWithTheUnsupportedStatus) {
  struct Case {
    const char* command;
    std::expected<std::string, std::string> answer;
  };
  const std::vector<Case> cases{
      {"get_update_status", std::string(UNSUPPORTED)},
      {"check_for_updates", std::string(UNSUPPORTED)},
      {"install_update", std::unexpected(std::string("There is no update to install."))},
  };
  DispatchFixture fixture;
  updater::start(fixture.shell, updater::policy::Availability{updater::policy::Availability::Unsupported{}},
                 std::make_shared<std::atomic<bool>>(false), true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto answer = fixture.call(c.command);
    if (c.answer) {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(answer->dump(), *c.answer);
    } else {
      EXPECT_EQ(answer, std::unexpected(c.answer.error()));
    }
  }
}

TEST(UpdateCommands, BeforeTheUpdaterStartsACheckIsNotAvailable) {
  DispatchFixture fixture;
  EXPECT_EQ(fixture.call("check_for_updates"), std::unexpected(std::string(updater::NOT_AVAILABLE)));
  auto status = fixture.call("get_update_status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->dump(), UNSUPPORTED);
}

}  // namespace
}  // namespace ipc::commands
