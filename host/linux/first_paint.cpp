#include "host/linux/first_paint.h"

#include <cstdlib>
#include <string>

namespace heye::host {
namespace {

// The interface's page backgrounds (its theme-color values).
constexpr const char* kLightBackground = "#F5F3EF";
constexpr const char* kDarkBackground = "#2B2A28";

// Runs as the document element appears, before the style sheet applies: the start page names the light
// theme, and would draw light until the interface has read the stored theme from the database. The theme
// the interface applies is kept for the session, so a reload starts in it rather than in the launch's.
constexpr const char* kPageThemeScript = R"JS((() => {
  const root = document.documentElement;
  let theme = null;
  try { theme = sessionStorage.getItem("heye.theme"); } catch {}
  if (theme !== "dark" && theme !== "light") theme = "@START@";
  root.classList.toggle("dark", theme === "dark");
  root.classList.toggle("light", theme !== "dark");
  new MutationObserver(() => {
    try { sessionStorage.setItem("heye.theme", root.classList.contains("dark") ? "dark" : "light"); } catch {}
  }).observe(root, { attributes: true, attributeFilter: ["class"] });
})();)JS";

bool namesDark(const char* theme) {
  if (!theme) return false;
  const std::string name(theme);
  const auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(g_ascii_tolower(c));
    return s;
  }(name);
  return lower.size() >= 5 && (lower.compare(lower.size() - 5, 5, "-dark") == 0 ||
                               lower.compare(lower.size() - 5, 5, ":dark") == 0);
}

}  // namespace

bool startsDark(const std::optional<std::string>& storedTheme) {
  if (storedTheme && !storedTheme->empty()) return *storedTheme == "dark";
  if (namesDark(std::getenv("GTK_THEME"))) return true;
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return false;
  gboolean preferDark = FALSE;
  gchar* themeName = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &preferDark, "gtk-theme-name", &themeName,
               nullptr);
  const bool dark = preferDark || namesDark(themeName);
  g_free(themeName);
  return dark;
}

void paintBeforePage(GtkWidget* window, WebKitWebView* view, bool dark) {
  const char* colour = dark ? kDarkBackground : kLightBackground;
  GdkRGBA rgba;
  gdk_rgba_parse(&rgba, colour);
  webkit_web_view_set_background_color(view, &rgba);

  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule = std::string("window { background-color: ") + colour + "; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  std::string source = kPageThemeScript;
  source.replace(source.find("@START@"), 7, dark ? "dark" : "light");
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
  webkit_user_script_unref(script);
}

}  // namespace heye::host
