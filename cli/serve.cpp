#include <csignal>
#include <iostream>
#include <thread>

#include "cli/serve_server.h"
#include "cli/subcommands.h"

namespace heye::cli {

int serve(const Words& words) {
  int port = 0;
  std::string uiDir;
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i] == "--port" && i + 1 < words.size()) {
      try {
        size_t used = 0;
        port = std::stoi(words[i + 1], &used);
        if (used != words[i + 1].size() || port < 0 || port > 65535) throw std::out_of_range("port");
      } catch (const std::exception&) {
        std::cerr << "heye-cli serve: --port takes a number from 0 to 65535\n";
        return 2;
      }
      ++i;
    } else if (words[i] == "--ui-dir" && i + 1 < words.size()) {
      uiDir = words[++i];
    } else {
      std::cerr << "usage: heye-cli serve [--port N] [--ui-dir DIR]\n";
      return 2;
    }
  }

  // Ctrl-C and SIGTERM end the server cleanly: the signals are taken by one waiting thread instead of
  // an asynchronous handler, which could not safely stop the server.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  auto bridge = std::make_shared<bridge::Bridge>(std::make_shared<bridge::NoNotifier>());
  serve::Server server(bridge);
  if (!uiDir.empty()) server.serveFromDirectory(uiDir);
  server.bind(port);
  std::cout << server.address() << std::endl;

  std::thread waiter([&] {
    int received = 0;
    sigwait(&stopSignals, &received);
    server.stop();
  });
  server.run();
  // run() also ends when listening fails; wake the waiter so the process can leave.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  bridge->stopAutoSync();
  bridge->stopReminders();
  return 0;
}

}  // namespace heye::cli
