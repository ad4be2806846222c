#pragma once

// The whole companion in this process, in its real window on the display the
// tests run on: the program's own start-up and command table, home folders
// of the test's own, the device simulator on a pseudo-terminal once a test
// plugs it in, the simulated Mac of this process with its command-line tools,
// and the stand-in flashing tool. Tests use the page as a user would (by the
// role and name of what they press, by the text they read) and look at what
// the program did: the simulator's reports, the simulated Mac, the files.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "base/clock.hpp"
#include "catalog/catalog.hpp"
#include "config/store.hpp"
#include "device/discovery.hpp"
#include "device/identity.hpp"
#include "firmware/carried.hpp"
#include "ipc/commands/table.hpp"
#include "platform/hostsim/simulation.hpp"
#include "platform/hostsim/tool_world.hpp"
#include "platform/process.hpp"
#include "runtime/device_task.hpp"
#include "runtime/startup.hpp"
#include "runtime/window_lifecycle.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/window_test_support.hpp"
#include "shell/paths.hpp"
#include "support/device_sim_client.hpp"
#include "support/flash_tool.hpp"
#include "support/temp_dir.hpp"

// The X window of a GDK window on X11. Declared here rather than through
// <gdk/gdkx.h>: the Xlib macros it brings (None, Success, Status…) break the
// project's own names in every file compiled after it.
extern "C" unsigned long gdk_x11_window_get_xid(GdkWindow* window);

namespace shell::gtk::test_support {

class CompanionWindow : public ::testing::Test {
 protected:
  static constexpr std::chrono::milliseconds WAIT = PATIENCE;

  void SetUp() override {
    (void)platform::hostsim::sim().reset();
    for (const char* name : OWN_VARIABLES) {
      if (const char* value = std::getenv(name)) saved_environment_[name] = value;
    }
    ::setenv("HOME", home().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home() / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home() / "data").c_str(), 1);
    ::setenv(::test_support::FLASH_CONTROL_VARIABLE, (home() / "flash-control").c_str(), 1);
    // The device is the simulator: the program offers and writes its stand-in image.
    ::setenv(firmware::SIMULATED_DEVICE_VARIABLE, "1", 1);
    // The stand-in checks the image, gives it to the simulator and waits
    // until the simulator has taken it, as the real tool ends only once the
    // device has been reset.
    std::ofstream(home() / "flash-control") << "check-image\nwrite-image " << flashed_image().string()
                                             << "\nwait-taken " << flashed_image().string() << "\n";
    // Set-up is done unless a test seeds the settings otherwise: the window
    // opens on Home.
    seed_settings([](config::schema::ConfigFile& file) { file.onboarding.completed = true; });
  }

  void TearDown() override {
    quit();
    if (device_) device_->stop();
    for (const char* name : OWN_VARIABLES) {
      if (auto saved = saved_environment_.find(name); saved != saved_environment_.end()) {
        ::setenv(name, saved->second.c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
  }

  // The temporary home and the folders the program writes in it.
  const std::filesystem::path& home() const { return home_.path(); }
  std::filesystem::path data_dir() const { return home() / "data" / std::string(shell::paths::APP_IDENTIFIER); }
  std::filesystem::path settings_file() const { return data_dir() / "config.json"; }
  std::filesystem::path autostart_entry() const {
    return home() / "config" / "autostart" / fmt::format("{}.desktop", shell::paths::APP_IDENTIFIER);
  }
  // The settings file as the program last wrote it.
  nlohmann::json settings() const {
    std::ifstream in(settings_file());
    return nlohmann::json::parse(in, nullptr, false);
  }

  // Edits the settings file before the companion starts (it opens it once).
  void seed_settings(const std::function<void(config::schema::ConfigFile&)>& edit) {
    auto store = config::store::ConfigStore::open(data_dir());
    auto file = store.file();
    edit(file);
    const auto saved = store.save(std::move(file));
    ASSERT_TRUE(saved) << saved.error().message();
  }

  // Starts the device simulator and plugs it in: it plays the device of the
  // held catalog, then takes `commands` (say "firmware 0.1.0") before the
  // companion can see its port.
  void plug_device(const std::vector<std::string>& commands = {}) {
    auto started = ::test_support::DeviceSim::start({"--link", port().string(), "--flash-file", flashed_image().string()});
    ASSERT_TRUE(started) << started.error();
    device_.emplace(std::move(*started));
    const auto legacy = identity::DeviceIdentity::legacy(catalog::Catalog::embedded());
    ASSERT_TRUE(device_->command(fmt::format("identity {} {}", legacy.product, legacy.board)));
    for (const auto& line : commands) ASSERT_TRUE(device_->command(line)) << line;
    plugged_->store(true);
  }
  ::test_support::DeviceSim& device() { return *device_; }

  // The companion started next finds no flashing tool beside its executable,
  // as an installation without one.
  void remove_flash_tool() { flash_tool_ = false; }

  // Starts the companion as the program does and waits until its main window
  // shows, unless it was started at login, when the window stays hidden.
  // `arguments` are the process's, the program's path first.
  void start_companion(std::vector<std::string> arguments = {"morvel"}) {
    const bool at_login = runtime::window_lifecycle::launched_at_login(arguments);
    auto created = GtkShell::create(context(), data_dir(), *shell_clock_);
    ASSERT_TRUE(created) << created.error();
    shell_ = std::move(*created);
    tasks_.emplace();
    runtime::startup::connect_shell(*shell_, *tasks_);
    ASSERT_TRUE(shell_->open_configured_windows());

    runtime::startup::Setup setup;
    setup.arguments = std::move(arguments);
    setup.package = context().package;
    auto flash = ::test_support::stand_in_flash_settings();
    // An executable in a folder of its own, beside which no tool lies.
    if (!flash_tool_) flash.executable = [folder = home() / "no-tool"] { return std::optional(folder / "morvel"); };
    setup.steps.spawn_device = [plugged = plugged_, port = port(), flash](runtime::device_task::Handed handed) {
      runtime::device_task::Environment environment;
      const auto id = device::discovery::default_allowlist().front();
      environment.ports.list = [plugged, port, id]() -> std::vector<device::discovery::PortCandidate> {
        if (!plugged->load() || !std::filesystem::exists(port)) return {};
        return {{port.string(), id.vendor, id.product}};
      };
      environment.firmware.flash = flash;
      return runtime::device_task::spawn(std::move(handed), std::move(environment));
    };
    const auto set_up = runtime::startup::setup_app(shell_, std::move(setup));
    ASSERT_TRUE(set_up) << set_up.error();
    if (at_login) return;
    ASSERT_TRUE(spin_until([&] { return shell_->window_visible("main"); }, WAIT)) << "the main window never showed";
  }

  // Ends the companion as the event loop's end does; safe to call again.
  void quit() {
    if (!shell_) return;
    runtime::startup::on_exit(*shell_);
    tasks_.reset();
    shell_.reset();
  }

  GtkShell& shell() { return *shell_; }

  // Runs the body of an async function in the main page; its value as JSON.
  std::string js(std::string body) { return run_js(*shell_, "main", std::move(body)); }

  // Waits until `done` holds while the main loop runs.
  bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = WAIT) {
    return spin_until(done, limit);
  }

  // Waits until the page's visible text holds `text`.
  bool shows(std::string_view text, std::chrono::milliseconds limit = WAIT) {
    const std::string body = fmt::format("return document.body.innerText.includes({});", nlohmann::json(text).dump());
    return until([&] { return js(body) == "true"; }, limit);
  }

  // The page's visible text, for failure messages.
  std::string page_text() {
    const auto text = nlohmann::json::parse(js("return document.body.innerText;"), nullptr, false);
    return text.is_string() ? text.get<std::string>() : text.dump();
  }

  // Presses the first visible, enabled element of the role ("button", "tab",
  // "switch", "menuitem", "radio", "link", "option", "checkbox") whose
  // accessible name is `name` (else the first that begins with it: a card's
  // name runs on into its details), as a mouse does, waiting for it.
  bool press(std::string_view role, std::string_view name, std::chrono::milliseconds limit = WAIT) {
    const std::string body = fmt::format(fmt::runtime(PRESS), nlohmann::json(role).dump(), nlohmann::json(name).dump());
    return until([&] { return js(body) == "true"; }, limit);
  }

  // The id of the profile whose card the Controls page shows, as JSON.
  std::string edited_profile() {
    return js(R"(return document.querySelector("[data-profile-card]")?.getAttribute("data-profile-card") ?? null;)");
  }

  // Chooses the option with this value in the list named `label`.
  bool choose(std::string_view label, std::string_view value) {
    const std::string body = fmt::format(R"(
      const label = {}, value = {};
      const list = [...document.querySelectorAll("select")].find((el) => el.labels?.[0]?.textContent === label);
      if (!list || ![...list.options].some((option) => option.value === value)) return false;
      Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(list, value);
      list.dispatchEvent(new Event("change", {{ bubbles: true }}));
      return true;)",
                                         nlohmann::json(label).dump(), nlohmann::json(value).dump());
    return until([&] { return js(body) == "true"; });
  }

  // Types `text` into the text field named `name` (its label or aria-label).
  bool fill(std::string_view name, std::string_view text, std::chrono::milliseconds limit = WAIT) {
    const std::string body = fmt::format(fmt::runtime(FILL), nlohmann::json(name).dump(), nlohmann::json(text).dump());
    return until([&] { return js(body) == "true"; }, limit);
  }

  // A key pressed and released on the focused element, with modifiers among
  // "ctrl", "alt", "shift", "meta".
  void key(std::string_view key, std::string_view code, const std::vector<std::string>& modifiers = {}) {
    nlohmann::json held = modifiers;
    (void)js(fmt::format(fmt::runtime(KEY), nlohmann::json(key).dump(), nlohmann::json(code).dump(), held.dump()));
  }

  // The main window's web view: the one showing the main page.
  GtkWidget* main_view() {
    GtkWidget* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* each = toplevels; each != nullptr && found == nullptr; each = each->next) {
      GtkWidget* child = gtk_bin_get_child(GTK_BIN(each->data));
      if (child == nullptr || !WEBKIT_IS_WEB_VIEW(child) || !gtk_widget_get_visible(GTK_WIDGET(each->data))) continue;
      const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(child));
      if (uri != nullptr && std::string_view(uri).ends_with("/index.html")) found = child;
    }
    g_list_free(toplevels);
    return found;
  }

  // Sizes the main window and waits until the page has the room.
  bool resize(int width, int height) {
    GtkWidget* view = main_view();
    if (view == nullptr) return false;
    gtk_window_resize(GTK_WINDOW(gtk_widget_get_toplevel(view)), width, height);
    const std::string body =
        fmt::format("return window.innerWidth === {} && window.innerHeight === {};", width, height);
    return until([&] { return js(body) == "true"; });
  }

  // X's pointer buttons: the main one, and the wheel turned up and down.
  static constexpr int MAIN_BUTTON = 1;
  static constexpr int WHEEL_UP = 4;
  static constexpr int WHEEL_DOWN = 5;

  // Moves the pointer to the point of the page (CSS pixels from the view's
  // top left) through the X server, and clicks a button there when given one.
  testing::AssertionResult point_at(double x, double y, std::optional<int> button = std::nullopt) {
    GtkWidget* view = main_view();
    if (view == nullptr) return testing::AssertionFailure() << "no main view";
    int left = 0;
    int top = 0;
    gdk_window_get_origin(gtk_widget_get_window(view), &left, &top);
    if (!gtk_widget_get_has_window(view)) {
      GtkAllocation box;
      gtk_widget_get_allocation(view, &box);
      left += box.x;
      top += box.y;
    }
    return point_on_screen(left + static_cast<int>(x), top + static_cast<int>(y), button);
  }

  // The same at a point of the screen, for what the window opens beside its
  // page (a native list's popup).
  testing::AssertionResult point_on_screen(int x, int y, std::optional<int> button = std::nullopt) {
    // Waiting for the pointer to arrive matters only before a click; a move to
    // where it already is would wait for ever.
    std::vector<std::string> args = {"mousemove"};
    if (button) args.emplace_back("--sync");
    args.insert(args.end(), {std::to_string(x), std::to_string(y)});
    if (button) args.insert(args.end(), {"click", std::to_string(*button)});
    return xdotool(std::move(args));
  }

  testing::AssertionResult click_at(double x, double y, int button = MAIN_BUTTON) { return point_at(x, y, button); }

  // Presses keys as a person does, through the X server, into the main
  // window, which takes the keyboard first: "Return", "Escape", "shift+Tab".
  // The window is named by its id, not its title: the splash, which bears
  // the same title, may still be on screen a moment after the main window
  // shows, and would take the keys.
  testing::AssertionResult press_keys(const std::vector<std::string>& keys) {
    GtkWidget* view = main_view();
    if (view == nullptr) return testing::AssertionFailure() << "no main view";
    const unsigned long main = gdk_x11_window_get_xid(gtk_widget_get_window(gtk_widget_get_toplevel(view)));
    std::vector<std::string> args = {"windowfocus", "--sync", std::to_string(main), "key"};
    args.insert(args.end(), keys.begin(), keys.end());
    return xdotool(std::move(args));
  }

  // Leaves a picture of the main window in the build folder, taken once the
  // page has come to rest; its path.
  std::filesystem::path screenshot(std::string_view name) {
    const auto png = std::filesystem::path(MORVEL_BUILD_DIR) / fmt::format("gui-{}.png", name);
    EXPECT_TRUE(settle_page(*shell_, "main"));
    const auto taken = shell_->screenshot("main", png);
    EXPECT_TRUE(taken) << taken.error();
    return png;
  }

  // The same, taken once two pictures in a row are alike: for a test that
  // reads or compares the pixels.
  std::filesystem::path still_screenshot(std::string_view name) {
    const auto png = std::filesystem::path(MORVEL_BUILD_DIR) / fmt::format("gui-{}.png", name);
    const auto taken = still_picture(*shell_, "main", png);
    EXPECT_TRUE(taken) << taken.error();
    return png;
  }

  // The stand-ins of the Mac's command-line tools answer from this world.
  platform::hostsim::ToolWorld tools_;
  // The clock of the shell's own time rules; a test may set another before
  // it starts the companion.
  const base::clock::SteadyClock* shell_clock_ = &base::clock::system_steady();

 private:
  static constexpr const char* OWN_VARIABLES[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                                  ::test_support::FLASH_CONTROL_VARIABLE,
                                                  firmware::SIMULATED_DEVICE_VARIABLE};

  static constexpr std::string_view ACCESSIBLE_NAME = R"(
    const shownText = (node) => node.nodeType === Node.TEXT_NODE ? node.textContent
      : node.nodeType !== Node.ELEMENT_NODE || node.getAttribute("aria-hidden") === "true" ? ""
      : [...node.childNodes].map(shownText).join(" ");
    const nameOf = (el) => {{
      const labelledBy = el.getAttribute("aria-labelledby");
      const text = el.getAttribute("aria-label")
        ?? (labelledBy ? labelledBy.split(" ").map((id) => shownText(document.getElementById(id) ?? document)).join(" ")
                       : shownText(el.labels?.[0] ?? el));
      return (text ?? "").replace(/\s+/g, " ").trim();
    }};
    const usable = (el) => !el.disabled && el.getAttribute("aria-disabled") !== "true" && el.getClientRects().length > 0;)";

  static constexpr std::string_view PRESS_BODY = R"(
    const role = {0}, name = {1};
    const selectors = {{
      button: "button, [role=button]", link: "a[href], [role=link]", radio: "[role=radio], input[type=radio]",
      checkbox: "[role=checkbox], input[type=checkbox]",
      menuitem: "[role=menuitem], [role=menuitemradio], [role=menuitemcheckbox]",
    }};
    const all = [...document.querySelectorAll(selectors[role] ?? `[role=${{role}}]`)].filter(usable);
    const found = all.find((el) => nameOf(el) === name) ?? all.find((el) => nameOf(el).startsWith(name));
    if (!found) return false;
    found.focus();
    const at = {{ bubbles: true, cancelable: true, button: 0, pointerType: "mouse", isPrimary: true }};
    found.dispatchEvent(new PointerEvent("pointerdown", {{ ...at, buttons: 1 }}));
    found.dispatchEvent(new MouseEvent("mousedown", {{ ...at, buttons: 1 }}));
    found.dispatchEvent(new PointerEvent("pointerup", at));
    found.dispatchEvent(new MouseEvent("mouseup", at));
    found.click();
    return true;)";

  static constexpr std::string_view FILL_BODY = R"(
    const name = {0}, text = {1};
    const found = [...document.querySelectorAll("input, textarea")].find((el) => nameOf(el) === name && usable(el));
    if (!found) return false;
    found.focus();
    const prototype = found instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(prototype, "value").set.call(found, text);
    found.dispatchEvent(new Event("input", {{ bubbles: true }}));
    found.dispatchEvent(new Event("change", {{ bubbles: true }}));
    return true;)";

  static constexpr std::string_view KEY_BODY = R"(
    const key = {0}, code = {1}, held = {2};
    const init = {{ key, code, bubbles: true, cancelable: true, ctrlKey: held.includes("ctrl"),
                   altKey: held.includes("alt"), shiftKey: held.includes("shift"), metaKey: held.includes("meta") }};
    const target = document.activeElement ?? document.body;
    target.dispatchEvent(new KeyboardEvent("keydown", init));
    target.dispatchEvent(new KeyboardEvent("keyup", init));
    return true;)";

  static inline const std::string PRESS = std::string(ACCESSIBLE_NAME) + std::string(PRESS_BODY);
  static inline const std::string FILL = std::string(ACCESSIBLE_NAME) + std::string(FILL_BODY);
  static inline const std::string KEY = std::string(KEY_BODY);

  static testing::AssertionResult xdotool(std::vector<std::string> args) {
    platform::process::Command command;
    command.program = "/usr/bin/xdotool";
    command.args = std::move(args);
    command.stderr_mode = platform::process::Stdio::Pipe;
    platform::process::RunOptions options;
    // Only ends a hung tool: a loaded X server may take long to answer.
    options.time_limit = PATIENCE;
    const auto done = platform::process::run(command, options);
    if (!done) return testing::AssertionFailure() << done.error().text;
    if (!done->success()) return testing::AssertionFailure() << "xdotool: " << done->err;
    return testing::AssertionSuccess();
  }

  std::filesystem::path port() const { return home() / "ttyACM0"; }
  std::filesystem::path flashed_image() const { return home() / "flashed.elf"; }

  morvel::test_support::TempDir home_;
  std::map<std::string, std::string> saved_environment_;
  std::shared_ptr<std::atomic<bool>> plugged_ = std::make_shared<std::atomic<bool>>(false);
  bool flash_tool_ = true;
  std::optional<::test_support::DeviceSim> device_;
  std::optional<ipc::commands::TaskPool> tasks_;
  std::shared_ptr<GtkShell> shell_;
};

}  // namespace shell::gtk::test_support
