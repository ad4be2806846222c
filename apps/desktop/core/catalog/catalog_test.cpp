/*
 * Exercises the product catalog the way its callers use it: a registry text and product texts go
 * in, and the tests compare the parsed values, the lookups or the exact error wording. Most cases
 * take the texts built into the program, swap one piece through `replaced` and expect one
 * particular outcome. `registry_error` and `product_error` each vary one text while the other
 * keeps its built-in form; both lead through `parse_error` to the local `parse`. Since the
 * built-in texts are the base, an edit to them can require new search pieces and new expected
 * values here.
 */
#include "catalog/catalog.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "catalog/embedded.hpp"

namespace {

using catalog::Catalog;
using catalog::ProductText;
using catalog::UsbId;
using testing::HasSubstr;
using testing::StartsWith;

// The built-in texts with one piece replaced; a replacement that no longer
// finds its piece fails the test rather than testing an unchanged text.
std::string replaced(std::string_view text, std::string_view piece, std::string_view by) {
  std::string out(text);
  // Only the first occurrence is replaced, so a piece has to be specific. `"Nubo"` with both
  // quotes finds the short name and passes over the display name, where a space stands before the
  // word.
  const auto at = out.find(piece);
  EXPECT_NE(at, std::string::npos) << "the built-in text no longer holds: " << piece;
  // EXPECT_NE records the failure but does not leave the function, and std::string::replace throws
  // when its position is npos, hence the second check.
  if (at != std::string::npos) out.replace(at, piece.size(), by);
  return out;
}

// Index 0 is the first product folder in name order. The helpers below file this text under
// `nubo`, so a new folder that sorts earlier would put a different text under that id.
std::string shipped_product() { return std::string(catalog::embedded_product_texts()[0].text); }

using Texts = std::vector<std::pair<std::string, std::string>>;

// Bridges owned strings to the views that `Catalog::parse` takes. The views are needed only during
// the call, because the resulting products hold their own std::string fields.
std::expected<Catalog, catalog::CatalogError> parse(std::string_view registry, const Texts& texts) {
  std::vector<ProductText> products;
  // The binding must stay a reference: with a copy, each stored view would point into a pair that
  // is gone after its loop turn.
  for (const auto& [id, text] : texts) products.push_back({id, text});
  return Catalog::parse(registry, products);
}

// Folds both outcomes into one string so that a table of cases needs a single EXPECT_EQ. A text
// that unexpectedly parses then shows up as `(parsed)` in place of the expected error.
std::string parse_error(std::string_view registry, const Texts& products) {
  const auto parsed = parse(registry, products);
  if (parsed) return "(parsed)";
  return parsed.error().text();
}

// The product text stays valid here, so the reported error comes from the registry text or from
// the two no longer fitting together.
std::string registry_error(std::string_view registry) {
  return parse_error(registry, {{"nubo", shipped_product()}});
}

// The counterpart of `registry_error`: the registry keeps its built-in form and only the product
// text varies.
std::string product_error(std::string_view product_text) {
  return parse_error(catalog::embedded_registry_text(), {{"nubo", std::string(product_text)}});
}

// A product text with the given board tables (id, usb list), otherwise valid.
std::string product_with_boards(const std::vector<std::pair<std::string, std::string>>& boards) {
  // No `build` table is written, which is why an artifact of just `a` is accepted. An empty board
  // list leaves a bare `[boards]` table, the input for the "lists no boards" case.
  std::string text =
      "display_name = \"Morvel Test\"\nshort_name = \"Test\"\nmodel = \"MV-T1\"\n"
      "required_capabilities = []\n[boards]\n";
  for (const auto& [id, usb] : boards) {
    // The `usb` argument is pasted in as TOML source, so callers pass a whole array literal such
    // as `[]`, brackets and inner quotes included.
    text += "[boards." + id + "]\ndisplay_name = \"\"\nflash = \"espflash\"\nusb = " + usb +
            "\n[boards." + id + ".firmware]\ncrate = \"c\"\nartifact = \"a\"\nmin_protocol = \"0.1\"\n";
  }
  return text;
}

// Pins the shipped facts one by one, so a change to the built-in product or registry text has to
// be repeated here on purpose.
TEST(ProductCatalog, BuiltInTextsDescribeNuboOnC3SuperMini) {
  const Catalog& built_in = Catalog::embedded();
  ASSERT_EQ(built_in.products.size(), 1u);
  const auto& nubo = built_in.products[0];
  EXPECT_EQ(nubo.id, "nubo");
  EXPECT_EQ(nubo.number, 1);
  EXPECT_EQ(nubo.display_name, "Morvel Nubo");
  EXPECT_EQ(nubo.short_name, "Nubo");
  EXPECT_EQ(nubo.model, "MV-N1");
  EXPECT_EQ(nubo.image, std::nullopt);
  EXPECT_EQ(nubo.control_layout, catalog::ControlLayout::RotaryThreeButton);
  // ElementsAre compares order as well as content, so the capabilities must come out in the
  // sequence in which they are listed here.
  EXPECT_THAT(nubo.required_capabilities,
              testing::ElementsAre("MASCOT_INTERACTION", "PHYSICAL_INPUT_V1", "PRESENTATION_V1",
                                   "BUTTON_INPUT_V1", "DESK_STATUS_V1", "ACTION_FEEDBACK_V1",
                                   "DOUBLE_PRESS_V1", "MEDIA_INFO_V1", "CONTROL_LABELS_V1",
                                   "CONTEXT_BUTTONS_V1", "HOST_TAKEOVERS_V1"));
  ASSERT_EQ(nubo.boards.size(), 1u);
  const auto& board = nubo.boards[0];
  EXPECT_EQ(board.id, "c3-supermini");
  EXPECT_EQ(board.number, 1);
  EXPECT_EQ(board.display_name, "C3 SuperMini");
  EXPECT_EQ(board.flash, catalog::FlashMethod::Espflash);
  EXPECT_EQ(board.usb, (std::vector<UsbId>{{0x303A, 0x1001}}));
  EXPECT_EQ(board.firmware.crate, "firmware/nubo");
  EXPECT_EQ(board.firmware.artifact, "target/riscv32imc-unknown-none-elf/release/morvel-firmware");
  EXPECT_EQ(board.firmware.min_protocol, (morvel_model::version::ProtocolVersion{0, 1}));
  EXPECT_EQ(board.firmware.build,
            (catalog::FirmwareBuild{"riscv32imc-unknown-none-elf", {"physical-st7789"}}));

  EXPECT_EQ(built_in.usb_ids(), (std::vector<UsbId>{{0x303A, 0x1001}}));
  // Compares addresses, not contents: a second call has to return the same object instead of
  // parsing the texts again.
  EXPECT_EQ(&Catalog::embedded(), &built_in);
}

TEST(ProductCatalog, ProductBoardResolvesReportedNumbersOnly) {
  const Catalog& built_in = Catalog::embedded();
  // The result holds references into the process-wide catalog, so they remain usable for the rest
  // of the test.
  const auto found = built_in.product_board(1, 1);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->product.id, "nubo");
  EXPECT_EQ(found->board.id, "c3-supermini");
  // {1, 2} has a known product with an unknown board and {2, 1} the reverse, so one matching
  // number is not enough. The pairs with 0 show that the number reserved for unknown finds
  // nothing, even beside a valid partner.
  for (const auto& [product, board] : {std::pair{1, 2}, {2, 1}, {0, 0}, {0, 1}, {1, 0}}) {
    EXPECT_FALSE(built_in.product_board(product, board)) << product << "/" << board;
  }

  // ASSERT ends the test on null, because the next lines dereference the same lookup.
  ASSERT_NE(built_in.product_by_id("nubo"), nullptr);
  EXPECT_NE(built_in.product_by_id("nubo")->board_by_id("c3-supermini"), nullptr);
  // Ids are compared byte by byte, so a single capital letter is enough to miss.
  EXPECT_EQ(built_in.product_by_id("nubo")->board_by_id("C3-supermini"), nullptr);
  EXPECT_EQ(built_in.product_by_id("Nubo"), nullptr);
}

// The expected wording shows where a fault is found. Texts that start with `registry.toml:`
// concern the file's syntax, keys or value types; those without the prefix concern ids and numbers
// that were read correctly but break a catalog rule.
TEST(ProductCatalog, RegistryFaultsAreReportedWithTheRegistryTexts) {
  const std::string_view registry = catalog::embedded_registry_text();
  struct Case {
    std::string text;
    std::string error;
  };
  // 65536 is one past the largest 16-bit number, and `1.0` is refused although it is whole,
  // because it is not a TOML integer. `revision` is put in front of the text since a line after a
  // table header would belong to that table. In the `[old]` case `products` has the wrong type
  // too, yet the unknown key is reported, because key names are checked before values.
  const Case cases[] = {
      {replaced(registry, "nubo = 1", "nubo = 0"),
       "product `nubo` uses 0, which is reserved for unknown"},
      // Entries are checked in id order, so the smaller id is named first.
      {replaced(registry, "c3-supermini = 1", "b = 3\na = 3\nc3-supermini = 1"),
       "board number 3 is used by `a` and `b`"},
      {replaced(registry, "c3-supermini = 1", "c3-supermini = 1\nz3 = 1"),
       "board number 1 is used by `c3-supermini` and `z3`"},
      {replaced(registry, "nubo = 1", "Nubo = 1"), "product id `Nubo` is not lowercase kebab-case"},
      {replaced(registry, "c3-supermini = 1", "c3-supermini- = 1"),
       "board id `c3-supermini-` is not lowercase kebab-case"},
      // The products table is checked before the boards table.
      {replaced(replaced(registry, "nubo = 1", "nubo = 0"), "c3-supermini = 1", "-c3 = 1"),
       "product `nubo` uses 0, which is reserved for unknown"},
      {replaced(registry, "nubo = 1", "nubo = 65536"),
       "registry.toml: `products.nubo` must be an integer from 0 to 65535"},
      {replaced(registry, "nubo = 1", "nubo = -1"),
       "registry.toml: `products.nubo` must be an integer from 0 to 65535"},
      {replaced(registry, "nubo = 1", "nubo = \"1\""),
       "registry.toml: `products.nubo` must be an integer from 0 to 65535"},
      {replaced(registry, "c3-supermini = 1", "c3-supermini = 1.0"),
       "registry.toml: `boards.c3-supermini` must be an integer from 0 to 65535"},
      {"revision = 2\n" + std::string(registry), "registry.toml: unknown key `revision`"},
      {replaced(registry, "[boards]\nc3-supermini = 1", ""), "registry.toml: missing key `boards`"},
      {replaced(registry, "[products]", "products = 1\n[old]"),
       "registry.toml: unknown key `old`"},
      {"products = 1\nboards = {}\n", "registry.toml: `products` must be a table"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(registry_error(c.text), c.error) << c.text;
  }

  // Syntax errors and repeated keys carry the TOML reader's own words.
  for (const auto& broken : {replaced(registry, "nubo = 1", "nubo = "),
                             replaced(registry, "nubo = 1", "nubo = 1\nnubo = 2")}) {
    // Only the prefix and the presence of a line position are compared, so the test does not
    // depend on the library's exact phrasing.
    const std::string error = registry_error(broken);
    EXPECT_THAT(error, StartsWith("registry.toml: "));
    EXPECT_THAT(error, HasSubstr("line "));
  }
}

// Faults of shape carry the product file's path and the dotted key; faults in the meaning of a
// value, such as a blank name or a malformed USB id, are worded without the path.
TEST(ProductCatalog, ProductTextFaultsAreReportedWithTheProductTexts) {
  const std::string product = shipped_product();
  struct Case {
    std::string text;
    std::string error;
  };
  // A name made only of a tab, a no-break space (U+00A0) or an ideographic space (U+3000) counts
  // as empty. `colour` appended to the end falls into the last open table, hence its long path,
  // while the same key beside `image` is a top-level one. With `firmware-old` the required
  // `firmware` is missing as well, but the unknown key is reported first.
  const Case cases[] = {
      {replaced(product, "\"Morvel Nubo\"", "\" \\t \""),
       "product `nubo` has an empty display_name or short_name"},
      {replaced(product, "\"Nubo\"", "\"\\u00A0\\u3000\""),
       "product `nubo` has an empty display_name or short_name"},
      {replaced(product, "\"Nubo\"", "\"\""),
       "product `nubo` has an empty display_name or short_name"},
      {replaced(product, "image = \"\"", "image = \"Nubo.png\""),
       "product `nubo` image must be a lowercase kebab-case .png filename"},
      {product + "colour = \"red\"\n",
       "products/nubo/product.toml: unknown key `boards.c3-supermini.firmware.build.colour`"},
      {replaced(product, "image = \"\"", "image = \"\"\ncolour = \"red\""),
       "products/nubo/product.toml: unknown key `colour`"},
      {replaced(product, "[boards.c3-supermini.firmware]", "[boards.c3-supermini.firmware-old]"),
       "products/nubo/product.toml: unknown key `boards.c3-supermini.firmware-old`"},
      {replaced(product, "model = \"MV-N1\"", ""), "products/nubo/product.toml: missing key `model`"},
      {replaced(product, "flash = \"espflash\"", "flash = \"esptool\""),
       "products/nubo/product.toml: unknown value `esptool` for `boards.c3-supermini.flash` "
       "(expected `espflash`)"},
      {replaced(product, "\"rotary-three-button\"", "\"slider\""),
       "products/nubo/product.toml: unknown value `slider` for `control_layout` "
       "(expected `rotary-three-button`)"},
      {replaced(product, "usb = [\"303A:1001\"]", "usb = \"303A:1001\""),
       "products/nubo/product.toml: `boards.c3-supermini.usb` must be an array of strings"},
      {replaced(product, "usb = [\"303A:1001\"]", "usb = [\"303A:1001\", 4097]"),
       "products/nubo/product.toml: `boards.c3-supermini.usb` must be an array of strings"},
      {replaced(product, "model = \"MV-N1\"", "model = 1"),
       "products/nubo/product.toml: `model` must be a string"},
      {replaced(product, "required_capabilities = [", "required_capabilities = [\n  1,"),
       "products/nubo/product.toml: `required_capabilities` must be an array of strings"},
      {replaced(product, "features = [\"physical-st7789\"]", ""),
       "products/nubo/product.toml: missing key `boards.c3-supermini.firmware.build.features`"},
      {replaced(product, "usb = [\"303A:1001\"]", "usb = [\"303A:1001\", \"USB0\"]"),
       "USB id `USB0` is not `VID:PID` in hex"},
      {replaced(product, "min_protocol = \"0.1\"", "min_protocol = \"0.1.2\""),
       "protocol `0.1.2` is not `major.minor`"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(product_error(c.text), c.error) << c.text;
  }
}

TEST(ProductCatalog, BoardTablesWithoutFirmwareOrNamingUnknownBoardsAreRefused) {
  // Boards are taken whole from the text: cut off the firmware tables, or
  // rename every table of the board.
  const std::string product = shipped_product();
  // Cutting at this header also drops the `build` table, which comes after it in the text.
  const std::string without_firmware =
      product.substr(0, product.find("[boards.c3-supermini.firmware]"));
  EXPECT_EQ(product_error(without_firmware),
            "products/nubo/product.toml: missing key `boards.c3-supermini.firmware`");

  std::string renamed = product;
  // The loop ends because the new name does not contain the searched one. Every header has to
  // change: a leftover `[boards.c3-supermini.firmware]` would implicitly create the old board
  // beside the renamed one.
  for (std::size_t at; (at = renamed.find("boards.c3-supermini")) != std::string::npos;) {
    renamed.replace(at, std::string_view("boards.c3-supermini").size(), "boards.c3-max");
  }
  // The renamed text has a valid shape, so the refusal comes from comparing the board id with the
  // registry.
  EXPECT_EQ(product_error(renamed), "`nubo` names board `c3-max`, not in the registry");

  // An empty `[boards]` table satisfies the reader, which asks only that the key exists and is a
  // table; the rule of at least one board is enforced after reading.
  EXPECT_EQ(parse_error("[products]\nnubo = 1\n[boards]\n", {{"nubo", product_with_boards({})}}),
            "product `nubo` lists no boards");
}

TEST(ProductCatalog, ProductMissingFromTheRegistryFailsBeforeItsTextIsRead) {
  // The second text would give a syntax error if it were parsed, so getting the registry message
  // instead proves the order of the checks. The valid first product does not survive the failure
  // of the second.
  const Texts products = {{"nubo", shipped_product()}, {"ghost", "this is [[[ not TOML"}};
  EXPECT_EQ(parse_error(catalog::embedded_registry_text(), products),
            "product `ghost` is not in the registry");
  // A registry product without a text is simply absent.
  const auto parsed = parse("[products]\nnubo = 1\nlater = 2\n[boards]\nc3-supermini = 1\n",
                                     {{"nubo", shipped_product()}});
  ASSERT_TRUE(parsed) << parsed.error().text();
  EXPECT_EQ(parsed->products.size(), 1u);
}

TEST(ProductCatalog, ModelsAreTwoCapitalsADashThenCapitalsOrDigits) {
  const std::string product = shipped_product();
  // One character after the dash is enough, as in `ZZ-0`, and the long case shows that all 36
  // digits and capitals are accepted together.
  for (const char* model : {"MV-N1", "AB-C1", "ZZ-0", "MV-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"}) {
    EXPECT_EQ(product_error(replaced(product, "\"MV-N1\"", fmt::format("\"{}\"", model))),
              "(parsed)")
        << model;
  }
  // A second dash, a space or a lower-case letter after the first dash is refused, and so is an
  // empty model. `Ä` is a capital, but not one of A to Z.
  for (const char* model : {"MV-", "M1-N1", "MVX-N1", "MV-n1", "MV-N1-2", "MVN1", "-MV-N1", "mv-N1",
                            "MV--1", "MV-N 1", "", "ÄB-C1"}) {
    EXPECT_EQ(product_error(replaced(product, "\"MV-N1\"", fmt::format("\"{}\"", model))),
              fmt::format("product `nubo` model `{}` is not like `AB-C1` (two capitals, a dash, "
                          "capitals or digits)",
                          model));
  }
}

TEST(ProductCatalog, ImagesAreKebabCasePngNames) {
  const std::string product = shipped_product();
  // Returns the whole result, not just an error text, because the accepted names are also checked
  // in the parsed product.
  const auto with_image = [&](std::string_view image) {
    return parse(catalog::embedded_registry_text(),
                          {{"nubo", replaced(product, "image = \"\"",
                                              fmt::format("image = \"{}\"", image))}});
  };
  const auto front = with_image("nubo-front.png");
  ASSERT_TRUE(front) << front.error().text();
  EXPECT_EQ(front->products[0].image, "nubo-front.png");
  EXPECT_EQ(with_image("")->products[0].image, std::nullopt);
  // Leaving the key out is the same as an empty name.
  const auto absent = parse(catalog::embedded_registry_text(),
                                     {{"nubo", replaced(product, "image = \"\"", "")}});
  // `read_product` stores a missing key as an empty string, so both spellings are already the same
  // when the catalog turns them into nullopt.
  EXPECT_EQ(absent->products[0].image, std::nullopt);

  // The part before `.png` must itself be kebab-case. So `.png` fails with nothing left,
  // `nubo.png.png` leaves `nubo.png` with a dot in it, and a slash rules out folders. The suffix
  // is matched in lower case only.
  for (const char* image : {"Nubo.png", ".png", "nubo.PNG", "nubo", "-nubo.png", "nubo-.png",
                            "nubo.png.png", "nubo_front.png", "dir/nubo.png"}) {
    const auto refused = with_image(image);
    ASSERT_FALSE(refused) << image;
    EXPECT_EQ(refused.error().text(),
              "product `nubo` image must be a lowercase kebab-case .png filename");
  }
}

TEST(ProductCatalog, BuildFactsMustNameTheTargetAndItsReleaseArtifact) {
  const std::string product = shipped_product();
  // One message covers the target, the features and the artifact, so the cases need only a flag
  // and not a text each.
  const std::string build_error =
      "invalid firmware build target, features or target/<target>/release/<binary> artifact";
  struct Case {
    std::string_view piece;
    std::string_view by;
    bool valid;
  };
  // Repeating a feature is refused, while an empty list is fine. A slash may join two parts, as in
  // `defmt/log`, but not end the name, and a double dash is refused here although ids allow it.
  // The binary name may contain an underscore but no further folder. In the last case the artifact
  // names another target than the `target` key, so the two must agree.
  const Case cases[] = {
      {"[\"physical-st7789\"]", "[\"physical-st7789\", \"physical-st7789\"]", false},
      {"[\"physical-st7789\"]", "[\"physical-st7789\", \"defmt/log\", \"Wifi_2\"]", true},
      {"[\"physical-st7789\"]", "[]", true},
      {"[\"physical-st7789\"]", "[\"physical--st7789\"]", false},
      {"[\"physical-st7789\"]", "[\"physical/\"]", false},
      {"[\"physical-st7789\"]", "[\"physical st7789\"]", false},
      {"target = \"riscv32imc-unknown-none-elf\"", "target = \"riscv32imc\"", false},
      {"target = \"riscv32imc-unknown-none-elf\"", "target = \"Riscv32imc-unknown-none-elf\"", false},
      {"target = \"riscv32imc-unknown-none-elf\"", "target = \"riscv32imc--none-elf\"", false},
      {"release/morvel-firmware\"", "release/morvel_firmware-2\"", true},
      {"release/morvel-firmware\"", "release/\"", false},
      {"release/morvel-firmware\"", "release/bin/morvel-firmware\"", false},
      {"release/morvel-firmware\"", "debug/morvel-firmware\"", false},
      {"\"target/riscv32imc-unknown-none-elf/", "\"target/xtensa-esp32-none-elf/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(product_error(replaced(product, c.piece, c.by)), c.valid ? "(parsed)" : build_error)
        << c.by;
  }

  // Without a build table nothing is asked of the artifact.
  std::string no_build = product.substr(0, product.find("[boards.c3-supermini.firmware.build]"));
  // With a `build` table this mismatch between artifact and target is refused, as the last case
  // above shows; here the same artifact has to pass.
  no_build = replaced(no_build, "target/riscv32imc-unknown-none-elf/release/morvel-firmware",
                      "target/xtensa-esp32-none-elf/release/morvel-firmware");
  const auto parsed = parse(catalog::embedded_registry_text(), {{"nubo", no_build}});
  ASSERT_TRUE(parsed) << parsed.error().text();
  EXPECT_EQ(parsed->products[0].boards[0].firmware.build, std::nullopt);
}

TEST(ProductCatalog, MinimumProtocolIsMajorDotMinor) {
  const std::string product = shipped_product();
  struct Case {
    const char* text;
    std::optional<morvel_model::version::ProtocolVersion> version;
  };
  // Each part is a decimal number of at most 65535. One leading plus and leading zeros are
  // accepted, so `+2.0003` reads as 2.3, not as 2.0003. A second plus, a minus, a space, a hex
  // prefix, an empty part or a third part is refused, and 65536 no longer fits.
  const Case cases[] = {
      {"0.1", morvel_model::version::ProtocolVersion{0, 1}},
      {"+2.0003", morvel_model::version::ProtocolVersion{2, 3}},
      {"65535.65535", morvel_model::version::ProtocolVersion{65535, 65535}},
      {"1", std::nullopt},      {"0.1.2", std::nullopt}, {"0.", std::nullopt},
      {".1", std::nullopt},     {"0.65536", std::nullopt}, {"-0.1", std::nullopt},
      {"0. 1", std::nullopt},   {"0x1.0", std::nullopt},   {"++0.1", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = parse(
        catalog::embedded_registry_text(),
        {{"nubo", replaced(product, "min_protocol = \"0.1\"",
                            fmt::format("min_protocol = \"{}\"", c.text))}});
    if (c.version) {
      ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().text();
      EXPECT_EQ(parsed->products[0].boards[0].firmware.min_protocol, *c.version) << c.text;
    } else {
      ASSERT_FALSE(parsed) << c.text;
      // The message quotes the text exactly as written, so the faulty entry can be found by
      // searching the product file.
      EXPECT_EQ(parsed.error().text(), fmt::format("protocol `{}` is not `major.minor`", c.text));
    }
  }
}

TEST(ProductCatalog, UsbIdsAreHexPairs) {
  struct Case {
    const char* text;
    std::optional<UsbId> id;
  };
  // The value is limited, not the count of digits: `+0001001` has seven but is still 0x1001, while
  // `10001` is 65537 and exceeds 16 bits. Letter case does not matter. A sign without digits, a
  // `0x` prefix or a leading space is refused.
  const Case cases[] = {
      {"303A:1001", UsbId{0x303A, 0x1001}},   {"303a:1001", UsbId{0x303A, 0x1001}},
      {"+303A:+0001001", UsbId{0x303A, 0x1001}}, {"0:ffff", UsbId{0, 0xFFFF}},
      {"303A", std::nullopt},                 {"303A:1001:1", std::nullopt},
      {"303A:", std::nullopt},                {":1001", std::nullopt},
      {"303A:10001", std::nullopt},           {"303G:1001", std::nullopt},
      {" 303A:1001", std::nullopt},           {"0x303A:1001", std::nullopt},
      {"-1:1", std::nullopt},                 {"+:1", std::nullopt},
  };
  for (const auto& c : cases) {
    // Called directly, without a catalog around it, so the cases need no product text.
    const auto parsed = catalog::parse_usb(c.text);
    if (c.id) {
      ASSERT_TRUE(parsed) << c.text;
      EXPECT_EQ(*parsed, *c.id) << c.text;
    } else {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.error().text(), fmt::format("USB id `{}` is not `VID:PID` in hex", c.text));
    }
  }
}

TEST(ProductCatalog, UsbIdsOfAllBoardsComeOnceInFirstSeenOrder) {
  // The text lists board b first; boards are kept in id order, so a's pairs come first.
  const std::string product = product_with_boards({
      {"b", "[\"10C4:EA60\", \"303A:1001\"]"},
      {"a", "[\"303A:1001\", \"1A86:7523\", \"303a:1001\"]"},
      {"c", "[]"},
  });
  // The board numbers start at 2 while the product has number 1, so a mix-up of the two tables
  // would show in the lookups at the end.
  const auto parsed =
      parse("[products]\nnubo = 1\n[boards]\na = 2\nb = 3\nc = 4\n", {{"nubo", product}});
  ASSERT_TRUE(parsed) << parsed.error().text();
  const auto& boards = parsed->products[0].boards;
  ASSERT_EQ(boards.size(), 3u);
  EXPECT_EQ(boards[0].id, "a");
  EXPECT_EQ(boards[1].id, "b");
  EXPECT_EQ(boards[2].id, "c");
  // Board a gives 303A:1001 and 1A86:7523, and its `303a:1001` is the first pair again once
  // parsed. Board b adds 10C4:EA60 and repeats 303A:1001; c has an empty list and adds nothing.
  // Three pairs remain.
  EXPECT_EQ(parsed->usb_ids(), (std::vector<UsbId>{{0x303A, 0x1001}, {0x1A86, 0x7523},
                                                   {0x10C4, 0xEA60}}));
  EXPECT_EQ(parsed->product_board(1, 3)->board.id, "b");
  // Number 1 belongs to the product only. Products and boards are numbered separately, so it finds
  // no board.
  EXPECT_FALSE(parsed->product_board(1, 1));
}

TEST(ProductCatalog, IdsAreLowerCaseKebabCase) {
  // A digit may start an id, and dashes may be doubled inside it; only the two ends must be free
  // of them.
  for (const char* id : {"a", "nubo", "c3-supermini", "a--b", "0"}) {
    EXPECT_TRUE(catalog::valid_id(id)) << id;
  }
  // `é` is a letter but lies outside a to z, so it is refused like a capital.
  for (const char* id : {"", "-", "-a", "a-", "A", "a_b", "a b", "a.b", "é"}) {
    EXPECT_FALSE(catalog::valid_id(id)) << id;
  }
}

TEST(ProductCatalog, InvalidBuiltInTextsStopTheProgramNamingTheFault) {
  // Quotes, backslashes and line breaks are escaped, which keeps a stop message on one line
  // whatever the error text contains.
  EXPECT_EQ(catalog::CatalogError("a \"quoted\" \\ text\n").debug_form(),
            "CatalogError(\"a \\\"quoted\\\" \\\\ text\\n\")");
  const std::string registry =
      replaced(catalog::embedded_registry_text(), "nubo = 1", "nubo = 0");
  // `parse_or_stop` is called directly because `Catalog::embedded` takes no texts and would use
  // the valid built-in ones. EXPECT_DEATH runs the call in a child process and matches what it
  // writes to stderr, so the message must go there before the process ends.
  EXPECT_DEATH(catalog::parse_or_stop(registry, catalog::embedded_product_texts()),
               HasSubstr("embedded product catalog is valid: CatalogError(\"product `nubo` uses 0, "
                         "which is reserved for unknown\")"));
}

}  // namespace
