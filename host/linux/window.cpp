// The desktop window on Linux: GTK 3 with a WebKitGTK web view.
//
// The interface is served from the Asset table under the private origin heye://app/, which nothing
// outside this process can reach. The page talks to the core through a script message channel; each
// command runs on a worker thread and its answer comes back to the main thread before it is handed to
// the page. Navigation never leaves the application's origin: links open in the system browser.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/common/cores.h"
#include "core/common/json_parse.h"
#include "core/common/limits.h"
#include "core/store/database.h"
#include "host/assets/assets.h"
#include "host/linux/archive_dialogs.h"
#include "host/linux/background.h"
#include "host/linux/first_paint.h"
#include "host/linux/page_bridge.h"
#include "host/linux/single_instance.h"
#include "host/linux/startup.h"
#include "host/platform.h"
#include "host/worker_pool.h"

namespace heye::host {
namespace {

constexpr const char* kScheme = "heye";
constexpr const char* kOrigin = "heye://app/";
constexpr const char* kChannel = "heye";
// Enough for the seven reads of a refresh to run together, with room for a long provider request; more on
// a machine with more cores to run them.
size_t workerCount() {
  return std::max<size_t>(8, usableCores());
}

constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "font-src 'self' data:; connect-src 'self'; media-src 'self' blob:; object-src 'none'; base-uri 'none'; "
    "form-action 'none'";

// Taken while the program starts, so "ready after N ms" counts from (nearly) the launch.
const auto kProcessStart = std::chrono::steady_clock::now();

struct Window {
  const HostConfig& config;
  bridge::Bridge& bridge;
  WorkerPool workers{workerCount()};
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  uint64_t eventListener = 0;
  bool closing = false;
  bool quitting = false;  // what the close under way ends in: the process, or the window hidden
  bool noticeGiven = false;
  std::unique_ptr<Tray> tray = nullptr;
  guint closeTimeout = 0;
  int keysToPage = 0;  // key presses passed to the current page
};

bool isAppUri(const char* uri) {
  return uri && g_str_has_prefix(uri, kOrigin);
}

std::string jsonText(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// --- Asset table at heye://app/ ---------------------------------------------------------------------

void finishWithBytes(WebKitURISchemeRequest* request, int status, const std::string& contentType,
                     std::string bytes) {
  auto* copy = new std::string(std::move(bytes));
  GBytes* data = g_bytes_new_with_free_func(
      copy->data(), copy->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, copy);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(data)));
  webkit_uri_scheme_response_set_status(response, status, status == 200 ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(response, contentType.substr(0, contentType.find(';')).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", contentType.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(data);
}

struct PendingMedia {
  WebKitURISchemeRequest* request;
  std::optional<bridge::Media> media;
};

gboolean deliverMedia(gpointer data) {
  std::unique_ptr<PendingMedia> p(static_cast<PendingMedia*>(data));
  if (p->media)
    finishWithBytes(p->request, 200, p->media->contentType, std::move(p->media->bytes));
  else
    finishWithBytes(p->request, 404, "text/plain; charset=utf-8", "not found");
  g_object_unref(p->request);
  return G_SOURCE_REMOVE;
}

void serveAsset(WebKitURISchemeRequest* request, gpointer data) {
  auto* w = static_cast<Window*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const std::string path = isAppUri(uri) ? webkit_uri_scheme_request_get_path(request) : "";
  if (path.rfind("/media/", 0) == 0 && path.size() > 7 && path.find('/', 7) == std::string::npos) {
    // Attachment bytes may come from disk: looked up on a worker, answered on the main thread.
    auto* pending = new PendingMedia{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), std::nullopt};
    w->workers.post([w, pending, id = path.substr(7)] {
      try {
        pending->media = w->bridge.media(id);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "[host] attachment %s: %s\n", id.c_str(), e.what());
      }
      g_idle_add(deliverMedia, pending);
    });
    return;
  }
  const assets::Asset* asset = path.empty() ? nullptr : assets::find(path);
  if (!asset) {
    std::fprintf(stderr, "[host] no such file in the interface: %s\n", uri ? uri : "");
    finishWithBytes(request, 404, "text/plain; charset=utf-8", "not found");
    return;
  }
  try {
    finishWithBytes(request, 200, std::string(asset->contentType), assets::decompress(*asset));
  } catch (const std::exception& e) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_INVALID_DATA, e.what());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  }
}

// --- Commands from the page -------------------------------------------------------------------------

struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::string answer;
};

gboolean deliverReply(gpointer data) {
  std::unique_ptr<PendingReply> p(static_cast<PendingReply*>(data));
  JSCValue* value = jsc_value_new_string(p->context, p->answer.c_str());
  webkit_script_message_reply_return_value(p->reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(p->reply);
  g_object_unref(p->context);
  return G_SOURCE_REMOVE;
}

gboolean onCommand(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, Window* w) {
  auto* pending = new PendingReply{
      webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))), {}};
  auto refuse = [pending](const std::string& text, const char* kind) {
    pending->answer = jsonText(api::errorAnswer(text, kind));
    deliverReply(pending);
    return TRUE;
  };
  if (!jsc_value_is_string(message)) return refuse("malformed bridge message", "bad-arguments");
  char* raw = jsc_value_to_string(message);
  std::string text(raw ? raw : "");
  g_free(raw);
  // The limits of `serve` hold here too: the message is {"name", "args"}, so its size bounds the arguments.
  if (text.size() > kMaxRequestBytes) return refuse(api::tooLargeMessage(), "too-large");
  // Parsed on a worker: a large message must not hold up the window.
  w->workers.post([w, pending, text = std::move(text)] {
    Json request;
    try {
      request = parseJsonText(text, kMaxJsonDepth + 1);
    } catch (const JsonTextError& e) {
      pending->answer =
          jsonText(api::errorAnswer(std::string("the arguments are ") + e.what(), "bad-arguments"));
      g_idle_add(deliverReply, pending);
      return;
    }
    if (!request.is_object() || !request.contains("name") || !request["name"].is_string()) {
      pending->answer = jsonText(api::errorAnswer("malformed bridge message", "bad-arguments"));
    } else {
      const Json none = Json::object();
      const auto args = request.find("args");
      pending->answer = jsonText(
          w->bridge.callParsed(request["name"].get<std::string>(), args == request.end() ? none : *args));
    }
    g_idle_add(deliverReply, pending);
  });
  return TRUE;
}

// --- Events to the page -----------------------------------------------------------------------------

struct PendingEvent {
  Window* window;
  std::string script;
};

gboolean deliverEvent(gpointer data) {
  std::unique_ptr<PendingEvent> e(static_cast<PendingEvent*>(data));
  if (e->window->view)
    webkit_web_view_evaluate_javascript(e->window->view, e->script.c_str(),
                                        static_cast<gssize>(e->script.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  return G_SOURCE_REMOVE;
}

// --- Navigation -------------------------------------------------------------------------------------

void openExternally(const char* uri) {
  if (!(g_str_has_prefix(uri, "https://") || g_str_has_prefix(uri, "http://") ||
        g_str_has_prefix(uri, "mailto:")))
    return;
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
    std::fprintf(stderr, "[host] could not open %s: %s\n", uri, error ? error->message : "unknown failure");
    g_clear_error(&error);
  }
}

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        Window*) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    // Bytes the page hands over as a file (blob: addresses) and anything it cannot show are saved.
    if (g_str_has_prefix(uri, "blob:") || !webkit_response_policy_decision_is_mime_type_supported(response)) {
      webkit_policy_decision_download(decision);
      return TRUE;
    }
    return FALSE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const bool own = isAppUri(uri) || g_str_has_prefix(uri, "blob:heye://app/");
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && own) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  if (webkit_navigation_action_is_user_gesture(action)) openExternally(uri);
  return TRUE;
}

// --- Downloads: a save dialog for every file the page offers ------------------------------------------

gboolean onDecideDestination(WebKitDownload* download, gchar* suggested, Window* w) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new("保存", GTK_WINDOW(w->window),
                                                              GTK_FILE_CHOOSER_ACTION_SAVE, "保存", "取消");
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  if (suggested && *suggested) gtk_file_chooser_set_current_name(fc, suggested);
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD))
    gtk_file_chooser_set_current_folder(fc, dir);
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    char* uri = gtk_file_chooser_get_uri(fc);
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
  } else {
    webkit_download_cancel(download);
  }
  g_object_unref(chooser);
  return TRUE;
}

void onDownloadStarted(WebKitWebContext*, WebKitDownload* download, Window* w) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(onDecideDestination), w);
  g_signal_connect(
      download, "failed", G_CALLBACK(+[](WebKitDownload*, GError* error, gpointer) {
        if (!g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER))
          std::fprintf(stderr, "[host] download failed: %s\n", error->message);
      }),
      nullptr);
}

// --- Page life --------------------------------------------------------------------------------------

void onReadyProbe(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!value) {
    std::fprintf(stderr, "[host] the page did not answer through the bridge: %s\n",
                 error ? error->message : "");
    g_clear_error(&error);
    return;
  }
  char* text = jsc_value_to_string(value);
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - kProcessStart);
  std::fprintf(stderr, "[host] ready after %lld ms %s\n", static_cast<long long>(elapsed.count()), text);
  g_free(text);
  g_object_unref(value);
}

void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, Window* w) {
  if (event == WEBKIT_LOAD_COMMITTED) w->keysToPage = 0;  // a new page counts its keys afresh
  if (event != WEBKIT_LOAD_FINISHED) return;
  webkit_web_view_call_async_javascript_function(view, kReadyProbeScript, -1, nullptr, nullptr, nullptr,
                                                 nullptr, onReadyProbe, nullptr);
}

gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, Window*) {
  std::fprintf(stderr, "[host] the page failed to load (%s): %s\n", uri, error->message);
  return FALSE;
}

// The page's own @page margins do not reach WebKit's printing: the print dialog starts from this page
// setup, so a review prints on A4 with 16 mm above and below and 14 mm at the sides.
gboolean onPrint(WebKitWebView*, WebKitPrintOperation* operation, Window*) {
  GtkPageSetup* setup = gtk_page_setup_new();
  GtkPaperSize* a4 = gtk_paper_size_new(GTK_PAPER_NAME_A4);
  gtk_page_setup_set_paper_size(setup, a4);
  gtk_page_setup_set_top_margin(setup, 16, GTK_UNIT_MM);
  gtk_page_setup_set_bottom_margin(setup, 16, GTK_UNIT_MM);
  gtk_page_setup_set_left_margin(setup, 14, GTK_UNIT_MM);
  gtk_page_setup_set_right_margin(setup, 14, GTK_UNIT_MM);
  webkit_print_operation_set_page_setup(operation, setup);
  gtk_paper_size_free(a4);
  g_object_unref(setup);
  return FALSE;  // the dialog follows, with these as its defaults
}

void onWebProcessGone(WebKitWebView* view, WebKitWebProcessTerminationReason reason, Window*) {
  std::fprintf(stderr, "[host] the page's process ended (%s); reloading\n",
               reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory");
  webkit_web_view_reload(view);
}

// --- Closing: the page saves first -------------------------------------------------------------------
// A close request (the close button, SIGTERM, SIGHUP, Ctrl-C) first asks the page to save what it has not
// saved yet and waits for the answer, so the last words typed survive; bounded, so a page that hangs
// cannot keep the window open for long. The page itself waits up to 15 s for keys still on their way to it
// (a busy machine), so this leaves room for the save after them.
constexpr guint kLeaveTimeoutMs = 25000;

void finishClose(Window* w) {
  if (w->closeTimeout) g_source_remove(w->closeTimeout);
  w->closeTimeout = 0;
  gtk_main_quit();
}

// The main window closed: the page has saved; the window goes out of sight and the process stays to
// remind. The poller is the core's, so it keeps running whatever the hidden page does.
void toBackground(Window* w) {
  if (w->closeTimeout) g_source_remove(w->closeTimeout);
  w->closeTimeout = 0;
  w->closing = false;
  gtk_widget_hide(w->window);
  w->bridge.startReminders();
  if (w->tray || w->noticeGiven) return;
  w->noticeGiven = true;
  // Without a tray nothing on the screen says the process is there: say it once, and how to end it.
  try {
    makeNotifier(w->config)->notify(
        "禾页在后台继续提醒",
        "窗口关了，日程照常到点提醒。再打开禾页回到窗口；要完全退出，运行 heye --quit。");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[notify] %s\n", e.what());
  }
}

void leaveDone(Window* w) {
  if (w->quitting)
    finishClose(w);
  else
    toBackground(w);
}

void showWindow(Window* w, const std::string& token) {
  gtk_widget_show(w->window);
  bringForward(GTK_WINDOW(w->window), token);
}

void onPageLeft(GObject* view, GAsyncResult* result, gpointer data) {
  auto* w = static_cast<Window*>(data);
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!value) {
    std::fprintf(stderr, "[host] the page could not save before closing: %s\n", error ? error->message : "");
    g_clear_error(&error);
  } else {
    if (jsc_value_is_number(value) && jsc_value_to_int32(value) > 0)
      std::fprintf(stderr, "[host] %d of the page's last saves failed\n", jsc_value_to_int32(value));
    g_object_unref(value);
  }
  if (w->closing) leaveDone(w);
}

// `quit` ends the process once the page has saved; otherwise the window is hidden (the main window's
// close button). A quit asked for while a hide is under way turns it into a quit.
void requestClose(Window* w, bool quit) {
  w->quitting = w->quitting || quit;
  if (w->closing) return;  // already waiting for the page; the time limit still applies
  w->closing = true;
  w->closeTimeout = g_timeout_add(
      kLeaveTimeoutMs,
      [](gpointer data) -> gboolean {
        auto* w = static_cast<Window*>(data);
        w->closeTimeout = 0;
        std::fprintf(stderr, "[host] the page did not finish saving in time; closing\n");
        leaveDone(w);
        return G_SOURCE_REMOVE;
      },
      w);
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "keys", "i", w->keysToPage);
  webkit_web_view_call_async_javascript_function(w->view, kLeaveScript, -1, g_variant_dict_end(&args),
                                                 nullptr, nullptr, nullptr, onPageLeft, w);
}

// Counted before the web view takes each key, so the page can tell when all keys sent before a close
// request have reached it.
gboolean onKeyToPage(GtkWidget*, GdkEvent*, Window* w) {
  ++w->keysToPage;
  return FALSE;
}

gboolean onDeleteEvent(GtkWidget*, GdkEvent*, Window* w) {
  // The quick capture window has no background to go to.
  requestClose(w, w->config.windowLabel == "capture");
  return TRUE;  // the window goes when the page has answered
}

GdkPixbuf* iconOf(std::string_view png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  GdkPixbuf* pixbuf = nullptr;
  if (loader &&
      gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf) g_object_ref(pixbuf);
  }
  if (loader) g_object_unref(loader);
  return pixbuf;
}

}  // namespace

int runWindow(const HostConfig& config, bridge::Bridge& bridge, const Launch& launch) {
  if (!openDisplay(config))
    throw std::runtime_error(
        "没有可用的图形显示（DISPLAY 或 WAYLAND_DISPLAY 没有设置，或连接不上）。"
        "没有桌面时，可以用 heye-cli serve 在浏览器里打开禾页。");

  Window w{config, bridge};
  // The page's first call opens the database. Opened now, while the web process starts and the interface
  // loads, the schema check and its commit are off the way to the first screen; a read connection is
  // opened too, with the layout read, for the page's first reads.
  w.workers.post([] {
    try {
      store::openDatabase()->select("SELECT 1 FROM meta LIMIT 1");
    } catch (const std::exception&) {
      // The page's own call tries again and shows why it failed.
    }
  });

  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", config.webDataDir.c_str(),
                                      "base-cache-directory", config.webCacheDir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(context, kScheme, serveAsset, &w, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  g_signal_connect(context, "download-started", G_CALLBACK(onDownloadStarted), &w);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::heye", G_CALLBACK(onCommand), &w);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, kChannel, nullptr))
    throw std::runtime_error("cannot open the message channel to the page");
  WebKitUserScript* script =
      webkit_user_script_new(kPageBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  w.view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(w.view);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  webkit_settings_set_default_charset(settings, "utf-8");
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(onDecidePolicy), &w);
  g_signal_connect(w.view, "load-changed", G_CALLBACK(onLoadChanged), &w);
  g_signal_connect(w.view, "load-failed", G_CALLBACK(onLoadFailed), &w);
  g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(onWebProcessGone), &w);
  // The quick capture page closes its own window once its line is saved (window.close()); it has nothing
  // left to save, so the window goes at once.
  g_signal_connect(
      w.view, "close",
      G_CALLBACK(+[](WebKitWebView*, gpointer data) { finishClose(static_cast<Window*>(data)); }), &w);
  g_signal_connect(w.view, "print", G_CALLBACK(onPrint), &w);

  w.eventListener = bridge.events().addListener([&w](const std::string& name, const Json& payload) {
    auto* e = new PendingEvent{
        &w, "window.__heye && window.__heye._emit(" + jsonText(name) + ", " + jsonText(payload) + ");"};
    g_idle_add(deliverEvent, e);
  });

  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(w.window);
  gtk_widget_set_name(w.window, config.windowLabel.c_str());
  gtk_window_set_role(window, config.windowLabel.c_str());
  gtk_window_set_title(window, config.windowTitle.c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.minWidth;
  hints.min_height = config.minHeight;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (GdkPixbuf* icon = iconOf(config.iconPng)) {
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
  }
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
  // Archives are written and read where the user chooses in a dialog, never where the page says.
  auto archiveDialogs = std::make_shared<ArchiveDialogs>(window);
  bridge::registerArchiveCommands(bridge, archiveDialogs);
  g_signal_connect(w.window, "delete-event", G_CALLBACK(onDeleteEvent), &w);
  g_signal_connect(w.view, "key-press-event", G_CALLBACK(onKeyToPage), &w);
  g_signal_connect(w.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // A session ending (SIGTERM, SIGHUP) or Ctrl-C closes the window the same way the user would.
  for (int signal : {SIGTERM, SIGINT, SIGHUP})
    g_unix_signal_add(
        signal,
        [](gpointer data) -> gboolean {
          requestClose(static_cast<Window*>(data), true);
          return G_SOURCE_REMOVE;
        },
        &w);

  paintBeforePage(w.window, w.view, startsDark(launch.storedTheme));
  if (launch.instance) {
    launch.instance->answer([&w](const std::string& token) {
      showWindow(&w, token);
      std::fprintf(stderr, "[host] another launch brought the window to the front\n");
    });
    launch.instance->answerQuit([&w] { requestClose(&w, true); });
  }
  if (w.config.windowLabel == "main")
    w.tray = makeTray(
        w.config, [&w] { showWindow(&w, ""); }, [&w] { requestClose(&w, true); });

  webkit_web_view_load_uri(w.view, (std::string(kOrigin) + config.startPage).c_str());
  if (launch.background) {
    // At login: the page loads out of sight and the reminders run; the window shows on 打开 or a launch.
    gtk_widget_show(GTK_WIDGET(w.view));
    toBackground(&w);
  } else {
    gtk_widget_show_all(w.window);
  }
  gtk_main();

  w.tray.reset();
  archiveDialogs->detach();
  if (launch.instance) launch.instance->answer(nullptr);
  bridge.events().removeListener(w.eventListener);
  w.view = nullptr;  // events still queued on the main loop find no page
  return 0;
}

}  // namespace heye::host
