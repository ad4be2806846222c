#pragma once

// The world the stand-ins for the Mac's command-line tools (open, tccutil,
// osascript) and the now-playing adapter answer from, for tests in this
// process and the children they start: what each tool answers, and the media
// players with what they play (osascript asks them one by one; the adapter
// reports the one the system shows as playing). While a ToolWorld lives, the
// environment variable the stand-ins read points at its folder; it records
// every call the stand-ins receive.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform::hostsim {

enum class Tool { Open, Tccutil, Osascript, MediaRemoteAdapter };

// An application "open -a" finds: by its name, launched with its bundle
// identifier (none: it runs without one).
struct ToolApp {
  std::string name;
  std::optional<std::string> bundle_id;
};

struct Player {
  // "playing", "paused", "stopped", or "not-running" / "error" for a player
  // that is not running or cannot be asked.
  std::string state = "not-running";
  std::string title;
  std::string artist;
};

class ToolWorld {
 public:
  // An empty world: every tool answers by its own rules.
  ToolWorld();
  ~ToolWorld();
  ToolWorld(const ToolWorld&) = delete;
  ToolWorld& operator=(const ToolWorld&) = delete;

  // The applications "open -a" finds, by name.
  void set_apps(const std::vector<std::string>& names);
  void set_apps(const std::vector<ToolApp>& apps);
  // The tool exits with this status whatever it is asked; none: by its rules.
  void set_exit_status(Tool tool, std::optional<int> status);
  // The tool waits this long before it answers.
  void set_delay(Tool tool, std::chrono::milliseconds delay);
  void set_player(const std::string& bundle_id, const Player& player);
  // osascript prints exactly this instead of building its answer.
  void set_output(const std::string& text);

  // Every call so far, oldest first: the tool's name, then its arguments.
  std::vector<std::vector<std::string>> calls() const;
  const std::filesystem::path& dir() const { return dir_; }

 private:
  void save() const;
  nlohmann::json& part(Tool tool);

  std::filesystem::path dir_;
  std::optional<std::string> previous_;
  nlohmann::json world_ = nlohmann::json::object();
};

}  // namespace platform::hostsim
