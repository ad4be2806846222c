// Stand-in for the Mac's "tccutil": "tccutil reset <service> [bundle id]"
// resets the approvals of a service (for one application, or for all) and
// says so; on the simulated Mac a reset of Accessibility takes back the trust.

#include <cstdio>
#include <string>
#include <vector>

#include "world.hpp"

int main(int argc, char** argv) {
  macos_tools::record_call("tccutil", argc, argv);
  const auto world = macos_tools::world_of("tccutil");
  macos_tools::delay(world);
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 2 || args.size() > 3 || args[0] != "reset") {
    std::fprintf(stderr, "Usage: tccutil reset SERVICE [BUNDLE_ID]\n");
    return 64;
  }
  const std::string what = args[1] + (args.size() == 3 ? " approval status for " + args[2] : " approval status");
  if (const auto status = macos_tools::forced_exit(world); status && *status != 0) {
    std::fprintf(stderr, "tccutil: Failed to reset %s.\n", what.c_str());
    return *status;
  }
  nlohmann::json reset = {{"service", args[1]}};
  if (args.size() == 3) reset["bundleId"] = args[2];
  macos_tools::record_effect({{"reset", reset}});
  std::printf("Successfully reset %s\n", what.c_str());
  return 0;
}
