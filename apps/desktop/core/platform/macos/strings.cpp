/*
 * Copies a system string into an owned, valid UTF-8 text, passing a null reference or null text on
 * as nothing.
 */
#include "platform/macos/strings.hpp"

#include "base/unicode.hpp"
#include "platform/macsys/workspace.hpp"

namespace platform::macos {

std::optional<std::string> utf8_text(macsys::CFStringRef string) {
  if (string == nullptr) return std::nullopt;
  const char* text = macsys::NSString_UTF8String(string);
  if (text == nullptr) return std::nullopt;
  return base::unicode::to_valid(text);
}

}  // namespace platform::macos
