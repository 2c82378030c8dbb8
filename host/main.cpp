// heye: the desktop window of 禾页.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>

#include "core/store/paths.h"
#include "core/store/profile_check.h"
#include "host/bridge/bridge.h"
#include "host/config.h"
#include "host/platform.h"

namespace {

// Exit status of a start that failed, the same for every cause so launchers can tell it apart.
constexpr int kStartFailed = 101;

}  // namespace

int main(int argc, char** argv) {
  using namespace heye;
  // `heye --capture`: the small quick capture window, for a desktop shortcut. It opens whether or not the
  // main window is open, so it neither claims the profile nor hands over to a running launch.
  const std::string_view option = argc == 2 ? argv[1] : "";
  const bool capture = option == "--capture";
  // `heye --background`: the autostart entry's, at login; `heye --quit` ends a launch running in the
  // background.
  const bool background = option == "--background";
  const bool quit = option == "--quit";
  if (argc > 2 || (argc == 2 && !capture && !background && !quit)) {
    std::fprintf(stderr, "用法：heye [--capture | --background | --quit]\n");
    return 2;
  }
  std::optional<host::HostConfig> config;
  try {
    if (!host::runOnStartupThread([&] { config = host::buildConfig(); })) {
      std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
      return kStartFailed;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "启动失败：禾页: %s\n", e.what());
    return kStartFailed;
  }
  if (capture) host::useCaptureWindow(*config);
  host::preparePlatform(*config);
  const auto failed = [&](const std::string& detail, host::InstanceClaim* instance) {
    host::reportStartupFailure(*config, detail, instance);
    return kStartFailed;
  };

  // One window per profile: a later launch hands over to the first and ends here.
  const store::Paths paths = store::currentPaths();
  if (quit) {
    if (host::askToQuit(*config, paths.configDir)) return 0;
    std::fprintf(stderr, "禾页没有在运行\n");
    return 1;
  }
  host::Launch launch;
  launch.background = background;
  try {
    if (!capture) launch.instance = host::claimInstance(*config, paths.configDir);
  } catch (const std::exception& e) {
    return failed(e.what(), nullptr);
  }
  if (!capture && !launch.instance) {
    std::fprintf(stderr, "禾页已经打开：它的窗口已换到最前面\n");
    return 0;
  }
  // Say plainly what stands in the way before the window opens onto a database it cannot use.
  if (auto problem = store::checkProfile(paths)) return failed(*problem, launch.instance.get());
  launch.storedTheme = store::peekMeta(paths.databaseFile(), "theme");

  try {
    // The SQL service is part of the core command table; the notification service comes from the
    // platform. Both are reachable once the bridge exists.
    auto bridge = std::make_shared<bridge::Bridge>(host::makeNotifier(*config));
    const int status = host::runWindow(*config, *bridge, launch);
    bridge->stopAutoSync();
    bridge->stopReminders();
    // Closing the window ends the process at once, even with a command still running on a worker
    // (a provider request may take a minute); SQLite's journal keeps life.db whole.
    std::fflush(nullptr);
    std::_Exit(status);
  } catch (const std::exception& e) {
    return failed(e.what(), launch.instance.get());
  }
}
