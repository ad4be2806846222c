// The companion as it is started by hand, driven from outside by the device
// simulator on a pseudo-terminal: the port is given through the environment,
// and the simulated device's knob turn, press and hold come back as the
// general profile's frames.

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include "catalog/catalog.hpp"
#include "device/discovery.hpp"
#include "device/identity.hpp"
#include "platform/process.hpp"
#include "support/device_sim_client.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
namespace process = platform::process;

// This process's environment with a home of its own and the simulator's port.
std::vector<std::string> companion_environment(const std::filesystem::path& home, const std::string& port) {
  std::filesystem::create_directories(home / "run");
  std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    if (text.starts_with("HOME=") || text.starts_with("XDG_") ||
        text.starts_with(std::string(device::discovery::PORTS_VARIABLE) + "=")) {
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
  explicit Drain(process::Child& child) : child_(child) {
    thread_ = std::thread([this] {
      char buffer[4096];
      while (!done_.load()) {
        pollfd entry{child_.stderr_pipe().get(), POLLIN, 0};
        if (::poll(&entry, 1, 50) <= 0) continue;
        if (::read(entry.fd, buffer, sizeof buffer) <= 0) break;
      }
    });
  }
  ~Drain() {
    done_.store(true);
    thread_.join();
  }

 private:
  process::Child& child_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

TEST(DeskFromOutside, TheGeneralProfilesFramesComeBackFromTheRunningCompanion) {
  morvel::test_support::TempDir home;
  const std::string port = (home.path() / "device").string();
  auto started = test_support::DeviceSim::start({"--link", port});
  ASSERT_TRUE(started.has_value()) << started.error();
  auto& sim = *started;
  // A device that says what it is, as a current one does.
  const auto legacy = identity::DeviceIdentity::legacy(catalog::Catalog::embedded());
  ASSERT_TRUE(sim.command("identity " + std::to_string(legacy.product) + " " + std::to_string(legacy.board)));

  auto companion = process::spawn(process::Command{MORVEL_EXECUTABLE, {"--autostart"},
                                                   companion_environment(home.path(), port), process::Stdio::Null,
                                                   process::Stdio::Null, process::Stdio::Pipe});
  ASSERT_TRUE(companion) << companion.error().text;
  {
    Drain drain(*companion);
    ASSERT_TRUE(sim.wait_for("event confirm", 30s)) << "the companion never shook hands";
    ASSERT_TRUE(sim.wait_for("event message ControlLabels", 5s));

    ASSERT_TRUE(sim.command("inputs 1 rotary start step:cw step:cw end"));
    const auto shown = sim.wait_for("event message Presentation", 3s);
    ASSERT_TRUE(shown);
    EXPECT_NE(shown->find("value=54/"), std::string::npos) << *shown;

    ASSERT_TRUE(sim.command("input 2 button:1 press"));
    const auto played = sim.wait_for("event message ActionFeedback kind=1 ", 3s);
    ASSERT_TRUE(played);
    EXPECT_FALSE(played->ends_with("result=4")) << *played;

    ASSERT_TRUE(sim.command("input 3 knob hold"));
    const auto muted = sim.wait_for("event message ActionFeedback kind=2 ", 3s);
    ASSERT_TRUE(muted);
    EXPECT_EQ(*muted, "event message ActionFeedback kind=2 result=1");

    ASSERT_EQ(::kill(companion->pid(), SIGTERM), 0);
    EXPECT_TRUE(sim.wait_for("event goodbye reason=1", 20s)) << "no goodbye on the way out";
  }
  const auto status = companion->wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->success());
  sim.stop();
}

}  // namespace
