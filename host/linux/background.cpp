/*
 * Puts an icon with a two-entry menu in the desktop's tray, if the session bus reports a place to
 * show one. makeTray asks the bus first and builds the indicator only on a yes, so callers must
 * handle a null result. The returned object owns the icon and both callbacks; destroying it takes
 * the icon away.
 */
#include "host/linux/background.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#ifdef HEYE_HAVE_TRAY
#include <libayatana-appindicator/app-indicator.h>
#endif

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace heye::host {

bool trayHostPresent() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  bool present = false;
  // The question goes to the bus daemon itself, so it does not start a watcher. It blocks the
  // calling thread for at most 2000 ms, and a timeout or error leaves reply null, which counts as
  // no tray.
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  g_clear_error(&error);
  if (reply) {
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    present = owned;
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return present;
}

#ifdef HEYE_HAVE_TRAY
namespace {

class IndicatorTray : public Tray {
 public:
  IndicatorTray(const HostConfig& config, std::function<void()> open, std::function<void()> quit)
      : open_(std::move(open)), quit_(std::move(quit)) {
    indicator_ = app_indicator_new(config.appId.c_str(), config.appId.c_str(),
                                   APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    // The tray finds the icon by name; the window's own picture is put where it looks first, so the icon
    // shows whether or not the package's icons are installed.
    std::error_code ec;
    const std::filesystem::path icons = std::filesystem::path(config.webCacheDir) / "tray-icon";
    std::filesystem::create_directories(icons, ec);
    if (!ec) {
      // The file name must match the icon name passed to app_indicator_new, here appId plus
      // ".png". The temporary stream closes at the end of this statement, so the picture is
      // written out before the indicator is pointed at the folder.
      std::ofstream(icons / (config.appId + ".png"), std::ios::binary) << config.iconPng;
      app_indicator_set_icon_theme_path(indicator_, icons.c_str());
    }
    app_indicator_set_title(indicator_, config.productName.c_str());
    menu_ = gtk_menu_new();
    // A new menu starts with a floating reference; sinking it makes this object an owner, which
    // the unref in the destructor balances.
    g_object_ref_sink(menu_);
    add("打开", &open_);
    add("退出", &quit_);
    gtk_widget_show_all(menu_);
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  }
  ~IndicatorTray() override {
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
    g_object_unref(menu_);
  }

 private:
  void add(const char* label, std::function<void()>* action) {
    GtkWidget* item = gtk_menu_item_new_with_label(label);
    g_signal_connect(
        item, "activate",
        G_CALLBACK(+[](GtkMenuItem*, gpointer f) { (*static_cast<std::function<void()>*>(f))(); }), action);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
  }

  // The menu items keep the addresses of these two members, so the object must not be copied or
  // moved once built; makeTray keeps it in place on the heap.
  std::function<void()> open_, quit_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
};

}  // namespace
#endif

std::unique_ptr<Tray> makeTray(const HostConfig& config, std::function<void()> open,
                               std::function<void()> quit) {
  if (!trayHostPresent()) return nullptr;
#ifdef HEYE_HAVE_TRAY
  return std::make_unique<IndicatorTray>(config, std::move(open), std::move(quit));
#else
  (void)config;
  (void)open;
  (void)quit;
  std::fprintf(stderr, "[host] this desktop has a tray, but this build has no tray icon\n");
  return nullptr;
#endif
}

}  // namespace heye::host
