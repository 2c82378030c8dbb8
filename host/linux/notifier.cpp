// System notifications through the freedesktop notification service (libnotify over D-Bus).
#include <gio/gio.h>
#include <libnotify/notify.h>

#include <mutex>

#include "core/common/error.h"
#include "host/platform.h"

namespace heye::host {
namespace {

// Tells the bridge whether desktop notifications can be shown and shows them. The permission check
// asks the session bus afresh on each call and keeps nothing, while sending goes through libnotify
// under a lock. Sending does not run the check first, so a missing service surfaces there as a
// thrown Error.
constexpr const char* kService = "org.freedesktop.Notifications";

// True when the session bus has a notification server running, or one it can start on demand.
bool serviceReachable() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  // Blocks for up to 2000 ms per call, so a bus that never answers can hold the two questions
  // below for about 4 s. Clearing the error lets the next call reuse the pointer; a null reply
  // means failure, and a non-null one is the caller's to unref.
  auto ask = [&](const char* method, GVariant* args) -> GVariant* {
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", method, args, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    g_clear_error(&error);
    return reply;
  };
  bool reachable = false;
  if (GVariant* reply = ask("NameHasOwner", g_variant_new("(s)", kService))) {
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    reachable = owned;
    g_variant_unref(reply);
  }
  if (!reachable) {
    if (GVariant* reply = ask("ListActivatableNames", nullptr)) {
      GVariantIter* names = nullptr;
      const char* name = nullptr;
      g_variant_get(reply, "(as)", &names);
      // "&s" borrows each string from the reply, so no name is freed here and the reply must
      // outlive the loop.
      while (g_variant_iter_loop(names, "&s", &name))
        if (g_strcmp0(name, kService) == 0) reachable = true;
      g_variant_iter_free(names);
      g_variant_unref(reply);
    }
  }
  g_object_unref(bus);
  return reachable;
}

class LibnotifyNotifier : public bridge::Notifier {
 public:
  explicit LibnotifyNotifier(std::string appName) : appName_(std::move(appName)) {}

  bool permissionGranted() override { return serviceReachable(); }

  void notify(const std::string& title, const std::string& body) override {
    std::lock_guard lock(mutex_);  // libnotify keeps process-wide state
    // Initialises on the first notification; after a failure the next call tries again.
    if (!notify_is_initted() && !notify_init(appName_.c_str()))
      throw Error("[notify] the notification service could not be reached");
    NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
    GError* error = nullptr;
    const bool shown = notify_notification_show(n, &error);
    g_object_unref(n);
    if (!shown) {
      // Copied before the error that owns the text is freed.
      const std::string message = error ? error->message : "unknown failure";
      g_clear_error(&error);
      throw Error("[notify] " + message);
    }
  }

 private:
  std::string appName_;
  std::mutex mutex_;
};

}  // namespace

std::shared_ptr<bridge::Notifier> makeNotifier(const HostConfig& config) {
  return std::make_shared<LibnotifyNotifier>(config.productName);
}

}  // namespace heye::host
