/*
 * Turns version text into a Version and back, and puts versions in a total order. Parsing cuts the
 * text from the right, build metadata first and pre-release next, so that three plain numbers
 * remain; one bad piece makes the whole result none. Comparison walks the parts from the left and
 * stops at the first difference. Nothing here keeps state between calls.
 */
#include "updater/semver.hpp"

#include <algorithm>
#include <charconv>

namespace updater::semver {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_numeric(std::string_view id) { return !id.empty() && std::ranges::all_of(id, is_digit); }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (!is_numeric(text)) return std::nullopt;
  // A lone "0" passes, while "00" and "01" do not, so each number has one spelling and text() can
  // give back exactly what was read.
  if (text.size() > 1 && text.front() == '0') return std::nullopt;
  std::uint64_t value = 0;
  // A number past 64 bits is reported as an error instead of wrapping: 18446744073709551615 is
  // read, 18446744073709551616 is refused.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Splits at "." into identifiers; none may be empty. Pre-release numbers may
// not have leading zeros; build metadata numbers may.
std::optional<std::vector<std::string>> parse_identifiers(std::string_view text, bool pre_release) {
  std::vector<std::string> out;
  while (true) {
    auto dot = text.find('.');
    // Without a further dot this takes all that is left, so the last identifier meets the same
    // checks. After a trailing dot, as in "a.", the next round finds empty text and refuses it.
    auto id = text.substr(0, dot);
    if (id.empty() || !std::ranges::all_of(id, is_identifier_char)) return std::nullopt;
    // "0" and "01a" pass, the second because it is a word and not a number; "01" is refused.
    if (pre_release && is_numeric(id) && id.size() > 1 && id.front() == '0') return std::nullopt;
    out.emplace_back(id);
    if (dot == std::string_view::npos) return out;
    text.remove_prefix(dot + 1);
  }
}

// Numbers below words; numbers by value (then the one with fewer leading
// zeros first, so that "1" and "01" of build metadata stay different); words
// in ASCII order.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  bool a_numeric = is_numeric(a);
  bool b_numeric = is_numeric(b);
  if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  if (a_numeric) {
    // Zero, however many digits it is written with, becomes empty text and so sorts below every
    // other number.
    auto significant = [](std::string_view s) {
      auto first = s.find_first_not_of('0');
      return first == std::string_view::npos ? std::string_view{} : s.substr(first);
    };
    auto sa = significant(a);
    auto sb = significant(b);
    // Without leading zeros the longer number is the larger, so "2" comes before "10", and
    // identifiers too long for 64 bits compare without conversion.
    if (auto by_length = sa.size() <=> sb.size(); by_length != 0) return by_length;
    if (auto by_digits = sa.compare(sb) <=> 0; by_digits != 0) return by_digits;
    // The values are equal here, so only the count of zeros differs.
    return a.size() <=> b.size();
  }
  return a.compare(b) <=> 0;
}

// Identifier by identifier; when one list is a prefix of the other, the
// shorter comes first.
std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  auto count = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (auto order = compare_identifier(a[i], b[i]); order != 0) return order;
  }
  return a.size() <=> b.size();
}

}  // namespace

// Gives equal only when all five parts match exactly, which keeps it in step with the defaulted
// equality.
std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (auto order = a.major <=> b.major; order != 0) return order;
  if (auto order = a.minor <=> b.minor; order != 0) return order;
  if (auto order = a.patch <=> b.patch; order != 0) return order;
  // A pre-release comes before the release itself.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto order = compare_identifiers(a.pre, b.pre); order != 0) return order;
  // No build metadata comes before any.
  return compare_identifiers(a.build, b.build);
}

std::optional<Version> parse(std::string_view text) {
  std::optional<std::vector<std::string>> build;
  // The "+" has to be looked for before the "-", because build metadata may contain hyphens:
  // "1.0.0+a-b" has no pre-release. A second "+" stays in the build text and is refused there.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    build = parse_identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    text = text.substr(0, plus);
  }
  std::optional<std::vector<std::string>> pre;
  // Only the first hyphen separates; later ones belong to the identifiers, so "1.0.0-x-y-z" has
  // the single identifier "x-y-z".
  if (auto minus = text.find('-'); minus != std::string_view::npos) {
    pre = parse_identifiers(text.substr(minus + 1), true);
    if (!pre) return std::nullopt;
    text = text.substr(0, minus);
  }

  std::uint64_t numbers[3];
  for (int i = 0; i < 3; ++i) {
    auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto number = parse_number(text.substr(0, dot));
    if (!number) return std::nullopt;
    numbers[i] = *number;
    text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  }

  Version version{numbers[0], numbers[1], numbers[2], {}, {}};
  if (pre) version.pre = std::move(*pre);
  if (build) version.build = std::move(*build);
  return version;
}

std::string text(const Version& version) {
  std::string out = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                    std::to_string(version.patch);
  // The lead character is written only in front of a first identifier, so an empty list adds
  // nothing, not even the "-" or "+".
  auto join = [&](char lead, const std::vector<std::string>& ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      out += i == 0 ? lead : '.';
      out += ids[i];
    }
  };
  join('-', version.pre);
  join('+', version.build);
  return out;
}

void PrintTo(const Version& version, std::ostream* out) { *out << text(version); }

}  // namespace updater::semver
