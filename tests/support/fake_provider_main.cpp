// fake-provider [--port N]: the fake AI provider as a program, for end-to-end tests. Prints its base URL
// ("http://127.0.0.1:PORT") on the first line of stdout and serves until SIGINT or SIGTERM, or until its
// stdin closes when stdin is a pipe (so it ends with the test runner that started it). Scripted over HTTP:
// see fake_provider.h.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <string>
#include <thread>

#include "support/fake_provider.h"

int main(int argc, char** argv) {
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--port" && i + 1 < argc) {
      port = std::stoi(argv[++i]);
    } else {
      std::cerr << "usage: fake-provider [--port N]\n";
      return 2;
    }
  }
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  heye::testing::FakeProvider provider(port);
  std::cout << provider.baseUrl() << std::endl;

  std::thread waiter([&] {
    int received = 0;
    sigwait(&stopSignals, &received);
    provider.stop();
  });
  struct stat in {};
  if (fstat(STDIN_FILENO, &in) == 0 && S_ISFIFO(in.st_mode)) {
    std::thread([&] {
      char buffer[256];
      while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
      }
      pthread_kill(waiter.native_handle(), SIGTERM);
    }).detach();
  }
  provider.wait();
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  return 0;
}
