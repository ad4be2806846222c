/*
 * Runs MacMediaObserver with scripted adapters, simulated players and short timings, and watches
 * the view it publishes. The service first runs the adapter as a check, then as a stream whose
 * JSON lines set the view. When the check fails or the stream ends, it logs a warning with the
 * wait before the next try and asks the running players through osascript. Tests prepare the
 * adapter or the world before starting the service, since its thread begins at once, and then poll
 * the view and the captured log.
 */
#include "platform/macos/media.hpp"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/logging.hpp"
#include "platform/hostsim/testing.hpp"
#include "platform/hostsim/tool_world.hpp"
#include "platform/macos/adapter_fixture.hpp"
#include "support/children.hpp"
#include "support/patience.hpp"

namespace platform::macos::media {
namespace {

using namespace std::chrono_literals;
using morvel_model::desk::MediaStatus;

// These texts select log records by their message. If the service's wording changed, waits for a
// retry would time out, while checks that nothing was logged would pass without testing anything.
constexpr const char* UNAVAILABLE = "now-playing adapter unavailable; observing Spotify/Music via AppleScript";
constexpr const char* STREAMING = "now-playing adapter streaming";

// The service's rules in milliseconds instead of seconds; no child of its
// runs out its limit on a loaded machine.
Timings fast() {
  // Doubling from 20ms gives waits of 20, 40, 80 and 160ms, after which the cap holds them at
  // 160ms. The grace of 300ms lies between the two gaps tried in the empty-payload test.
  return Timings{.first_backoff = 20ms,
                 .max_backoff = 160ms,
                 .long_stream = 60s,
                 .check_limit = test_support::PATIENCE,
                 .poll_limit = test_support::PATIENCE,
                 .poll_period = 10ms,
                 .step = 5ms,
                 .empty_grace = 300ms};
}

using test_support::eventually;

// Collects the announced waits in log order; their number tells a test how often the adapter has
// failed so far. Level and target are checked on each call, also when called from inside a polling
// condition.
std::vector<std::string> retries(const base::logging::Capture& capture) {
  std::vector<std::string> values;
  for (const auto& record : capture.with_message(UNAVAILABLE)) {
    EXPECT_EQ(record.level, base::logging::Level::Warn);
    EXPECT_EQ(record.target, "platform::macos::media");
    for (const auto& [key, value] : record.fields) {
      if (key == "retry_in") values.push_back(value);
    }
  }
  return values;
}

// Linux lists one entry per live thread here, and comm holds its name. A thread that ends between
// the listing and the read yields no line and is skipped.
std::set<std::string> thread_names() {
  std::set<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) names.insert(name);
  }
  return names;
}

const std::string SONG = R"({"type":"data","payload":{"playing":true,"title":"Song","artist":"Band"}})";
const std::string OTHER = R"({"type":"data","payload":{"playing":false,"title":"Other","artist":""}})";
const std::string EMPTY = R"({"type":"data","payload":{}})";
const View SONG_VIEW{MediaStatus::Playing, NowPlaying{"Song", "Band"}};
// A title with playing false means Paused, not Stopped, and an empty artist is kept because the
// title is not empty.
const View OTHER_VIEW{MediaStatus::Paused, NowPlaying{"Other", ""}};

// A Perl statement that prints the JSON text as one line.
std::string line(const std::string& json) { return "print q(" + json + "), \"\\n\";\n"; }

class MediaService : public AdapterFolder {
 protected:
  // Writes an adapter whose check passes and whose stream runs `stream`.
  void stream_adapter(const std::string& stream) const {
    // One script serves both runs and tells them apart by `$mode`. Only the stream run gets as far
    // as recording its pid, so a test that reads it gets the streaming process and not the
    // finished check.
    write_adapter("if ($mode eq 'check') { exit 0 }\nrecord('pid', $$);\n" + stream);
  }

  // With the default empty list no player counts as running, so whatever the view shows comes from
  // the stream.
  std::unique_ptr<MacMediaObserver> start(Timings timings = fast(), std::vector<std::string> running = {}) {
    // The service calls this from its own thread, so the counter is atomic, and the function
    // shares ownership of it rather than pointing into the fixture.
    auto running_app_ids = [running, looks = looks_] {
      ++*looks;
      return running;
    };
    return std::make_unique<MacMediaObserver>(Options{.timings = timings, .running_app_ids = running_app_ids});
  }

  // How often the fallback has looked for running players: each poll looks
  // once, before it asks them, and publishes what they said before the
  // next poll looks.
  std::shared_ptr<std::atomic<int>> looks_ = std::make_shared<std::atomic<int>>(0);

  // Every distinct view seen while `condition` is awaited, in order.
  std::vector<View> views_until(const MacMediaObserver& service, const std::function<bool()>& condition,
                                std::chrono::milliseconds limit = test_support::PATIENCE) {
    // Repeats are dropped only next to each other: A, A, B, A is kept as A, B, A. A view that
    // comes and goes between two polls is missed, so a test must make the states it expects last.
    std::vector<View> seen;
    const auto note = [&](const View& now) {
      if (seen.empty() || seen.back() != now) seen.push_back(now);
    };
    const bool met = eventually([&] {
      note(service.view());
      return condition();
    }, limit);
    // The condition reads the view once more, and may hold only on that read:
    // the view that made it hold is the last one seen.
    if (met) note(service.view());
    return seen;
  }

};

TEST_F(MediaService, WithoutAnAdapterThePlayersAreAskedAtOnceAndTheAdapterRetriedWithBackOff) {
  base::logging::Capture capture;
  AdapterDirOverride none(std::nullopt);
  hostsim::ToolWorld world;
  world.set_player("com.spotify.client", {"paused", "A", "Band A"});
  world.set_player("com.apple.Music", {"playing", "B", "Band B"});
  const auto start_time = std::chrono::steady_clock::now();
  // Spotify comes first but is paused, so the playing Music must win. The running list spells
  // Music's id in lower case, unlike the simulated player, and it must still be matched.
  auto service = start(fast(), {"com.apple.finder", "com.spotify.client", "com.apple.music"});
  ASSERT_TRUE(eventually([&] { return service->view() == View{MediaStatus::Playing, NowPlaying{"B", "Band B"}}; }));
  ASSERT_TRUE(eventually([&] { return retries(capture).size() >= 6; }));
  // Six warnings have five finished waits between them: 20 + 40 + 80 + 160 + 160 = 460ms. The wait
  // announced by the sixth may still be running, so it is not counted.
  EXPECT_GE(std::chrono::steady_clock::now() - start_time, 20ms + 40ms + 80ms + 160ms + 160ms);
  service.reset();
  const auto values = retries(capture);
  // Only the first six are compared, since further retries may have been logged before the service
  // stopped.
  EXPECT_EQ(std::vector<std::string>(values.begin(), values.begin() + 6),
            (std::vector<std::string>{"20ms", "40ms", "80ms", "160ms", "160ms", "160ms"}));
  const auto calls = world.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0][0], "osascript");
  EXPECT_TRUE(capture.with_message(STREAMING).empty());
}

class MediaServiceOnTheWorkspace : public hostsim::SimulatedMacTest {};

TEST_F(MediaServiceOnTheWorkspace, TheFallbackAsksThePlayersTheWorkspaceListsAsRunning) {
  AdapterDirOverride none(std::nullopt);
  hostsim::ToolWorld world;
  world.set_player("com.spotify.client", {"playing", "A", "Band A"});
  world.set_player("com.apple.Music", {"playing", "B", "Band B"});
  // Spotify plays but is not running as far as the workspace knows.
  hostsim::sim().set_running_apps({{"com.apple.finder", "Finder"}, {"com.apple.Music", "Music"}}, 0);
  // running_app_ids stays unset, which makes the service take the running applications from the
  // workspace.
  Options options;
  options.timings = fast();
  {
    MacMediaObserver service(options);
    EXPECT_TRUE(eventually([&] { return service.view() == View{MediaStatus::Playing, NowPlaying{"B", "Band B"}}; }));
  }
  const auto calls = world.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0][0], "osascript");
  // The script handed to osascript must not even name Spotify: in AppleScript, addressing an
  // application that is not running can launch it.
  EXPECT_EQ(calls[0][2].find("Spotify"), std::string::npos);
}

TEST_F(MediaService, TheRealTimingsBackOffFromTwoSecondsToAMinute) {
  // The other service tests run on fast(), so a changed default would show up only here.
  const Timings real;
  EXPECT_EQ(real.first_backoff, 2s);
  EXPECT_EQ(real.max_backoff, 60s);
  EXPECT_EQ(real.long_stream, 60s);
  EXPECT_EQ(real.check_limit, 10s);
  EXPECT_EQ(real.poll_limit, 3s);
  EXPECT_EQ(real.poll_period, 1s);
  EXPECT_EQ(real.step, 100ms);
  EXPECT_EQ(real.empty_grace, 1s);
}

TEST_F(MediaService, TheFallbackShowsNothingForStoppedOrFailingPlayers) {
  AdapterDirOverride none(std::nullopt);
  struct Case {
    const char* name;
    std::function<void(hostsim::ToolWorld&)> set_up;
    std::vector<std::string> running;
  };
  // The cases stop the track at different points: the player answers "stopped", osascript exits
  // with 1, or Music plays but is missing from the running list and is not asked.
  const Case cases[] = {
      {"only Spotify, stopped",
       [](hostsim::ToolWorld& w) { w.set_player("com.spotify.client", {"stopped", "A", "B"}); },
       {"com.spotify.client"}},
      {"osascript fails",
       [](hostsim::ToolWorld& w) {
         w.set_player("com.apple.Music", {"playing", "B", "Band B"});
         w.set_exit_status(hostsim::Tool::Osascript, 1);
       },
       {"com.apple.music"}},
      {"no player runs", [](hostsim::ToolWorld& w) { w.set_player("com.apple.Music", {"playing", "B", ""}); },
       {"com.apple.finder"}},
  };
  for (const Case& c : cases) {
    // Capture and world are new for each case; otherwise a warning or call left by the previous
    // one would satisfy the waits below at once.
    base::logging::Capture capture;
    hostsim::ToolWorld world;
    c.set_up(world);
    auto service = start(fast(), c.running);
    ASSERT_TRUE(eventually([&] { return !retries(capture).empty(); })) << c.name;
    // A running player is asked (a child process, slow on a loaded machine);
    // what it answers then shows nothing.
    const bool asks = std::string(c.name) != "no player runs";
    if (asks) {
      EXPECT_TRUE(eventually([&] { return !world.calls().empty(); })) << c.name;
    }
    // Two more looks: the poll under way (or the one after it) has published.
    const int looked = looks_->load();
    // The counter runs on across cases, so only its increase matters. Read at 7, it must reach 9:
    // by look 9, the poll that began with look 8 has published its result.
    EXPECT_TRUE(eventually([&] { return looks_->load() >= looked + 2; })) << c.name;
    EXPECT_EQ(service->view(), View{}) << c.name;
    service.reset();
    // Compared after the service has stopped, so no late call can slip in: osascript ran exactly
    // in the cases where a player was listed as running.
    EXPECT_EQ(world.calls().empty(), !asks) << c.name;
  }
}

TEST_F(MediaService, TheStreamShowsTracksUnderNamedThreadsAndDroppingTheServiceEndsTheAdapter) {
  base::logging::Capture capture;
  // The endless sleep keeps the stream open after one line, so the adapter ends only if the
  // service ends it.
  stream_adapter(line(SONG) + "sleep 1 while 1;");
  auto service = start();
  ASSERT_TRUE(eventually([&] { return service->view() == SONG_VIEW; }));
  EXPECT_EQ(service->status(), MediaStatus::Playing);
  EXPECT_EQ(service->now_playing(), (NowPlaying{"Song", "Band"}));
  const auto names = thread_names();
  EXPECT_TRUE(names.contains("morvel-media"));
  EXPECT_TRUE(names.contains("morvel-media-re"));  // "morvel-media-reader" cut to 15 bytes
  EXPECT_EQ(capture.with_message(STREAMING).size(), 1u);
  EXPECT_TRUE(retries(capture).empty());

  const pid_t adapter = std::stoi(wait_for_record("pid"));
  // The adapter's one child is looked up while the adapter lives; once its parent is dead, it
  // could no longer be found this way.
  const auto watcher = children_of(adapter);
  ASSERT_EQ(watcher.size(), 1u);
  service.reset();
  EXPECT_TRUE(test_support::ends_within(adapter, 30s));
  EXPECT_TRUE(test_support::ends_within(watcher[0], 30s));
  EXPECT_FALSE(thread_names().contains("morvel-media-re"));
  EXPECT_TRUE(test_support::no_child_left());
}

TEST_F(MediaService, LinesLongerThanTheReadBufferArriveWholeAndCrLfEndedLinesCount) {
  // A title of 100 000 bytes, written in pieces, then a line ended by CR LF.
  stream_adapter(R"(
    my $title = 'x' x 100000;
    my $text = qq({"type":"data","payload":{"playing":true,"title":"$title"}}\n);
    while (length $text) { print substr($text, 0, 3000, ''); select(undef, undef, undef, 0.002); }
    await_go();
    print qq({"type":"data","payload":{"playing":false,"title":"Other"}}\r\n);
    sleep 1 while 1;
  )");
  auto service = start();
  // The payload has no artist field, which counts as an empty artist.
  const View long_view{MediaStatus::Playing, NowPlaying{std::string(100000, 'x'), ""}};
  // Waits for any status instead of the expected view, so a track made from part of the line would
  // be caught. The text is a little over 100,000 bytes, so pieces of 3000 make 34 prints before
  // the line is complete.
  const auto seen = views_until(*service, [&] { return service->view().status.has_value(); });
  EXPECT_EQ(seen.back(), long_view);  // never a piece of it
  go();
  EXPECT_TRUE(eventually([&] { return service->view() == OTHER_VIEW; }));
}

TEST_F(MediaService, AShortEmptyPayloadKeepsTheTrackAndALongOneShowsStopped) {
  struct Case {
    const char* name;
    const char* gap;
    bool stopped_seen;
  };
  const View stopped{MediaStatus::Stopped, std::nullopt};
  // Against the grace of 300ms, 0.03s is ten times shorter and 1.0s more than three times longer,
  // which leaves room for delays on both sides.
  const Case cases[] = {
      {"short", "0.03", false},
      {"long", "1.0", true},
  };
  for (const Case& c : cases) {
    // Clears the signal of the previous case; otherwise the adapter would run straight past
    // await_go, perhaps before the first track was seen.
    reset_go();
    stream_adapter(line(SONG) + "await_go();\n" + line(EMPTY) + "select(undef, undef, undef, " + c.gap + ");\n" +
                   line(OTHER) + "sleep 1 while 1;");
    auto service = start();
    ASSERT_TRUE(eventually([&] { return service->view() == SONG_VIEW; })) << c.name;
    go();
    auto seen = views_until(*service, [&] { return service->view() == OTHER_VIEW; });
    if (c.stopped_seen) {
      // The track until the grace is over, then stopped until the next track.
      EXPECT_EQ(seen, (std::vector<View>{SONG_VIEW, stopped, OTHER_VIEW})) << c.name;
    } else {
      // The next track arrives within the grace, so the empty payload leaves no trace in the view.
      EXPECT_EQ(seen, (std::vector<View>{SONG_VIEW, OTHER_VIEW})) << c.name;
    }
    service.reset();
    std::filesystem::remove(dir() / "pid");
  }
}

TEST_F(MediaService, BrokenOrEndingOutputEndsTheStreamAndFallsBackWithTheCurrentBackOff) {
  struct Case {
    const char* name;
    std::string after_song;
    bool adapter_left_running;
  };
  // In the first two cases the process stays alive after its bad line, so the service has to end
  // it. A payload with a title but no playing breaks the stream, whereas a wholly empty payload is
  // valid and only starts the grace.
  const Case cases[] = {
      {"not JSON", "print qq(not json\\n);\nsleep 1 while 1;", true},
      {"payload without playing", line(R"({"type":"data","payload":{"title":"x"}})") + "sleep 1 while 1;", true},
      {"end of output", "exit 0;", false},
      {"killed", "kill 'KILL', $$;", false},
  };
  for (const Case& c : cases) {
    base::logging::Capture log;
    reset_go();
    stream_adapter(line(SONG) + "await_go();\n" + c.after_song);
    auto service = start();
    ASSERT_TRUE(eventually([&] { return service->view() == SONG_VIEW; })) << c.name;
    go();
    ASSERT_TRUE(eventually([&] { return !retries(log).empty(); })) << c.name;
    // Nothing once the stream has ended (and no player runs).
    EXPECT_EQ(service->view(), View{}) << c.name;
    // The passed check does not use up a step, and the stream ran far less than long_stream, so
    // the wait is still the first one.
    EXPECT_EQ(retries(log)[0], "20ms") << c.name;
    const pid_t adapter = std::stoi(wait_for_record("pid"));
    // Checked before the service is dropped, because giving up a stream must itself end the
    // process.
    EXPECT_TRUE(test_support::ends_within(adapter, 30s)) << c.name;
    service.reset();
    // A leftover record would hand the next case this process's pid instead of its own.
    std::filesystem::remove(dir() / "pid");
  }
}

TEST_F(MediaService, AFailedOrHangingCheckFallsBackWithoutStreaming) {
  struct Case {
    const char* name;
    const char* check;
    std::chrono::milliseconds least;
  };
  const Case cases[] = {
      {"exit 1", "exit 1;", 0ms},
      {"dies", "die 'MediaRemote is not available';", 0ms},
      {"hangs", "record('pid', $$); sleep 1 while 1;", 200ms},
  };
  for (const Case& c : cases) {
    base::logging::Capture log;
    // Each check body exits, dies or hangs, so the last statement is reached only by a run in
    // another mode, that is, if the service streamed despite the failed check.
    write_adapter(std::string("if ($mode eq 'check') { ") + c.check + " }\nrecord('streamed', 1);\n");
    Timings timings = fast();
    timings.check_limit = 200ms;
    const auto start_time = std::chrono::steady_clock::now();
    auto service = start(timings);
    ASSERT_TRUE(eventually([&] { return !retries(log).empty(); })) << c.name;
    // For the hanging check this shows that the 200ms limit was waited out; the other two may fail
    // at once.
    EXPECT_GE(std::chrono::steady_clock::now() - start_time, c.least) << c.name;
    service.reset();
    EXPECT_FALSE(has_record("streamed")) << c.name;
    EXPECT_TRUE(log.with_message(STREAMING).empty()) << c.name;
    // Only the hanging check records a pid, and on a slow machine it may be ended before it gets
    // that far, so the record can be absent.
    if (has_record("pid")) {
      EXPECT_TRUE(test_support::ends_within(std::stoi(wait_for_record("pid")), 30s)) << c.name;
    }
  }
  EXPECT_TRUE(test_support::no_child_left());
}

TEST_F(MediaService, AStreamThatRanLongPutsTheBackOffBackToTheFirst) {
  // A loaded machine makes a stream last longer than its sleep, never
  // shorter: the short one's bound lies far beyond anything load adds.
  struct Case {
    const char* name;
    const char* stream_seconds;
    std::chrono::milliseconds long_stream;
    const char* retry_after_stream;
  };
  // The two failed checks use up 20ms and 40ms. A stream of 0.05s is below its bound of 30s, so
  // the next wait is 80ms; one of 1.5s exceeds its bound of 1s, so the waits start again at 20ms.
  const Case cases[] = {
      {"short stream", "0.05", 30s, "80ms"},
      {"long stream", "1.5", 1s, "20ms"},
  };
  for (const Case& c : cases) {
    base::logging::Capture log;
    // Each check is a new process, so the count lives in a file: runs 1 and 2 exit with 1, run 3
    // with 0. Left over from the previous case, it would let the very first check pass.
    std::filesystem::remove(dir() / "count");
    // The check fails twice, then passes; each stream shows a track for a while and ends.
    write_adapter(std::string(R"(
      my $n = 0;
      if (open(my $in, '<', "$DIR/count")) { $n = <$in>; close $in; }
      if ($mode eq 'check') { $n++; record('count', $n); exit($n >= 3 ? 0 : 1); }
    )") + line(SONG) + "select(undef, undef, undef, " + c.stream_seconds + ");\nexit 0;");
    Timings timings = fast();
    timings.long_stream = c.long_stream;
    auto service = start(timings);
    // The third warning is the one that follows the stream, so its wait shows whether the back-off
    // was reset.
    ASSERT_TRUE(eventually([&] { return retries(log).size() >= 3; })) << c.name;
    service.reset();
    const auto values = retries(log);
    EXPECT_EQ(values[0], "20ms") << c.name;
    EXPECT_EQ(values[1], "40ms") << c.name;
    EXPECT_EQ(values[2], c.retry_after_stream) << c.name;
  }
}

TEST(MediaServiceOnTheSimulatedMac, TheBuiltAdapterStreamsThePlayers) {
  base::logging::Capture capture;
  hostsim::ToolWorld world;
  world.set_player("com.apple.Music", {"playing", "B", "Band B"});
  {
    auto service = std::make_unique<MacMediaObserver>(Options{.timings = fast(), .running_app_ids = {}});
    ASSERT_TRUE(eventually([&] { return service->view() == View{MediaStatus::Playing, NowPlaying{"B", "Band B"}}; }));
    world.set_player("com.apple.Music", {"paused", "B", "Band B"});
    ASSERT_TRUE(eventually([&] { return service->view() == View{MediaStatus::Paused, NowPlaying{"B", "Band B"}}; }));
    world.set_player("com.apple.Music", {"stopped", "", ""});
    ASSERT_TRUE(eventually([&] { return service->view() == View{MediaStatus::Stopped, std::nullopt}; }));
    // Without a warning there was no fallback, so all three views came from the adapter's stream
    // and not from osascript.
    EXPECT_TRUE(retries(capture).empty());
  }
  const auto calls = world.calls();
  ASSERT_GE(calls.size(), 2u);
  // The check comes first, as the command "test", and only then the stream.
  EXPECT_EQ(calls[0], (std::vector<std::string>{"mediaremote-adapter", "test"}));
  EXPECT_EQ(calls[1], (std::vector<std::string>{"mediaremote-adapter", "stream", "--no-diff", "--no-artwork",
                                                "--allow-missing-title"}));
  EXPECT_TRUE(test_support::no_child_left());
}

TEST_F(MediaService, TheAdapterEndsWhenTheCompanionIsKilled) {
  stream_adapter(line(SONG) + "sleep 1 while 1;");
  // The service runs in a separate program here, since the test could not survive killing its own
  // process. The program is given the fixture's folder, where the adapter's pid record then
  // appears.
  process::Command companion;
  companion.program = std::string(MORVEL_BUILD_DIR) + "/tests/support/morvel-media-companion";
  companion.args = {dir().string()};
  auto child = process::spawn(companion);
  ASSERT_TRUE(child) << child.error().text;
  const std::string pid_text = wait_for_record("pid");
  ASSERT_FALSE(pid_text.empty());
  const pid_t adapter = std::stoi(pid_text);
  // Looked up before the kill, while the adapter is certain to be its parent.
  const auto watcher = children_of(adapter);
  ASSERT_EQ(watcher.size(), 1u);

  // Killed outright: no code of the companion runs, only its descriptors close.
  ASSERT_EQ(::kill(child->pid(), SIGKILL), 0);
  const auto status = child->wait();
  ASSERT_TRUE(status);
  // Confirms that the signal ended the companion, so no orderly shutdown can have stopped the
  // adapter.
  EXPECT_EQ(*status, (process::ExitStatus{process::ExitStatus::Kind::Signaled, SIGKILL}));
  // Adapter and watcher are not children of the test, so it cannot wait on them as it did on the
  // companion and instead watches for their end.
  EXPECT_TRUE(test_support::ends_within(adapter, 30s));
  EXPECT_TRUE(test_support::ends_within(watcher[0], 30s));
}

}  // namespace
}  // namespace platform::macos::media
