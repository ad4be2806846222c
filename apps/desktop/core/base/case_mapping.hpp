#pragma once

// Unicode texts on ICU: the characters of a UTF-8 text, and lower-casing for
// texts that are compared without regard to case (application ids).

#include <string>
#include <string_view>

namespace base::unicode {

// The characters of a UTF-8 text in order; each ill-formed sequence counts as
// one U+FFFD, so the result can be judged character by character whatever
// bytes arrived.
std::u32string characters(std::string_view utf8);

// Full lower-case mapping of the root locale: one character may become
// several ("İ" becomes "i" and a combining dot above), and no language's
// special rules apply, so the same text lower-cases alike on every computer.
// Each ill-formed UTF-8 sequence becomes U+FFFD.
std::string full_lower(std::string_view utf8);

}  // namespace base::unicode
