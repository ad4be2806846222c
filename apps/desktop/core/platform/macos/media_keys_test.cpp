#include "platform/macos/media_keys.hpp"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "platform/hostsim/tool_world.hpp"
#include "platform/macos/adapter_fixture.hpp"
#include "platform/tools.hpp"
#include "support/children.hpp"

namespace platform::macos::media_keys {
namespace {

using namespace std::chrono_literals;
using media::AdapterDirOverride;
using media::AdapterFolder;

TEST(PerlAdapter, KeysAndTheirCommandCodes) {
  EXPECT_EQ(adapter_code(MediaKey::PlayPause), 2);
  EXPECT_EQ(adapter_code(MediaKey::PreviousTrack), 5);
  EXPECT_EQ(adapter_code(MediaKey::NextTrack), 4);
}

TEST(PerlAdapter, WithoutAnAdapterFolderTheKeyFallsBack) {
  AdapterDirOverride none(std::nullopt);
  EXPECT_EQ(PerlAdapter().send(MediaKey::PlayPause, 2s), AdapterOutcome::Fallback);
}

TEST(PerlAdapter, TheBuiltAdapterHandsTheKeyToTheSimulatedMac) {
  hostsim::ToolWorld world;
  EXPECT_EQ(PerlAdapter().send(MediaKey::NextTrack, 2s), AdapterOutcome::Sent);
  EXPECT_EQ(PerlAdapter().send(MediaKey::PreviousTrack, 2s), AdapterOutcome::Sent);
  EXPECT_EQ(world.calls(), (std::vector<std::vector<std::string>>{{"mediaremote-adapter", "send", "4"},
                                                                  {"mediaremote-adapter", "send", "5"}}));
  // A system that refuses the command.
  world.set_exit_status(hostsim::Tool::MediaRemoteAdapter, 1);
  EXPECT_EQ(PerlAdapter().send(MediaKey::PlayPause, 2s), AdapterOutcome::Fallback);
}

TEST_F(AdapterFolder, TheSendCommandLineAndEnvironment) {
  write_adapter(R"(
    record("args", join("|", @ARGV));
    record("env", join("|", map { "$_=$ENV{$_}" } sort keys %ENV));
    exit 0;
  )");
  EXPECT_EQ(PerlAdapter().send(MediaKey::PlayPause, 2s), AdapterOutcome::Sent);
  EXPECT_EQ(wait_for_record("args"), dir().string() + "/MediaRemoteAdapter.framework|send|2");
  EXPECT_EQ(wait_for_record("env"), "PATH=/usr/bin:/bin");
}

TEST_F(AdapterFolder, EndingsOfTheSenderAndWhatTheyMean) {
  struct Case {
    const char* body;
    AdapterOutcome outcome;
  };
  const Case cases[] = {
      {"exit 0;", AdapterOutcome::Sent},
      {"exit 1;", AdapterOutcome::Fallback},
      {"die 'no such command';", AdapterOutcome::Fallback},
      {"kill 'KILL', $$;", AdapterOutcome::Fallback},
  };
  for (const Case& c : cases) {
    write_adapter(c.body);
    EXPECT_EQ(PerlAdapter().send(MediaKey::PlayPause, 2s), c.outcome) << c.body;
  }
}

TEST_F(AdapterFolder, AnAdapterThatHangsIsEndedAtTheLimitAndTheKeyIsUnconfirmed) {
  write_adapter(R"(record("pid", $$); sleep 1 while 1;)");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(PerlAdapter().send(MediaKey::PlayPause, 300ms), AdapterOutcome::Failed);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 2s);
  EXPECT_TRUE(test_support::ends_within(std::stoi(wait_for_record("pid")), 100ms));
  EXPECT_TRUE(test_support::no_child_left());
}

TEST_F(AdapterFolder, AnInterpreterThatCannotStartFallsBack) {
  write_adapter("exit 0;");
  tools::Override perl(tools::PERL, (dir() / "no-perl-here").string());
  EXPECT_EQ(PerlAdapter().send(MediaKey::PlayPause, 2s), AdapterOutcome::Fallback);
}

}  // namespace
}  // namespace platform::macos::media_keys
