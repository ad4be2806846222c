#pragma once

// The strict reader under every settings record. Records are read from an
// already parsed JSON value tree (nlohmann::json keeps object keys in ascending
// byte order and keeps the last value of a key written twice), by hand, so that
// unknown keys are refused, numbers are range-checked, the positional array
// forms are understood and every refusal carries one message in the wording
// users and the web interface already see.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace config::reader {

struct ReadError {
  std::string message;
  bool operator==(const ReadError&) const = default;
};

template <class T>
using Read = std::expected<T, ReadError>;

// What a value is, in the words of the messages: "integer `3`", "map", ...
std::string describe(const nlohmann::json& value);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string name_list(std::span<const std::string_view> names);

ReadError invalid_type(const nlohmann::json& found, std::string_view expected);
ReadError invalid_value(const nlohmann::json& found, std::string_view expected);
ReadError invalid_length(std::size_t length, std::string_view expected);
ReadError missing_field(std::string_view name);
ReadError unknown_field(std::string_view name, std::span<const std::string_view> expected);
ReadError unknown_variant(std::string_view name, std::span<const std::string_view> expected);

Read<std::string> read_text(const nlohmann::json& value);
// A string, or null for none.
Read<std::optional<std::string>> read_optional_text(const nlohmann::json& value);
Read<bool> read_flag(const nlohmann::json& value);
// A JSON integer (never a number written with a fraction or exponent) from 0
// to max; type_name ("u16") names the expected type in messages.
Read<std::uint64_t> read_unsigned(const nlohmann::json& value, std::uint64_t max,
                                  std::string_view type_name);
// A word naming one of the given variants.
Read<std::size_t> read_variant(const nlohmann::json& value, std::span<const std::string_view> words);

// An array whose elements are read in order; the first failing element decides.
template <class T, class ReadElement>
Read<std::vector<T>> read_list(const nlohmann::json& value, ReadElement&& read_element) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<T> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    auto item = read_element(element);
    if (!item) return std::unexpected(std::move(item.error()));
    out.push_back(std::move(*item));
  }
  return out;
}

// Puts a read value in its place, or passes the refusal on.
template <class T, class Target>
std::expected<void, ReadError> store(Read<T> read, Target& target) {
  if (!read) return std::unexpected(std::move(read.error()));
  target = std::move(*read);
  return {};
}

Read<std::vector<std::string>> read_text_list(const nlohmann::json& value);

// One key of a record, in the record's key order.
struct Field {
  std::string_view name;
  bool required;
};

// Receives each present key's value with the index of its field; the first
// error it returns refuses the record.
using FieldSink = std::function<std::expected<void, ReadError>(std::size_t field,
                                                               const nlohmann::json& value)>;

struct StructShape {
  std::string_view name;  // "MacroSpec": messages say "struct MacroSpec"
  std::span<const Field> fields;
  bool positional = true;  // whether the array of values in key order is read too
};

// Reads a plain record: an object whose keys must all be fields (taken in
// ascending byte order), or, when allowed, an array of values in field order
// whose trailing optional values may be left off. Required fields must be present.
std::expected<void, ReadError> read_struct(const nlohmann::json& value, const StructShape& shape,
                                           const FieldSink& sink);

// One variant of a tagged record.
struct Kind {
  std::string_view word;     // the "kind" value
  std::string_view variant;  // "ActionSpec::AppMute"
  std::span<const Field> fields;
};

struct TaggedShape {
  std::string_view name;  // "ActionSpec": messages say "internally tagged enum ActionSpec"
  std::span<const Kind> kinds;
};

using KindSink = std::function<std::expected<void, ReadError>(
    std::size_t kind, std::size_t field, const nlohmann::json& value)>;

// Reads a record tagged by "kind": an object holding "kind" anywhere among the
// variant's keys, or an array of the kind word followed by the values in field
// order. Gives the index of the kind; the sink receives each present field.
Read<std::size_t> read_tagged(const nlohmann::json& value, const TaggedShape& shape,
                              const KindSink& sink);

}  // namespace config::reader
