// What the stand-in tools did to the simulated Mac. They run as child
// processes, so they cannot reach this process's simulation; they append
// their effects to the tool world's folder and the simulation reads them on
// the next look at the workspace or at the trust.

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/hostsim/state.hpp"
#include "platform/tools.hpp"

namespace platform::hostsim::detail {
namespace {

constexpr const char* EFFECTS_FILE = "effects.jsonl";

std::optional<std::string> text_at(const nlohmann::json& object, const char* key) {
  if (!object.contains(key) || !object[key].is_string()) return std::nullopt;
  return object[key].get<std::string>();
}

void launched(State& s, const nlohmann::json& app) {
  const auto name = text_at(app, "name");
  const auto bundle_id = text_at(app, "bundleId");
  auto& running = s.scenario.running_apps;
  for (std::size_t i = 0; i < running.size(); ++i) {
    const bool same = bundle_id ? running[i].bundle_id && same_ignoring_ascii_case(*running[i].bundle_id, *bundle_id)
                                : !running[i].bundle_id && running[i].name == name;
    if (same) {
      s.scenario.frontmost = i;
      return;
    }
  }
  running.push_back({bundle_id, name, macsys::NSApplicationActivationPolicyRegular});
  s.scenario.frontmost = running.size() - 1;
}

void reset(State& s, const nlohmann::json& reset) {
  const auto service = text_at(reset, "service");
  if (service != "Accessibility" && service != "All") return;
  const auto bundle_id = text_at(reset, "bundleId");
  const auto& own = s.scenario.bundle_identifier;
  if (bundle_id && !(own && same_ignoring_ascii_case(*own, *bundle_id))) return;
  s.scenario.trusted = false;
}

std::optional<std::filesystem::path> effects_file() {
  static const std::string variable(tools::STATE_VARIABLE);
  const char* dir = std::getenv(variable.c_str());
  if (dir == nullptr || *dir == '\0') return std::nullopt;
  return std::filesystem::path(dir) / EFFECTS_FILE;
}

}  // namespace

void absorb_tool_effects(State& s) {
  const auto file = effects_file();
  if (!file) return;
  if (file->string() != s.effects_dir) {
    s.effects_dir = file->string();
    s.effects_read = 0;
  }
  std::ifstream in(*file, std::ios::binary);
  if (!in || !in.seekg(static_cast<std::streamoff>(s.effects_read))) return;
  std::string line;
  while (std::getline(in, line)) {
    // A line still being written has no end yet: read it next time.
    if (in.eof()) break;
    s.effects_read += line.size() + 1;
    const auto effect = nlohmann::json::parse(line, nullptr, false);
    if (!effect.is_object()) continue;
    if (effect.contains("launched") && effect["launched"].is_object()) launched(s, effect["launched"]);
    if (effect.contains("reset") && effect["reset"].is_object()) reset(s, effect["reset"]);
  }
}

void skip_tool_effects(State& s) {
  const auto file = effects_file();
  s.effects_dir = file ? file->string() : std::string();
  std::error_code error;
  const auto size = file ? std::filesystem::file_size(*file, error) : 0;
  s.effects_read = error ? 0 : size;
}

}  // namespace platform::hostsim::detail
