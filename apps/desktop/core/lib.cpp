#include "lib.hpp"

#include <csignal>
#include <atomic>
#include <chrono>
#include <thread>

#include "logging.hpp"

namespace morvel {
namespace {

std::atomic<bool> stop_requested{false};

void on_signal(int) { stop_requested.store(true); }

}  // namespace

int run(int /*argc*/, char** /*argv*/) {
  logging::install();
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  logging::info("lib", "morvel companion started");
  while (!stop_requested.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  logging::info("lib", "morvel companion stopped");
  return 0;
}

}  // namespace morvel
