// Arbitrary bytes as now-playing adapter output, split into lines as the
// reader splits them: no line may crash the parser, a track always has a
// status, and the stream's view is always one the service may publish.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/macos/stream.hpp"

namespace {

using morvel_model::desk::MediaStatus;
using platform::macos::media::AdapterLine;
using platform::macos::media::StreamState;
using platform::macos::media::View;

void require(bool condition) {
  if (!condition) __builtin_trap();
}

void check_view(const View& view) {
  if (view.now_playing) require(!view.now_playing->title.empty() || !view.now_playing->artist.empty());
  if (view.status == MediaStatus::Stopped) require(!view.now_playing);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  StreamState state(std::chrono::milliseconds(1000));
  base::clock::SteadyTime now{};
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);

    const auto parsed = platform::macos::media::parse_adapter_line(line);
    if (parsed.kind == AdapterLine::Kind::Track) {
      require(parsed.view.status == MediaStatus::Playing || parsed.view.status == MediaStatus::Paused);
    } else {
      require(parsed.view == View{});
    }
    check_view(parsed.view);
    now += std::chrono::milliseconds(400);
    if (!state.take(line, now)) break;
    check_view(state.view(now));
  }
  return 0;
}
