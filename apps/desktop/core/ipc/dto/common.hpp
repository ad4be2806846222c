#pragma once

// Small parts shared by several records sent to the web interface.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "morvel-model/state.hpp"
#include "morvel-model/version.hpp"
#include "morvel-protocol/message.hpp"

namespace ipc::dto {

struct ProtocolVersionDto {
  std::uint16_t major = 0;
  std::uint16_t minor = 0;

  bool operator==(const ProtocolVersionDto&) const = default;
};

ProtocolVersionDto protocol_version_dto(const morvel_model::version::ProtocolVersion& version);
nlohmann::ordered_json to_json(const ProtocolVersionDto& record);

// "1.2.3": major, minor and patch in decimal joined by full stops.
std::string firmware_version_text(const morvel_protocol::message::FirmwareVersion& version);

// Texts the device shows or reports are Latin-1 inside the core; the page gets
// each byte as the character with that code (bytes from 0x80 take two bytes
// of UTF-8).
std::string text(std::span<const std::uint8_t> latin1);

// The words of the known capability flags set in the mask, in bit order;
// bits without a word are left out.
std::vector<std::string> capability_names(std::uint32_t mask);

// The word of a state the companion asks the device for: "idle", "happy",
// "busy", "sleeping".
std::string_view desired_state_word(morvel_model::state::SendableState state);

// The word of an enumeration value, from its word list in code order.
template <std::size_t N, class E>
std::string_view word_of(const std::array<std::string_view, N>& words, E value) {
  return words.at(static_cast<std::size_t>(value));
}

// An absent value is written as null; a present one as `write` gives it.
template <class T, class Write>
nlohmann::ordered_json or_null(const std::optional<T>& value, Write&& write) {
  return value ? nlohmann::ordered_json(write(*value)) : nlohmann::ordered_json(nullptr);
}

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace ipc::dto
