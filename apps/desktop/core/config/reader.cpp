/*
 * Turns parsed JSON into checked values and words the refusals. The scalar readers test the JSON
 * type, then the range or word, and return a value or a ReadError built by the message helpers.
 * read_struct and read_tagged match an object's keys or an array's positions to a field table and
 * hand each value to the caller's sink by field index. The first refusal, from the table check or
 * the sink, ends the read. Nothing is kept between calls, but a sink may have stored earlier
 * fields by then, so a refused record can leave its target half filled.
 */
#include "config/reader.hpp"

#include <limits>
#include <utility>

#include <fmt/format.h>

#include "base/debug_text.hpp"

namespace config::reader {

namespace {

using nlohmann::json;


// Floating-point values keep a decimal point even when whole ("100.0"), so
// they are never mistaken for the integer a field wanted.
std::string float_text(double value) {
  std::string text = fmt::format("{}", value);
  // The letters catch exponents, nan and inf: "1e+30" and "inf" stay as they are, while a 100.0
  // formatted as "100" becomes "100.0".
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

// Zero takes the plural: 0 gives "0 elements", 1 gives "1 element".
std::string count_of(std::size_t count, std::string_view noun) {
  return fmt::format("{} {}{}", count, noun, count == 1 ? "" : "s");
}

// The views point at the same text as the field table, so they are good only as long as that text
// is.
std::vector<std::string_view> field_names(std::span<const Field> fields) {
  std::vector<std::string_view> names;
  names.reserve(fields.size());
  for (const auto& field : fields) names.push_back(field.name);
  return names;
}

// A linear search by exact bytes; the position found is the index the sinks receive.
std::optional<std::size_t> field_index(std::span<const Field> fields, std::string_view name) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].name == name) return i;
  }
  return std::nullopt;
}

// Object form shared by plain and tagged records: every held key must be a
// field, in ascending key order, then the required fields in field order.
std::expected<void, ReadError> read_fields(std::span<const std::pair<std::string_view, const json*>> held,
                                           std::span<const Field> fields,
                                           const FieldSink& sink) {
  // One flag per field, set as its key turns up, so that absent required fields can be found once
  // the keys are done.
  std::vector<bool> present(fields.size(), false);
  for (const auto& [key, item] : held) {
    auto index = field_index(fields, key);
    if (!index) {
      auto names = field_names(fields);
      // An unknown key wins over a missing field: with a required "a" and the object {"b": 1}, the
      // message is about "b".
      return std::unexpected(unknown_field(key, names));
    }
    present[*index] = true;
    if (auto fed = sink(*index, *item); !fed) return fed;
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // With several required fields absent, the first in table order is the one named.
    if (fields[i].required && !present[i]) return std::unexpected(missing_field(fields[i].name));
  }
  return {};
}

// Positional form shared by plain and tagged records: values in field order
// from `first`; what happens when values run out is for the caller to word.
struct PositionalEnd {
  bool too_few = false;
};

// Needs first <= array.size(), or the unsigned subtraction wraps. It also needs optional fields to
// come last, because the scan stops at the first absent optional field without looking at later
// ones. Values beyond the last field are not looked at here; the callers compare the lengths
// afterwards.
std::expected<PositionalEnd, ReadError> read_positional(const json& array, std::size_t first,
                                                        std::span<const Field> fields,
                                                        const FieldSink& sink) {
  const std::size_t given = array.size() - first;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i >= given) {
      // Not an error yet: the flag lets each caller word the length message with its own record or
      // variant name.
      if (fields[i].required) return PositionalEnd{.too_few = true};
      break;
    }
    if (auto fed = sink(i, array[first + i]); !fed) return std::unexpected(std::move(fed.error()));
  }
  return PositionalEnd{};
}

}  // namespace

// Signed and unsigned integers share one wording, since the parser's choice between them (negative
// or not) means nothing to a user. Sequences and maps are named without their contents.
std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case json::value_t::number_float:
      return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case json::value_t::string: return "string " + base::debug_text::quoted(value.get_ref<const std::string&>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    case json::value_t::binary: return "byte array";
    case json::value_t::discarded: break;
  }
  return "nothing";
}

// An empty list would give a bare "one of ", which is why unknown_field words that case itself.
std::string name_list(std::span<const std::string_view> names) {
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

// For a value of the wrong JSON type; invalid_value is for the right type with a content that is
// out of range.
ReadError invalid_type(const json& found, std::string_view expected) {
  return {fmt::format("invalid type: {}, expected {}", describe(found), expected)};
}

ReadError invalid_value(const json& found, std::string_view expected) {
  return {fmt::format("invalid value: {}, expected {}", describe(found), expected)};
}

ReadError invalid_length(std::size_t length, std::string_view expected) {
  return {fmt::format("invalid length {}, expected {}", length, expected)};
}

ReadError missing_field(std::string_view name) {
  return {fmt::format("missing field `{}`", name)};
}

ReadError unknown_field(std::string_view name, std::span<const std::string_view> expected) {
  if (expected.empty()) return {fmt::format("unknown field `{}`, there are no fields", name)};
  return {fmt::format("unknown field `{}`, expected {}", name, name_list(expected))};
}

ReadError unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
  return {fmt::format("unknown variant `{}`, expected {}", name, name_list(expected))};
}

Read<std::string> read_text(const json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  return value.get<std::string>();
}

Read<std::optional<std::string>> read_optional_text(const json& value) {
  if (value.is_null()) return std::optional<std::string>{};
  // Anything but null goes through read_text, so a number here is refused as "expected a string",
  // without mention of null.
  return read_text(value);
}

Read<bool> read_flag(const json& value) {
  if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

Read<std::uint64_t> read_unsigned(const json& value, std::uint64_t max, std::string_view type_name) {
  // Tested before is_number_integer, which is true for unsigned numbers as well: a value above the
  // int64 maximum would come out wrong through the signed branch. With max 65535, 70000 gives
  // "invalid value: integer `70000`, expected u16".
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    if (number > max) return std::unexpected(invalid_value(value, type_name));
    return number;
  }
  if (value.is_number_integer()) {
    auto number = value.get<std::int64_t>();
    // The sign is tested before the cast, because -1 cast to unsigned is the largest uint64 and
    // would pass a max of that size.
    if (number < 0 || static_cast<std::uint64_t>(number) > max) {
      return std::unexpected(invalid_value(value, type_name));
    }
    return static_cast<std::uint64_t>(number);
  }
  return std::unexpected(invalid_type(value, type_name));
}

// Gives the position in words, not the word; read_tagged uses that position to pick from its
// kinds. The match is case-sensitive.
Read<std::size_t> read_variant(const json& value, std::span<const std::string_view> words) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "variant identifier"));
  const auto& word = value.get_ref<const std::string&>();
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == word) return i;
  }
  return std::unexpected(unknown_variant(word, words));
}

Read<std::vector<std::string>> read_text_list(const json& value) {
  return read_list<std::string>(value, read_text);
}

std::expected<void, ReadError> read_struct(const json& value, const StructShape& shape,
                                           const FieldSink& sink) {
  if (value.is_object()) {
    // Borrows keys and values from the JSON tree instead of copying, so the list must not outlive
    // value.
    std::vector<std::pair<std::string_view, const json*>> held;
    held.reserve(value.size());
    for (auto it = value.begin(); it != value.end(); ++it) held.emplace_back(it.key(), &*it);
    return read_fields(held, shape.fields, sink);
  }
  if (shape.positional && value.is_array()) {
    auto end = read_positional(value, 0, shape.fields, sink);
    if (!end) return std::unexpected(std::move(end.error()));
    // One value for three required fields gives "invalid length 1, expected struct X with 3
    // elements", where X is the shape's name.
    if (end->too_few) {
      return std::unexpected(invalid_length(
          value.size(),
          fmt::format("struct {} with {}", shape.name, count_of(shape.fields.size(), "element"))));
    }
    // Checked after the sink has taken the known positions, so a bad value among them is reported
    // before the surplus.
    if (value.size() > shape.fields.size()) {
      return std::unexpected(invalid_length(value.size(), "fewer elements in array"));
    }
    return {};
  }
  // An array also ends here when the shape is not positional, and is then described as a
  // "sequence".
  return std::unexpected(invalid_type(value, fmt::format("struct {}", shape.name)));
}

Read<std::size_t> read_tagged(const json& value, const TaggedShape& shape, const KindSink& sink) {
  // Built in the order of shape.kinds, so an index from read_variant fits both lists.
  std::vector<std::string_view> words;
  words.reserve(shape.kinds.size());
  for (const auto& kind : shape.kinds) words.push_back(kind.word);

  if (value.is_object()) {
    std::optional<std::size_t> found;
    // The other keys wait here because keys come in ascending order and "app" precedes "kind":
    // which fields are allowed is unknown until the tag has been read.
    std::vector<std::pair<std::string_view, const json*>> held;
    held.reserve(value.size());
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (it.key() == "kind") {
        // The tag is judged where it stands, before anything is said about
        // the keys held so far.
        auto index = read_variant(*it, words);
        if (!index) return std::unexpected(std::move(index.error()));
        found = *index;
      } else {
        held.emplace_back(it.key(), &*it);
      }
    }
    // Comes before the held keys are checked, as there is no field table to check them against
    // without a kind.
    if (!found) return std::unexpected(missing_field("kind"));
    const Kind& kind = shape.kinds[*found];
    // A kind without keys of its own takes no notice of extra keys.
    if (kind.fields.empty()) return *found;
    auto fed = read_fields(held, kind.fields, [&](std::size_t field, const json& item) {
      return sink(*found, field, item);
    });
    if (!fed) return std::unexpected(std::move(fed.error()));
    return *found;
  }

  if (value.is_array()) {
    // Also keeps value[0] in range and the later size() - 1 from wrapping.
    if (value.empty()) return std::unexpected(missing_field("kind"));
    auto index = read_variant(value[0], words);
    if (!index) return std::unexpected(std::move(index.error()));
    const Kind& kind = shape.kinds[*index];
    // Counts the values without the kind word, so the lengths in messages leave it out: a word and
    // two values count as 2.
    const std::size_t given = value.size() - 1;
    auto end = read_positional(value, 1, kind.fields, [&](std::size_t field, const json& item) {
      return sink(*index, field, item);
    });
    if (!end) return std::unexpected(std::move(end.error()));
    if (end->too_few) {
      return std::unexpected(invalid_length(
          given, fmt::format("struct variant {} with {}", kind.variant,
                             count_of(kind.fields.size(), "element"))));
    }
    // Unlike the object form, a kind without fields refuses extras here: a word and one value give
    // "invalid length 1, expected 0 elements in sequence".
    if (given > kind.fields.size()) {
      return std::unexpected(invalid_length(
          given, count_of(kind.fields.size(), "element") + " in sequence"));
    }
    return *index;
  }

  return std::unexpected(invalid_type(value, fmt::format("internally tagged enum {}", shape.name)));
}

}  // namespace config::reader
