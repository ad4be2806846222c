/*
 * Checks how connection inputs become a status record and its JSON, and that both types notice a
 * change when compared. Several tests fill ConnectionStatusInputs, call connection_status and
 * compare the whole dumped text. One takes its state and reason from a real ConnectionManager, and
 * the identity cases vary one input over a connected base. The last two tests are about equality,
 * because a missed difference would leave an old status on show.
 */
#include "ipc/dto/connection.hpp"

#include <gtest/gtest.h>

#include "device/fsm.hpp"
#include "support/every_field.hpp"

namespace {

using device::fsm::ConnectionManager;
using device::fsm::ManagerEvent;
using ipc::dto::ConnectionStatusInputs;
using ipc::dto::HostStateDto;
using morvel_model::connection::ConnectionState;
using morvel_model::state::CompanionState;
using morvel_model::state::SendableState;

// The values are firmware version, protocol version and short device hash, which come out as
// 0.1.4, major 0 with minor 3, and 0a1b2c3d in the expected JSON.
device::connection::ConnectedDevice nubo_device() {
  return device::connection::ConnectedDevice{{0, 1, 4}, {0, 3}, "0a1b2c3d"};
}

// In session with the device, as the device thread describes it.
ConnectionStatusInputs connected() {
  return ConnectionStatusInputs{.state = ConnectionState::Connected, .device = nubo_device(), .generation = 1};
}

// The built-in catalog with a product picture, to see the picture's key.
catalog::Catalog catalog_with_picture() {
  // The built-in catalog is copied before the picture is added, so other tests still see it
  // without one. The first product must be the one REPORTED names, or the art check would not
  // hold.
  catalog::Catalog catalog = catalog::Catalog::embedded();
  catalog.products[0].image = "nubo-front.png";
  return catalog;
}

// The built-in catalog holds product 1 with board 1. The revision and the Chip source differ from
// a legacy identity's, so a mix-up of the two would show.
const identity::DeviceIdentity REPORTED{.hw_rev = 3, .product = 1, .board = 1,
                                         .source = identity::IdentitySource::Chip};

std::string json_of(const ipc::dto::ConnectionStatusDto& record) { return ipc::dto::to_json(record).dump(); }

TEST(ConnectionStatusDto, TheStartingRecordIsDisconnectedWithNothingKnown) {
  // Absent parts are null, but capabilities is an empty array, so a reader can go through it
  // without a null check.
  EXPECT_EQ(json_of(ipc::dto::initial_connection_status()),
            R"({"connection":"disconnected","desired":"idle","reported":null,"device":null,)"
            R"("incompatibleReason":null,"retryCount":0,"connectionGeneration":0,"capabilities":[],)"
            R"("mascotInteraction":false,"mascotAction":null,"host":"active"})");
}

TEST(ConnectionStatusDto, AConnectedDeviceWithIdentityPresentationBuildAndMascot) {
  // The inputs hold only a pointer to the catalog, so it has to be a named object that outlives
  // the call.
  const catalog::Catalog catalog = catalog_with_picture();
  // Seed and generation are the largest 32-bit values and must not turn negative in the JSON. Five
  // capability bits are set but four words are expected, so a bit without a word is left out and
  // the rest still appear. Desired and reported hold different states, so a swap would fail.
  const auto record = ipc::dto::connection_status({
      .catalog = &catalog,
      .state = ConnectionState::Connected,
      .device = nubo_device(),
      .desired = SendableState::Sleeping,
      .reported = CompanionState::Busy,
      .capabilities = 0x1 | 0x2 | 0x1000 | 0x20000 | 0x80000000u,
      .mascot = device::session::MascotReport{.seed = 4294967295u, .applied_at_ms = 123456,
                                              .action = morvel_model::mascot::MascotAction::Tickle,
                                              .personality = morvel_model::mascot::MascotPersonality::Calm},
      .generation = 4294967295u,
      .host = HostStateDto::Locked,
      .identity = REPORTED,
      .build = device::session::BuildInfo{.session_id = 9,
                                          .source_id = std::array<std::uint8_t, 6>{0xfa, 0x26, 0x7e, 0x03, 0xec, 0x0d},
                                          .dirty = true},
  });
  EXPECT_EQ(json_of(record),
            R"({"connection":"connected","desired":"sleeping","reported":"busy",)"
            R"("device":{"firmwareVersion":"0.1.4","protocolVersion":{"major":0,"minor":3},)"
            R"("deviceIdHashShort":"0a1b2c3d","identity":{"product":"Morvel Nubo","board":"C3 SuperMini",)"
            R"("hwRev":3,"source":"chip","known":true},"presentation":{"displayName":"Morvel Nubo",)"
            R"("model":"MV-N1","art":"nubo","controlLayout":"rotary-three-button"},)"
            R"("build":{"sourceId":"fa267e03ec0d","dirty":true}},"incompatibleReason":null,"retryCount":0,)"
            R"("connectionGeneration":4294967295,"capabilities":["mascotInteraction","physicalInputV1",)"
            R"("deviceInternalsV1","heldRotationV1"],"mascotInteraction":true,"mascotAction":{"action":"tickle",)"
            R"("personality":"calm","seed":4294967295,"appliedAtMs":123456},"host":"locked"})");
}

TEST(ConnectionStatusDto, OnlyAConnectedStateShowsTheNegotiatedFeatures) {
  // 0x3FFFF sets the 18 lowest bits, so the empty list comes from the state and not from an empty
  // mask.
  auto record = ipc::dto::connection_status(
      {.state = ConnectionState::Connecting, .capabilities = 0x3FFFF, .generation = 2, .host = HostStateDto::Sleeping});
  EXPECT_EQ(json_of(record),
            R"({"connection":"connecting","desired":"idle","reported":null,"device":null,)"
            R"("incompatibleReason":null,"retryCount":0,"connectionGeneration":2,"capabilities":[],)"
            R"("mascotInteraction":false,"mascotAction":null,"host":"sleeping"})");

  // In error the device is still known, but its features are not in force.
  record = ipc::dto::connection_status({.state = ConnectionState::Error,
                                        .device = nubo_device(),
                                        .failures = 1,
                                        .desired = SendableState::Happy,
                                        .reported = CompanionState::Idle,
                                        .capabilities = 0x3FFFF,
                                        .generation = 2,
                                        .identity = REPORTED});
  // Identity stays while presentation is null, although the catalog holds this pair, because the
  // state is not Connected. Build is null for another reason: the inputs carry none.
  EXPECT_EQ(json_of(record),
            R"({"connection":"error","desired":"happy","reported":"idle",)"
            R"("device":{"firmwareVersion":"0.1.4","protocolVersion":{"major":0,"minor":3},)"
            R"("deviceIdHashShort":"0a1b2c3d","identity":{"product":"Morvel Nubo","board":"C3 SuperMini",)"
            R"("hwRev":3,"source":"chip","known":true},"presentation":null,"build":null},)"
            R"("incompatibleReason":null,"retryCount":1,"connectionGeneration":2,"capabilities":[],)"
            R"("mascotInteraction":false,"mascotAction":null,"host":"active"})");
}

TEST(ConnectionStatusDto, AnIncompatibleDeviceShowsTheStateMachinesReason) {
  // The state and the reason text come from the real state machine, and the 2 given to the
  // handshake event shows up in the reason as v2.
  ConnectionManager manager;
  manager.apply(ManagerEvent::PortOpened{});
  manager.apply(ManagerEvent::HandshakeIncompatible{2});
  const auto record = ipc::dto::connection_status({.state = manager.state(),
                                                  .incompatible_reason = manager.incompatible_reason(),
                                                  .desired = SendableState::Busy,
                                                  .generation = 1,
                                                  .identity = REPORTED});
  // The second piece of text needs the j delimiter because it contains a closing parenthesis
  // followed by a quote, which would end a plain raw string early. Device is null despite the
  // identity in the inputs, as there is no device record to hold it.
  EXPECT_EQ(json_of(record),
            R"({"connection":"incompatible","desired":"busy","reported":null,"device":null,)"
            R"j("incompatibleReason":"device protocol major v2 is unsupported (host supports v0)","retryCount":0,)j"
            R"("connectionGeneration":1,"capabilities":[],"mascotInteraction":false,"mascotAction":null,)"
            R"("host":"active"})");
}

TEST(ConnectionStatusDto, IdentityFromTheCatalogOrItsUnknownNames) {
  // Starts from fresh connected inputs on each call, so the cases differ in identity alone. The
  // catalog is left at its default, the built-in one.
  auto status = [](const std::optional<identity::DeviceIdentity>& identity) {
    auto inputs = connected();
    inputs.identity = identity;
    return ipc::dto::connection_status(inputs);
  };
  // Not negotiated: the legacy identity, known to the built-in catalog; no
  // picture there, so no art.
  auto legacy = status(identity::DeviceIdentity::legacy(catalog::Catalog::embedded()));
  // ASSERT ends the test on failure, which matters because the next lines dereference these
  // optionals.
  ASSERT_TRUE(legacy.device && legacy.device->identity && legacy.device->presentation);
  EXPECT_EQ(ipc::dto::to_json(*legacy.device->identity).dump(),
            R"({"product":"Morvel Nubo","board":"C3 SuperMini","hwRev":null,"source":"legacy","known":true})");
  EXPECT_EQ(legacy.device->presentation->art, std::nullopt);
  EXPECT_EQ(legacy.device->presentation->control_layout, catalog::ControlLayout::RotaryThreeButton);

  // Negotiated but not reported yet.
  auto waiting = status(std::nullopt);
  // A device record can be there before its identity, so code that reads the identity must test
  // for it separately.
  ASSERT_TRUE(waiting.device);
  EXPECT_EQ(waiting.device->identity, std::nullopt);
  EXPECT_EQ(waiting.device->presentation, std::nullopt);

  // A board the catalog lacks: the product's name stays, the presentation goes.
  auto odd_board = status(identity::DeviceIdentity{.hw_rev = std::nullopt, .product = 1, .board = 7,
                                                   .source = identity::IdentitySource::Build});
  // Product and board names are resolved apart: one real name, one fallback with its number. Known
  // is about the pair, so it is false.
  EXPECT_EQ(ipc::dto::to_json(*odd_board.device->identity).dump(),
            R"j({"product":"Morvel Nubo","board":"Unknown board (7)","hwRev":null,"source":"build","known":false})j");
  EXPECT_EQ(odd_board.device->presentation, std::nullopt);

  // Board 1 has a name under product 1 but is unknown here, so a board number means something only
  // together with its product.
  auto odd_product = status(identity::DeviceIdentity{.hw_rev = 255, .product = 65535, .board = 1,
                                                     .source = identity::IdentitySource::Chip});
  EXPECT_EQ(ipc::dto::to_json(*odd_product.device->identity).dump(),
            R"j({"product":"Unknown product (65535)","board":"Unknown board (1)","hwRev":255,"source":"chip",)j"
            R"("known":false})");

  // Without a device there is nothing to attach the identity to.
  auto nothing = ipc::dto::initial_connection_status();
  // with_identity can be called only on an rvalue, hence the temporary. Equality also shows that
  // no empty device is created to carry the identity.
  EXPECT_EQ(ipc::dto::initial_connection_status().with_identity(REPORTED), nothing);
}

TEST(ConnectionStatusDto, ABuildWithoutASourceIdAndAReportedStateOutOfRange) {
  // A missing source id stays an empty optional and does not become an empty string. The extra
  // parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(ipc::dto::build_dto(device::session::BuildInfo{.session_id = 1, .source_id = std::nullopt, .dirty = false}),
            (ipc::dto::DeviceBuildDto{std::nullopt, false}));
  auto inputs = connected();
  // The cast makes a state number outside the known ones, which connection_status must turn into
  // nothing. Offline then shows that a valid state still gets through.
  inputs.reported = static_cast<CompanionState>(6);
  EXPECT_EQ(ipc::dto::connection_status(inputs).reported, std::nullopt);
  inputs.reported = CompanionState::Offline;
  EXPECT_EQ(ipc::dto::connection_status(inputs).reported, CompanionState::Offline);
}

TEST(ConnectionStatusDto, AChangeInAnyFieldMakesTheRecordDifferent) {
  // A function and not one shared record, so each altered copy starts fresh and carries a single
  // difference.
  auto base = [] {
    auto inputs = connected();
    inputs.reported = CompanionState::Idle;
    inputs.capabilities = 0x1;
    inputs.identity = REPORTED;
    return ipc::dto::connection_status(inputs);
  };
  // Needed for the checks below to mean something, since an equality that was always false would
  // pass them too.
  EXPECT_EQ(base(), base());
  auto retried = base();
  retried.retry_count = 1;
  auto host = base();
  host.host = HostStateDto::Locked;
  auto hash = base();
  hash.device->device_id_hash_short = "0a1b2c3e";
  auto revision = base();
  revision.device->identity->hw_rev.reset();
  // This action holds only default values, yet it must differ from having none: presence counts as
  // well as content.
  auto mascot = base();
  mascot.mascot_action = ipc::dto::MascotActionAppliedDto{};
  for (const auto* changed : {&retried, &host, &hash, &revision, &mascot}) EXPECT_NE(*changed, base());
}

// The device thread builds the record again only when its inputs differ, so
// a change to any one of them, however deep, must make them differ.
TEST(ConnectionStatusInputs, DifferWhenAnyFieldChangesAlone) {
  // The optional members are all filled, so changes deep inside them can be tried too, such as one
  // in the build's source id, and not just a switch from absent to present.
  const ConnectionStatusInputs base{
      .catalog = &catalog::Catalog::embedded(),
      .state = ConnectionState::Connected,
      .device = nubo_device(),
      .incompatible_reason = "device protocol major v2 is unsupported (host supports v0)",
      .failures = 2,
      .desired = SendableState::Busy,
      .reported = CompanionState::Idle,
      .capabilities = 0x1,
      .mascot = device::session::MascotReport{.seed = 7, .applied_at_ms = 1500,
                                              .action = morvel_model::mascot::MascotAction::Tickle,
                                              .personality = morvel_model::mascot::MascotPersonality::Calm},
      .generation = 3,
      .host = HostStateDto::Locked,
      .identity = REPORTED,
      .build = device::session::BuildInfo{.session_id = 9, .source_id = std::array<std::uint8_t, 6>{1, 2, 3, 4, 5, 6},
                                          .dirty = true},
  };
  // The names follow the order in which ConnectionStatusInputs declares its members; a member
  // added there needs its name here.
  const std::string_view fields[] = {"catalog", "state", "device", "incompatible_reason", "failures",
                                     "desired", "reported", "capabilities", "mascot", "generation",
                                     "host", "identity", "build"};
  test_support::every_field::each_changed(base, fields, [&](const std::string& field, const auto& changed) {
    // Uses the inputs' own equality, the comparison that decides on a rebuild. The field name in
    // the message is what tells one failure from another, as this line runs for many changes.
    EXPECT_FALSE(changed == base) << "the inputs stayed equal with " << field << " changed";
  });
}

}  // namespace
