#include "shell/page_call.hpp"

#include <utility>

#include <fmt/format.h>

namespace shell {

std::string too_deep_page_call() {
  return fmt::format("a page call may nest at most {} levels deep", MAX_PAGE_CALL_DEPTH);
}

std::string malformed_page_call() { return "a page call must name a command and give an argument object"; }

std::size_t nesting_depth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > deepest) deepest = depth;
        if (deepest > limit) return deepest;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return deepest;
}

std::expected<PageCall, std::string> read_page_call(std::string window, std::string_view text) {
  const auto malformed = [] { return std::unexpected(malformed_page_call()); };
  if (text.size() > MAX_PAGE_CALL_BYTES) return malformed();
  // JSON has no raw NUL, not even inside a string, but the reader takes one
  // as the end of its input: the call before it would run and the rest be
  // ignored.
  if (text.find('\0') != std::string_view::npos) return malformed();
  if (nesting_depth(text, MAX_PAGE_CALL_DEPTH) > MAX_PAGE_CALL_DEPTH) return std::unexpected(too_deep_page_call());
  auto message = nlohmann::json::parse(text, nullptr, false);
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string() || !message.contains("args") ||
      !message["args"].is_object()) {
    return malformed();
  }
  // Moved: a copy would walk the whole value once more.
  return PageCall{std::move(window), message["cmd"].get<std::string>(), std::move(message["args"])};
}

}  // namespace shell
