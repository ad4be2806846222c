/*
 * Turns messages into payload bytes and back by tying an alternative's position in the variant to
 * the write or read overload for its type.
 */
#include "morvel-protocol/message.hpp"

#include <utility>

namespace morvel_protocol::message {

using morvel_model::wire::Reader;
using morvel_model::wire::Writer;

std::string debug_string(const FirmwareVersion& version) {
  return "FirmwareVersion { major: " + std::to_string(version.major) +
         ", minor: " + std::to_string(version.minor) + ", patch: " + std::to_string(version.patch) + " }";
}

void write(Writer& w, const Goodbye& goodbye) { w.index(goodbye.reason, GOODBYE_REASON_COUNT); }

void read(Reader& r, Goodbye& goodbye) {
  goodbye.reason = static_cast<std::uint8_t>(r.index(GOODBYE_REASON_COUNT));
}

void write(Writer& w, const Message& message) {
  w.u32(static_cast<std::uint32_t>(message.index()));
  std::visit([&w](const auto& variant) { write(w, variant); }, message);
}

namespace {

// The index is compared with each I, and the match alone builds a default alternative and fills it
// in place: index 6 yields a Ping.
template <std::size_t... I>
void read_variant(Reader& r, std::uint32_t index, Message& message, std::index_sequence<I...>) {
  ((index == I ? read(r, message.emplace<I>()) : void()), ...);
}

}  // namespace

void read(Reader& r, Message& message) {
  const std::uint32_t index = r.index(MESSAGE_VARIANT_COUNT);
  // Returning here leaves message as it was when the index is cut short or is 25 or more.
  if (!r.ok()) return;
  read_variant(r, index, message, std::make_index_sequence<MESSAGE_VARIANT_COUNT>{});
}

}  // namespace morvel_protocol::message
