// What the window shows before the page has drawn: the background of the theme the interface is about to
// apply, so that a dark journal does not flash white at every launch.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

namespace heye::host {

// Whether this launch starts dark, decided as the interface decides: the stored theme when there is one,
// the desktop's preference otherwise. Call after GTK is initialised.
bool startsDark(const std::optional<std::string>& storedTheme);

// Paints the window and the web view in the starting theme's background and has the page start in that
// theme (after a reload, in the one the interface last applied) until the interface applies the stored
// one itself. Call before the page starts loading.
void paintBeforePage(GtkWidget* window, WebKitWebView* view, bool dark);

}  // namespace heye::host
