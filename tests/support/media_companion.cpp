// A companion cut down to its now-playing service, for the test that kills it
// outright: it runs the service with the adapter of the folder given (checks
// and retries in milliseconds) and waits until it is killed.
//
//   morvel-media-companion <adapter folder>

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "platform/macos/adapter.hpp"
#include "platform/macos/media.hpp"

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  if (argc != 2) {
    std::fprintf(stderr, "usage: morvel-media-companion <adapter folder>\n");
    return 2;
  }
  platform::macos::media::AdapterDirOverride folder{std::filesystem::path(argv[1])};
  platform::macos::media::Timings timings;
  timings.first_backoff = 20ms;
  timings.step = 5ms;
  platform::macos::media::MacMediaObserver service(
      platform::macos::media::Options{.timings = timings, .running_app_ids = {}});
  for (;;) ::pause();
}
