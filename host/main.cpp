// heye: the desktop window of 禾页.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>

#include "host/bridge/bridge.h"
#include "host/config.h"
#include "host/platform.h"

namespace {

// Exit status of a start that failed, the same for every cause so launchers can tell it apart.
constexpr int kStartFailed = 101;

int fail(const std::string& detail) {
  std::fprintf(stderr, "启动失败：禾页: %s\n", detail.c_str());
  return kStartFailed;
}

}  // namespace

int main() {
  using namespace heye;
  std::optional<host::HostConfig> config;
  try {
    if (!host::runOnStartupThread([&] { config = host::buildConfig(); })) {
      std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
      return kStartFailed;
    }
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  try {
    // The SQL service is part of the core command table; the notification service comes from the
    // platform. Both are reachable once the bridge exists.
    auto bridge = std::make_shared<bridge::Bridge>(host::makeNotifier(*config));
    const int status = host::runWindow(*config, *bridge);
    bridge->stopReminders();
    // Closing the window ends the process at once, even with a command still running on a worker
    // (a provider request may take a minute); SQLite's journal keeps life.db whole.
    std::fflush(nullptr);
    std::_Exit(status);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}
