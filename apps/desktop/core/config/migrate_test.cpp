/*
 * Tests two ways settings come in: migrate, which judges parsed JSON by its version and then its
 * content, and adopt_earlier_config, which copies an earlier program folder's file into the store
 * folder. The migrate cases reduce each result to a short word so one table can cover them. The
 * adoption cases work on real files under the fixture's root.
 */
#include "config/migrate.hpp"

#include <string>

#include <gtest/gtest.h>

#include "base/overloaded.hpp"
#include "config/settings_text.hpp"
#include "config/store.hpp"
#include "config/store_test_fixture.hpp"

namespace {

using config::migrate::migrate;

// "current", "migrated from N", "newer N" or "unusable".
std::string outcome(std::string_view text) {
  // Parsing happens outside migrate, so each case must be valid JSON; malformed text would throw
  // here instead of giving "unusable".
  auto result = migrate(nlohmann::json::parse(text));
  if (result) {
    return result->migrated ? "migrated from " + std::to_string(result->version) : "current";
  }
  return std::visit(base::Overloaded{
                        [](const config::migrate::NewerVersion& n) { return "newer " + std::to_string(n.version); },
                        [](const config::migrate::Unusable&) { return std::string("unusable"); },
                    },
                    result.error());
}

TEST(Migrate, DecidesByTheVersionThenReadsAndChecks) {
  // The rows assume a current version of 2, so raising it changes several expected words. Version
  // 3 is "newer" even with a bad profiles value, since its content is not read, while the same
  // unknown colour key makes a version-1 file unusable. 4294967295 is the largest version accepted
  // as newer; one more is unusable.
  const struct {
    std::string_view text;
    std::string_view expected;
  } cases[] = {
      {R"({"version":2})", "current"},
      {R"({"version":1})", "migrated from 1"},
      {R"({"version":1,"display":{"defaultView":"media","secondaryView":"cycle","brightness":5}})", "migrated from 1"},
      {R"({"version":1,"colour":"red"})", "unusable"},
      {R"({"version":3,"colour":"red","profiles":7})", "newer 3"},
      {R"({"version":4294967295})", "newer 4294967295"},
      {R"({"version":4294967296})", "unusable"},
      {R"({"version":0})", "unusable"},
      {R"({"version":-1})", "unusable"},
      {R"({"version":2.0})", "unusable"},
      {R"({"version":"2"})", "unusable"},
      {R"({})", "unusable"},
      {R"([2])", "unusable"},
      {R"(2)", "unusable"},
      {R"({"version":2,"display":{"defaultView":"media","secondaryView":"cycle","brightness":9}})", "unusable"},
      {R"({"version":2,"display":{"defaultView":"clock","secondaryView":"clock","brightness":5}})", "unusable"},
      {R"({"version":2,"display":{"defaultView":"clock","secondaryView":"cycle","brightness":5}})", "current"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << c.text;
}

TEST(Migrate, AVersionOneFileIsReadByTheCurrentRules) {
  auto result = migrate(nlohmann::json::parse(R"({"version":1,"buddy":{"reactions":false,"intensity":"low"}})"));
  ASSERT_TRUE(result.has_value());
  // The file holds the version after migration, while result->version would still be 1.
  EXPECT_EQ(result->file.version, 2u);
  EXPECT_FALSE(result->file.buddy.reactions);
}

// The earlier folder sits beside the store's own folder, under the same root.
class Adoption : public config::testing::StoreFolder {
 protected:
  std::filesystem::path earlier() const { return root / "id.yulen.morvel"; }
  void put_earlier(std::string_view bytes) const {
    std::filesystem::create_directories(earlier());
    std::ofstream(earlier() / "config.json", std::ios::binary) << bytes;
  }
  bool adopt() const { return config::store::adopt_earlier_config(config::store::system_files(), dir); }
};

TEST_F(Adoption, CopiesTheEarlierFileByteForByteOnlyIntoAnEmptyPlace) {
  EXPECT_FALSE(adopt());  // nothing earlier
  EXPECT_EQ(names(), std::set<std::string>{});

  put_earlier("{damaged");
  // This remove takes only an empty folder, which the names() check above has shown it to be.
  // Adoption must then create the folder itself.
  std::filesystem::remove(dir);
  EXPECT_TRUE(adopt());
  EXPECT_EQ(get("config.json"), "{damaged");
  // The source must survive, as adoption is a copy and not a move.
  EXPECT_EQ(slurp(earlier() / "config.json"), "{damaged");
  EXPECT_EQ(names(), std::set<std::string>{"config.json"});

  // The adopted file is then opened like any other.
  EXPECT_EQ(open().notice(), config::store::ConfigNotice::RecoveredCorrupt);

  // A settings file already in place, even an unreadable one, is never replaced.
  std::filesystem::create_directory(dir / "config.json");
  // The earlier file is still there, so only the occupied name can make this false.
  EXPECT_FALSE(adopt());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "config.json"));
}

TEST_F(Adoption, AnEarlierFileTooLargeToReadIsLeft) {
  // One byte more than 256 KiB (262144). Content is not the reason for the refusal, since the
  // damaged file above was adopted.
  put_earlier(std::string(262145, ' '));
  EXPECT_FALSE(adopt());
  EXPECT_FALSE(has("config.json"));
}

}  // namespace
