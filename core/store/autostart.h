// Starting 禾页 at login, into the background, through the desktop's autostart folder (the XDG Autostart
// specification): one entry, $XDG_CONFIG_HOME/autostart/app.heye.life.desktop (~/.config/autostart/ by
// default), which runs `heye --background`. The entry is this setting; nothing else stores it.
#pragma once

#include <filesystem>

namespace heye::store {

// Where the entry lives for this user.
std::filesystem::path autostartFile();

// Whether the entry is there and not switched off (an entry another tool marked Hidden=true counts as off).
bool autostartEnabled();

// Writes the entry (mode 0644, through a temporary file, so a half-written entry never shows) or removes
// it. Throws an error in Chinese when the folder cannot be written.
void setAutostart(bool enabled);

}  // namespace heye::store
