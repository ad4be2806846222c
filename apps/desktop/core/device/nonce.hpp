#pragma once

// Where the nonce of each session's Hello comes from. The device echoes it,
// and it becomes the session id that every later message carries, so it must
// differ from one session to the next and be hard to guess.

#include <cstdint>
#include <expected>
#include <string>

namespace device::nonce {

struct NonceError {
  int os_error = 0;  // errno of the failing call
  std::string text;
};

class NonceSource {
 public:
  virtual ~NonceSource() = default;
  virtual std::expected<std::uint32_t, NonceError> next_nonce() = 0;
};

// Four bytes from the operating system's entropy source.
class OsNonceSource final : public NonceSource {
 public:
  std::expected<std::uint32_t, NonceError> next_nonce() override;
};

}  // namespace device::nonce
