/*
 * Exercises the tray against a real GTK display, from building its menu to the icon file it leaves
 * on disk and the look of that icon on screen. Each test initialises GTK first, because the
 * widgets cannot be made without a display. Menu checks pass the widgets' state back through
 * shown() as short text lines, so a whole menu is compared at once. The contrast check draws the
 * picture on panels of several colours and counts pixels in a read-back, while the folder checks
 * call create on a prepared directory and then look at what is in it.
 */
#include "shell/gtk/tray.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "application_context/context.hpp"
#include "runtime/tray.hpp"
#include "support/temp_dir.hpp"

namespace shell::gtk {
namespace {

// One line per item, in menu order. The mark appears only when checked holds a value, so a plain
// item and an unticked check item stay distinct: {"launch", "Launch at login", true, false} gives
// "launch Launch at login [ ]", and with nullopt the brackets are gone.
std::vector<std::string> describe(const std::vector<TrayItem>& items) {
  std::vector<std::string> lines;
  for (const auto& item : items) {
    std::string line = item.id + " " + item.text + (item.enabled ? "" : " (off)");
    if (item.checked) line += *item.checked ? " [x]" : " [ ]";
    lines.push_back(line);
  }
  return lines;
}

TEST(Tray, MenuWithPlainAndCheckItemsReportsClicksByItemId) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  morvel::test_support::TempDir icons;
  std::vector<std::string> clicked;
  TraySpec spec;
  spec.id = "morvel-test";
  spec.icon = application_context::bundle_icon("icons/32x32.png");
  spec.tooltip = "Morvel · Desktop 0.3.1";
  spec.items = {{"status", "Not connected", false, std::nullopt},
                {"open", "Open Morvel", true, std::nullopt},
                {"launch", "Launch at login", true, false},
                {"quit", "Quit", true, std::nullopt}};
  // The handler keeps a reference to clicked, so clicked is declared before the tray and outlives
  // it; the same order keeps the icon folder in place while the indicator uses it.
  auto tray = Tray::create(spec, [&](const std::string& id) { clicked.push_back(id); }, icons.path());
  ASSERT_TRUE(tray) << tray.error();
  EXPECT_TRUE(std::filesystem::exists(icons.path() / "morvel-test-tray.png"));
  EXPECT_THAT(describe((*tray)->shown()), testing::ElementsAre("status Not connected (off)", "open Open Morvel",
                                                               "launch Launch at login [ ]", "quit Quit"));
  EXPECT_EQ((*tray)->tooltip(), "Morvel · Desktop 0.3.1");

  // Position 1 lands between "status" and "open", moving the later items down by one until
  // "update" is removed again.
  ASSERT_TRUE((*tray)->insert(1, {"update", "Update to v0.4.0…", true, std::nullopt}));
  ASSERT_TRUE((*tray)->update({"status", "Connected", false, std::nullopt}));
  ASSERT_TRUE((*tray)->update({"launch", "Launch at login", true, true}));
  EXPECT_FALSE((*tray)->update({"launch", "Launch at login", true, std::nullopt})) << "stays a check item";
  EXPECT_FALSE((*tray)->insert(1, {"open", "Again", true, std::nullopt})) << "ids are unique";
  // The menu holds five items here, so 9 lies past its end; the refused item must not show up in
  // the list compared below.
  EXPECT_FALSE((*tray)->insert(9, {"late", "Late", true, std::nullopt}));
  (*tray)->set_tooltip("Morvel · Desktop 0.3.1 · Firmware 0.1.4");
  EXPECT_THAT(describe((*tray)->shown()),
              testing::ElementsAre("status Connected (off)", "update Update to v0.4.0…", "open Open Morvel",
                                   "launch Launch at login [x]", "quit Quit"));
  EXPECT_EQ((*tray)->tooltip(), "Morvel · Desktop 0.3.1 · Firmware 0.1.4");
  EXPECT_TRUE(clicked.empty()) << "the program's own changes are no clicks";

  // A click on a check item reports it and leaves the mark to the program.
  ASSERT_TRUE((*tray)->click("launch"));
  ASSERT_TRUE((*tray)->click("update"));
  ASSERT_TRUE((*tray)->remove("update"));
  // With the id gone, a second remove is an error and a click reports false without calling the
  // handler, which is why clicked ends with three entries.
  EXPECT_FALSE((*tray)->remove("update"));
  EXPECT_FALSE((*tray)->click("update"));
  ASSERT_TRUE((*tray)->click("quit"));
  EXPECT_THAT(clicked, testing::ElementsAre("launch", "update", "quit"));
  // Index 2 is "launch" again now that "update" is gone. GTK flips a check item's mark when it is
  // activated, so a value still true after the click shows that the tray put the mark back.
  EXPECT_EQ((*tray)->shown().at(2).checked, true);
  EXPECT_EQ((*tray)->shown().size(), 4u);

  // Without a tray host on the bus the indicator falls back to a status icon
  // after a while: let that happen too.
  const gint64 until = g_get_monotonic_time() + 1500 * 1000;
  // The clock counts microseconds, so this runs for 1.5 seconds. Iterations do not block and a
  // short sleep paces them; a blocking one could wait past the deadline when no event comes.
  while (g_get_monotonic_time() < until) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(5000);
  }
}

// The contrast ratio of two colours as the eye sees them, 1 (the same) to 21
// (black on white); 3 is the least at which a shape reads.
double contrast(const guchar* a, const guchar* b) {
  // Relative luminance as WCAG defines it: each sRGB channel is made linear, then weighted, green
  // most. The grey 0x80 gives c of about 0.502, linear about 0.216, and as the weights add up to 1
  // its luminance is 0.216 too.
  const auto luminance = [](const guchar* rgb) {
    const auto linear = [](guchar channel) {
      const double c = channel / 255.0;
      return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(rgb[0]) + 0.7152 * linear(rgb[1]) + 0.0722 * linear(rgb[2]);
  };
  const double la = luminance(a), lb = luminance(b);
  // Lighter over darker, so the order of the arguments does not matter, and 0.05 keeps the divisor
  // above zero for black. White on 0x80 grey gives 1.05 / 0.266, about 3.9.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The picture the program gives its tray.
GdkPixbuf* tray_picture() {
  const auto png = application_context::bundle_icon(runtime::lifecycle::TRAY_ICON);
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  const bool read = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) &&
                    gdk_pixbuf_loader_close(loader, nullptr);
  // The loader owns its pixbuf, so a reference is taken before the loader is released; the caller
  // has to drop it. A failed read returns null.
  GdkPixbuf* picture = read ? GDK_PIXBUF(g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader))) : nullptr;
  g_object_unref(loader);
  return picture;
}

TEST(Tray, TheIconStandsOutOnDarkAndLightPanels) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GdkPixbuf* picture = tray_picture();
  ASSERT_NE(picture, nullptr);
  const int width = gdk_pixbuf_get_width(picture), height = gdk_pixbuf_get_height(picture);
  EXPECT_EQ(width, 44);
  EXPECT_EQ(height, 44);
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(picture));
  int covered = 0;
  for (int y = 0; y < height; ++y) {
    // Rows may be padded, so they are stepped by the rowstride and not by width * 4. The fourth
    // byte of a pixel is its alpha, which holds only because the alpha channel was asserted above;
    // half opaque or more counts as covered.
    const guchar* row = gdk_pixbuf_get_pixels(picture) + y * gdk_pixbuf_get_rowstride(picture);
    for (int x = 0; x < width; ++x) covered += row[x * 4 + 3] >= 128 ? 1 : 0;
  }

  struct Panel {
    std::string name;
    guchar rgb[3];
  };
  const std::vector<Panel> panels{{"black", {0x00, 0x00, 0x00}}, {"dark", {0x2b, 0x2b, 0x2b}},
                                  {"grey", {0x80, 0x80, 0x80}},  {"light", {0xf2, 0xf2, 0xf2}},
                                  {"white", {0xff, 0xff, 0xff}}};
  // Makes the window 44 + 2 * 10 = 64 pixels a side, which leaves bare panel around the icon for
  // the corner check.
  constexpr int MARGIN = 10;
  for (const auto& panel : panels) {
    SCOPED_TRACE(panel.name);
    // The icon drawn by GTK on a panel of that colour, read back from the screen.
    GtkWidget* window = gtk_window_new(GTK_WINDOW_POPUP);
    GtkCssProvider* css = gtk_css_provider_new();
    const std::string rule =
        fmt::format("window {{ background-color: #{:02x}{:02x}{:02x}; }}", panel.rgb[0], panel.rgb[1], panel.rgb[2]);
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The style context holds its own reference to the provider.
    g_object_unref(css);
    GtkWidget* image = gtk_image_new_from_pixbuf(picture);
    gtk_container_add(GTK_CONTAINER(window), image);
    gtk_window_set_default_size(GTK_WINDOW(window), width + 2 * MARGIN, height + 2 * MARGIN);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    gtk_widget_show_all(window);
    bool drawn = false;
    // Connected after the image's own handler, so the flag means the icon has been painted;
    // returning FALSE lets the drawing go on.
    g_signal_connect_after(image, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer flag) {
                             *static_cast<bool*>(flag) = true;
                             return FALSE;
                           }), &drawn);
    const gint64 until = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
    while (!drawn && g_get_monotonic_time() < until) g_main_context_iteration(nullptr, FALSE);
    // Waits until the display server has carried out the drawing requests; otherwise the read-back
    // could miss the icon.
    gdk_display_sync(gdk_display_get_default());
    ASSERT_TRUE(drawn) << "the icon was never drawn";

    GdkWindow* surface = gtk_widget_get_window(window);
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(surface, 0, 0, gdk_window_get_width(surface),
                                                 gdk_window_get_height(surface));
    ASSERT_NE(shot, nullptr);
    (void)gdk_pixbuf_save(shot, (std::filesystem::path(MORVEL_BUILD_DIR) / ("gui-tray-icon-" + panel.name + ".png")).c_str(),
                          "png", nullptr, nullptr);
    // The shot need not have the icon's four channels, so offsets use its own channel count and
    // stride.
    const int channels = gdk_pixbuf_get_n_channels(shot), stride = gdk_pixbuf_get_rowstride(shot);
    const guchar* pixels = gdk_pixbuf_get_pixels(shot);
    // The panel shows at the corner; the icon sits in the middle.
    EXPECT_LT(contrast(pixels, panel.rgb), 1.05) << "the panel is not the colour asked for";
    int standing_out = 0;
    for (int y = 0; y < gdk_pixbuf_get_height(shot); ++y) {
      for (int x = 0; x < gdk_pixbuf_get_width(shot); ++x) {
        // The whole window is scanned, yet bare panel has a ratio near 1 and adds nothing to the
        // count.
        standing_out += contrast(pixels + y * stride + x * channels, panel.rgb) >= 3.0 ? 1 : 0;
      }
    }
    // Its shape, not a few specks: a good part of what the icon covers.
    EXPECT_GE(standing_out, covered / 4) << standing_out << " of " << covered << " pixels stand out";
    g_object_unref(shot);
    // GTK keeps its own reference to a toplevel window, so it has to be destroyed explicitly; this
    // also ends the handler that points at this round's flag.
    gtk_widget_destroy(window);
  }
  g_object_unref(picture);
}

TraySpec small_spec() {
  TraySpec spec;
  spec.id = "morvel-test";
  spec.icon = application_context::bundle_icon(runtime::lifecycle::TRAY_ICON);
  spec.items = {{"quit", "Quit", true, std::nullopt}};
  return spec;
}

// Reads raw bytes without skipping whitespace, so a PNG compares exactly. A file that cannot be
// opened gives an empty string.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Tray, ALinkPlantedAtTheIconsNameIsReplacedNotWrittenThrough) {
  namespace fs = std::filesystem;
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  const TraySpec spec = small_spec();
  const std::string icon(reinterpret_cast<const char*>(spec.icon.data()), spec.icon.size());
  // Where the link points: another file of the user's, or a name not taken
  // yet that the link would make.
  for (const bool target_exists : {true, false}) {
    SCOPED_TRACE(target_exists ? "a link to a file" : "a link to a missing file");
    morvel::test_support::TempDir icons;
    morvel::test_support::TempDir elsewhere;
    const fs::path target = elsewhere.path() / "notes.txt";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // tray is created.
    if (target_exists) std::ofstream(target) << "the user's own notes";
    fs::create_symlink(target, icons.path() / "morvel-test-tray.png");

    auto tray = Tray::create(spec, nullptr, icons.path());
    ASSERT_TRUE(tray) << tray.error();
    // symlink_status does not follow links: a link left in place would fail here even if it
    // pointed to a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(icons.path() / "morvel-test-tray.png")));
    EXPECT_EQ(file_text(icons.path() / "morvel-test-tray.png"), icon);
    if (target_exists) {
      EXPECT_EQ(file_text(target), "the user's own notes");
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    }
    // Only the icon is left in its folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(icons.path()), fs::directory_iterator()), 1);
  }
}

TEST(Tray, AnIconFolderOthersCanEnterIsRefused) {
  namespace fs = std::filesystem;
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  morvel::test_support::TempDir home;
  const fs::path icons = home.path() / "icons";
  fs::create_directory(icons);
  // Set in a separate step because the process's umask would trim the mode given at creation.
  fs::permissions(icons, fs::perms(0777));
  auto tray = Tray::create(small_spec(), nullptr, icons);
  ASSERT_FALSE(tray);
  EXPECT_THAT(tray.error(), testing::StartsWith("the tray icon's folder " + icons.string() + " is open to other users"));
  // The refusal has to come before anything is written into the folder.
  EXPECT_TRUE(fs::is_empty(icons));
}

}  // namespace
}  // namespace shell::gtk
