/*
 * Draws each nonce straight from getentropy and hands a failure back as an error value, never as a
 * number.
 */
#include "device/nonce.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace device::nonce {

std::expected<std::uint32_t, NonceError> OsNonceSource::next_nonce() {
  std::uint32_t value = 0;
  if (::getentropy(&value, sizeof value) != 0) {
    // Saved at once, since building the message could overwrite errno.
    const int error = errno;
    return std::unexpected(NonceError{error, std::string("getentropy failed: ") + std::strerror(error)});
  }
  return value;
}

}  // namespace device::nonce
