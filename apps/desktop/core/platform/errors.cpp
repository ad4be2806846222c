/*
 * Turns availability and failure values into text, one switch per kind of reader. The switches
 * name every enumerator and have no default, so a compiler can warn when a new kind lacks its
 * text; the empty return after each covers values outside the enumeration.
 */
#include "platform/errors.hpp"

#include <fmt/format.h>

namespace platform {

std::string ActionAvailability::catalog_reason() const {
  switch (kind_) {
    case Kind::Available: return {};
    case Kind::Planned: return "Not available on " + text_ + " yet";
    case Kind::Unsupported:
    case Kind::Unavailable: return text_;
    case Kind::Unknown: return "Not available right now";
  }
  return {};
}

// Differs from the catalog's wording for Planned and Unknown only: planned("macos") gives "no
// volume backend implemented for macos" here and "Not available on macos yet" there.
std::string ActionAvailability::volume_write_reason() const {
  switch (kind_) {
    case Kind::Available: return {};
    case Kind::Planned: return "no volume backend implemented for " + text_;
    case Kind::Unsupported:
    case Kind::Unavailable: return text_;
    case Kind::Unknown: return "backend availability unknown";
  }
  return {};
}

std::string BackendError::message() const {
  switch (kind_) {
    case Kind::NoOutputDevice: return "no default render endpoint";
    case Kind::Unconfirmed: return "the change was made but could not be read back";
    // Only this kind carries text from its creator; the others have fixed wording.
    case Kind::Failed: return text_;
  }
  return {};
}

std::string ActionError::message() const {
  switch (kind_) {
    case Kind::PermissionRequired: return "accessibility permission is required";
    case Kind::Unconfirmed: return "the input was handed over but not confirmed in time";
    case Kind::Failed: return text_;
  }
  return {};
}

std::string os_status_text(std::string_view words, std::int32_t status) {
  return fmt::format("{} failed (OSStatus {})", words, status);
}

}  // namespace platform
