/*
 * Logs a message, repeats it on stderr and aborts the process, so no destructors run.
 */
#include "runtime/fatal.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "logging.hpp"

namespace runtime {

void fatal(std::string_view message) {
  logging::error("runtime", "fatal", {{"message", std::string(message)}});
  // The explicit length is needed because a string_view need not end in a null.
  std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace runtime
