#pragma once

// An in-process self-update plug-in for tests of the updater: the test says
// what the manifest offers (or how the check fails), which chunks the
// download delivers and whether the signature holds, and reads back what the
// worker asked for. Safe to script and read while the worker's thread uses
// it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/locked.hpp"
#include "updater/plugin.hpp"

namespace test_support {

// What the manifest endpoint says.
struct FakeRelease {
  std::string version;
  std::optional<std::string> notes;
  // The manifest object; "pub_date" is read from it.
  nlohmann::json raw = nlohmann::json::object();
  // The chunk lengths the download delivers, in order, and the total the
  // server announces.
  std::vector<std::uint64_t> chunks{1000};
  std::optional<std::uint64_t> total;
};

class FakeUpdatePlugin final : public updater::plugin::SelfUpdatePlugin {
 public:
  struct Script {
    // None: the manifest offers nothing.
    std::optional<FakeRelease> release;
    // When set, building the updater fails with this text.
    std::optional<std::string> build_error;
    // When set, the check fails with this text.
    std::optional<std::string> check_error;
    std::optional<std::string> download_error;
    // Whether the next signature checks hold; each failure uses one up.
    int bad_signatures = 0;
    std::optional<std::string> install_error;
  };

  // What the worker did, in order.
  struct Record {
    std::vector<std::chrono::seconds> request_timeouts;
    int checks = 0;
    std::vector<std::chrono::seconds> download_timeouts;
    int downloads = 0;
    int signature_checks = 0;
    int installs = 0;
    int restarts = 0;
  };

  FakeUpdatePlugin() = default;

  void script(const std::function<void(Script&)>& edit);
  Record record() const;

  // Runs after each chunk has been reported (tests move their clock here).
  void on_each_chunk(std::function<void()> hook);
  // Runs at the start of every check, before the updater is built.
  void on_each_check(std::function<void()> hook);

  [[nodiscard]] std::expected<std::unique_ptr<updater::plugin::Checker>, updater::plugin::PluginError> build(
      std::chrono::seconds request_timeout) override;
  void restart() override;

 private:
  class FakeChecker;
  class FakeUpdate;

  struct Hooks {
    std::function<void()> chunk;
    std::function<void()> check;
  };

  base::Locked<Script> script_{"fake update plugin script lock"};
  base::Locked<Record> record_{"fake update plugin record lock"};
  base::Locked<Hooks> hooks_{"fake update plugin hooks lock"};
};

}  // namespace test_support
