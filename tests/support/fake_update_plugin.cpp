/*
 * Plays a self-update plug-in from a script and counts what is asked of it. Control runs from
 * build to a checker, from its check to an update, and from there to download, signature check and
 * install, each step reading the script when it is called. Script, record and hooks sit behind
 * separate locks held only long enough to copy or change a value. Checkers and updates refer back
 * to the plug-in, so it must outlive them.
 */
#include "fake_update_plugin.hpp"

#include <utility>

namespace test_support {

using updater::plugin::PluginError;

class FakeUpdatePlugin::FakeUpdate final : public updater::plugin::Update {
 public:
  FakeUpdate(FakeUpdatePlugin& plugin, FakeRelease release) : plugin_(plugin), release_(std::move(release)) {}

  std::string version() const override { return release_.version; }
  std::optional<std::string> notes() const override { return release_.notes; }
  const nlohmann::json& raw() const override { return release_.raw; }

  void set_download_timeout(std::chrono::seconds timeout) override {
    plugin_.record_.with_locked([&](Record& record) { record.download_timeouts.push_back(timeout); });
  }

  std::expected<std::vector<std::uint8_t>, PluginError> download(
      const updater::plugin::ChunkObserver& on_chunk) override {
    plugin_.record_.with_locked([](Record& record) { ++record.downloads; });
    // Error and hook are copied before the first chunk, so a hook that edits the script affects
    // later calls, not this download. The hook runs with none of these locks held and may itself
    // call script or record.
    auto error = plugin_.script_.with_locked([](const Script& script) { return script.download_error; });
    auto hook = plugin_.hooks_.with_locked([](const Hooks& hooks) { return hooks.chunk; });
    std::vector<std::uint8_t> bytes;
    for (auto chunk : release_.chunks) {
      on_chunk(chunk, release_.total);
      // One byte stands for each chunk, whatever its length: three chunks give the bytes 0, 1, 2.
      bytes.push_back(static_cast<std::uint8_t>(bytes.size()));
      if (hook) hook();
    }
    // A scripted failure comes only after every chunk was reported, so the caller sees full
    // progress first.
    if (error) return std::unexpected(PluginError(*error));
    return bytes;
  }

  std::expected<void, PluginError> verify_signature(std::span<const std::uint8_t>) override {
    plugin_.record_.with_locked([](Record& record) { ++record.signature_checks; });
    // Testing and counting down happen under one lock. With bad_signatures at 2, two checks fail
    // and the third holds.
    const bool bad = plugin_.script_.with_locked([](Script& script) {
      if (script.bad_signatures == 0) return false;
      --script.bad_signatures;
      return true;
    });
    if (bad) return std::unexpected(PluginError("signature does not verify"));
    return {};
  }

  std::expected<void, PluginError> install(std::span<const std::uint8_t>) override {
    auto error = plugin_.script_.with_locked([](const Script& script) { return script.install_error; });
    if (error) return std::unexpected(PluginError(*error));
    // Counted only on success, unlike checks and downloads, which count failed attempts too.
    plugin_.record_.with_locked([](Record& record) { ++record.installs; });
    return {};
  }

 private:
  FakeUpdatePlugin& plugin_;
  FakeRelease release_;
};

class FakeUpdatePlugin::FakeChecker final : public updater::plugin::Checker {
 public:
  explicit FakeChecker(FakeUpdatePlugin& plugin) : plugin_(plugin) {}

  std::expected<std::unique_ptr<updater::plugin::Update>, PluginError> check() override {
    plugin_.record_.with_locked([](Record& record) { ++record.checks; });
    auto script = plugin_.script_.with_locked([](const Script& held) { return held; });
    if (script.check_error) return std::unexpected(PluginError(*script.check_error));
    // A null pointer is a successful check that found no update, distinct from an error.
    if (!script.release) return nullptr;
    // The release is moved out of the local copy, so the script still offers it to the next check.
    return std::make_unique<FakeUpdate>(plugin_, std::move(*script.release));
  }

 private:
  FakeUpdatePlugin& plugin_;
};

void FakeUpdatePlugin::script(const std::function<void(Script&)>& edit) { script_.with_locked(edit); }

FakeUpdatePlugin::Record FakeUpdatePlugin::record() const {
  return record_.with_locked([](const Record& record) { return record; });
}

void FakeUpdatePlugin::on_each_chunk(std::function<void()> hook) {
  hooks_.with_locked([&](Hooks& hooks) { hooks.chunk = std::move(hook); });
}

void FakeUpdatePlugin::on_each_check(std::function<void()> hook) {
  hooks_.with_locked([&](Hooks& hooks) { hooks.check = std::move(hook); });
}

std::expected<std::unique_ptr<updater::plugin::Checker>, PluginError> FakeUpdatePlugin::build(
    std::chrono::seconds request_timeout) {
  // The hook runs before the script is read, so a build_error it sets already applies to this
  // build.
  if (auto hook = hooks_.with_locked([](const Hooks& hooks) { return hooks.check; })) hook();
  record_.with_locked([&](Record& record) { record.request_timeouts.push_back(request_timeout); });
  auto error = script_.with_locked([](const Script& script) { return script.build_error; });
  if (error) return std::unexpected(PluginError(*error));
  return std::make_unique<FakeChecker>(*this);
}

void FakeUpdatePlugin::restart() {
  record_.with_locked([](Record& record) { ++record.restarts; });
}

}  // namespace test_support
