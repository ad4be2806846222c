#pragma once

// What the tests that run the companion as a user share: a home of its
// own with the simulated device's port, its log read as it runs, and a
// simulated device that says what it is.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include <fmt/format.h>

#include "catalog/catalog.hpp"
#include "device/discovery.hpp"
#include "device/identity.hpp"
#include "platform/process.hpp"
#include "support/device_sim_client.hpp"

namespace outside {

// How long a wait for what the companion does may last: far more than it
// takes, as a loaded machine may be many times slower.
inline constexpr std::chrono::milliseconds PATIENCE{60'000};

// This process's environment with a home of its own and the simulator's port;
// `replaced` ("NAME=value") takes the place of what this process has.
inline std::vector<std::string> companion_environment(const std::filesystem::path& home, const std::string& port,
                                                      const std::vector<std::string>& replaced = {}) {
  std::filesystem::create_directories(home / "run");
  std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
  const auto is_replaced = [&](std::string_view text) {
    return std::ranges::any_of(replaced, [&](const std::string& entry) {
      return text.starts_with(entry.substr(0, entry.find('=') + 1));
    });
  };
  std::vector<std::string> env(replaced);
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    if (text.starts_with("HOME=") || text.starts_with("XDG_") ||
        text.starts_with(std::string(device::discovery::PORTS_VARIABLE) + "=") || is_replaced(text)) {
      continue;
    }
    env.emplace_back(text);
  }
  env.push_back("HOME=" + home.string());
  env.push_back("XDG_RUNTIME_DIR=" + (home / "run").string());
  env.push_back("XDG_DATA_HOME=" + (home / "data").string());
  env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
  const auto id = device::discovery::default_allowlist().front();
  char ids[16];
  std::snprintf(ids, sizeof ids, "%04X:%04X", id.vendor, id.product);
  env.push_back(std::string(device::discovery::PORTS_VARIABLE) + "=" + port + "=" + ids);
  return env;
}

// Reads the companion's log while it runs, so it never blocks on a full pipe.
class Drain {
 public:
  // `log` stays open while the Drain reads it.
  explicit Drain(int log) : log_(log) {
    thread_ = std::thread([this] {
      char buffer[4096];
      while (!done_.load()) {
        pollfd entry{log_, POLLIN, 0};
        if (::poll(&entry, 1, 50) <= 0) continue;
        const auto got = ::read(entry.fd, buffer, sizeof buffer);
        if (got <= 0) break;
        {
          std::lock_guard lock(mutex_);
          text_.append(buffer, static_cast<std::size_t>(got));
        }
        grew_.notify_all();
      }
    });
  }
  ~Drain() { stop(); }

  // Waits until the log holds `needle`, up to the limit.
  bool shows(std::string_view needle, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return grew_.wait_for(lock, limit, [&] { return text_.find(needle) != std::string::npos; });
  }

  // What it has read so far.
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

  // Stops reading once what is in the pipe now is read (processes the
  // companion started may hold the pipe open past its end); returns all read.
  std::string stop() {
    if (thread_.joinable()) {
      done_.store(true);
      thread_.join();
      char buffer[4096];
      pollfd entry{log_, POLLIN, 0};
      while (::poll(&entry, 1, 0) == 1) {
        const auto got = ::read(log_, buffer, sizeof buffer);
        if (got <= 0) break;
        std::lock_guard lock(mutex_);
        text_.append(buffer, static_cast<std::size_t>(got));
      }
    }
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  int log_;
  std::atomic<bool> done_{false};
  std::mutex mutex_;
  std::condition_variable grew_;
  std::string text_;
  std::thread thread_;
};

// A device that says what it is, as a current one does, on a simulator of
// its own.
inline std::expected<::test_support::DeviceSim, std::string> current_device(const std::string& port) {
  auto started = ::test_support::DeviceSim::start({"--link", port});
  if (!started) return started;
  const auto legacy = identity::DeviceIdentity::legacy(catalog::Catalog::embedded());
  if (auto told = started->command("identity " + std::to_string(legacy.product) + " " + std::to_string(legacy.board));
      !told) {
    return std::unexpected(told.error());
  }
  return started;
}

// How a companion that has ended ended, for a failure's message.
inline std::string how_it_ended(const platform::process::ExitStatus& status) {
  if (status.kind == platform::process::ExitStatus::Kind::Exited) {
    return fmt::format("it exited with status {}", status.value);
  }
  const char* name = sigabbrev_np(status.value);
  return name != nullptr ? fmt::format("it was ended by SIG{}", name)
                         : fmt::format("it was ended by signal {}", status.value);
}

}  // namespace outside
