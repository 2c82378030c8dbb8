// What each desktop platform provides. The Linux backend (GTK + WebKitGTK + libnotify) lives in linux/;
// a Windows backend (WebView2, toast notifications) would add its own folder implementing the same two
// functions and nothing else would change.
#pragma once

#include <memory>

#include "host/bridge/bridge.h"
#include "host/config.h"

namespace heye::host {

// The system notification service of this desktop.
std::shared_ptr<bridge::Notifier> makeNotifier(const HostConfig& config);

// Opens the window with its web view, serves the Asset table at the application's private origin, wires
// the page to the bridge and runs the event loop until the window closes. Returns the exit status;
// throws when the window cannot be made.
int runWindow(const HostConfig& config, bridge::Bridge& bridge);

}  // namespace heye::host
