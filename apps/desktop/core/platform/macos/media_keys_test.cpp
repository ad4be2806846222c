/*
 * Sends media keys through PerlAdapter and checks what reaches the adapter process and how its
 * ending becomes an AdapterOutcome. The fixture tests first write a small Perl body into a folder,
 * then let send run it and read back what the body left with record. Exit status 0 gives Sent; a
 * nonzero exit, death by signal or an interpreter that does not start gives Fallback; a run cut
 * off at the time limit gives Failed.
 */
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
  EXPECT_EQ(PerlAdapter().send(MediaKey::PlayPause, 30s), AdapterOutcome::Fallback);
}

TEST(PerlAdapter, TheBuiltAdapterHandsTheKeyToTheSimulatedMac) {
  hostsim::ToolWorld world;
  EXPECT_EQ(PerlAdapter().send(MediaKey::NextTrack, 30s), AdapterOutcome::Sent);
  EXPECT_EQ(PerlAdapter().send(MediaKey::PreviousTrack, 30s), AdapterOutcome::Sent);
  // Both sends used separate PerlAdapter objects, yet the world lists their calls in order, with
  // the codes passed as text: NextTrack as 4, PreviousTrack as 5.
  EXPECT_EQ(world.calls(), (std::vector<std::vector<std::string>>{{"mediaremote-adapter", "send", "4"},
                                                                  {"mediaremote-adapter", "send", "5"}}));
  // A system that refuses the command.
  world.set_exit_status(hostsim::Tool::MediaRemoteAdapter, 1);
  EXPECT_EQ(PerlAdapter().send(MediaKey::PlayPause, 30s), AdapterOutcome::Fallback);
}

TEST_F(AdapterFolder, TheSendCommandLineAndEnvironment) {
  write_adapter(R"(
    record("args", join("|", @ARGV));
    record("env", join("|", map { "$_=$ENV{$_}" } sort keys %ENV));
    exit 0;
  )");
  EXPECT_EQ(PerlAdapter().send(MediaKey::PlayPause, 30s), AdapterOutcome::Sent);
  EXPECT_EQ(wait_for_record("args"), dir().string() + "/MediaRemoteAdapter.framework|send|2");
  // The whole environment is compared, so a variable inherited from the test process would show up
  // here.
  EXPECT_EQ(wait_for_record("env"), "PATH=/usr/bin:/bin");
}

TEST_F(AdapterFolder, EndingsOfTheSenderAndWhatTheyMean) {
  struct Case {
    const char* body;
    AdapterOutcome outcome;
  };
  // In the last body `$$` is the script's own process id: it dies by a signal and leaves no exit
  // status.
  const Case cases[] = {
      {"exit 0;", AdapterOutcome::Sent},
      {"exit 1;", AdapterOutcome::Fallback},
      {"die 'no such command';", AdapterOutcome::Fallback},
      {"kill 'KILL', $$;", AdapterOutcome::Fallback},
  };
  for (const Case& c : cases) {
    write_adapter(c.body);
    EXPECT_EQ(PerlAdapter().send(MediaKey::PlayPause, 30s), c.outcome) << c.body;
  }
}

TEST_F(AdapterFolder, AnAdapterThatHangsIsEndedAtTheLimitAndTheKeyIsUnconfirmed) {
  // The pid is recorded before the endless loop, so it can still be read once send has given up.
  write_adapter(R"(record("pid", $$); sleep 1 while 1;)");
  // Long enough for a loaded machine to start the adapter, which never ends
  // by itself: the call's return is the limit's doing.
  constexpr auto LIMIT = 3s;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(PerlAdapter().send(MediaKey::PlayPause, LIMIT), AdapterOutcome::Failed);
  EXPECT_GE(std::chrono::steady_clock::now() - start, LIMIT);
  const auto pid = wait_for_record("pid");
  ASSERT_FALSE(pid.empty()) << "the adapter never started";
  // Ending the process is not enough: it must also be reaped, which the next check covers.
  EXPECT_TRUE(test_support::ends_within(std::stoi(pid), 30s));
  EXPECT_TRUE(test_support::no_child_left());
}

TEST_F(AdapterFolder, AnInterpreterThatCannotStartFallsBack) {
  write_adapter("exit 0;");
  // The adapter itself is in place and would exit 0, so only the interpreter's path can cause the
  // fallback.
  tools::Override perl(tools::PERL, (dir() / "no-perl-here").string());
  EXPECT_EQ(PerlAdapter().send(MediaKey::PlayPause, 30s), AdapterOutcome::Fallback);
}

}  // namespace
}  // namespace platform::macos::media_keys
