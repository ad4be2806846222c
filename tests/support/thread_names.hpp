#pragma once

// The names of a process's threads as the system shows them (at most 15
// bytes each), for tests that check which threads run.

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace morvel::test_support {

// `process` is a process id, or "self" for the test's own process.
inline std::set<std::string> thread_names(const std::string& process = "self") {
  std::set<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator(std::filesystem::path("/proc") / process / "task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) names.insert(name);
  }
  return names;
}

}  // namespace morvel::test_support
