/*
 * Reads what the simulated tools should answer from world.json and appends what they did to
 * line-based JSON records, all in the folder named by the environment. Each query reads the file
 * again, so a changed world is seen by the next one. A missing folder, file or entry gives an
 * empty object or no record, and never an error.
 */
#include "world.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace macos_tools {
namespace {

// A variable set to empty text counts as unset, so no path starts at the root by mistake.
std::optional<std::string> state_dir() {
  const char* dir = std::getenv(STATE_VARIABLE);
  if (dir == nullptr || *dir == '\0') return std::nullopt;
  return std::string(dir);
}

nlohmann::json whole_world() {
  const auto dir = state_dir();
  if (!dir) return nlohmann::json::object();
  std::ifstream in(*dir + "/world.json");
  if (!in) return nlohmann::json::object();
  // With exceptions off, broken JSON gives a discarded value, which is no object and so ends as an
  // empty world.
  auto world = nlohmann::json::parse(in, nullptr, false);
  return world.is_object() ? world : nlohmann::json::object();
}

}  // namespace

nlohmann::json world_of(const std::string& tool) {
  const auto world = whole_world();
  if (!world.contains(tool) || !world[tool].is_object()) return nlohmann::json::object();
  return world[tool];
}

nlohmann::json players() {
  const auto world = whole_world();
  if (!world.contains("players") || !world["players"].is_object()) return nlohmann::json::object();
  return world["players"];
}

namespace {

void append_line(const std::string& file, const nlohmann::json& value) {
  const auto dir = state_dir();
  if (!dir) return;
  // Arguments may hold bytes that are no valid UTF-8; they are replaced, where the default would
  // throw.
  const std::string line = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  // One write of the whole line with O_APPEND, so lines written at once stay apart.
  const int fd = ::open((*dir + "/" + file).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  [[maybe_unused]] const auto written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace

void record_call(const std::string& tool, int argc, char** argv) {
  // The given name stands in for argv[0], which may be a path.
  nlohmann::json call = nlohmann::json::array({tool});
  for (int i = 1; i < argc; ++i) call.push_back(argv[i]);
  append_line("calls.jsonl", call);
}

void record_effect(const nlohmann::json& effect) { append_line("effects.jsonl", effect); }

std::optional<int> forced_exit(const nlohmann::json& world) {
  if (world.contains("exitStatus") && world["exitStatus"].is_number_integer()) return world["exitStatus"].get<int>();
  return std::nullopt;
}

void delay(const nlohmann::json& world) {
  // A negative or fractional delay is ignored.
  if (world.contains("delayMs") && world["delayMs"].is_number_unsigned()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(world["delayMs"].get<unsigned>()));
  }
}

}  // namespace macos_tools
