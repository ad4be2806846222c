// Profiles and macros made on the Controls page of the running companion:
// a profile made for the app in front reaches the device simulator's labels,
// and a macro bound to a button runs on the simulated Mac when the simulator
// presses it.

#include <chrono>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/hostsim/simulation.hpp"
#include "shell/gtk/companion_window_fixture.hpp"

namespace shell::gtk {
namespace {

using namespace std::chrono_literals;
using platform::hostsim::PostedEvent;
using platform::hostsim::sim;

// The code of Play / Pause in a media key's system-defined event.
constexpr std::int64_t PLAY_PAUSE_CODE = 16;

class ProfilesWindow : public test_support::CompanionWindow {
 protected:
  // Waits for a labels frame that holds `text`, reading past older ones.
  bool labels_show(std::string_view text, std::chrono::milliseconds limit = WAIT) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto frame = device().wait_for("event message ControlLabels", 1s);
      if (frame && frame->find(text) != std::string::npos) return true;
    }
    return false;
  }

  // Clicks the enabled button named `name` inside the open sheet titled
  // `title` (a sheet over another one has buttons of the same name).
  bool press_in(std::string_view title, std::string_view name) {
    const std::string body = fmt::format(R"(
      const title = {}, name = {};
      const sheet = [...document.querySelectorAll("[role=dialog]")]
        .find((el) => document.getElementById(el.getAttribute("aria-labelledby"))?.textContent === title);
      const button = sheet && [...sheet.querySelectorAll("button")]
        .find((el) => el.textContent.trim() === name && !el.disabled);
      if (!button) return false;
      button.click();
      return true;)",
                                         nlohmann::json(title).dump(), nlohmann::json(name).dump());
    return until([&] { return js(body) == "true"; });
  }

  // Picks the choice whose name begins with `name` in the open picker, again
  // while a busy page has not taken the press yet.
  bool pick(std::string_view name) {
    const std::string checked = fmt::format(R"(
      const name = {};
      return [...document.querySelectorAll("[role=radio]")]
        .some((el) => el.textContent.startsWith(name) && el.getAttribute("aria-checked") === "true");)",
                                            nlohmann::json(name).dump());
    return until([&] { return (press("radio", name, 2s) && js(checked) == "true"); });
  }

  // Adds one step through the binding picker of the macro editor.
  void add_step(std::string_view choice, std::optional<std::string_view> wait = std::nullopt) {
    ASSERT_TRUE(press_in("New macro", "Add step"));
    ASSERT_TRUE(pick(choice)) << page_text();
    if (wait) {
      ASSERT_TRUE(fill("Wait (milliseconds)", *wait));
    }
    ASSERT_TRUE(press_in("Add a step", "Add step")) << page_text();
    ASSERT_TRUE(until([&] { return js("return document.querySelectorAll('[role=dialog]').length;") == "1"; }));
  }

  // Whether Play / Pause reached the Mac: through the now-playing adapter,
  // or as the media key's events.
  bool play_pause_reached() const {
    for (const auto& call : tools_.calls()) {
      if (call.front() == "mediaremote-adapter") return true;
    }
    for (const auto& event : sim().posted_events()) {
      if (event.kind == PostedEvent::Kind::SystemDefined && event.delivered && (event.data1 >> 16) == PLAY_PAUSE_CODE) {
        return true;
      }
    }
    return false;
  }
};

TEST_F(ProfilesWindow, AddingTheAppInFrontMakesItsProfileWhoseNameTheDeviceShows) {
  sim().set_running_apps({{.bundle_id = "com.spotify.client", .name = "Spotify"}}, 0);
  plug_device();
  start_companion();
  ASSERT_TRUE(shows("Connected")) << page_text();
  ASSERT_TRUE(press("button", "Controls"));
  ASSERT_TRUE(press("button", "New profile"));
  ASSERT_TRUE(press("button", "Add Spotify")) << page_text();
  // Spotify leaves the built-in Media profile for its own.
  ASSERT_TRUE(shows("Moved Spotify from Media to Spotify")) << page_text();
  EXPECT_TRUE(labels_show("profile=\"Spotify\"")) << "the device never showed the new profile";
  // The card shown is the new profile's once the settings that hold it have
  // come, which follow the notice.
  EXPECT_TRUE(until([&] { return edited_profile() == R"("custom-1")"; }))
      << "the new profile is not the one edited: " << edited_profile();
  const auto profiles = this->settings()["customProfiles"];
  ASSERT_EQ(profiles.size(), 1U) << this->settings().dump();
  EXPECT_EQ(profiles[0]["name"], "Spotify");
  EXPECT_EQ(profiles[0]["apps"], nlohmann::json::array({"com.spotify.client"}));
  screenshot("profiles-spotify");
}

TEST_F(ProfilesWindow, AMacroBoundToTheMiddleButtonRunsOnTheMacWhenTheDevicePressesIt) {
  plug_device();
  start_companion();
  ASSERT_TRUE(shows("Connected")) << page_text();
  ASSERT_TRUE(press("button", "Controls"));
  ASSERT_TRUE(press("tab", "Macros"));
  ASSERT_TRUE(press("button", "New macro"));
  ASSERT_TRUE(fill("Name", "Hush and play"));
  ASSERT_NO_FATAL_FAILURE(add_step("Mute"));
  ASSERT_NO_FATAL_FAILURE(add_step("Wait", "100"));
  ASSERT_NO_FATAL_FAILURE(add_step("Play / Pause"));
  ASSERT_TRUE(press_in("New macro", "Save macro"));
  ASSERT_TRUE(shows("Mute → Wait 100 ms → Play / Pause")) << page_text();
  const auto macros = this->settings()["macros"];
  ASSERT_EQ(macros.size(), 1U) << this->settings().dump();
  EXPECT_EQ(macros[0]["id"], "hush-and-play");
  EXPECT_EQ(macros[0]["steps"].size(), 3U) << macros.dump();

  ASSERT_TRUE(press("tab", "Controls"));
  ASSERT_TRUE(press("tab", "Middle button"));
  ASSERT_TRUE(press("button", "Edit Middle button"));
  ASSERT_TRUE(pick("Macro")) << page_text();
  ASSERT_TRUE(choose("Macro", "hush-and-play"));
  ASSERT_TRUE(press_in("Edit Middle button", "Save")) << page_text();
  ASSERT_TRUE(shows("Macro: Hush and play")) << page_text();
  screenshot("macro-on-middle-button");

  ASSERT_FALSE(sim().output_muted(platform::hostsim::STANDARD_OUTPUT).value_or(true));
  sim().clear_posted_events();
  ASSERT_TRUE(device().command("input 1 button:1 press"));
  EXPECT_TRUE(until([] { return sim().output_muted(platform::hostsim::STANDARD_OUTPUT).value_or(false); }))
      << "the Mac was never muted";
  EXPECT_TRUE(until([&] { return play_pause_reached(); })) << "Play / Pause never reached the Mac";
  EXPECT_TRUE(device().wait_for("event message ActionFeedback", WAIT)) << "the device heard nothing back";
}

}  // namespace
}  // namespace shell::gtk
