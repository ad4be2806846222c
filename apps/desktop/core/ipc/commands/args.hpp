#pragma once

// The argument types of the page's commands. Each type reads its value out
// of a call's argument object under its key; a value that cannot be had ends
// the call with one text naming the key and the command, in the form the page
// already knows: "invalid args `step` for command `set_brightness`: invalid
// value: integer `256`, expected u8".

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/action_records.hpp"
#include "config/command_args.hpp"
#include "config/profile_records.hpp"
#include "config/reader.hpp"

namespace ipc::commands::args {

// What the command table says of a parameter, for the table's readers and
// for anyone listing the table.
enum class ArgType : std::uint8_t {
  Text,
  OptionalText,
  Flag,
  U8,
  U16,
  Action,
  Rotate,
  OptionalRotate,
  OptionalSlot,
  Macro,
};

// A value of one JSON type under a key the call must hold.
template <class V, ArgType Type, auto ReadValue>
struct Plain {
  using Value = V;
  static constexpr ArgType TYPE = Type;
  static std::expected<Value, std::string> read(std::string_view command, std::string_view key,
                                                const nlohmann::json& args) {
    return config::schema::required_argument<Value>(command, key, args, ReadValue);
  }
};

inline config::reader::Read<std::uint64_t> read_u8(const nlohmann::json& value) {
  return config::reader::read_unsigned(value, 0xFF, "u8");
}

inline config::reader::Read<std::uint64_t> read_u16(const nlohmann::json& value) {
  return config::reader::read_unsigned(value, 0xFFFF, "u16");
}

// A JSON string; a missing key or null is refused.
using Text = Plain<std::string, ArgType::Text, &config::reader::read_text>;
using Flag = Plain<bool, ArgType::Flag, &config::reader::read_flag>;
// A JSON integer from 0 to 255; a number written with a fraction is refused
// even when the fraction is zero.
using U8 = Plain<std::uint8_t, ArgType::U8, &read_u8>;
// A JSON integer from 0 to 65,535.
using U16 = Plain<std::uint16_t, ArgType::U16, &read_u16>;

// A JSON string; a missing key and null both mean none.
struct OptionalText {
  using Value = std::optional<std::string>;
  static constexpr ArgType TYPE = ArgType::OptionalText;
  static std::expected<Value, std::string> read(std::string_view command, std::string_view key,
                                                const nlohmann::json& args) {
    return config::schema::optional_argument<std::string>(command, key, args, &config::reader::read_text);
  }
};

// The settings records, read by their own strict readers.
template <class Spec, ArgType Type>
struct Record {
  using Value = Spec;
  static constexpr ArgType TYPE = Type;
  static std::expected<Value, std::string> read(std::string_view command, std::string_view key,
                                                const nlohmann::json& args) {
    return Spec::from_command(command, key, args);
  }
};

// A record, or null or a missing key for none.
template <class Spec, ArgType Type>
struct OptionalRecord {
  using Value = std::optional<Spec>;
  static constexpr ArgType TYPE = Type;
  static std::expected<Value, std::string> read(std::string_view command, std::string_view key,
                                                const nlohmann::json& args) {
    return Spec::optional_from_command(command, key, args);
  }
};

using Action = Record<config::schema::ActionSpec, ArgType::Action>;
using Rotate = Record<config::schema::RotateSpec, ArgType::Rotate>;
using Macro = Record<config::schema::MacroSpec, ArgType::Macro>;
using OptionalRotate = OptionalRecord<config::schema::RotateSpec, ArgType::OptionalRotate>;
using OptionalSlot = OptionalRecord<config::schema::SlotSpec, ArgType::OptionalSlot>;

}  // namespace ipc::commands::args
