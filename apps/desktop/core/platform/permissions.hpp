#pragma once

// The accessibility permission that keyboard synthesis needs: opening the
// system's Accessibility pane, and resetting a stale grant and asking again.
// Each call blocks until the system tool it runs has ended.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::permissions {

inline constexpr std::string_view ACCESSIBILITY_PANE =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";

enum class ResetOutcome : std::uint8_t {
  // The grant was reset and the process is trusted now.
  Granted,
  // The grant was reset and the process is not trusted.
  Missing,
  // No usable bundle identifier, so there is nothing to reset.
  NoBundleIdentifier,
  // The reset tool failed to run or reported failure.
  ResetFailed,
};

namespace mac {
// The main bundle's identifier as UTF-8 (at most 255 bytes); none without a
// bundle or an identifier, or when it cannot be converted.
std::optional<std::string> main_bundle_identifier();
}  // namespace mac

// Whether an identifier may be handed to the reset tool: 1 to 155 bytes of
// ASCII letters, digits, "." and "-", not starting with "-" or ".".
bool resettable_bundle_identifier(std::string_view id);

// Resets the Accessibility approval of this application, asks for trust with
// the system prompt allowed, and opens the Accessibility pane.
ResetOutcome reset_accessibility();

// Opens the Accessibility pane of the system settings; false when the opener
// could not start or reported failure.
[[nodiscard]] bool open_accessibility_settings();

}  // namespace platform::permissions
