#pragma once

// The desktop framework's self-update plug-in, as the updater worker uses it:
// build an updater from the plug-in's configuration, ask the manifest
// endpoint, download the archive chunk by chunk, check its signature against
// the configured public key, install it and restart. The transport, the
// manifest's format beyond the fields the worker reads, the signature scheme
// and the installer are the plug-in's. Every operation runs on the worker's
// thread and blocks until it is done; none throws.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace updater::plugin {

// How long one request to the manifest endpoint may take.
inline constexpr std::chrono::seconds REQUEST_TIMEOUT{30};
// How long the archive's download may take.
inline constexpr std::chrono::seconds DOWNLOAD_TIMEOUT{1800};

// A failure of the plug-in, in its own words; the worker logs it and moves on.
class PluginError {
 public:
  explicit PluginError(std::string text) : text_(std::move(text)) {}
  const std::string& message() const { return text_; }

 private:
  std::string text_;
};

// Told of every chunk received: its length and the total the server
// announced, if it did.
using ChunkObserver = std::function<void(std::uint64_t chunk, std::optional<std::uint64_t> total)>;

// One update the manifest offered. The worker keeps it from the check that
// found it until it is installed or a later check finds nothing to show.
class Update {
 public:
  virtual ~Update() = default;

  // The manifest's version text; the worker judges whether it is a version.
  virtual std::string version() const = 0;
  virtual std::optional<std::string> notes() const = 0;
  // The manifest as it came, for the fields the plug-in does not read for us
  // ("pub_date").
  virtual const nlohmann::json& raw() const = 0;

  virtual void set_download_timeout(std::chrono::seconds timeout) = 0;
  // Fetches the archive, calling `on_chunk` for every chunk as it arrives.
  [[nodiscard]] virtual std::expected<std::vector<std::uint8_t>, PluginError> download(
      const ChunkObserver& on_chunk) = 0;
  [[nodiscard]] virtual std::expected<void, PluginError> verify_signature(std::span<const std::uint8_t> bytes) = 0;
  [[nodiscard]] virtual std::expected<void, PluginError> install(std::span<const std::uint8_t> bytes) = 0;
};

// The plug-in's updater, built for one check.
class Checker {
 public:
  virtual ~Checker() = default;
  // Asks the manifest endpoint; null when it offers nothing.
  [[nodiscard]] virtual std::expected<std::unique_ptr<Update>, PluginError> check() = 0;
};

class SelfUpdatePlugin {
 public:
  virtual ~SelfUpdatePlugin() = default;
  // Builds an updater from the plug-in's configuration (endpoint, public
  // key) whose requests give up after `request_timeout`.
  [[nodiscard]] virtual std::expected<std::unique_ptr<Checker>, PluginError> build(
      std::chrono::seconds request_timeout) = 0;
  // Restarts the application into the installed version; the real plug-in
  // does not return.
  virtual void restart() = 0;
};

}  // namespace updater::plugin
