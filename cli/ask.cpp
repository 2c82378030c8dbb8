#include <pthread.h>

#include <csignal>
#include <iostream>
#include <thread>

#include "cli/subcommands.h"
#include "core/ai/agent.h"

namespace heye::cli {

int ask(const Words& words) {
  std::string question;
  for (const auto& w : words) question += (question.empty() ? "" : " ") + w;
  if (question.empty()) {
    std::cerr << "usage: heye-cli ask \"问题\"\n";
    return 2;
  }

  // Ctrl-C stops the answer the way the stop button does: one waiting thread takes the signal and raises
  // the stop signal, and the request in flight ends with "aborted".
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> finished{false};
  std::thread waiter([&] {
    int received = 0;
    sigwait(&stopSignals, &received);
    if (!finished) stop->store(true);
  });

  ai::AgentOptions options;
  options.userText = question;
  options.signal = stop;
  std::string streamed;  // what reached stdout since the last tool call
  options.onDelta = [&](const std::string& text) {
    std::cout << text << std::flush;
    streamed += text;
  };
  options.onTool = [&](const ai::Trace& trace) {
    if (!streamed.empty()) std::cout << std::endl;
    streamed.clear();
    std::cerr << "[tool] " << trace.name << " " << trace.args << "\n       -> " << trace.result << std::endl;
  };

  int code = 0;
  try {
    const ai::AgentAnswer answer = ai::runAgent(options);
    // The final text was streamed unless the model said nothing (then it is the fixed fallback text).
    if (streamed != answer.content) std::cout << (streamed.empty() ? "" : "\n") << answer.content;
    std::cout << std::endl;
  } catch (const ai::AiError& e) {
    if (!streamed.empty()) std::cout << std::endl;
    std::cerr << e.friendly() << std::endl;
    code = e.kind() == "aborted" ? 130 : 1;
  } catch (const std::exception& e) {
    std::cerr << ai::friendlyError(e) << " (" << e.what() << ")" << std::endl;
    code = 1;
  }
  finished = true;
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  return code;
}

}  // namespace heye::cli
