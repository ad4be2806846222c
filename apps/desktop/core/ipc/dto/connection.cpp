/*
 * Turns a snapshot of connection inputs into one status record and writes it as JSON.
 * connection_status copies the plain values first, with_identity then adds names and presentation
 * from the catalog, and the build is attached last. Without a device record, identity,
 * presentation and build have nowhere to go and are dropped. Capabilities and presentation also
 * need the Connected state.
 */
#include "ipc/dto/connection.hpp"

#include <fmt/format.h>

#include "morvel-model/capabilities.hpp"

namespace ipc::dto {
namespace {

using morvel_model::connection::ConnectionState;

// Words stand in the order of HostStateDto's values, Active 0, Locked 1, Sleeping 2. A moved or
// added state needs the same change here, or it would be written with another state's word.
constexpr std::array<std::string_view, 3> HOST_WORDS{"active", "locked", "sleeping"};
constexpr std::array<std::string_view, 3> SOURCE_WORDS{"legacy", "build", "chip"};

nlohmann::ordered_json to_json(const ProductPresentationDto& record) {
  nlohmann::ordered_json json;
  json["displayName"] = record.display_name;
  json["model"] = record.model;
  json["art"] = or_null(record.art);
  json["controlLayout"] = or_null(record.control_layout, [](catalog::ControlLayout layout) {
    return catalog::word(layout);
  });
  return json;
}

nlohmann::ordered_json to_json(const DeviceBuildDto& record) {
  nlohmann::ordered_json json;
  json["sourceId"] = or_null(record.source_id);
  json["dirty"] = record.dirty;
  return json;
}

nlohmann::ordered_json to_json(const MascotActionAppliedDto& record) {
  nlohmann::ordered_json json;
  json["action"] = morvel_model::mascot::word(record.action);
  json["personality"] = morvel_model::mascot::word(record.personality);
  json["seed"] = record.seed;
  json["appliedAtMs"] = record.applied_at_ms;
  return json;
}

nlohmann::ordered_json to_json(const DeviceInfoDto& record) {
  nlohmann::ordered_json json;
  json["firmwareVersion"] = record.firmware_version;
  json["protocolVersion"] = to_json(record.protocol_version);
  json["deviceIdHashShort"] = record.device_id_hash_short;
  json["identity"] = or_null(record.identity, [](const DeviceIdentityDto& identity) { return to_json(identity); });
  json["presentation"] =
      or_null(record.presentation, [](const ProductPresentationDto& presentation) { return to_json(presentation); });
  json["build"] = or_null(record.build, [](const DeviceBuildDto& build) { return to_json(build); });
  return json;
}

}  // namespace

// Connection and device must be set before with_identity runs, because it reads both.
// inputs.catalog must point to a catalog even when there is no device, since it is dereferenced
// either way.
ConnectionStatusDto connection_status(const ConnectionStatusInputs& inputs) {
  ConnectionStatusDto record;
  record.connection = inputs.state;
  // A mask from an earlier session says nothing about a device not connected now.
  const std::uint32_t shown = inputs.state == ConnectionState::Connected ? inputs.capabilities : 0;
  // The state is not consulted here, so a device in error is still shown. The three empty parts
  // are filled further down.
  if (const auto& device = inputs.device) {
    record.device = DeviceInfoDto{
        .firmware_version = firmware_version_text(device->firmware_version),
        .protocol_version = protocol_version_dto(device->protocol_version),
        .device_id_hash_short = device->device_id_hash_short,
        .identity = std::nullopt,
        .presentation = std::nullopt,
        .build = std::nullopt,
    };
  }
  record.desired = inputs.desired;
  // Only a state the device can be in is shown.
  if (inputs.reported) {
    // A number outside the known states gives an empty optional, later written as null; 6 is such
    // a number.
    record.reported = morvel_model::state::companion_state_from_index(static_cast<std::uint8_t>(*inputs.reported));
  }
  record.incompatible_reason = inputs.incompatible_reason;
  record.retry_count = inputs.failures;
  record.connection_generation = inputs.generation;
  // The list and the flag both come from the masked value, so outside Connected the list is empty
  // and the flag false, whatever bits the inputs carry.
  record.capabilities = capability_names(shown);
  record.mascot_interaction =
      morvel_model::capabilities::Capabilities(shown).contains(morvel_model::capabilities::Capabilities::MASCOT_INTERACTION);
  if (inputs.mascot) record.mascot_action = mascot_action_applied(*inputs.mascot);
  record.host = inputs.host;
  record = std::move(record).with_identity(inputs.identity, *inputs.catalog);
  // The build depends on there being a device and not on the state, unlike the presentation.
  if (record.device && inputs.build) record.device->build = build_dto(*inputs.build);
  return record;
}

ConnectionStatusDto initial_connection_status() { return connection_status(ConnectionStatusInputs{}); }

ConnectionStatusDto ConnectionStatusDto::with_identity(const std::optional<identity::DeviceIdentity>& identity,
                                                       const catalog::Catalog& catalog) && {
  if (!device) return std::move(*this);
  // Clears what an earlier call may have left, so that a record given no identity does not keep
  // the old names or presentation.
  device->identity.reset();
  device->presentation.reset();
  if (identity) {
    device->identity = identity_dto(*identity, catalog);
    if (connection == ConnectionState::Connected) {
      // Presentation needs the product and board as a pair. In the built-in catalog, product 1
      // with board 7 keeps its identity but gets no presentation.
      if (auto found = catalog.product_board(identity->product, identity->board)) {
        device->presentation = product_presentation_dto(found->product);
      }
    }
  }
  return std::move(*this);
}

DeviceIdentityDto identity_dto(const identity::DeviceIdentity& identity, const catalog::Catalog& catalog) {
  // Names give display text even for numbers the catalog lacks, so known, and not the text, tells
  // whether the pair was found.
  auto names = identity::names(catalog, identity.product, identity.board);
  return DeviceIdentityDto{
      .product = std::move(names.product),
      .board = std::move(names.board),
      .hw_rev = identity.hw_rev,
      .source = identity.source,
      .known = identity::resolves(catalog, identity),
  };
}

ProductPresentationDto product_presentation_dto(const catalog::Product& product) {
  // Art carries the product's id and not the picture's name: product nubo with picture
  // nubo-front.png gives nubo. An empty picture name counts as no picture.
  return ProductPresentationDto{
      .display_name = product.display_name,
      .model = product.model,
      .art = product.image && !product.image->empty() ? std::optional<std::string>(product.id) : std::nullopt,
      .control_layout = product.control_layout,
  };
}

DeviceBuildDto build_dto(const device::session::BuildInfo& build) {
  DeviceBuildDto record{.source_id = std::nullopt, .dirty = build.dirty};
  if (build.source_id) {
    std::string hex;
    // Two digits for each byte keep leading zeros and a fixed length: fa 26 7e 03 ec 0d becomes
    // fa267e03ec0d, where unpadded hex would shorten 03 to 3.
    for (std::uint8_t byte : *build.source_id) hex += fmt::format("{:02x}", byte);
    record.source_id = std::move(hex);
  }
  return record;
}

MascotActionAppliedDto mascot_action_applied(const device::session::MascotReport& report) {
  return MascotActionAppliedDto{report.action, report.personality, report.seed, report.applied_at_ms};
}

nlohmann::ordered_json to_json(const DeviceIdentityDto& record) {
  nlohmann::ordered_json json;
  json["product"] = record.product;
  json["board"] = record.board;
  json["hwRev"] = or_null(record.hw_rev);
  json["source"] = word_of(SOURCE_WORDS, record.source);
  json["known"] = record.known;
  return json;
}

nlohmann::ordered_json to_json(const ConnectionStatusDto& record) {
  // ordered_json keeps insertion order, so moving one of these assignments changes the dumped
  // text. Absent parts are written as null, which keeps the set of keys the same from record to
  // record.
  nlohmann::ordered_json json;
  json["connection"] = morvel_model::connection::word(record.connection);
  json["desired"] = desired_state_word(record.desired);
  json["reported"] =
      or_null(record.reported, [](morvel_model::state::CompanionState state) { return morvel_model::state::word(state); });
  json["device"] = or_null(record.device, [](const DeviceInfoDto& device) { return to_json(device); });
  json["incompatibleReason"] = or_null(record.incompatible_reason);
  json["retryCount"] = record.retry_count;
  json["connectionGeneration"] = record.connection_generation;
  json["capabilities"] = record.capabilities;
  json["mascotInteraction"] = record.mascot_interaction;
  json["mascotAction"] =
      or_null(record.mascot_action, [](const MascotActionAppliedDto& action) { return to_json(action); });
  json["host"] = word_of(HOST_WORDS, record.host);
  return json;
}

}  // namespace ipc::dto
