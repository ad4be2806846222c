#include "device/port_watch.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using device::discovery::PortCandidate;
using device::port_watch::CachedPorts;
using device::port_watch::FolderWatch;

class FolderWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("morvel-port-watch-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

TEST_F(FolderWatchTest, SeesNodesAddedRemovedAndRenamedAndNothingElse) {
  FolderWatch watch(dir_.string());
  ASSERT_TRUE(watch.watching());
  EXPECT_TRUE(watch.changed());  // the first look always enumerates
  EXPECT_FALSE(watch.changed());

  std::ofstream(dir_ / "ttyACM0") << "x";
  EXPECT_TRUE(watch.changed());
  EXPECT_FALSE(watch.changed());

  // Traffic on an existing node is no change of the list.
  std::ofstream(dir_ / "ttyACM0", std::ios::app) << "more";
  EXPECT_FALSE(watch.changed());

  fs::rename(dir_ / "ttyACM0", dir_ / "ttyACM1");
  EXPECT_TRUE(watch.changed());
  fs::remove(dir_ / "ttyACM1");
  EXPECT_TRUE(watch.changed());
  EXPECT_FALSE(watch.changed());

  // Many changes between two looks are one change.
  for (int i = 0; i < 500; ++i) std::ofstream(dir_ / ("ttyUSB" + std::to_string(i))) << "";
  EXPECT_TRUE(watch.changed());
  EXPECT_FALSE(watch.changed());
}

TEST_F(FolderWatchTest, AFolderThatCannotBeWatchedChangesOnEveryLook) {
  FolderWatch watch((dir_ / "missing").string());
  EXPECT_FALSE(watch.watching());
  EXPECT_TRUE(watch.changed());
  EXPECT_TRUE(watch.changed());

  // A watched folder that goes away stops being trusted.
  FolderWatch gone(dir_.string());
  EXPECT_TRUE(gone.changed());
  fs::remove_all(dir_);
  EXPECT_TRUE(gone.changed());
  EXPECT_TRUE(gone.changed());
}

TEST(CachedPorts, EnumeratesOnlyWhenTheFolderChanged) {
  int enumerations = 0;
  bool changed = false;
  std::vector<PortCandidate> system{{"/dev/ttyS0", std::nullopt, std::nullopt}};
  CachedPorts ports([&] { ++enumerations; return system; }, [&] { return changed; });

  EXPECT_EQ(ports.list(), system);  // nothing cached yet
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ports.list(), system);
  EXPECT_EQ(enumerations, 1);

  system.push_back({"/dev/ttyACM0", 0x303A, 0x1001});
  changed = true;
  EXPECT_EQ(ports.list(), system);  // a port that appeared is there at the next look
  changed = false;
  system.pop_back();
  EXPECT_EQ(ports.list().size(), 2U);
  changed = true;
  EXPECT_EQ(ports.list(), system);  // and gone at the next look after it vanished
  EXPECT_EQ(enumerations, 3);
}

}  // namespace
