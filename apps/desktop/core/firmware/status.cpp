/*
 * Turns firmware states into the fixed words and sentences of the web interface, builds its JSON
 * record and compares versions. to_json takes the phase, advice and failure words from the word
 * overloads, so a word changed there changes the record too. update_advice sends both versions
 * through parse_triple, which reads its numbers with parse_u32; text that does not parse comes
 * back as none and ends as Unknown advice, not as an error. No state is kept between calls.
 */
#include "firmware/status.hpp"

#include <charconv>

namespace firmware {

std::string_view word(FirmwarePhase phase) {
  switch (phase) {
    case FirmwarePhase::Idle: return "idle";
    case FirmwarePhase::Preparing: return "preparing";
    case FirmwarePhase::Flashing: return "flashing";
    case FirmwarePhase::Reconnecting: return "reconnecting";
    case FirmwarePhase::Succeeded: return "succeeded";
    case FirmwarePhase::Failed: return "failed";
  }
  // Reached only by a value that is none of the enumerators. Having no default label lets
  // compilers warn when a new phase lacks its case.
  return "idle";
}

// Reconnecting still counts as busy, while Succeeded and Failed do not. A new phase counts as not
// busy until it is named here.
bool is_busy(FirmwarePhase phase) {
  return phase == FirmwarePhase::Preparing || phase == FirmwarePhase::Flashing ||
         phase == FirmwarePhase::Reconnecting;
}

std::string_view word(UpdateAdvice advice) {
  switch (advice) {
    case UpdateAdvice::UpToDate: return "upToDate";
    case UpdateAdvice::UpdateAvailable: return "updateAvailable";
    case UpdateAdvice::DeviceNewer: return "deviceNewer";
    case UpdateAdvice::Unknown: return "unknown";
  }
  return "unknown";
}

namespace {

struct FailureText {
  std::string_view word;
  std::string_view sentence;
};

// Indexed by the failure's value.
constexpr FailureText FAILURES[] = {
    {"toolMissing", "The firmware tool is missing from this installation."},
    {"portBusy", "The device port is in use by another program."},
    {"noDownloadMode", "The device did not enter firmware download mode."},
    {"timeout", "Firmware flashing timed out."},
    {"cancelled", "Firmware flashing was cancelled."},
    {"imageUnavailable", IMAGE_UNAVAILABLE},
    {"reconnectTimedOut", "Firmware flashed, but the device could not be verified after reconnecting."},
    {"wrongProduct", "This firmware is for a different Morvel product."},
    {"chooseProduct", "Choose the Morvel product and board."},
    {"unknown", "Firmware flashing failed."},
};
// Unknown has the value 9, so ten rows are required. This checks the count alone: rows must be
// kept in enum order by hand, and Unknown must stay last.
static_assert(std::size(FAILURES) == static_cast<std::size_t>(FlashFailure::Unknown) + 1);

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  // std::from_chars takes no leading plus, so one is removed here. A second one, as in "++1", then
  // fails the digit check.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // With digits alone left, the failure to expect is overflow: 4294967295 passes and 4294967296 is
  // out of range. Leading zeros do no harm, so "007" gives 7.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

// Indexes the table directly, without a range check, so the failure must be one of the
// enumerators.
std::string_view word(FlashFailure failure) { return FAILURES[static_cast<std::size_t>(failure)].word; }

std::string_view sentence(FlashFailure failure) { return FAILURES[static_cast<std::size_t>(failure)].sentence; }

nlohmann::ordered_json to_json(const FirmwareStatus& status) {
  // ordered_json keeps keys in insertion order, so the order of the assignments below is the order
  // in the output.
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["available"] = status.available;
  json["phase"] = word(status.phase);
  json["message"] = status.message;
  json["imageSize"] = status.image_size;
  json["failure"] = status.failure ? nlohmann::ordered_json(word(*status.failure)) : nlohmann::ordered_json(nullptr);
  json["bundledVersion"] = optional_text(status.bundled_version);
  json["advice"] = word(status.advice);
  if (status.wrong_product) {
    nlohmann::ordered_json wrong = nlohmann::ordered_json::object();
    wrong["device"] = status.wrong_product->device;
    wrong["image"] = status.wrong_product->image;
    json["wrongProduct"] = std::move(wrong);
  } else {
    // Written in this branch too, so the key keeps its place in the record when there is nothing
    // to report.
    json["wrongProduct"] = nullptr;
  }
  // Starting from array() makes an empty list come out as [] and not as null.
  nlohmann::ordered_json choices = nlohmann::ordered_json::array();
  for (const RestoreChoice& choice : status.restore_choices) {
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    item["id"] = choice.id;
    item["name"] = choice.name;
    item["board"] = choice.board;
    item["boardName"] = choice.board_name;
    choices.push_back(std::move(item));
  }
  json["restoreChoices"] = std::move(choices);
  return json;
}

std::optional<Triple> parse_triple(std::string_view text) {
  Triple triple{};
  std::size_t index = 0;
  for (;;) {
    std::size_t dot = text.find('.');
    // Without a dot, find gives npos and substr takes the whole rest, which is the last part.
    std::string_view part = text.substr(0, dot);
    if (index == triple.size()) return std::nullopt;
    auto value = parse_u32(part);
    if (!value) return std::nullopt;
    triple[index++] = *value;
    if (dot == std::string_view::npos) break;
    // After a trailing dot, as in "1.2.", this leaves empty text, which parse_u32 refuses on the
    // next pass.
    text.remove_prefix(dot + 1);
  }
  // Catches too few parts: "1.2" leaves the loop with index 2.
  if (index != triple.size()) return std::nullopt;
  return triple;
}

UpdateAdvice update_advice(std::optional<std::string_view> device_version,
                           std::optional<std::string_view> image_version) {
  if (!device_version || !image_version) return UpdateAdvice::Unknown;
  auto device = parse_triple(*device_version);
  auto image = parse_triple(*image_version);
  if (!device || !image) return UpdateAdvice::Unknown;
  // std::array compares element by element from the front, so major outweighs minor and minor
  // outweighs patch. For 0.10.0 against 0.9.9 the majors tie and 10 > 9 decides, where comparing
  // the texts would give the opposite.
  if (*device < *image) return UpdateAdvice::UpdateAvailable;
  if (*device > *image) return UpdateAdvice::DeviceNewer;
  return UpdateAdvice::UpToDate;
}

}  // namespace firmware
