#pragma once

// Shared by the record tests: read a record from JSON text and show the result
// as one comparable text.

#include <initializer_list>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/writer.hpp"

namespace config::testing {

// The record's compact normal form, or "error: " and the reader's message.
// A record that reads is also written compact and pretty and read back, and
// must come back equal.
template <class Record>
std::string read_outcome(std::string_view text) {
  const auto value = nlohmann::json::parse(text);
  auto record = Record::from_json(value);
  if (!record) return "error: " + record.error().message;
  const std::string compact = writer::compact_text(record->to_json());
  for (const auto& written : {compact, writer::pretty_text(record->to_json())}) {
    auto again = Record::from_json(nlohmann::json::parse(written));
    EXPECT_TRUE(again.has_value()) << written;
    if (again) {
      EXPECT_EQ(*again, *record) << written;
    }
  }
  return compact;
}

struct RecordCase {
  std::string_view input;
  std::string_view expected;  // compact normal form, or "error: " and the message
};

template <class Record>
void expect_cases(std::initializer_list<RecordCase> cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(read_outcome<Record>(c.input), c.expected) << c.input;
  }
}

}  // namespace config::testing
