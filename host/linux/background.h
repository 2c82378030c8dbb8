// The tray icon of a launch that keeps running with its window closed: a StatusNotifierItem (through
// libayatana-appindicator) with the menu 打开 / 退出. Desktops without a tray (no StatusNotifierWatcher on
// the session bus) get none, and the window tells the user by a notification instead (window.cpp).
#pragma once

#include <functional>
#include <memory>

#include "host/config.h"

namespace heye::host {

class Tray {
 public:
  virtual ~Tray() = default;
};

// Null when this desktop shows no tray, or this build has no tray support.
std::unique_ptr<Tray> makeTray(const HostConfig& config, std::function<void()> open,
                               std::function<void()> quit);

// Whether the session bus has a StatusNotifierWatcher, i.e. somewhere to show a tray icon.
bool trayHostPresent();

}  // namespace heye::host
