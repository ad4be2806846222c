/*
 * Maps the reported front application to a state the profiles can use, and recognises this program
 * by its bundle identifier or its executable's name. Ids are lowered in full before they are
 * compared, so the constants here must be in lower case.
 */
#include "platform/foreground.hpp"

#include <filesystem>
#include <system_error>

#include "base/case_mapping.hpp"
#include "base/unicode.hpp"

namespace platform::foreground {
namespace {

constexpr std::string_view SECURITY_AGENT = "com.apple.securityagent";
constexpr std::string_view LOGIN_WINDOW = "com.apple.loginwindow";

std::optional<std::string> read_own_executable_name() {
  std::error_code error;
  // The link is provided by Linux; where it does not exist the error is set and there is no name,
  // leaving the bundle identifier as the only match.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  const std::string name = exe.filename().string();
  if (name.empty() || !base::unicode::is_valid(name)) return std::nullopt;
  return base::unicode::full_lower(name);
}

}  // namespace

Foreground classify_mac(std::optional<std::string_view> bundle_id, std::optional<std::string_view> name,
                        bool locked) {
  // Must come first: a locked screen without an identifier would otherwise be Unknown.
  if (locked) return Foreground::protected_state();
  if (!bundle_id || bundle_id->empty()) return Foreground::unknown();
  const std::string id = base::unicode::full_lower(*bundle_id);
  if (id == SECURITY_AGENT || id == LOGIN_WINDOW) return Foreground::protected_state();
  return Foreground::app(id, name && !name->empty() ? *name : *bundle_id);
}

const std::optional<std::string>& own_executable_name() {
  // Initialised on the first call, and only once even if threads race for it.
  static const std::optional<std::string> name = read_own_executable_name();
  return name;
}

bool is_own_app(std::string_view id) {
  if (id == OWN_BUNDLE_ID) return true;
  const auto& exe = own_executable_name();
  return exe.has_value() && *exe == id;
}

}  // namespace platform::foreground
