// Arbitrary bytes as a settings file: reading must never crash, and whatever
// reads must write a text that reads back as the same record and writes the
// same bytes again.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/action_records.hpp"
#include "config/profile_records.hpp"
#include "config/schema.hpp"
#include "config/settings_text.hpp"
#include "config/writer.hpp"

namespace {

using namespace config::schema;

void require(bool condition) {
  if (!condition) __builtin_trap();
}

// Reads the tree as one record; a record that reads survives its compact form.
template <class Record>
void record_round_trip(const nlohmann::json& value) {
  auto record = Record::from_json(value);
  if (!record) {
    require(!record.error().message.empty());
    return;
  }
  auto text = config::writer::compact_text(record->to_json());
  auto again = Record::from_json(nlohmann::json::parse(text, nullptr, false));
  require(again.has_value() && *again == *record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto value = parse_settings_text(bytes);
  if (!value) return 0;

  // The nested readers see the whole tree too, so every record shape is reached
  // without needing a valid file around it.
  record_round_trip<ActionSpec>(*value);
  record_round_trip<RotateSpec>(*value);
  record_round_trip<StepSpec>(*value);
  record_round_trip<MacroSpec>(*value);
  record_round_trip<SlotSpec>(*value);
  record_round_trip<ProfileOverride>(*value);
  record_round_trip<CustomProfile>(*value);

  auto file = load_config_file(*value);
  if (!file) return 0;
  (void)file->check();
  auto text = serialize(*file);
  if (!text) {
    require(text.error() == SerializeError::TooLarge);
    return 0;
  }
  require(text->size() <= MAX_SETTINGS_BYTES && text->back() == '\n');
  auto reparsed = parse_settings_text(*text);
  require(reparsed.has_value());
  auto again = load_config_file(*reparsed);
  require(again.has_value() && *again == *file);
  auto rewritten = serialize(*again);
  require(rewritten.has_value() && *rewritten == *text);
  return 0;
}
