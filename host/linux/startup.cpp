// The parts of a launch around the window: the process settings GTK and WebKit read as they start, and
// the message a launch that cannot open its window leaves the user.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host/linux/single_instance.h"
#include "host/linux/startup.h"
#include "host/platform.h"

namespace heye::host {

void preparePlatform(const HostConfig& config) {
  // The program name becomes the window's app id on Wayland and the first half of its class on X11.
  g_set_prgname(config.appId.c_str());
  g_set_application_name(config.productName.c_str());
  // WebKitGTK's DMA-BUF renderer leaves the window blank with some GPU drivers (NVIDIA's among them) and
  // in some virtual machines. The older path works everywhere at little cost for pages like ours; a user
  // who sets the variable, to 0 for the DMA-BUF renderer, keeps what they set.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", /*overwrite=*/0);
}

bool openDisplay(const HostConfig& config) {
  if (!gtk_init_check(nullptr, nullptr)) return false;
  // GTK sets the class from the program name while it starts ("App.heye.life"); the desktop entry's
  // StartupWMClass names it exactly.
  gdk_set_program_class(config.appId.c_str());
  return true;
}

void reportStartupFailure(const HostConfig& config, const std::string& detail, InstanceClaim* instance) {
  const char* title = "启动失败：禾页";
  std::fprintf(stderr, "%s: %s\n", title, detail.c_str());
  std::fflush(stderr);
  if (!openDisplay(config)) return;  // no display: stderr is all there is

  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s", title);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "关闭", GTK_RESPONSE_CLOSE);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), config.windowTitle.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_icon_name(GTK_WINDOW(dialog), config.appId.c_str());
  if (instance)
    instance->answer([dialog](const std::string& token) { bringForward(GTK_WINDOW(dialog), token); });
  // A session ending closes the dialog as the button would.
  std::vector<guint> watches;
  for (int signal : {SIGTERM, SIGINT, SIGHUP})
    watches.push_back(g_unix_signal_add(
        signal,
        [](gpointer d) -> gboolean {
          gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CLOSE);
          return G_SOURCE_CONTINUE;
        },
        dialog));
  gtk_dialog_run(GTK_DIALOG(dialog));
  for (guint watch : watches) g_source_remove(watch);
  if (instance) instance->answer(nullptr);
  gtk_widget_destroy(dialog);
}

}  // namespace heye::host
