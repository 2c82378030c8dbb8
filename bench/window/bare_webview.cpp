// The floor for the desktop window's start: a GTK window of the same size holding a WebKitGTK web view
// that shows a one-line page from memory. Prints "[bare] ready after N ms" once that page has painted
// (two animation frames after it loaded, as the interface marks its first screen), then stays open like the
// desktop window does, so that the CPU both have used by then can be read before they are stopped.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>

namespace {

const auto kProcessStart = std::chrono::steady_clock::now();

constexpr const char* kPage =
    "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"UTF-8\"><title>禾页</title></head>"
    "<body><div id=\"root\">禾页</div></body></html>";

constexpr const char* kPaintedProbe =
    "await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));"
    "return document.title;";

void onPainted(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - kProcessStart);
  if (value) {
    std::fprintf(stderr, "[bare] ready after %lld ms\n", static_cast<long long>(elapsed.count()));
    g_object_unref(value);
  } else {
    std::fprintf(stderr, "[bare] the page did not answer: %s\n", error ? error->message : "");
    g_clear_error(&error);
  }
}

void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  webkit_web_view_call_async_javascript_function(view, kPaintedProbe, -1, nullptr, nullptr, nullptr, nullptr,
                                                 onPainted, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1080, 760);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
