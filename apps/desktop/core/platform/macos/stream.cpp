/*
 * Turns lines of adapter output into a kind and a view, and folds them over time into the view to
 * publish. A line is parsed without state first; the stream state then keeps the last track and
 * the time of the first empty payload since it. Time comes in only as an argument, so the grace is
 * judged when a view is asked for, not by a timer.
 */
#include "platform/macos/stream.hpp"

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace platform::macos::media {
namespace {

using morvel_model::desk::MediaStatus;

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

std::string text_field(const nlohmann::json& payload, const char* key) {
  const auto it = payload.find(key);
  return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

AdapterLine parse_adapter_line(std::string_view line) {
  // JSON text never starts with a byte-order mark; the parser would skip one.
  if (line.starts_with(BYTE_ORDER_MARK)) return {AdapterLine::Kind::End};
  // Without exceptions, malformed text comes back as a discarded value.
  const auto json = nlohmann::json::parse(line, nullptr, false);
  if (json.is_discarded()) return {AdapterLine::Kind::End};
  if (!json.is_object()) return {AdapterLine::Kind::Skip};
  const auto type = json.find("type");
  // The type is judged before the payload, so a line of another type is skipped whatever its
  // payload holds. The string check must come before get_ref, which throws on other types.
  if (type == json.end() || !type->is_string() || type->get_ref<const std::string&>() != "data") {
    return {AdapterLine::Kind::Skip};
  }
  const auto payload = json.find("payload");
  if (payload == json.end() || !payload->is_object()) return {AdapterLine::Kind::End};
  if (payload->empty()) return {AdapterLine::Kind::Empty};
  const auto playing = payload->find("playing");
  if (playing == payload->end() || !playing->is_boolean()) return {AdapterLine::Kind::End};
  return {AdapterLine::Kind::Track,
          View{playing->get<bool>() ? MediaStatus::Playing : MediaStatus::Paused,
               now_playing(text_field(*payload, "title"), text_field(*payload, "artist"))}};
}

bool StreamState::take(std::string_view line, base::clock::SteadyTime now) {
  auto parsed = parse_adapter_line(line);
  switch (parsed.kind) {
    case AdapterLine::Kind::Skip:
      return true;
    case AdapterLine::Kind::End:
      return false;
    case AdapterLine::Kind::Empty:
      // Only the first empty payload sets the time; repeated ones would otherwise put off the stop
      // for ever.
      if (!empty_since_) empty_since_ = now;
      return true;
    case AdapterLine::Kind::Track:
      empty_since_.reset();
      current_ = std::move(parsed.view);
      return true;
  }
  return false;
}

View StreamState::view(base::clock::SteadyTime now) {
  if (empty_since_ && now - *empty_since_ >= empty_grace_) {
    // The empty time stays set, so later views remain stopped until a track clears it.
    current_ = View{};
    return View{MediaStatus::Stopped, std::nullopt};
  }
  return current_;
}

}  // namespace platform::macos::media
