// heye-sync-server: a self-hostable home for 禾页's encrypted sync versions. See server/README.md.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <thread>

#include "server/log.h"
#include "server/migrate.h"
#include "server/options.h"
#include "server/sync_server.h"

namespace {

using namespace heye::server;

int serve(const Options& options) {
  // SIGINT and SIGTERM are taken by one thread that stops the server; every other thread has them blocked,
  // which the worker threads inherit.
  sigset_t stopping;
  sigemptyset(&stopping);
  sigaddset(&stopping, SIGINT);
  sigaddset(&stopping, SIGTERM);
  // Must come before the server is built and the waiter starts, because a thread takes its mask
  // from its creator.
  pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
  // Writing to a connection the client has closed then fails with an error instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);

  SyncServer server(options);
  const std::string url = server.bind();
  std::atomic<bool> done = false;
  std::thread waiter([&] {
    int sig = 0;
    sigwait(&stopping, &sig);
    if (!done) log::info("stopping", {{"signal", sig}});
    server.stop();
  });
  // Printed only once bind() has succeeded; std::endl flushes it, so a program reading the output
  // through a pipe gets the address at once.
  std::cout << url << std::endl;
  server.run();
  done = true;
  // run() can return without a signal, and join() would then wait forever on sigwait(). The
  // blocked SIGTERM stays pending for the waiter until sigwait() takes it, and `done`, set before,
  // keeps it from being logged as a real stop.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  log::info("stopped");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  try {
    options = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& e) {
    std::cerr << "heye-sync-server: " << e.what() << "\n\n" << usageText();
    return 2;
  }
  try {
    switch (options.command) {
      case Options::Command::Help:
        std::cout << usageText();
        return 0;
      case Options::Command::Version:
        std::cout << "heye-sync-server " HEYE_VERSION "\n";
        return 0;
      case Options::Command::Revoke: {
        const int64_t revoked = revokeLogins(options, options.revokeEmail);
        // Only a negative count means that there is no account; 0 is a success with nothing left
        // to revoke.
        if (revoked < 0) {
          std::cerr << "heye-sync-server: no account " << options.revokeEmail << "\n";
          return 1;
        }
        std::cout << "revoked " << revoked << " login(s)\n";
        return 0;
      }
      case Options::Command::Migrate: {
        const MigrationReport report =
            migrate(options, [](const std::string& line) { std::cout << line << std::endl; });
        return report.mismatched == 0 ? 0 : 1;
      }
      case Options::Command::Serve:
        return serve(options);
    }
  } catch (const std::exception& e) {
    log::error("fatal", {{"error", e.what()}});
    std::cerr << "heye-sync-server: " << e.what() << "\n";
  }
  // Reached after a caught exception; wrong usage answers 2 instead, so scripts can tell the two
  // apart.
  return 1;
}
