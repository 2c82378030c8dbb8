// What each desktop platform provides. The Linux backend (GTK + WebKitGTK + libnotify) lives in linux/;
// a Windows backend (WebView2, toast notifications) would add its own folder implementing the same
// functions and nothing else would change.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "host/bridge/bridge.h"
#include "host/config.h"

namespace heye::host {

// Settles what the platform's libraries read from the process before they start: the application id
// (which groups the window with its desktop entry) and the web view's rendering fallbacks. Call first,
// before any thread starts.
void preparePlatform(const HostConfig& config);

// This launch's hold on a profile folder: while it lives, later launches of the same profile bring this
// launch's window to the front instead of opening a second one.
class InstanceClaim;
// Returns nothing when an earlier launch holds `profile` and has brought its window forward, so this
// launch should end. Throws, with a message for the user, when that launch does not answer.
std::shared_ptr<InstanceClaim> claimInstance(const HostConfig& config, const std::filesystem::path& profile);

// Asks the launch that holds `profile` to end, saving first as on SIGTERM (`heye --quit`: the way out of a
// launch that runs in the background without a tray icon). False when none holds it or it did not answer.
bool askToQuit(const HostConfig& config, const std::filesystem::path& profile);

// Tells the user why 禾页 could not start: on stderr always, and in a dialog when a display can show one.
// Returns once the dialog is closed. Later launches meanwhile bring the dialog forward.
void reportStartupFailure(const HostConfig& config, const std::string& detail, InstanceClaim* instance);

// What this launch found before its window opened.
struct Launch {
  std::optional<std::string> storedTheme;  // the theme the interface will apply, read ahead of it
  std::shared_ptr<InstanceClaim> instance;
  bool background = false;  // start with the window hidden (`heye --background`, at login)
};

// The system notification service of this desktop.
std::shared_ptr<bridge::Notifier> makeNotifier(const HostConfig& config);

// Opens the window with its web view, serves the Asset table at the application's private origin, wires
// the page to the bridge and runs the event loop. Closing the main window hides it and keeps reminding in
// the background (a tray icon offers 打开 and 退出 where the desktop has a tray); the loop ends on 退出,
// `heye --quit` or a signal. Returns the exit status; throws when the window cannot be made.
int runWindow(const HostConfig& config, bridge::Bridge& bridge, const Launch& launch);

}  // namespace heye::host
