#pragma once

// Results shared by the host services: whether a service can act at all, and
// how a service call or an action on the host failed.

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

class ActionAvailability {
 public:
  enum class Kind : std::uint8_t { Available, Planned, Unsupported, Unavailable, Unknown };

  // Verification levels of Available.
  static constexpr std::uint8_t CONFIRMED = 0;
  static constexpr std::uint8_t STARTED = 1;
  static constexpr std::uint8_t UNVERIFIED = 2;

  static ActionAvailability available(std::uint8_t verification) {
    return ActionAvailability(Kind::Available, verification, {});
  }
  // The service exists for another system but not for this one.
  static ActionAvailability planned(std::string_view platform_name) {
    return ActionAvailability(Kind::Planned, 0, platform_name);
  }
  static ActionAvailability unsupported(std::string_view reason) {
    return ActionAvailability(Kind::Unsupported, 0, reason);
  }
  static ActionAvailability unavailable(std::string_view reason) {
    return ActionAvailability(Kind::Unavailable, 0, reason);
  }
  static ActionAvailability unknown() { return ActionAvailability(Kind::Unknown, 0, {}); }

  Kind kind() const { return kind_; }
  bool is_available() const { return kind_ == Kind::Available; }
  // Meaningful for Available only.
  std::uint8_t verification() const { return verification_; }
  // The platform name of Planned, the reason of Unsupported and Unavailable.
  const std::string& text() const { return text_; }

  // Why the action catalog cannot offer the action; empty for Available.
  std::string catalog_reason() const;
  // Why a volume write cannot be made; empty for Available.
  std::string volume_write_reason() const;

  friend bool operator==(const ActionAvailability&, const ActionAvailability&) = default;

 private:
  ActionAvailability(Kind kind, std::uint8_t verification, std::string_view text)
      : kind_(kind), verification_(verification), text_(text) {}
  Kind kind_;
  std::uint8_t verification_;
  std::string text_;
};

// A failure of a platform service.
class BackendError {
 public:
  enum class Kind : std::uint8_t {
    NoOutputDevice,
    // The write was made but reading the value back failed.
    Unconfirmed,
    Failed,
  };

  static BackendError no_output_device() { return BackendError(Kind::NoOutputDevice, {}); }
  static BackendError unconfirmed() { return BackendError(Kind::Unconfirmed, {}); }
  static BackendError failed(std::string_view text) { return BackendError(Kind::Failed, text); }

  Kind kind() const { return kind_; }
  // The text of Failed.
  const std::string& text() const { return text_; }
  std::string message() const;

  friend bool operator==(const BackendError&, const BackendError&) = default;

 private:
  BackendError(Kind kind, std::string_view text) : kind_(kind), text_(text) {}
  Kind kind_;
  std::string text_;
};

// A failure of synthesized input or of an action on the host.
class ActionError {
 public:
  enum class Kind : std::uint8_t {
    // Keyboard synthesis lacks the accessibility permission.
    PermissionRequired,
    // The input was handed over but no answer came in time.
    Unconfirmed,
    Failed,
  };

  static ActionError permission_required() { return ActionError(Kind::PermissionRequired, {}); }
  static ActionError unconfirmed() { return ActionError(Kind::Unconfirmed, {}); }
  static ActionError failed(std::string_view text) { return ActionError(Kind::Failed, text); }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  std::string message() const;

  friend bool operator==(const ActionError&, const ActionError&) = default;

 private:
  ActionError(Kind kind, std::string_view text) : kind_(kind), text_(text) {}
  Kind kind_;
  std::string text_;
};

// The text of a failure reported by an operating-system status code: the
// operation's words, " failed (OSStatus ", the code in signed decimal and ")".
std::string os_status_text(std::string_view words, std::int32_t status);

}  // namespace platform
