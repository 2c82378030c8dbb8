// The Host's fixed configuration: what the window looks like and where the interface starts.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace heye::host {

struct HostConfig {
  std::string productName;          // "禾页"
  std::string version;              // "0.0.5"
  std::string appId;                // names the per-user directories and the sender of notifications
  std::string windowLabel;          // "main"
  std::string windowTitle;          // "禾页"
  std::string startPage;            // "index.html", at the application's own origin
  int width = 0, height = 0;        // initial inner size, logical pixels
  int minWidth = 0, minHeight = 0;  // the window never gets smaller
  std::string_view iconPng;         // 128 by 128
  std::string webDataDir;           // the web view's own persistent storage
  std::string webCacheDir;
};

// Builds the configuration; throws when something it needs is missing.
HostConfig buildConfig();

// Turns the configuration into the quick capture window's: "禾页 速记", small, the capture page, and web
// storage of its own, so it can run beside the main window of the same profile.
void useCaptureWindow(HostConfig& config);

// Runs fn on a fresh thread with an 8 MiB stack and waits for it. Returns false when that thread could
// not be created. Whatever fn throws is passed on to the caller.
bool runOnStartupThread(const std::function<void()>& fn);

}  // namespace heye::host
