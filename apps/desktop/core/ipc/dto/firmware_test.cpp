/*
 * Runs each kind of decision through the record to its JSON text, so the mapping and the wording
 * are checked together. An exact match also proves that unused fields appear as null.
 */
#include "ipc/dto/firmware.hpp"

#include <gtest/gtest.h>

namespace {

using namespace firmware_offer;

// The default product is passed for every kind, so the cases that expect a null product show that
// the record drops it.
std::string json_of(const Decision& decision, std::optional<std::string> product = "Nubo") {
  return ipc::dto::to_json(ipc::dto::firmware_offer_dto(decision, std::move(product))).dump();
}

TEST(FirmwareOfferDto, EachDecisionWithItsKeyInGenerationDeviceImageOrder) {
  struct Case {
    const char* name;
    Decision decision;
    const char* json;
  };
  // The keys read generation, device hash, image version: generation 7 gives "7:0a1b2c3d:0.1.4".
  // Missing parts stay empty but keep their colons, as in "3::", and the largest 32-bit generation
  // is printed in full.
  const Case cases[] = {
      {"none", NoOffer{}, R"({"kind":"none","product":null,"from":null,"to":null,"reason":null,"key":null})"},
      {"optional", OfferOptional{OfferKey{"0a1b2c3d", "0.1.4", 7}, "0.1.3", "0.1.4"},
       R"({"kind":"offerOptional","product":"Nubo","from":"0.1.3","to":"0.1.4","reason":null,)"
       R"("key":"7:0a1b2c3d:0.1.4"})"},
      {"missing capabilities", Required{RequiredReason::MissingCapabilities, OfferKey{"0a1b2c3d", "0.1.4", 4294967295u}},
       R"({"kind":"required","product":"Nubo","from":null,"to":"0.1.4","reason":"missingCapabilities",)"
       R"("key":"4294967295:0a1b2c3d:0.1.4"})"},
      {"protocol too old", Required{RequiredReason::ProtocolTooOld, OfferKey{std::nullopt, std::nullopt, 3}},
       R"({"kind":"required","product":"Nubo","from":null,"to":null,"reason":"protocolTooOld","key":"3::"})"},
      {"update the app", UpdateApp{},
       R"({"kind":"updateApp","product":null,"from":null,"to":null,"reason":null,"key":null})"},
      {"deferred", DeferredForAppUpdate{},
       R"({"kind":"deferredForAppUpdate","product":null,"from":null,"to":null,"reason":null,"key":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_of(c.decision), c.json) << c.name;
}

// A missing product must not suppress the offer or change its key.
TEST(FirmwareOfferDto, AnOfferWithoutAKnownProductShowsNullProduct) {
  EXPECT_EQ(json_of(OfferOptional{OfferKey{"0a1b2c3d", "0.1.4", 1}, "0.1.3", "0.1.4"}, std::nullopt),
            R"({"kind":"offerOptional","product":null,"from":"0.1.3","to":"0.1.4","reason":null,)"
            R"("key":"1:0a1b2c3d:0.1.4"})");
}

}  // namespace
