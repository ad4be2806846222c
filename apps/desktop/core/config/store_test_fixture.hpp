#pragma once

// A settings folder of its own for each store test, on the real file system,
// with a wall clock the test sets.

#include <stdlib.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "config/schema.hpp"
#include "config/settings_text.hpp"
#include "config/store.hpp"

namespace config::store {

// For readable failures.
inline void PrintTo(const RecoveredCopy& copy, std::ostream* out) {
  *out << copy.file << (copy.put_back ? ", put back" : ", still kept");
}

}  // namespace config::store

namespace config::testing {

inline constexpr std::int64_t NOW_SECS = 1700000000;
inline const std::string NOW_SECS_TEXT = std::to_string(NOW_SECS);

inline const std::string WRITE_FAILED = "Settings could not be saved. Nothing was changed.";
// Where a reset records the copy it made until it has answered.
inline const std::string RECORD = "config.unfinished-reset";

// What an operation answered: "done", or the text of its error.
inline std::string answer(const std::expected<void, store::ConfigError>& result) {
  return result ? "done" : result.error().message();
}

class StoreFolder : public ::testing::Test {
 protected:
  // Where the test's own folder is made.
  virtual std::filesystem::path base_folder() const { return std::filesystem::temp_directory_path(); }

  void SetUp() override {
    std::string pattern = (base_folder() / "morvel-store-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    dir = root / "id.harvelt.morvel";
    std::filesystem::create_directory(dir);
  }
  void TearDown() override { std::filesystem::remove_all(root); }

  void put(std::string_view name, std::string_view bytes) const {
    std::ofstream out(dir / name, std::ios::binary);
    out << bytes;
  }
  std::string get(std::string_view name) const { return slurp(dir / name); }
  static std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  bool has(std::string_view name) const { return std::filesystem::exists(dir / name); }
  std::set<std::string> names() const {
    std::set<std::string> out;
    if (!std::filesystem::exists(dir)) return out;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) out.insert(entry.path().filename().string());
    return out;
  }
  // What a reset of `settings` writes: the defaults, with the onboarding
  // state kept.
  static schema::ConfigFile reset_defaults_of(const schema::ConfigFile& settings) {
    schema::ConfigFile defaults;
    defaults.onboarding = settings.onboarding;
    return defaults;
  }
  static std::string text_of(const schema::ConfigFile& file) {
    auto text = schema::serialize(file);
    EXPECT_TRUE(text.has_value());
    return text ? *text : std::string();
  }
  store::ConfigStore open(store::Files& files = store::system_files()) const {
    return store::ConfigStore::open(dir, files, clock);
  }

  std::filesystem::path root;
  std::filesystem::path dir;
  base::clock::ManualWallClock clock{base::clock::WallTime(std::chrono::seconds(NOW_SECS))};
};

}  // namespace config::testing
