#include "platform/permissions.hpp"

#include <array>

#include "base/unicode.hpp"
#include "platform/macsys/core_foundation.hpp"
#include "platform/macsys/events.hpp"
#include "platform/process.hpp"
#include "platform/tools.hpp"

namespace platform::permissions {
namespace {

constexpr std::size_t IDENTIFIER_BUFFER = 256;
constexpr std::size_t MAX_RESETTABLE_BYTES = 155;

// Runs a system tool with its standard streams on the null device and waits
// for it; true when it started and exited with status 0.
bool run_quietly(std::string_view tool, std::vector<std::string> args) {
  process::Command command;
  command.program = tools::program_for(tool);
  command.args = std::move(args);
  const auto result = process::run(command);
  return result && result->success();
}

}  // namespace

namespace mac {

std::optional<std::string> main_bundle_identifier() {
  macsys::CFBundleRef bundle = macsys::CFBundleGetMainBundle();
  if (bundle == nullptr) return std::nullopt;
  macsys::CFStringRef identifier = macsys::CFBundleGetIdentifier(bundle);
  if (identifier == nullptr) return std::nullopt;
  std::array<char, IDENTIFIER_BUFFER> buffer{};
  if (!macsys::CFStringGetCString(identifier, buffer.data(), static_cast<macsys::CFIndex>(buffer.size()),
                                  macsys::kCFStringEncodingUTF8)) {
    return std::nullopt;
  }
  std::string text(buffer.data());
  if (!base::unicode::is_valid(text)) return std::nullopt;
  return text;
}

}  // namespace mac

bool resettable_bundle_identifier(std::string_view id) {
  if (id.empty() || id.size() > MAX_RESETTABLE_BYTES || id.front() == '-' || id.front() == '.') return false;
  for (char c : id) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                         c == '-';
    if (!allowed) return false;
  }
  return true;
}

ResetOutcome reset_accessibility() {
  const auto id = mac::main_bundle_identifier();
  if (!id || !resettable_bundle_identifier(*id)) return ResetOutcome::NoBundleIdentifier;
  if (!run_quietly(tools::TCCUTIL, {"reset", "Accessibility", *id})) return ResetOutcome::ResetFailed;
  const bool trusted = macsys::AXIsProcessTrustedWithOptions({.prompt = true});
  // The pane is where the user grants it again; not reaching it changes nothing of the reset.
  (void)open_accessibility_settings();
  return trusted ? ResetOutcome::Granted : ResetOutcome::Missing;
}

bool open_accessibility_settings() { return run_quietly(tools::OPEN, {std::string(ACCESSIBILITY_PANE)}); }

}  // namespace platform::permissions
