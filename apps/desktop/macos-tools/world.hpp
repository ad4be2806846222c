#pragma once

// What the stand-ins for the Mac's command-line tools share: the world they
// answer from and the record of how they were called. Tests point the
// environment variable MORVEL_MACOS_TOOLS_STATE at a folder holding
// "world.json" (read) and "calls.jsonl" (each call appended as a JSON array:
// the tool's name, then its arguments). What a tool does to the Mac (an
// application launched, an approval reset) is appended to "effects.jsonl",
// one JSON object a line, where the simulated Mac picks it up. Without the
// variable the tools answer as on a plain Mac and record nothing.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace macos_tools {

inline constexpr const char* STATE_VARIABLE = "MORVEL_MACOS_TOOLS_STATE";

// The part of the world for one tool ("open", "tccutil", "osascript"); an
// empty object when none is given.
nlohmann::json world_of(const std::string& tool);

// The simulated Mac's media players by bundle id: an object {"state",
// "title", "artist"} for a running player, or the text "not-running" or
// "error"; an empty object when none is given.
nlohmann::json players();

// Appends this call to the record, if there is one.
void record_call(const std::string& tool, int argc, char** argv);

// Appends what the tool did to the Mac, if there is a record.
void record_effect(const nlohmann::json& effect);

// The forced exit status and the delay before answering that the world gives
// the tool; none when the tool answers by its own rules.
std::optional<int> forced_exit(const nlohmann::json& world);
void delay(const nlohmann::json& world);

}  // namespace macos_tools
