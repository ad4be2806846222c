/*
 * Reports the message through the log and again straight to stderr, so it still shows when the log
 * has no output or filters it out, then aborts.
 */
#include "base/fatal.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/logging.hpp"

namespace base {

void fatal(std::string_view message) {
  base::logging::error("runtime", "fatal", {{"message", std::string(message)}});
  std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace base
