/*
 * Checks the line parser on its own, then the stream state that builds on it. The parser cases
 * pair a raw line with the kind and view it must give, covering tracks, empty payloads, skipped
 * lines and broken ones. The stream tests feed lines at made-up times and ask for the view at
 * chosen moments, so the grace is checked to the millisecond without sleeping.
 */
#include "platform/macos/stream.hpp"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

namespace platform::macos::media {
namespace {

using namespace std::chrono_literals;
using morvel_model::desk::MediaStatus;
using Kind = AdapterLine::Kind;

TEST(AdapterLine, EveryShapeOfLine) {
  struct Case {
    std::string line;
    Kind kind;
    View view;
  };
  // Kinds other than a track must leave the view at its default.
  const View none{};
  // Among the broken lines, one lacks its last closing brace and one holds the byte FF, which is
  // not UTF-8. A number for "playing" ends the stream too, because only a JSON boolean is
  // accepted.
  const Case cases[] = {
      // Tracks: title and artist as given; missing or not text counts as empty.
      {R"({"type":"data","payload":{"playing":true,"title":"Song","artist":"Band"}})", Kind::Track,
       {MediaStatus::Playing, NowPlaying{"Song", "Band"}}},
      {R"({"type":"data","diff":false,"payload":{"playing":false,"title":"Song"}})", Kind::Track,
       {MediaStatus::Paused, NowPlaying{"Song", ""}}},
      {R"({"type":"data","payload":{"playing":true,"title":7,"artist":"Band"}})", Kind::Track,
       {MediaStatus::Playing, NowPlaying{"", "Band"}}},
      {R"({"type":"data","payload":{"playing":false,"title":"","artist":""}})", Kind::Track,
       {MediaStatus::Paused, std::nullopt}},
      {R"({"payload":{"playing":true,"title":"Ünïcödé ♫"},"type":"data"})", Kind::Track,
       {MediaStatus::Playing, NowPlaying{"Ünïcödé ♫", ""}}},
      // A key given twice keeps its last value.
      {R"({"type":"data","payload":{"playing":true,"playing":false,"title":"T"}})", Kind::Track,
       {MediaStatus::Paused, NowPlaying{"T", ""}}},
      // Nothing playing.
      {R"({"type":"data","payload":{}})", Kind::Empty, none},
      // Not data: skipped.
      {R"({"type":"status","payload":"x"})", Kind::Skip, none},
      {R"({"type":7,"payload":{}})", Kind::Skip, none},
      {R"({"payload":{"playing":true}})", Kind::Skip, none},
      {R"([1,2,3])", Kind::Skip, none},
      {R"("data")", Kind::Skip, none},
      {R"(42)", Kind::Skip, none},
      // Broken: the stream ends.
      {"not json", Kind::End, none},
      {"", Kind::End, none},
      {R"({"type":"data","payload":{"playing":true})", Kind::End, none},
      {"\xEF\xBB\xBF{\"type\":\"data\",\"payload\":{}}", Kind::End, none},
      {"{\"type\":\"data\",\"payload\":{\"playing\":true,\"title\":\"\xFF\"}}", Kind::End, none},
      {R"({"type":"data"})", Kind::End, none},
      {R"({"type":"data","payload":null})", Kind::End, none},
      {R"({"type":"data","payload":[]})", Kind::End, none},
      {R"({"type":"data","payload":{"title":"Song"}})", Kind::End, none},
      {R"({"type":"data","payload":{"playing":"yes","title":"Song"}})", Kind::End, none},
      {R"({"type":"data","payload":{"playing":1}})", Kind::End, none},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_adapter_line(c.line);
    // The line is printed on failure, since the cases share one loop.
    EXPECT_EQ(parsed.kind, c.kind) << c.line;
    EXPECT_EQ(parsed.view, c.view) << c.line;
  }
}

TEST(AdapterLine, ALongLineIsReadWhole) {
  const std::string title(100000, 'x');
  // The raw string stops right after the opening quote of the title; the last piece closes that
  // quote and both objects.
  const auto parsed = parse_adapter_line(R"({"type":"data","payload":{"playing":true,"title":")" + title + "\"}}");
  // Asserted, not expected: the title below is read through an optional that only a track fills.
  ASSERT_EQ(parsed.kind, Kind::Track);
  ASSERT_TRUE(parsed.view.now_playing.has_value());
  EXPECT_EQ(parsed.view.now_playing->title, title);
}

// Gives each test a fresh state with a grace of 1000 ms, and lines for two tracks and an empty
// payload.
class Stream : public ::testing::Test {
 protected:
  // Offsets count from the clock type's zero point, so no real clock is read.
  base::clock::SteadyTime at(std::chrono::milliseconds offset) const { return base::clock::SteadyTime{} + offset; }
  StreamState state{1000ms};
  const std::string song = R"({"type":"data","payload":{"playing":true,"title":"Song","artist":"Band"}})";
  const std::string other = R"({"type":"data","payload":{"playing":false,"title":"Other","artist":""}})";
  const std::string empty = R"({"type":"data","payload":{}})";
  const View song_view{MediaStatus::Playing, NowPlaying{"Song", "Band"}};
};

TEST_F(Stream, StartsWithNothingAndFollowsTheTracks) {
  // Before the first line the view is the default one, not stopped.
  EXPECT_EQ(state.view(at(0ms)), View{});
  ASSERT_TRUE(state.take(song, at(10ms)));
  EXPECT_EQ(state.view(at(10ms)), song_view);
  // A skipped line returns true: the stream goes on and the song stays.
  ASSERT_TRUE(state.take(R"({"type":"other"})", at(20ms)));
  EXPECT_EQ(state.view(at(20ms)), song_view);
  ASSERT_TRUE(state.take(other, at(30ms)));
  EXPECT_EQ(state.view(at(30ms)), (View{MediaStatus::Paused, NowPlaying{"Other", ""}}));
  // Text that is not JSON makes take return false, which tells the caller to end the stream.
  EXPECT_FALSE(state.take("garbage", at(40ms)));
}

TEST_F(Stream, AShortEmptyPayloadKeepsTheTrackShowing) {
  ASSERT_TRUE(state.take(song, at(0ms)));
  ASSERT_TRUE(state.take(empty, at(100ms)));
  EXPECT_EQ(state.view(at(100ms)), song_view);
  // Another empty line does not restart the grace.
  ASSERT_TRUE(state.take(empty, at(500ms)));
  // 500 ms after the first empty payload, still inside the grace.
  EXPECT_EQ(state.view(at(600ms)), song_view);
  ASSERT_TRUE(state.take(song, at(600ms)));
  // This is 1400 ms after the first empty payload, so the song shows only because the track at 600
  // ms cleared the empty time.
  EXPECT_EQ(state.view(at(1500ms)), song_view);
}

TEST_F(Stream, AnEmptyPayloadThatLastsTheGraceShowsStopped) {
  ASSERT_TRUE(state.take(song, at(0ms)));
  ASSERT_TRUE(state.take(empty, at(100ms)));
  // 999 ms have passed, one short of the grace.
  EXPECT_EQ(state.view(at(1099ms)), song_view);
  ASSERT_TRUE(state.take(empty, at(1000ms)));  // the grace still counts from the first
  const View stopped{MediaStatus::Stopped, std::nullopt};
  // Exactly 1000 ms after the first empty payload: the grace is over when it is reached, not only
  // when it is passed. Counted from the second one, just 100 ms would have passed.
  EXPECT_EQ(state.view(at(1100ms)), stopped);
  // Asking again must not bring the song back or fall to the default view.
  EXPECT_EQ(state.view(at(1200ms)), stopped);
  // A track ends the empty time.
  ASSERT_TRUE(state.take(other, at(1300ms)));
  EXPECT_EQ(state.view(at(1300ms)), (View{MediaStatus::Paused, NowPlaying{"Other", ""}}));
}

}  // namespace
}  // namespace platform::macos::media
