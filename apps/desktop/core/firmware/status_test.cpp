/*
 * Checks the firmware words, sentences, version parsing, update advice and JSON record against
 * literal tables. The expected texts are written out by hand instead of being taken from the
 * constants, so rewording a text in the code fails here until the table follows. Each test stands
 * alone and calls plain functions with no shared setup.
 */
#include "firmware/status.hpp"

#include <gtest/gtest.h>

namespace firmware {
namespace {

// Pairs each failure with its own word and sentence, which catches rows of the lookup table
// standing in the wrong order; the compile-time check there sees only their number.
TEST(FirmwareWords, EveryFailureHasItsWordAndSentence) {
  struct Case {
    FlashFailure failure;
    const char* word;
    const char* sentence;
  };
  const Case cases[] = {
      {FlashFailure::ToolMissing, "toolMissing", "The firmware tool is missing from this installation."},
      {FlashFailure::PortBusy, "portBusy", "The device port is in use by another program."},
      {FlashFailure::NoDownloadMode, "noDownloadMode", "The device did not enter firmware download mode."},
      {FlashFailure::Timeout, "timeout", "Firmware flashing timed out."},
      {FlashFailure::Cancelled, "cancelled", "Firmware flashing was cancelled."},
      {FlashFailure::ImageUnavailable, "imageUnavailable", "Firmware is unavailable in this application build."},
      {FlashFailure::ReconnectTimedOut, "reconnectTimedOut",
       "Firmware flashed, but the device could not be verified after reconnecting."},
      {FlashFailure::WrongProduct, "wrongProduct", "This firmware is for a different Morvel product."},
      {FlashFailure::ChooseProduct, "chooseProduct", "Choose the Morvel product and board."},
      {FlashFailure::Unknown, "unknown", "Firmware flashing failed."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(word(c.failure), c.word);
    // The word is added to the message because the failing line is the same for each row.
    EXPECT_EQ(sentence(c.failure), c.sentence) << c.word;
  }
}

// Keeps the word and the busy flag of a phase in one row, so a new phase needs both decided
// together. Busy is expected for the three phases between Idle and the two outcomes.
TEST(FirmwareWords, PhasesAndAdvice) {
  struct PhaseCase {
    FirmwarePhase phase;
    const char* word;
    bool busy;
  };
  const PhaseCase phases[] = {
      {FirmwarePhase::Idle, "idle", false},         {FirmwarePhase::Preparing, "preparing", true},
      {FirmwarePhase::Flashing, "flashing", true},  {FirmwarePhase::Reconnecting, "reconnecting", true},
      {FirmwarePhase::Succeeded, "succeeded", false}, {FirmwarePhase::Failed, "failed", false},
  };
  for (const PhaseCase& c : phases) {
    EXPECT_EQ(word(c.phase), c.word);
    EXPECT_EQ(is_busy(c.phase), c.busy) << c.word;
  }
  EXPECT_EQ(word(UpdateAdvice::UpToDate), "upToDate");
  EXPECT_EQ(word(UpdateAdvice::UpdateAvailable), "updateAvailable");
  EXPECT_EQ(word(UpdateAdvice::DeviceNewer), "deviceNewer");
  EXPECT_EQ(word(UpdateAdvice::Unknown), "unknown");
}

// The accepted rows show what is tolerated: one plus before a number, leading zeros, and values up
// to 4294967295. The refused ones cover one past that limit, too few or too many parts, an empty
// part at the start, middle or end, and stray signs, spaces or letters.
TEST(ParseTriple, AcceptsOnlyThreeUnsigned32BitNumbers) {
  struct Case {
    const char* text;
    std::optional<Triple> triple;
  };
  const Case cases[] = {
      {"0.1.4", Triple{0, 1, 4}},
      {"+1.2.3", Triple{1, 2, 3}},
      {"1.+2.+3", Triple{1, 2, 3}},
      {"007.08.9", Triple{7, 8, 9}},
      {"4294967295.0.4294967295", Triple{4294967295u, 0, 4294967295u}},
      {"4294967296.0.0", std::nullopt},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1..3", std::nullopt},
      {"1.2.", std::nullopt},
      {".1.2", std::nullopt},
      {"", std::nullopt},
      {"-1.2.3", std::nullopt},
      {"+.2.3", std::nullopt},
      {"++1.2.3", std::nullopt},
      {" 1.2.3", std::nullopt},
      {"1.2.3 ", std::nullopt},
      {"1.2.3a", std::nullopt},
      {"v1.2.3", std::nullopt},
  };
  // The text is quoted in the message so that the empty string and the rows with a leading or
  // trailing space can be told apart.
  for (const Case& c : cases) EXPECT_EQ(parse_triple(c.text), c.triple) << '"' << c.text << '"';
}

// 0.10.0 against 0.9.9 and 0.9.10 against 0.10.0 are the telling rows: compared as text, both
// would come out the other way round. "+0.1.4" equals "0.1.4" because the numbers are compared,
// not their spelling. A missing or malformed version on either side gives Unknown.
TEST(UpdateAdvice, ComparesMajorMinorPatchAsNumbers) {
  using O = std::optional<std::string_view>;
  struct Case {
    O device;
    O image;
    UpdateAdvice advice;
  };
  const Case cases[] = {
      {"0.1.4", "0.1.4", UpdateAdvice::UpToDate},
      {"0.1.3", "0.1.4", UpdateAdvice::UpdateAvailable},
      {"1.0.0", "0.9.9", UpdateAdvice::DeviceNewer},
      {"0.10.0", "0.9.9", UpdateAdvice::DeviceNewer},
      {"0.9.10", "0.10.0", UpdateAdvice::UpdateAvailable},
      {"+0.1.4", "0.1.4", UpdateAdvice::UpToDate},
      {"0.1", "0.1.4", UpdateAdvice::Unknown},
      {std::nullopt, "0.1.4", UpdateAdvice::Unknown},
      {"0.1.4", std::nullopt, UpdateAdvice::Unknown},
      {"0.1.4", "0.1.x", UpdateAdvice::Unknown},
  };
  for (const Case& c : cases) {
    // value_or supplies a printable word for the message, since a row may have no version on one
    // side.
    EXPECT_EQ(update_advice(c.device, c.image), c.advice)
        << c.device.value_or("none") << " vs " << c.image.value_or("none");
  }
}

// Compares the dumped text rather than parsed values, so a change in key order fails as well. The
// status field named unavailable must not appear in either record.
TEST(FirmwareStatusJson, KeysInOrderWithNullsForAbsentValues) {
  // Only available and message are set, so the remaining values in the expected text are the
  // defaults of FirmwareStatus.
  FirmwareStatus idle;
  idle.available = true;
  idle.message = "Firmware ready to flash.";
  EXPECT_EQ(to_json(idle).dump(),
            R"({"available":true,"phase":"idle","message":"Firmware ready to flash.","imageSize":0,)"
            R"("failure":null,"bundledVersion":null,"advice":"unknown","wrongProduct":null,"restoreChoices":[]})");

  // Fills the optional fields together to see them in their non-null form. The mix is made for the
  // output: wrong_product is set beside a chooseProduct failure, and to_json writes both without
  // relating them.
  FirmwareStatus failed;
  failed.available = true;
  failed.phase = FirmwarePhase::Failed;
  failed.message = std::string(sentence(FlashFailure::ChooseProduct));
  failed.image_size = 548900;
  failed.failure = FlashFailure::ChooseProduct;
  failed.bundled_version = "0.1.4";
  failed.advice = UpdateAdvice::UpdateAvailable;
  failed.wrong_product = WrongProductInfo{"Nubo", "Other"};
  // Both choices have the product id "nubo" and differ in the board, so it takes id and board
  // together to tell them apart.
  failed.restore_choices = {{"nubo", "Nubo", "c3-supermini", "C3 SuperMini"}, {"nubo", "Nubo", "s3", "S3"}};
  EXPECT_EQ(to_json(failed).dump(),
            R"({"available":true,"phase":"failed","message":"Choose the Morvel product and board.",)"
            R"("imageSize":548900,"failure":"chooseProduct","bundledVersion":"0.1.4","advice":"updateAvailable",)"
            R"("wrongProduct":{"device":"Nubo","image":"Other"},"restoreChoices":[)"
            R"({"id":"nubo","name":"Nubo","board":"c3-supermini","boardName":"C3 SuperMini"},)"
            R"({"id":"nubo","name":"Nubo","board":"s3","boardName":"S3"}]})");
}

}  // namespace
}  // namespace firmware
