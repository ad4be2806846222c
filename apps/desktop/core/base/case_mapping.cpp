#include "base/case_mapping.hpp"

#include <cstdint>
#include <limits>

#include <unicode/ustring.h>

#include "base/fatal.hpp"
#include "base/unicode.hpp"

namespace base::unicode {

namespace {

constexpr UChar32 REPLACEMENT = 0xFFFD;

// ICU counts in 32-bit lengths; a text a quarter of that size is far beyond
// anything the program hands over (settings hold 256 KiB at most).
int32_t icu_length(std::size_t size) {
  if (size > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 4)) {
    base::fatal("text too large for Unicode case mapping");
  }
  return static_cast<int32_t>(size);
}

[[noreturn]] void icu_failed(std::string_view step, UErrorCode code) {
  base::fatal(std::string("Unicode case mapping failed in ") + std::string(step) + ": " +
              u_errorName(code));
}

}  // namespace

std::u32string characters(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) out.push_back(next(utf8, at).value_or(U'\uFFFD'));
  return out;
}

std::string full_lower(std::string_view utf8) {
  if (utf8.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  // UTF-8 never needs more UTF-16 units than it has bytes.
  std::u16string wide(utf8.size(), u'\0');
  int32_t wide_length = 0;
  u_strFromUTF8WithSub(wide.data(), icu_length(wide.size()), &wide_length, utf8.data(),
                       icu_length(utf8.size()), REPLACEMENT, nullptr, &status);
  if (U_FAILURE(status)) icu_failed("decoding", status);
  wide.resize(static_cast<std::size_t>(wide_length));

  // A full mapping grows a character to at most three UTF-16 units.
  std::u16string lower(wide.size() * 3, u'\0');
  status = U_ZERO_ERROR;
  const int32_t lower_length = u_strToLower(lower.data(), icu_length(lower.size()), wide.data(),
                                            wide_length, "", &status);
  if (U_FAILURE(status)) icu_failed("lower-casing", status);
  lower.resize(static_cast<std::size_t>(lower_length));

  status = U_ZERO_ERROR;
  std::string out(lower.size() * 3, '\0');
  int32_t out_length = 0;
  u_strToUTF8(out.data(), icu_length(out.size()), &out_length, lower.data(),
              icu_length(lower.size()), &status);
  if (U_FAILURE(status)) icu_failed("encoding", status);
  out.resize(static_cast<std::size_t>(out_length));
  return out;
}

}  // namespace base::unicode
