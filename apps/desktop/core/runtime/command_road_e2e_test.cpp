// The page's commands as the running program carries them out: the command
// table over the application state, the device thread on its real clock,
// the device simulator on a pseudo-terminal and, for a flash, the stand-in
// flashing tool. What reaches the device is read from the simulator; what
// reaches the page, from the events the shell was given.

#include <algorithm>
#include <string>
#include <vector>

#include "config/resolved_config.hpp"
#include "ipc/commands/dispatch_fixture.hpp"
#include "runtime/firmware_flash_fixture.hpp"

namespace {

using namespace firmware_flash_test;
using nlohmann::json;

using device_task_test::LABELS;

class CommandRoad : public FirmwareFlashEndToEnd {
 protected:
  // Connected, with the page's commands answered over the program's state.
  void open_page() {
    connect();
    if (HasFatalFailure()) return;
    shell_->manage(state_);
    shell_->manage(readiness_);
    page_.emplace(*shell_);
  }

  void TearDown() override {
    page_.reset();
    FirmwareFlashEndToEnd::TearDown();
  }

  ipc::commands::Answer call(std::string name, json args = json::object()) {
    return page_->call(std::move(name), std::move(args));
  }

  // The firmware status as the page polls it.
  firmware::FirmwareStatus polled_status() {
    const auto answer = call("get_firmware_status");
    firmware::FirmwareStatus status;
    if (!answer) return status;
    for (auto phase : {FirmwarePhase::Idle, FirmwarePhase::Preparing, FirmwarePhase::Flashing,
                       FirmwarePhase::Reconnecting, FirmwarePhase::Succeeded, FirmwarePhase::Failed}) {
      if ((*answer)["phase"] == firmware::word(phase)) status.phase = phase;
    }
    status.message = (*answer)["message"].get<std::string>();
    return status;
  }

  std::string profile_name(config::schema::ProfileId id) const {
    const auto defaults = config::ResolvedConfig::defaults();
    for (const auto& p : defaults->profiles) {
      if (p.id == config::schema::ProfileRef::builtin(id)) return p.name;
    }
    return {};
  }

  std::shared_ptr<runtime::Readiness> readiness_ = std::make_shared<runtime::Readiness>();
  std::optional<ipc::commands::testing::PageCalls> page_;
};

TEST_F(CommandRoad, APinFromThePageChangesTheLabelsTheDeviceShows) {
  open_page();
  ASSERT_FALSE(HasFatalFailure());
  const auto first = sim_->wait_for(LABELS, PATIENCE);
  ASSERT_TRUE(first);
  EXPECT_NE(first->find("pinned=0"), std::string::npos) << *first;

  ASSERT_EQ(call("pin_profile", json{{"profile", "browser"}}).value(), nullptr);
  auto labels = sim_->wait_for(LABELS, PATIENCE);
  ASSERT_TRUE(labels);
  EXPECT_NE(labels->find("profile=\"" + profile_name(config::schema::ProfileId::Browser) + "\""), std::string::npos)
      << *labels;
  EXPECT_NE(labels->find("pinned=1"), std::string::npos) << *labels;
  EXPECT_TRUE(eventually([&] { return call("get_desk_status").value()["pinned"] == true; }, PATIENCE))
      << call("get_desk_status").value().dump();

  ASSERT_EQ(call("pin_profile", json{{"profile", nullptr}}).value(), nullptr);
  labels = sim_->wait_for(LABELS, PATIENCE);
  ASSERT_TRUE(labels);
  EXPECT_EQ(*labels, *first);
}

TEST_F(CommandRoad, AMascotActionFromThePageReachesTheDeviceAsItsFrame) {
  open_page();
  ASSERT_FALSE(HasFatalFailure());
  // The device's features are shown once it has said what it is. The turn
  // that hears it publishes the carried image for it, which the connection
  // was waited for by, and the connection record just after.
  ASSERT_TRUE(eventually([&] { return call("get_connection_status").value()["mascotInteraction"] == true; }, PATIENCE))
      << call("get_connection_status").value().dump();

  ASSERT_EQ(call("play_mascot_action", json{{"action", "surprise"}}).value(), nullptr);
  EXPECT_EQ(sim_->wait_for("event message PlayMascotAction", PATIENCE), "event message PlayMascotAction action=3");
  // The device thread records it and tells the page.
  EXPECT_TRUE(eventually(
      [&] {
        for (const auto& event : shell_->events_named("activity-log://event")) {
          if (event.payload["type"] == "manualSocialActionRequested") return true;
        }
        return false;
      },
      PATIENCE));
}

TEST_F(CommandRoad, TheInternalsCommandAnswersTheDevicesReport) {
  open_page();
  ASSERT_FALSE(HasFatalFailure());
  // The first call asks the device; a later one answers what it reported.
  const auto first = call("get_device_internals").value();
  EXPECT_EQ(first["connected"], true);
  ASSERT_TRUE(sim_->wait_for("event internals-request", PATIENCE));
  json report;
  ASSERT_TRUE(eventually(
      [&] {
        report = call("get_device_internals").value();
        return !report["snapshot"].is_null();
      },
      PATIENCE));
  EXPECT_EQ(report["supported"], true);
  EXPECT_EQ(report["snapshot"]["ramFreeBytes"], 40960);
  EXPECT_EQ(report["snapshot"]["fps"], 30);
}

TEST_F(CommandRoad, AFlashAcceptedFromTheOfferRunsToTheVerifiedDeviceAndThePageHearsItInOrder) {
  open_page();
  ASSERT_FALSE(HasFatalFailure());
  // The offer comes once the connection has lasted a while.
  ASSERT_TRUE(eventually([&] { return call("get_firmware_offer").value()["kind"] == "offerOptional"; }, PATIENCE));
  // The page hears of it through the main loop, a moment after the answer changes.
  std::vector<shell::EmittedEvent> offered;
  ASSERT_TRUE(eventually(
      [&] {
        offered = shell_->events_named("firmware://offer");
        return !offered.empty();
      },
      PATIENCE));
  EXPECT_EQ(offered.back().payload["kind"], "offerOptional");
  const auto before = shell_->events().size();

  const auto seen = follow([&] { EXPECT_EQ(call("accept_firmware_offer").value(), nullptr); },
                           [&] { return polled_status(); }, PATIENCE);
  const auto& expected = VERIFIED_FLASH;
  EXPECT_TRUE(in_order(seen, expected)) << testing::PrintToString(seen);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), expected.back());
  EXPECT_EQ(sim_->wait_for("event flashed", PATIENCE), "event flashed version=" + carried_version());
  ASSERT_TRUE(eventually([&] { return connected_with(carried_version()); }, PATIENCE));

  // What the page heard from the accept on, in the order it heard it: the
  // activity entries, the connection states and the offer.
  const auto hear = [&] {
    std::vector<std::string> heard;
    const auto events = shell_->events();
    for (std::size_t i = before; i < events.size(); ++i) {
      const auto& event = events[i];
      if (event.name == "activity-log://event") {
        const std::string type = event.payload["type"];
        if (type.starts_with("firmware")) heard.push_back(type);
      } else if (event.name == "connection://status") {
        const std::string word = event.payload["connection"];
        const auto& device = event.payload["device"];
        const bool with_device = word == "connected" && !device.is_null();
        heard.push_back(with_device ? "connected " + device["firmwareVersion"].get<std::string>() : word);
      } else if (event.name == "firmware://offer") {
        heard.push_back("offer " + event.payload["kind"].get<std::string>());
      }
    }
    return heard;
  };
  // The device's return reaches the page through the main loop, a moment
  // after the shared status shows it.
  const std::string returned = "connected " + carried_version();
  std::vector<std::string> heard;
  EXPECT_TRUE(eventually(
      [&] {
        heard = hear();
        return std::find(heard.begin(), heard.end(), returned) != heard.end();
      },
      PATIENCE))
      << testing::PrintToString(heard);
  const auto at = [&](const std::string& what) {
    return std::find(heard.begin(), heard.end(), what) - heard.begin();
  };
  const auto missing = static_cast<std::ptrdiff_t>(heard.size());
  const std::vector<std::string> entries{"firmwareOfferAccepted",  "firmwareFlashRequested",  "firmwarePreparing",
                                         "firmwareSerialReleased", "firmwareFlasherStarted",  "firmwareFlashSucceeded",
                                         "firmwareReconnectWaiting", "firmwarePostFlashVerified"};
  std::vector<std::string> heard_entries;
  std::copy_if(heard.begin(), heard.end(), std::back_inserter(heard_entries),
               [](const std::string& h) { return h.starts_with("firmware"); });
  EXPECT_EQ(heard_entries, entries) << testing::PrintToString(heard);
  // The offer is withdrawn once the device thread sees the job; the device
  // is let go for the tool and heard again, with the new firmware, once the
  // tool has written it.
  EXPECT_LT(at("firmwareOfferAccepted"), at("offer none")) << testing::PrintToString(heard);
  EXPECT_LT(at("offer none"), missing) << testing::PrintToString(heard);
  const auto released = at("firmwareSerialReleased");
  const auto not_connected = [](const std::string& h) {
    return !h.starts_with("firmware") && !h.starts_with("connected") && !h.starts_with("offer");
  };
  const auto away =
      std::find_if(heard.begin() + std::min(released, missing), heard.end(), not_connected) - heard.begin();
  const auto back = at(returned);
  EXPECT_LT(away, back) << testing::PrintToString(heard);
  EXPECT_LT(at("firmwareFlashSucceeded"), back) << testing::PrintToString(heard);
  EXPECT_LT(back, missing) << testing::PrintToString(heard);
  // Nothing is offered for the firmware the device now has.
  EXPECT_EQ(call("get_firmware_offer").value()["kind"], "none");
}

}  // namespace
