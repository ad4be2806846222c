// Writes records made by the core's own builders, one JSON file per kind of
// record (a list of samples), for the web interface's payload checks to read:
// whatever the core can send, the page must accept.
//
//   contract_records <folder>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "activity/log.hpp"
#include "catalog/catalog.hpp"
#include "config/resolve.hpp"
#include "config/store.hpp"
#include "desk/catalog.hpp"
#include "desk/services.hpp"
#include "firmware/bundle_embedded.hpp"
#include "firmware/firmware.hpp"
#include "firmware/status.hpp"
#include "ipc/commands/dispatch_fixture.hpp"
#include "ipc/dto/actions.hpp"
#include "ipc/dto/activity.hpp"
#include "ipc/dto/app.hpp"
#include "ipc/dto/config_builders.hpp"
#include "ipc/dto/connection.hpp"
#include "ipc/dto/desk.hpp"
#include "ipc/dto/diagnostics.hpp"
#include "ipc/dto/firmware.hpp"
#include "ipc/dto/updater.hpp"
#include "platform/hostsim/testing.hpp"
#include "updater/semver.hpp"
#include "support/temp_dir.hpp"

namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Characters that take twice as many UTF-16 units (one emoji each).
std::string emoji(std::size_t count, std::string_view tail = "") {
  // Each emoji is one character, four bytes in UTF-8 and two units in UTF-16, so the three ways of
  // counting a limit disagree. A tail makes odd lengths: 127 emoji and "x" are 128 characters, 509
  // bytes and 255 units.
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += "\xF0\x9F\x98\x80";
  return text + std::string(tail);
}

json connection_statuses() {
  using morvel_model::connection::ConnectionState;
  using morvel_model::state::CompanionState;
  using morvel_model::state::SendableState;
  // Three samples: before any connection, a connected device with the fields filled, and one whose
  // product the catalog lacks.
  json out = json::array();
  out.push_back(ipc::dto::to_json(ipc::dto::initial_connection_status()));

  const device::connection::ConnectedDevice device{{0, 1, 4}, {0, 3}, "0a1b2c3d"};
  // A copy, so that an image can be given to its first product without touching the embedded
  // catalog. The status below takes its address, so it must live until that call is done.
  catalog::Catalog pictured = catalog::Catalog::embedded();
  pictured.products[0].image = "front.png";
  // Numbers are set to their edges: 4294967295 is the largest 32-bit value, and 0x3FFFF has its
  // lowest 18 bits set. A page that read them as signed would fail on the first.
  out.push_back(ipc::dto::to_json(ipc::dto::connection_status({
      .catalog = &pictured,
      .state = ConnectionState::Connected,
      .device = device,
      .desired = SendableState::Sleeping,
      .reported = CompanionState::Busy,
      .capabilities = 0x3FFFF,
      .mascot = device::session::MascotReport{.seed = 4294967295u, .applied_at_ms = 123456,
                                              .action = morvel_model::mascot::MascotAction::Tickle,
                                              .personality = morvel_model::mascot::MascotPersonality::Calm},
      .generation = 4294967295u,
      .host = ipc::dto::HostStateDto::Locked,
      .identity = identity::DeviceIdentity{.hw_rev = 3, .product = 1, .board = 1,
                                           .source = identity::IdentitySource::Chip},
      .build = device::session::BuildInfo{.session_id = 9,
                                          .source_id = std::array<std::uint8_t, 6>{0xfa, 0x26, 0x7e, 0x03, 0xec, 0x0d},
                                          .dirty = true},
  })));

  // A device the catalog does not know: identity only, no presentation.
  out.push_back(ipc::dto::to_json(ipc::dto::connection_status({
      .state = ConnectionState::Connected,
      .device = device,
      .generation = 1,
      .host = ipc::dto::HostStateDto::Sleeping,
      .identity = identity::DeviceIdentity{.hw_rev = std::nullopt, .product = 999, .board = 77,
                                           .source = identity::IdentitySource::Build},
  })));
  return out;
}

json desk_statuses() {
  using desk::actions::ActionCode;
  // The nearly empty sample: everything but the profile id keeps its default, which shows the page
  // the form of absent values.
  ipc::dto::DeskStatusDto idle;
  idle.profile_id = "general";
  ipc::dto::DeskStatusDto busy;
  busy.mode = morvel_model::desk::DeskMode::Media;
  // The percentages take the edges 100, 0 and 99. A 0 must come through as a number and not as a
  // missing value.
  busy.volume_percent = 100;
  busy.muted = true;
  busy.media = morvel_model::desk::MediaStatus::Paused;
  busy.cpu_percent = 0;
  busy.ram_percent = 99;
  busy.high_load = true;
  busy.press_action = ActionCode::PlayPause;
  busy.hold_action = ActionCode::Macro;
  // The gaps are in different places in the two lists, so the page has to accept an empty entry at
  // any of the three buttons, for a press as for a hold.
  busy.button_actions = {ActionCode::Shortcut, std::nullopt, ActionCode::AppMute};
  busy.button_hold_actions = {std::nullopt, ActionCode::Launch, ActionCode::AppVolume};
  busy.profile_id = "custom-9999";
  busy.profile = "Caf\u00e9";
  busy.pinned = true;
  // Latin-1 bytes: 0xe9 is an accented e, and neither it nor 0xff is valid UTF-8 where it stands
  // here. They go through ipc::dto::text first, since dumping such bytes as JSON would throw.
  const std::array<std::uint8_t, 6> latin1{'C', 'a', 'f', 0xe9, ' ', 0xff};
  busy.rotate_label = ipc::dto::text(latin1);
  busy.button_labels = {"Copy", "", ipc::dto::text(latin1)};
  busy.media_title = ipc::dto::text(latin1);
  busy.media_artist = "Band";
  busy.last_action = ipc::dto::last_action_dto(0x0904, true);
  // One microphone for each of muted, live and unable to mute, with the last field false, true and
  // unset.
  const std::vector<platform::MicDevice> mics{{"Built-in", platform::MicMute::Muted, false},
                                              {"USB", platform::MicMute::Live, true},
                                              {"Line in", platform::MicMute::CannotMute, std::nullopt}};
  busy.mic = ipc::dto::mic_dto(mics, std::nullopt);
  busy.recent_app = ipc::dto::RunningAppDto{"com.apple.Safari", "Safari"};
  // What the platform names, at and past the page's limits.
  ipc::dto::DeskStatusDto named = idle;
  // 300 emoji are 600 UTF-16 units. The sample shows what the builder makes of a name this long,
  // so it must be built through mic_dto and not filled in by hand.
  named.mic = ipc::dto::mic_dto(std::vector<platform::MicDevice>{{emoji(300), platform::MicMute::Live, true}}, true);
  // The id has 128 characters and the name 1100, so one record holds a long id and a far longer
  // name.
  named.recent_app = ipc::dto::running_app_dto(emoji(128), emoji(1100));
  return json::array({ipc::dto::to_json(idle), ipc::dto::to_json(busy), ipc::dto::to_json(named)});
}

json desk_actions() {
  json out = json::array();
  // Six samples, one for each result from 0 to 5. Permission is marked as required for 4 alone, so
  // the flag and the result agree. A new result code needs a higher bound here to be covered.
  for (std::uint8_t feedback = 0; feedback <= 5; ++feedback) {
    const desk::actions::Outcome outcome{.permission_required = feedback == 4, .result = feedback};
    out.push_back(ipc::dto::to_json(ipc::dto::desk_action_dto(desk::actions::ActionCode::MicMute, outcome)));
  }
  return out;
}

// Settings made by the commands as the page sends them, with texts at the
// core's limits in emoji, read back as the page reads them.
json commanded_config(const std::filesystem::path& folder) {
  // The fixture works on a store opened in this folder, so the settings made by the calls below
  // are the ones get_config reads at the end.
  ipc::commands::testing::DispatchFixture desk(true, config::store::ConfigStore::open(folder));
  const std::pair<const char*, nlohmann::json> calls[] = {
      {"assign_app", {{"profile", "browser"}, {"appId", emoji(128)}}},
      {"add_custom_profile", {{"appId", emoji(127, "x")}, {"name", emoji(32)}}},
      {"set_rotate", {{"profile", "general"}, {"rotate", {{"kind", "appVolume"}, {"app", emoji(127, "y")}}}}},
      {"set_binding",
       {{"profile", "general"},
        {"control", "press"},
        {"slot", {{"action", {{"kind", "appMute"}, {"app", emoji(127, "z")}}}}}}},
  };
  for (const auto& [name, args] : calls) {
    // A refused command stops the whole run. Going on would write a sample that lacks the long
    // text it is meant to show, and the page's check would pass without testing it.
    if (auto answer = desk.call(name, args); !answer) {
      throw std::runtime_error(std::string(name) + " refused: " + answer.error());
    }
  }
  // Read back with the command the page itself uses, after all the settings are made.
  auto record = desk.call("get_config");
  if (!record) throw std::runtime_error("get_config refused: " + record.error());
  return *record;
}

// The running applications as the command lists them, when the platform
// names some past the page's limits.
json listed_apps() {
  // Must be set before the command is called, as that is when the list is read. The three entries
  // are an id of 128 characters, one of 129, and a short id with a name of 1100.
  platform::hostsim::sim().set_running_apps(
      {{emoji(128), "At the limit"}, {emoji(129), "Too long an id"}, {"com.example.long", emoji(1100)}}, 0);
  ipc::commands::testing::DispatchFixture desk;
  auto record = desk.call("list_running_apps");
  if (!record) throw std::runtime_error("list_running_apps refused: " + record.error());
  // Two of the three must be left: the id of 129 characters is dropped, while the long name does
  // not cost its entry its place. Checking the count here reports a change in the core where it
  // happens, before the page reads the file.
  if (record->size() != 2) throw std::runtime_error("list_running_apps kept an id the page refuses");
  return *record;
}

// The settings file the second sample is saved from: overrides of a
// built-in profile, a custom profile and macros.
constexpr const char* SETTINGS = R"({"version":2,
  "profiles":{"browser":{"rotate":{"kind":"appVolume","app":"Spotify.exe"},
                         "heldRotate":{"kind":"shortcuts","cw":"Up","ccw":"Down","label":"Scroll"},
                         "hold":{"action":null},
                         "buttons":[{},{"press":{"action":{"kind":"micMute"}}},
                                    {"hold":{"action":{"kind":"launch","target":"/Applications/Mail.app"}}}]}},
  "customProfiles":[{"id":"custom-7","name":"Mine","apps":["com.figma.desktop"],"inPinCycle":true,
                     "bindings":{"press":{"action":{"kind":"macro","id":"morning"},"label":"Go"}}}],
  "macros":[{"id":"morning","name":"Morning","steps":[{"kind":"action","action":{"kind":"shortcut","keys":"Cmd+C"}},
                                                      {"kind":"delay","ms":50},{"kind":"delay","ms":2000},
                                                      {"kind":"action","action":{"kind":"appMute","app":"us.zoom.xos"}}]}],
  "display":{"defaultView":"clock","secondaryView":"media","brightness":1},
  "buddy":{"reactions":false,"intensity":"high"}})";

// Every notice the store may give, each of which the page must take.
constexpr ipc::dto::ConfigNoticeDto NOTICES[] = {
    ipc::dto::ConfigNoticeDto::RecoveredCorrupt, ipc::dto::ConfigNoticeDto::RecoveredNewerVersion,
    ipc::dto::ConfigNoticeDto::Migrated, ipc::dto::ConfigNoticeDto::BackupFailed,
    ipc::dto::ConfigNoticeDto::SettingsSetAside};

// The samples go from plain defaults, through the defaults with each notice, to the full settings
// file saved and read from a store, and last to settings made by commands.
json configs(const std::filesystem::path& folder) {
  json out = json::array();
  out.push_back(ipc::dto::to_json(ipc::dto::config_dto(config::store::ConfigStore::without_directory())));
  for (const auto notice : NOTICES) {
    // Built anew for each notice, so that no sample carries anything over from the one before.
    auto record = ipc::dto::config_dto(config::store::ConfigStore::without_directory());
    record.notice = notice;
    out.push_back(ipc::dto::to_json(record));
  }
  // The text passes through the schema's own reader, so a sample that no longer fits the schema
  // ends the run here and does not become a half-filled record.
  auto file = config::schema::ConfigFile::from_json(nlohmann::json::parse(SETTINGS));
  if (!file) throw std::runtime_error("the sample settings file does not read");
  auto store = config::store::ConfigStore::open(folder);
  // The record below is made from the store and not from the file object, so the save has to
  // succeed first.
  if (!store.save(*file)) throw std::runtime_error("the sample settings do not save");
  out.push_back(ipc::dto::to_json(ipc::dto::config_dto(store)));
  // A folder of its own keeps the commands away from the settings just saved one level up, so they
  // start from a new store.
  out.push_back(commanded_config(folder / "commanded"));
  return out;
}

json firmware_offers() {
  using namespace firmware_offer;
  // The order matters, as one entry is used again by its index below. The two required updates
  // differ in their reason and in whether the key knows the device and the version: the second has
  // neither.
  const Decision decisions[] = {
      NoOffer{},
      OfferOptional{OfferKey{"0a1b2c3d", "0.1.4", 7}, "0.1.3", "0.1.4"},
      Required{RequiredReason::MissingCapabilities, OfferKey{"0a1b2c3d", "0.1.4", 4294967295u}},
      Required{RequiredReason::ProtocolTooOld, OfferKey{std::nullopt, std::nullopt, 3}},
      UpdateApp{},
      DeferredForAppUpdate{},
  };
  json out = json::array();
  for (const auto& decision : decisions) out.push_back(ipc::dto::to_json(ipc::dto::firmware_offer_dto(decision, "Morvel Nubo")));
  // Index 1 is the optional offer. It is written once more without a product name, so the page
  // meets both forms of the same offer.
  out.push_back(ipc::dto::to_json(ipc::dto::firmware_offer_dto(decisions[1], std::nullopt)));
  return out;
}

json firmware_statuses() {
  // The build's stand-in, carried for a simulated device and withheld from
  // any other.
  const auto& built_in = firmware::bundled_images();
  // The same images are taken twice with just the last flag changed, which gives the page one
  // status with firmware carried and one without.
  const auto carried = firmware::carried_firmware(built_in, true, true);
  json out = json::array({firmware::to_json(firmware::initial_status(carried)),
                          firmware::to_json(firmware::initial_status(firmware::carried_firmware(built_in, true, false)))});
  // Starts from the initial status with firmware carried and changes it into a failure. Phase,
  // failure and message belong together, so the sentence is looked up from the same failure and
  // cannot drift from it.
  firmware::FirmwareStatus choose = firmware::initial_status(carried);
  choose.phase = firmware::FirmwarePhase::Failed;
  choose.failure = firmware::FlashFailure::ChooseProduct;
  choose.message = std::string(firmware::sentence(firmware::FlashFailure::ChooseProduct));
  // Both choices have the same product and differ by board, so the page cannot tell them apart by
  // the product's id or name.
  choose.restore_choices = {{"nubo", "Morvel Nubo", "c3-supermini", "C3 SuperMini"},
                            {"nubo", "Morvel Nubo", "c3-zero", "C3 Zero"}};
  choose.wrong_product = firmware::WrongProductInfo{"Morvel Nubo", "Morvel Kumo"};
  out.push_back(firmware::to_json(choose));
  return out;
}

json update_statuses() {
  using updater::policy::UpdateState;
  // The version has both a pre-release part and build data, the longest form semantic versioning
  // allows. The notes are 20000 letters long and pass through Release::make, so the page gets them
  // as the core would send them. The parsed version is used unchecked, so the text has to stay
  // valid.
  const auto release = updater::policy::Release::make(*updater::semver::parse("0.4.0-beta.2+7"),
                                                      std::string(20000, 'n'), "2026-03-01T12:00:00Z");
  // The download has an unknown total, so its progress carries a count with no end. The four
  // states with a release share the same one.
  const UpdateState states[] = {
      UpdateState::Disabled{updater::policy::DisabledReason::NoKey},
      UpdateState::Unsupported{},
      UpdateState::Idle{},
      UpdateState::Checking{},
      UpdateState::Available{release},
      UpdateState::Downloading{release, 1024, std::nullopt},
      UpdateState::ReadyToRestart{release},
      UpdateState::Failed{release},
  };
  json out = json::array();
  for (const auto& state : states) {
    // A new machine each time, so that a state is written with nothing left from the one before.
    updater::policy::Machine machine;
    machine.state = state;
    // Seconds of Unix time. It is the same moment as the text given to event.at in main.
    machine.last_checked = 1'767'603'787;
    out.push_back(ipc::dto::to_json(ipc::dto::update_status_dto(machine, true)));
  }
  return out;
}

// Times are set back from the caller's now and not from a real clock. When the same now is given
// to the builders, the ages come out fixed: 1.5 s since the last pong, 61 s connected and 250 ms
// since the internals.
ipc::dto::DiagnosticsSnapshot connected_snapshot(base::clock::SteadyTime now) {
  ipc::dto::DiagnosticsSnapshot s;
  s.firmware_version = "0.1.4";
  s.device_id_hash = "0a1b2c3d";
  s.free_bytes = 81920;
  s.rtt_ms = 12;
  s.last_pong_at = now - 1500ms;
  s.device_ms_at_last_pong = 4294967295u;
  s.connected_since = now - 61s;
  s.last_internals_at = now - 250ms;
  s.identity = identity::DeviceIdentity::legacy(catalog::Catalog::embedded());
  s.connection = morvel_model::connection::ConnectionState::Connected;
  s.input_permission = ipc::dto::InputPermissionDto::NotNeeded;
  morvel_model::internals::DeviceInternals internals;
  // Most readings sit at an edge of their width: 4294967295 for 32 bits, 65535 for 16 and 255 for
  // 8. The temperature is the lowest signed 16-bit value in tenths of a degree, so -32768 means
  // -3276.8 and tests the sign as well as the division.
  internals.app_image_bytes = 1;
  internals.flash_total_bytes = 4294967295u;
  internals.busy_percent = 100;
  internals.flush_ms = 65535;
  internals.fps = 255;
  internals.chip_model = morvel_model::internals::ChipModel::Esp32c3;
  internals.chip_revision = morvel_model::internals::ChipRevision{0, 4};
  internals.temperature_deci_celsius = -32768;
  internals.reset_reason = morvel_model::internals::ResetReason::Brownout;
  internals.frames_rejected = 21;
  // Stored after the last reading is set, because this copies the local value and later changes to
  // it would not reach the snapshot.
  s.internals = internals;
  s.negotiated_minor = 3;
  s.generation = 5;
  s.capabilities = 0x3FFFF;
  s.known_device_capabilities = 0x3FFFF;
  return s;
}

void write(const std::filesystem::path& folder, const char* name, const json& samples) {
  std::ofstream out(folder / (std::string(name) + ".json"), std::ios::binary | std::ios::trunc);
  // Dumping throws on text that is not valid UTF-8, so such a sample fails the run too. If the
  // file could not be opened, this line writes nothing and the check below reports it.
  out << samples.dump();
  if (!out) throw std::runtime_error(std::string("could not write ") + name);
}

}  // namespace

int main(int argc, char** argv) {
  // Wrong use ends with 2 and a failure while writing with 1, so the caller can tell them apart.
  if (argc != 2) {
    std::fprintf(stderr, "usage: contract_records <folder>\n");
    return 2;
  }
  try {
    const std::filesystem::path folder = argv[1];
    // Deletes the folder with all it holds, so a record that is no longer written cannot linger
    // and be checked. Never point the tool at a folder with other contents.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    // The settings stores work here and not in the output folder, where their files would sit
    // among the records. It must outlive the call to configs.
    const morvel::test_support::TempDir settings;
    // A fixed time makes the ages in the records the same on every run. It is large enough that
    // the times set back from it, by at most 61 s, stay above zero.
    const base::clock::SteadyTime now{1000s};

    write(folder, "connectionStatus", connection_statuses());
    write(folder, "deskStatus", desk_statuses());
    write(folder, "deskAction", desk_actions());
    write(folder, "config", configs(settings.path()));
    write(folder, "firmwareOffer", firmware_offers());
    write(folder, "firmwareStatus", firmware_statuses());
    write(folder, "updateStatus", update_statuses());

    // The first sample has a full snapshot with an empty settings summary. The ones added below
    // turn this round: an empty snapshot with one notice each.
    json diagnostics = json::array({ipc::dto::to_json(ipc::dto::diagnostics_dto(connected_snapshot(now), {}, now))});
    for (const auto notice : NOTICES) {
      const auto config_summary = ipc::dto::config_diagnostics(config::schema::ConfigFile{}, notice);
      diagnostics.push_back(ipc::dto::to_json(ipc::dto::diagnostics_dto({}, config_summary, now)));
    }
    write(folder, "diagnostics", diagnostics);
    // One record without any device reading and one with all that connected_snapshot fills in.
    write(folder, "deviceInternals",
          json::array({ipc::dto::to_json(ipc::dto::device_internals_dto({}, now)),
                       ipc::dto::to_json(ipc::dto::device_internals_dto(connected_snapshot(now), now))}));

    // Names the system outright, so the catalog does not depend on the machine that runs this. The
    // call below must name the same one.
    const desk::catalog::Services services = desk::catalog::Services::expected(desk::profile::HostOs::MacOs);
    write(folder, "actionCatalog",
          json::array({ipc::dto::to_json(ipc::dto::action_catalog(desk::catalog::catalog(desk::profile::HostOs::MacOs, services)))}));

    // One entry of every kind, each with the detail its kind carries in use.
    std::vector<activity::ActivityEvent> entries;
    // Walks the kinds by number and casts each to the enum, so the codes must run from 0 without
    // gaps. A kind added to the count gets its sample without a change here.
    for (std::size_t code = 0; code < activity::ACTIVITY_KIND_COUNT; ++code) {
      activity::ActivityEvent event;
      // Ids start at 1 while codes start at 0.
      event.id = code + 1;
      event.at = "2026-01-05T09:03:07Z";
      event.kind = static_cast<activity::ActivityKind>(code);
      const auto& info = activity::kind_info(event.kind);
      // Made without a detail. The details added after the loop do not change the summaries
      // already stored.
      event.summary = activity::summary_for(event.kind, std::nullopt);
      event.outcome = info.outcome;
      event.category = info.category;
      event.severity = info.severity;
      entries.push_back(std::move(event));
    }
    // The loop adds entries in the order of their codes, so an index here is the code of the kind.
    // If kinds are renumbered, these three details land on the wrong entries and the indexes must
    // follow.
    entries[17].detail = activity::ActivityDetail::Mascot{.action = morvel_model::mascot::MascotAction::Comfort};
    entries[64].detail = activity::ActivityDetail::DeskAction{10};
    entries[65].detail = activity::ActivityDetail::DeskAction{0};
    // The file holds a list of samples, and here the single sample is itself the whole list of
    // entries.
    write(folder, "activityLog", json::array({ipc::dto::to_json(ipc::dto::activity_events(entries))}));

    // Both ends of the record: all defaults, then both flags set.
    write(folder, "onboarding", json::array({ipc::dto::to_json(ipc::dto::OnboardingDto{}),
                                             ipc::dto::to_json(ipc::dto::OnboardingDto{true, true})}));
    write(folder, "startupSettings", json::array({ipc::dto::to_json(ipc::dto::StartupSettingsDto{true})}));
    // The first list is filled by hand with ordinary names; the second comes through the command
    // and holds the entries at the limits.
    write(folder, "runningApps", json::array({ipc::dto::to_json(std::vector<ipc::dto::RunningAppDto>{
                                                  {"com.apple.Safari", "Safari"}, {"us.zoom.xos", "zoom.us"}}),
                                              listed_apps()}));
  } catch (const std::exception& error) {
    // Any exception from a builder, a command or a write ends up here. Files written before it
    // stay in the folder, so the exit status and not their presence tells whether the set is
    // complete.
    std::fprintf(stderr, "contract_records: %s\n", error.what());
    return 1;
  }
  return 0;
}
